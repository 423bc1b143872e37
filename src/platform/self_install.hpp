// Putting a verified update package in place and starting what it installs.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace qh::platform {

// The running program's own file, links resolved.
std::expected<std::filesystem::path, std::string> own_executable_path();

// Installs a package that has been verified already and starts the result; `before_start` runs just before
// (it releases the single-instance lock, so the new program can take it).
// - Linux: the package is the new program file. It is written beside `program` under a private temporary
//   name, given the old file's permissions (executable), flushed and renamed over `program`, the old file
//   kept under a second name; then the new program starts, detached, without arguments. Once it has
//   started the old file's second name goes; when it does not start, the old file is put back.
// - Windows: the package is an installer. It is written into a new private folder under the temporary
//   directory and started in passive mode through the shell, which asks the user for elevation when the
//   installer wants it; it replaces `program` itself once this process has ended.
// Any failure leaves `program` as it was and removes what was written; when it comes after
// `before_start`, the caller takes its lock back. On success the caller ends the process.
std::expected<void, std::string> install_package(const std::filesystem::path& program, std::string_view package,
                                                 const std::function<void()>& before_start);

}  // namespace qh::platform
