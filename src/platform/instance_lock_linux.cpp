#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/instance_lock.hpp"
#include "text.hpp"

namespace qh {

std::expected<std::optional<InstanceLock>, std::string> InstanceLock::acquire(const std::filesystem::path& file) {
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(os_error_text({errno, std::generic_category()}));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<InstanceLock>();
    return std::unexpected(os_error_text({err, std::generic_category()}));
  }
  return std::optional<InstanceLock>(InstanceLock(fd));
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

void InstanceLock::release() noexcept {
  if (handle_ == -1) return;
  // Closing the only descriptor drops the lock.
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace qh
