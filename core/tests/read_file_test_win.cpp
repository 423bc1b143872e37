// Whole-file reads on Windows refuse what is not a file on a disk: a named pipe whose server never
// writes, or a device such as NUL.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "bounded_call.hpp"
#include "platform/read_file.hpp"
#include "savedvars.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

// The error of a read that was refused, or what came of it instead.
std::string refusal(const std::optional<std::expected<std::string, int>>& got) {
  if (!got) return "still reading after 20 s";
  if (*got) return std::to_string((*got)->size()) + " bytes";
  return "error " + std::to_string(got->error());
}

TEST(WindowsRead, NamedPipeAndDeviceAreRefused) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\qh-read-test-" + std::to_wstring(::GetCurrentProcessId());
  // The server never writes: a reader that took the pipe for a file would wait for good.
  HANDLE server = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
  const auto close_server = [&server] {
    if (server != INVALID_HANDLE_VALUE) ::CloseHandle(server);
    server = INVALID_HANDLE_VALUE;
  };
  const fs::path pipe(pipe_name);
  const std::string refused = "error " + std::to_string(ERROR_INVALID_PARAMETER);

  EXPECT_EQ(refusal(test::call_within([pipe] { return platform::read_whole_file(pipe, 1u << 20); }, close_server)),
            refused);
  EXPECT_EQ(refusal(test::call_within([] { return platform::read_whole_file(L"NUL", 1u << 20); }, [] {})), refused);

  const auto saved = read_saved_variables(L"NUL");
  ASSERT_FALSE(saved.has_value());
  ASSERT_TRUE(std::holds_alternative<SavedVariablesError::Read>(saved.error().v));
  EXPECT_EQ(std::get<SavedVariablesError::Read>(saved.error().v).os_error, static_cast<int>(ERROR_INVALID_PARAMETER));
  close_server();
}

}  // namespace
}  // namespace qh
