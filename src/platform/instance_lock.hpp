// The lock that makes the program run once per user: an exclusive lock on a
// file, never handed down to child processes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qh {

class InstanceLock {
 public:
  // Takes the lock without waiting. Nothing when another process holds it; an
  // error text when the file cannot be opened or locked for another reason.
  static std::expected<std::optional<InstanceLock>, std::string> acquire(const std::filesystem::path& file);

  InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  void release() noexcept;
  bool held() const { return handle_ != -1; }

 private:
  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace qh
