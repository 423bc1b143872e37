// The list of running processes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::platform {

struct ProcessEntry {
  std::string exe_name;  // file name of the executable, UTF-8 (U+FFFD for what does not decode)
  std::optional<std::filesystem::path> image_path;  // none when it cannot be queried
};

// Walks the processes in the system's order and keeps those whose executable name
// `wanted` accepts; only those are opened to query their image path, one at a time.
// Nothing when the process list cannot be taken.
std::optional<std::vector<ProcessEntry>> list_processes(const std::function<bool(std::string_view)>& wanted);

}  // namespace qh::platform
