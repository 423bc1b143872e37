// Names with letters outside ASCII for folder tests, and how a folder's entries came out on disk.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path_text.hpp"

namespace qh::testing {

inline const std::string kManana =
    "Ma\xC3\xB1"
    "ana";                                         // "Mañana"
inline const std::string kSenor = "Se\xC3\xB1or";  // "Señor"

// The UTF-8 names of a folder's entries, sorted. A name written through the wrong code page shows here
// misspelt ("MaÃ±ana").
inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(platform::path_utf8_lossy(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qh::testing
