/*
 * Answers file sizes and reads whole files through plain POSIX calls, handing errno values back as
 * the error. A read opens the file first and judges its type on the open descriptor, so the file
 * checked is the file read. The size from fstat only sizes the first buffer; the loop goes on
 * until the end of the file or one byte past the limit.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/read_file.hpp"

namespace qh::platform {

std::expected<std::uint64_t, int> file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  const auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(err);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  // A device or a pipe may never end, or block each read: only regular files are read.
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // O_NONBLOCK was wanted only for the open; the reads below run on a blocking descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
  std::string bytes;
  const auto expected = static_cast<std::uint64_t>(st.st_size);
  // The extra byte lets the end show without growing: a 10-byte file gets 11, read fills 10, and
  // the next read returns 0.
  bytes.resize(static_cast<std::size_t>((expected < limit ? expected : limit) + 1));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      // With a limit of 100, this stops at 101 bytes, which tells the caller the file is too long.
      if (used > limit) break;
      bytes.resize(bytes.size() * 2 > limit + 1 ? static_cast<std::size_t>(limit + 1) : bytes.size() * 2);
    }
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

}  // namespace qh::platform
