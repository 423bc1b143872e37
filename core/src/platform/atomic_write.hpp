// Replacing a file so that readers (and a crash) only ever see the old or the new content.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qh {

// The temporary sibling used while writing `target`: its extension replaced by "tmp"
// (settings.json -> settings.tmp), or ".tmp" appended when it has none.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Creates or truncates the temporary sibling, writes all bytes, flushes them to the disk,
// closes it and renames it over `target`. On any failure the temporary file is removed
// and the error of the failed step returned; `target` then keeps its old content. The
// target's folder must exist. Never throws, whatever bytes the path holds.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& target,
                                                          std::string_view bytes);

// Renames `from` over `to`, replacing it. A target that another program holds open for a moment (a
// virus scanner, an indexer or a backup tool looking at a file just written) is tried again briefly.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qh

namespace qh {

// Creates or truncates `path` and writes all bytes, without forcing them to the disk.
std::expected<void, std::error_code> write_file_plain(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qh
