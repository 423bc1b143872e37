/*
 * Chooses the folder for the single-instance socket and makes sure that only the current user can
 * enter it. instance_dir takes the runtime folder when it already passes the private check, and
 * otherwise has make_private_dir prepare a subfolder of the data folder. The socket name is then
 * built from whichever folder was chosen.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/app_dirs.hpp"
#include "platform/path_text.hpp"
#include "text.hpp"

namespace qh {

namespace {

constexpr const char* identifier = "com.quillhaven.app";

// An unset, empty or relative value gives an empty path, which instance_dir takes as no runtime
// folder.
std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::filesystem::path(value) : std::filesystem::path();
}

// A directory owned by the user that nobody else can enter or write.
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error is not looked at here, since a parent that is still missing makes the mkdir below
  // fail.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error_text({errno, std::generic_category()}));
  struct stat st {};
  // EEXIST may also mean a file or a link; lstat does not follow links, so even a link to a folder
  // fails S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_error_text({errno, std::generic_category()}));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(platform::path_utf8_lossy(dir) + " does not belong to this user");
  // Mode 0755 leaves 055 after the mask and is narrowed; 0700 leaves 0 and stays.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(os_error_text({errno, std::generic_category()}));
  return {};
}

std::expected<std::filesystem::path, std::string> instance_dir(const std::filesystem::path& data_dir) {
  const std::filesystem::path runtime = env_path("XDG_RUNTIME_DIR");
  if (!runtime.empty() && is_private_dir(runtime)) return runtime;
  const std::filesystem::path own = data_dir / "instance";
  if (auto made = make_private_dir(own); !made) return std::unexpected(made.error());
  return own;
}

std::string instance_socket_name(const std::filesystem::path& dir) {
  return (dir / (std::string(identifier) + ".sock")).string();
}

}  // namespace qh
