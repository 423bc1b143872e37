#include <windows.h>

#include "platform/instance_lock.hpp"
#include "text.hpp"

namespace qh {

std::expected<std::optional<InstanceLock>, std::string> InstanceLock::acquire(const std::filesystem::path& file) {
  // No sharing: a second open fails with a sharing violation while this handle lives.
  // Default security attributes: the handle is not inherited.
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) return std::optional<InstanceLock>();
    return std::unexpected(os_error_text({static_cast<int>(err), std::system_category()}));
  }
  return std::optional<InstanceLock>(InstanceLock(reinterpret_cast<std::intptr_t>(h)));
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
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace qh
