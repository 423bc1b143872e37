// The inotify side of the directory watch: which folder each watch descriptor stands for, and
// what a batch of events read from the descriptor means for the watched tree.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/dir_watch.hpp"

namespace qh::platform {

// inotify watches single folders, so every folder of the tree gets its own watch, and a folder
// that appears (created or moved in) is added as soon as its event arrives. What was put into
// such a folder before its watch existed is reported from a listing of it.
class InotifyTree {
 public:
  // `inotify_fd` stays the caller's.
  explicit InotifyTree(int inotify_fd) : fd_(inotify_fd) {}

  // Watches `folder` and every folder below it. One folder per tree: a second call fails.
  std::expected<void, std::string> watch(const std::filesystem::path& folder);

  // What the events of one read from the descriptor mean, in their order. When the queue
  // overflowed, every path below the folder; when the folder itself has gone (removed, moved,
  // or its watch dropped by the system), WatchLost once, and nothing after it.
  std::vector<WatchResult> decode(std::span<const char> events);

 private:
  void add_below(const std::filesystem::path& folder, std::vector<std::filesystem::path>* seen);
  void add_tree(const std::filesystem::path& folder, std::vector<std::filesystem::path>& seen);
  void drop_tree(const std::filesystem::path& folder);
  void drop_all();

  int fd_;
  std::map<int, std::filesystem::path> folders_;
  std::filesystem::path root_;
  int root_wd_ = -1;
  bool lost_ = false;
};

}  // namespace qh::platform
