#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/self_install.hpp"
#include "text.hpp"

extern char** environ;

namespace qh::platform {

namespace {

// `code` is an errno value.
std::string failure(std::string_view what, int code) {
  return std::string(what) + ": " + os_error_text({code, std::generic_category()});
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_folder(const std::filesystem::path& folder) {
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The program in a session of its own, so it outlives this one without being tied to its terminal.
// Returns 0 or the error number.
int spawn_detached(const std::filesystem::path& program) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return spawned;
}

}  // namespace

std::expected<std::filesystem::path, std::string> own_executable_path() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(failure("no se sabe dónde está el programa", errno));
  if (static_cast<std::size_t>(n) == buffer.size()) {
    return std::unexpected(failure("no se sabe dónde está el programa", ENAMETOOLONG));
  }
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

std::expected<void, std::string> install_package(const std::filesystem::path& program, std::string_view package,
                                                 const std::function<void()>& before_start) {
  const std::filesystem::path folder = program.parent_path();
  // A fresh name that nobody else can have opened, in the program's own folder so the rename stays on one
  // file system and replaces the old file in one step.
  std::string temp = (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;  // before building the text, which may allocate
    return std::unexpected(failure("no se puede escribir en " + path_utf8_lossy(folder), code));
  }

  auto undo = [&temp, fd](std::string_view what) -> std::expected<void, std::string> {
    const int code = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(failure(what, code));
  };
  if (!write_all(fd, package)) return undo("no se ha podido escribir la nueva versión");
  struct stat old {};
  const mode_t mode = ::stat(program.c_str(), &old) == 0 ? (old.st_mode & 07777) | 0100 : 0755;
  if (::fchmod(fd, mode) != 0) return undo("no se ha podido hacer ejecutable la nueva versión");
  if (::fsync(fd) != 0) return undo("no se ha podido escribir la nueva versión");
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure("no se ha podido escribir la nueva versión", code));
  }

  // The old file stays reachable under a second name until the new version has started, so a start that
  // fails can put it back. Same random part as the temporary name: no other file has it.
  const std::string kept =
      (folder / ("." + program.filename().string() + ".previous-" + temp.substr(temp.size() - 6))).string();
  const std::string replace_failed = "no se ha podido reemplazar " + path_utf8_lossy(program);
  if (::link(program.c_str(), kept.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure(replace_failed, code));
  }
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    ::unlink(kept.c_str());
    return std::unexpected(failure(replace_failed, code));
  }
  sync_folder(folder);

  if (before_start) before_start();

  // Started means exec succeeded: posix_spawn reports a failed exec as its own error.
  const int spawned = spawn_detached(program);
  if (spawned != 0) {
    std::string error = failure("no se ha podido arrancar la nueva versión", spawned);
    if (::rename(kept.c_str(), program.c_str()) != 0) {
      const int code = errno;
      error += "; la versión anterior ha quedado en " + path_utf8_lossy(kept) + ": " +
               os_error_text({code, std::generic_category()});
    }
    sync_folder(folder);
    return std::unexpected(std::move(error));
  }
  ::unlink(kept.c_str());
  return {};
}

}  // namespace qh::platform
