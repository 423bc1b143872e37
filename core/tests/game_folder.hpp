// Game folders on disk for the tests: version folders with the addon, accounts with their
// SavedVariables file.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "discovery.hpp"

namespace qh::test {

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A version folder with the addon; `toc` is its .toc's content.
inline void add_version(const std::filesystem::path& game, const std::filesystem::path& name,
                        std::string_view toc = "## Interface: 110002\n") {
  write_file(addon_toc_path(game / name), toc);
}

inline void add_account(const std::filesystem::path& version, const std::filesystem::path& name) {
  write_file(version / "WTF" / "Account" / name / "SavedVariables" / "Quillhaven.lua", "Quillhaven = {}\n");
}

inline std::vector<std::string> names_of(const std::vector<Install>& installs) {
  std::vector<std::string> names;
  for (const Install& i : installs) names.push_back(i.name);
  return names;
}

}  // namespace qh::test
