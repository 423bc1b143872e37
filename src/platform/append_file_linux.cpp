/*
 * Opens the file in append mode and loops over write until every byte is out or a call fails.
 */
#include "platform/append_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qh {

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) noexcept {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A write may be partial: if 4 of 10 bytes are taken, the next call sends 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

}  // namespace qh
