// What the child processes of every system share.
#include "support/child_process.hpp"

namespace qh::test {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handles_(other.handles_) { other.handles_ = nullptr; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    this->~ChildProcess();
    handles_ = other.handles_;
    other.handles_ = nullptr;
  }
  return *this;
}

}  // namespace qh::test
