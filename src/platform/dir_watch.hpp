// Watching a folder and everything below it for changes of any kind.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qh {

// One change: the paths it concerns (a creation, change, removal or renaming below the
// watched folder; a folder that appears brings the paths of what it already holds). Changes
// lost because the system's queue overflowed come as one event with every path below the folder.
struct WatchEvent {
  std::vector<std::filesystem::path> paths;
};

// The watched folder itself has gone (removed, or renamed away where the system tells of it).
// Nothing more comes from this watcher; a folder of that name later needs a watcher of its own.
struct WatchLost {};

using WatchResult = std::variant<WatchEvent, WatchLost>;
using WatchCallback = std::function<void(const WatchResult&)>;

class DirectoryWatcher {
 public:
  // The watcher's own thread calls `callback`, one result at a time.
  static std::expected<std::unique_ptr<DirectoryWatcher>, std::string> create(WatchCallback callback);

  // Stops watching and waits for the watcher's thread: no callback runs once this returns.
  virtual ~DirectoryWatcher() = default;

  // Starts watching `folder` recursively; folders created below it later are watched too.
  // One folder per watcher: a second call fails.
  virtual std::expected<void, std::string> watch(const std::filesystem::path& folder) = 0;
};

}  // namespace qh
