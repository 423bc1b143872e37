// An environment variable set (or removed) for the life of the object, then put back as it was.
#pragma once

#include <optional>
#include <string>

#include "support/os.hpp"

namespace qh::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name), old_(get_env(name)) {
    set_env(name, value);
  }
  ~ScopedEnv() { set_env(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace qh::test
