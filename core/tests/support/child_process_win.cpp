#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/wide_win.hpp"
#include "support/child_process.hpp"
#include "support/os.hpp"

namespace qh::test {

using platform::wide;

struct ChildProcess::Handles {
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // read end of the child's output pipe, or null
  bool kill_sent = false;
  std::optional<ChildExit> exit;
};

namespace {

// What TerminateProcess gives as the exit code, to tell a kill from an exit of the child's own.
constexpr UINT killed_code = 0xDEAD;

// What a child started by ChildRole::start finds in its environment.
constexpr char role_name[] = "QH_TEST_CHILD_ROLE";
constexpr char argument_name[] = "QH_TEST_CHILD_ARGUMENT";
constexpr char ready_name[] = "QH_TEST_CHILD_READY";  // the handle to write one byte to once going

std::string error_text(const std::string& what, DWORD code) { return what + ": Windows error " + std::to_string(code); }

// One argument as CommandLineToArgvW and the C runtime read it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

// Children are started one at a time, so that a pipe end made inheritable for one child is not
// inherited by another started meanwhile (which would keep the pipe open past the first child's end).
std::mutex& start_mutex() {
  static std::mutex m;
  return m;
}

// This process's environment with `extra` set on top (names compare without regard to case).
std::wstring environment_with(const std::map<std::wstring, std::wstring>& extra) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* at = strings; at != nullptr && *at != L'\0'; at += wcslen(at) + 1) {
    const std::wstring entry(at);
    const std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    const std::wstring name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || _wcsicmp(key.c_str(), name.c_str()) == 0;
    if (!replaced) block += entry + L'\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const auto& [key, value] : extra) block += key + L'=' + value + L'\0';
  block += L'\0';
  return block;
}

struct StartRequest {
  std::wstring application;  // empty: the command line's first word is looked up
  std::wstring command_line;
  const std::wstring* environment = nullptr;
  HANDLE output = nullptr;  // inheritable; the child's standard output and error
};

std::expected<HANDLE, std::string> create_process(StartRequest& request, const std::string& what) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = request.output;
  startup.hStdError = request.output;
  PROCESS_INFORMATION info{};
  // No console: a hidden one (CREATE_NO_WINDOW) comes with a console host process of its own, which
  // under Wine may outlive a child killed early, holding this process's inherited output open.
  DWORD flags = DETACHED_PROCESS;
  if (request.environment != nullptr) flags |= CREATE_UNICODE_ENVIRONMENT;
  const BOOL started =
      CreateProcessW(request.application.empty() ? nullptr : request.application.c_str(), request.command_line.data(),
                     nullptr, nullptr, TRUE, flags,
                     request.environment == nullptr ? nullptr : const_cast<wchar_t*>(request.environment->c_str()),
                     nullptr, &startup, &info);
  if (!started) return std::unexpected(error_text(what, GetLastError()));
  CloseHandle(info.hThread);
  return info.hProcess;
}

HANDLE null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// A pipe whose write end the child inherits; the read end stays with this process.
bool make_pipe(HANDLE& read_end, HANDLE& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const ChildOptions& options) {
  StartRequest request;
  if (program.has_parent_path()) request.application = program.wstring();
  append_quoted(request.command_line, options.name.empty() ? program.wstring() : wide(options.name));
  for (const auto& arg : args) append_quoted(request.command_line, wide(arg));

  std::lock_guard lock(start_mutex());
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (options.capture_output) {
    if (!make_pipe(read_end, write_end)) return std::unexpected(error_text("CreatePipe", GetLastError()));
  } else {
    write_end = null_device();
  }
  request.output = write_end;
  auto process = create_process(request, program.string());
  if (write_end != INVALID_HANDLE_VALUE && write_end != nullptr) CloseHandle(write_end);
  if (!process) {
    if (read_end != nullptr) CloseHandle(read_end);
    return std::unexpected(process.error());
  }
  return ChildProcess(new Handles{*process, read_end, false, std::nullopt});
}

ChildProcess::~ChildProcess() {
  if (handles_ == nullptr) return;
  kill();
  wait();
  if (handles_->output != nullptr) CloseHandle(handles_->output);
  CloseHandle(handles_->process);
  delete handles_;
}

std::string ChildProcess::read_output() {
  std::string out;
  if (handles_->output == nullptr) return out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handles_->output, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  return out;
}

std::optional<char> ChildProcess::read_byte() {
  if (handles_->output == nullptr) return std::nullopt;
  char byte = 0;
  DWORD got = 0;
  if (ReadFile(handles_->output, &byte, 1, &got, nullptr) && got == 1) return byte;
  return std::nullopt;
}

unsigned long ChildProcess::id() const { return GetProcessId(handles_->process); }

void ChildProcess::kill() {
  if (handles_->exit || handles_->kill_sent) return;
  handles_->kill_sent = TerminateProcess(handles_->process, killed_code) != 0;
}

ChildExit ChildProcess::wait() {
  if (handles_->exit) return *handles_->exit;
  WaitForSingleObject(handles_->process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(handles_->process, &code);
  const bool killed = handles_->kill_sent && code == killed_code;
  handles_->exit = ChildExit{killed, killed ? 0 : static_cast<int>(code)};
  return *handles_->exit;
}

namespace {

std::map<std::string, ChildRole::Body>& roles() {
  static std::map<std::string, ChildRole::Body> all;
  return all;
}

HANDLE ready_handle = nullptr;

void signal_ready() {
  if (ready_handle == nullptr) return;
  DWORD written = 0;
  WriteFile(ready_handle, "r", 1, &written, nullptr);
  CloseHandle(ready_handle);
  ready_handle = nullptr;
}

// In a child started by ChildRole::start, the role's body runs in place of the tests: once every
// static object is made and before the first test, the test framework's first hook.
class RoleDispatch : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto role = get_env(role_name);
    if (!role) return;
    const auto it = roles().find(*role);
    if (it == roles().end()) std::_Exit(125);
    ready_handle = reinterpret_cast<HANDLE>(std::strtoull(get_env(ready_name).value_or("0").c_str(), nullptr, 10));
    std::_Exit(it->second(get_env(argument_name).value_or(""), signal_ready));
  }
};

[[maybe_unused]] const auto* const dispatch = ::testing::AddGlobalTestEnvironment(new RoleDispatch);

}  // namespace

ChildRole::ChildRole(const char* name, Body body) : name_(name), body_(body) { roles()[name] = body; }

// Here the child is this test program started anew: Windows has no fork.
std::expected<ChildProcess, std::string> ChildRole::start(const std::string& argument) const {
  HANDLE read_end = nullptr;
  std::expected<HANDLE, std::string> process;
  {
    std::lock_guard lock(start_mutex());
    HANDLE write_end = nullptr;
    if (!make_pipe(read_end, write_end)) return std::unexpected(error_text("CreatePipe", GetLastError()));
    const std::wstring environment = environment_with({
        {wide(role_name), wide(name_)},
        {wide(argument_name), wide(argument)},
        {wide(ready_name), std::to_wstring(reinterpret_cast<std::uintptr_t>(write_end))},
    });
    StartRequest request;
    request.application = own_program().wstring();
    append_quoted(request.command_line, request.application);
    request.environment = &environment;
    request.output = null_device();
    process = create_process(request, "the test program");
    CloseHandle(request.output);
    CloseHandle(write_end);
  }
  if (!process) {
    CloseHandle(read_end);
    return std::unexpected(process.error());
  }
  ChildProcess child(new ChildProcess::Handles{*process, read_end, false, std::nullopt});
  (void)child.read_byte();
  return child;
}

}  // namespace qh::test
