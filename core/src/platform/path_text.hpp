// A file-system path as UTF-8 text and back: the logic compares and sorts names as UTF-8.
//
// Text and paths meet only through these functions. On Windows a path made from a narrow string is
// decoded in the ANSI code page, and .string() encodes into it, so outside the *_linux.cpp files:
// - UTF-8 text becomes a path through path_from_utf8: never fs::path(text), `path / text`, or a string
//   passed where a path is wanted. A name spelled in ASCII in the source ("logs", a constexpr name) is
//   the one exception: it reads the same in every code page.
// - A path becomes text through path_utf8 or path_utf8_lossy, messages that name it included: never
//   its string(), u8string() or generic_string() members.
// This finds the second kind; its answer should be empty:
//   grep -rnE '\.(generic_)?(u8)?string\(\)' core/src src/app src/platform src/shell | grep -v _linux.cpp
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qh::platform {

// Nothing when the path is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& p);

// The path as UTF-8 with whatever is not valid Unicode replaced by U+FFFD.
std::string path_utf8_lossy(const std::filesystem::path& p);

std::filesystem::path path_from_utf8(std::string_view utf8);

}  // namespace qh::platform
