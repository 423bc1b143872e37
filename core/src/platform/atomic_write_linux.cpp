/*
 * Writes files through POSIX calls, either in place or by way of a temporary sibling. The atomic
 * way writes and syncs the sibling, closes it, renames it over the target and then syncs the
 * folder. A failure up to and including the rename removes the sibling and returns the error.
 * Errors are taken from errno before a cleanup call can change it.
 */
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_write.hpp"

namespace qh {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // other 6.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before it wrote anything, so the same bytes are offered
      // again.
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable; a folder that cannot be synced is not an error of the
// write, the new content is already in place.
void sync_folder(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  // A bare name such as settings.json has no parent path; its folder is the current one.
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, std::error_code> write_file_plain(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    return w;
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A rename never meets a file held open here: nothing to wait for.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                          std::string_view bytes) {
  const std::filesystem::path tmp = atomic_temp_path(target);
  auto fail = [&tmp](std::error_code ec) -> std::expected<void, std::error_code> {
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  };

  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_error());
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    return fail(w.error());
  }
  // Must come before the rename: otherwise a crash could leave the target's name on content that
  // never reached the disk.
  if (::fsync(fd) != 0) {
    const std::error_code ec = last_error();
    ::close(fd);
    return fail(ec);
  }
  if (::close(fd) != 0) return fail(last_error());
  if (auto r = replace_file(tmp, target); !r) return fail(r.error());
  sync_folder(target);
  return {};
}

}  // namespace qh
