// The ReadDirectoryChangesW side of the directory watch: what one completed request reports.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/dir_watch.hpp"

namespace qh::platform {

// What the FILE_NOTIFY_INFORMATION records of one completed request on `folder` report, in
// their order. No records at all: the system's buffer overflowed and the changes are lost.
std::vector<WatchResult> read_changes_results(const std::filesystem::path& folder, std::span<const std::byte> records);

}  // namespace qh::platform
