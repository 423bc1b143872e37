// A stand-in program that tests start: the game ("sleep <seconds>" keeps it running) and an update
// package, which proves it ran by writing "started" and its arguments to the file that the variable
// QH_TEST_STARTED names.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace {

namespace fs = std::filesystem;

int run(const std::vector<std::string>& args, const std::optional<fs::path>& started) {
  if (args.size() == 2 && args[0] == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(args[1].c_str())));
    return 0;
  }
  if (!started) return 2;
  // Written beside and renamed, so that a test that sees the file sees all of it.
  fs::path part = *started;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << "started";
    for (const auto& arg : args) out << ' ' << arg;
    out << '\n';
  }
  std::error_code ec;
  fs::rename(part, *started, ec);
  return ec ? 3 : 0;
}

}  // namespace

#ifdef _WIN32
// Arguments and the variable as UTF-16, whatever the ANSI code page.
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(fs::path(argv[i]).string());
  std::optional<fs::path> started;
  if (const wchar_t* value = _wgetenv(L"QH_TEST_STARTED")) started = fs::path(value);
  return run(args, started);
}
#else
int main(int argc, char** argv) {
  std::optional<fs::path> started;
  if (const char* value = std::getenv("QH_TEST_STARTED")) started = fs::path(value);
  return run(std::vector<std::string>(argv + 1, argv + argc), started);
}
#endif
