#include <string_view>

#include "platform/ui_language.hpp"

namespace qh {
namespace {

// "es_ES.UTF-8@euro" -> "es-ES"; "C" and "POSIX" name no language.
std::optional<std::string> tag_of_locale(std::string_view locale) {
  const std::size_t cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

std::optional<std::string> system_ui_language(const EnvLookup& env) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(name);
    if (!value || value->empty()) continue;
    std::string_view text(*value);
    // LANGUAGE is a list of preferences: the first entry counts.
    if (std::string_view(name) == "LANGUAGE") {
      const std::size_t colon = text.find(':');
      if (colon != std::string_view::npos) text = text.substr(0, colon);
      if (text.empty()) continue;
    }
    return tag_of_locale(text);
  }
  return std::nullopt;
}

}  // namespace qh
