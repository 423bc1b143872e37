// Reading environment variables through a function that tests replace.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qh {

// The variable's value as UTF-8; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The environment of this process.
std::optional<std::string> process_env(const char* name);

}  // namespace qh
