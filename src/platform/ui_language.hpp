// The user's preferred language for the program's texts, as the system reports it.
#pragma once

#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace qh {

// A language tag such as "es-ES" or "en"; nothing when the system names none. Windows asks
// for the user's preferred UI languages; elsewhere LANGUAGE, LC_ALL, LC_MESSAGES and LANG
// are read through `env`, in that order.
std::optional<std::string> system_ui_language(const EnvLookup& env = process_env);

}  // namespace qh
