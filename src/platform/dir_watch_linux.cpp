// The watcher's thread waits on the inotify descriptor and on a stop request at once; the tree
// of watches (dir_watch_linux.hpp) says what the events mean.
#include "platform/dir_watch_linux.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "text.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_EXCL_UNLINK;

bool is_below_or_same(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

class InotifyWatcher final : public DirectoryWatcher {
 public:
  InotifyWatcher(int inotify_fd, int stop_fd, WatchCallback callback)
      : fd_(inotify_fd), stop_fd_(stop_fd), callback_(std::move(callback)), tree_(inotify_fd) {
    thread_ = std::thread([this] { loop(); });
  }

  ~InotifyWatcher() override {
    const std::uint64_t one = 1;
    while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(fd_);
    ::close(stop_fd_);
  }

  std::expected<void, std::string> watch(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    return tree_.watch(folder);
  }

 private:
  void loop() {
    alignas(inotify_event) char buffer[16 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) continue;  // EAGAIN: another reader was faster, or EINTR
      std::vector<WatchResult> results;
      {
        std::lock_guard lock(mutex_);
        results = tree_.decode(std::span<const char>(buffer, static_cast<std::size_t>(got)));
      }
      for (const WatchResult& result : results) callback_(result);
    }
  }

  int fd_;
  int stop_fd_;
  WatchCallback callback_;
  std::mutex mutex_;  // tree_: the caller's thread and the watcher's thread both use it
  platform::InotifyTree tree_;
  std::thread thread_;
};

}  // namespace

namespace platform {

std::expected<void, std::string> InotifyTree::watch(const fs::path& folder) {
  if (!root_.empty()) return std::unexpected(std::string("ya se vigila una carpeta"));
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), watch_mask);
  if (wd < 0) return std::unexpected(os_error_text({errno, std::generic_category()}));
  root_ = folder;
  root_wd_ = wd;
  folders_[wd] = folder;
  add_below(folder, nullptr);
  return {};
}

// Watches every folder below `folder` (its own watch exists); the paths met go to `seen`.
void InotifyTree::add_below(const fs::path& folder, std::vector<fs::path>* seen) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (seen != nullptr) seen->push_back(it->path());
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const int wd = ::inotify_add_watch(fd_, it->path().c_str(), watch_mask);
    if (wd >= 0) {
      folders_[wd] = it->path();
    } else {
      it.disable_recursion_pending();
    }
  }
}

void InotifyTree::add_tree(const fs::path& folder, std::vector<fs::path>& seen) {
  const int wd = ::inotify_add_watch(fd_, folder.c_str(), watch_mask);
  if (wd < 0) return;  // gone again, or not a folder after all
  folders_[wd] = folder;
  add_below(folder, &seen);
}

// A folder moved away keeps its watches under a path that is no longer true.
void InotifyTree::drop_tree(const fs::path& folder) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (is_below_or_same(it->second, folder)) {
      ::inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

// The watches of a tree whose root has gone would report paths that are no longer true.
void InotifyTree::drop_all() {
  for (const auto& [wd, folder] : folders_) ::inotify_rm_watch(fd_, wd);
  folders_.clear();
  lost_ = true;
}

std::vector<WatchResult> InotifyTree::decode(std::span<const char> events) {
  std::vector<WatchResult> results;
  for (std::size_t at = 0; at + sizeof(inotify_event) <= events.size() && !lost_;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
    at += sizeof(inotify_event) + event->len;
    if ((event->mask & IN_Q_OVERFLOW) != 0) {
      // Which changes were lost is unknown: everything below the folder may have changed, and
      // folders may have appeared that need watches of their own.
      WatchEvent out;
      add_below(root_, &out.paths);
      results.emplace_back(std::move(out));
      continue;
    }
    const auto found = folders_.find(event->wd);
    if (found == folders_.end()) continue;
    if (event->wd == root_wd_ && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
      drop_all();
      results.emplace_back(WatchLost{});
      break;
    }
    if ((event->mask & IN_IGNORED) != 0) {
      folders_.erase(found);
      continue;
    }
    const std::string name = event->len > 0 ? std::string(event->name) : std::string();
    const fs::path path = name.empty() ? found->second : found->second / name;
    WatchEvent out;
    out.paths.push_back(path);
    if ((event->mask & IN_ISDIR) != 0 && !name.empty()) {
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) add_tree(path, out.paths);
      if ((event->mask & IN_MOVED_FROM) != 0) drop_tree(path);
    }
    results.emplace_back(std::move(out));
  }
  return results;
}

}  // namespace platform

std::expected<std::unique_ptr<DirectoryWatcher>, std::string> DirectoryWatcher::create(WatchCallback callback) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text({errno, std::generic_category()}));
  const int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error_text({error, std::generic_category()}));
  }
  try {
    return std::make_unique<InotifyWatcher>(fd, stop_fd, std::move(callback));
  } catch (const std::system_error& e) {  // the thread could not be started
    ::close(fd);
    ::close(stop_fd);
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qh
