// Synthetic SavedVariables files shaped like the ones the game writes for the addon:
// farm sessions with segments, auction-house scans with item rows and ladders, a gold book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qh::bench {

// A whole `Quillhaven.lua` of at most `target_bytes` (and less than 64 KiB short of it),
// deterministic for a given seed.
std::string generate_saved_variables(std::size_t target_bytes, std::uint64_t seed = 1);

// `name = {` with `count` positional numbers, one per line with its `-- [n]` comment.
std::string generate_positional_list(const std::string& name, std::size_t count);

}  // namespace qh::bench
