// ReadDirectoryChangesW watches a whole tree with one handle (bWatchSubtree). The folder handle
// is opened for overlapped reads so that the watcher's thread can wait for changes and for the
// stop request at once.
#include "platform/dir_watch_win.hpp"

#include <windows.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "text.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

constexpr DWORD notify_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

std::string last_error_text() { return os_error_text({static_cast<int>(::GetLastError()), std::system_category()}); }

// Every path below `folder`: what a folder that appeared already holds, or what may have
// changed while changes were lost.
void add_below(const fs::path& folder, std::vector<fs::path>& paths) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) paths.push_back(it->path());
}

// The system may name a file by its short 8.3 alias (QUILLH~1.LUA). The last components of the
// long form stand for the `name` reported below `folder`.
fs::path long_form(const fs::path& folder, const fs::path& name) {
  const fs::path path = folder / name;
  if (name.native().find(L'~') == std::wstring::npos) return path;
  std::wstring out(MAX_PATH, L'\0');
  DWORD got = ::GetLongPathNameW(path.c_str(), out.data(), static_cast<DWORD>(out.size()));
  if (got > out.size()) {
    out.resize(got);
    got = ::GetLongPathNameW(path.c_str(), out.data(), static_cast<DWORD>(out.size()));
  }
  if (got == 0 || got >= out.size()) return path;  // gone already: as reported
  out.resize(got);
  const fs::path full(out);
  const auto count = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  if (count(full) != count(path)) return path;
  auto it = full.begin();
  std::advance(it, count(path) - count(name));
  fs::path result = folder;
  for (; it != full.end(); ++it) result /= *it;
  return result;
}

class ReadChangesWatcher final : public DirectoryWatcher {
 public:
  ReadChangesWatcher(HANDLE stop_event, WatchCallback callback) : stop_(stop_event), callback_(std::move(callback)) {}

  ~ReadChangesWatcher() override {
    ::SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    if (folder_handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(folder_handle_);
    if (changed_ != nullptr) ::CloseHandle(changed_);
    ::CloseHandle(stop_);
  }

  std::expected<void, std::string> watch(const fs::path& folder) override {
    std::lock_guard lock(mutex_);
    if (folder_handle_ != INVALID_HANDLE_VALUE || thread_.joinable()) {
      return std::unexpected(std::string("ya se vigila una carpeta"));
    }
    HANDLE handle = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    HANDLE changed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (changed == nullptr) {
      const std::string error = last_error_text();
      ::CloseHandle(handle);
      return std::unexpected(error);
    }
    folder_handle_ = handle;
    changed_ = changed;
    folder_ = folder;
    // The first request is made here so that a folder we cannot watch fails the call.
    if (!request()) {
      const std::string error = last_error_text();
      ::CloseHandle(folder_handle_);
      ::CloseHandle(changed_);
      folder_handle_ = INVALID_HANDLE_VALUE;
      changed_ = nullptr;
      return std::unexpected(error);
    }
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
      ::CancelIoEx(folder_handle_, &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(folder_handle_, &overlapped_, &ignored, TRUE);
      return std::unexpected(std::string(e.what()));
    }
    return {};
  }

 private:
  bool request() {
    ::ResetEvent(changed_);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = changed_;
    return ::ReadDirectoryChangesW(folder_handle_, buffer_.data(), static_cast<DWORD>(buffer_.size()), TRUE,
                                   notify_filter, nullptr, &overlapped_, nullptr) != FALSE;
  }

  void loop() {
    while (true) {
      HANDLE handles[2] = {stop_, changed_};
      const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0 + 1) {
        // Stop requested (or the wait failed): cancel the request and wait until the system
        // no longer writes into our buffer.
        ::CancelIoEx(folder_handle_, &overlapped_);
        DWORD ignored = 0;
        ::GetOverlappedResult(folder_handle_, &overlapped_, &ignored, TRUE);
        return;
      }
      DWORD got = 0;
      if (!::GetOverlappedResult(folder_handle_, &overlapped_, &got, FALSE)) {
        // The system may also tell of lost changes this way; anything else means the folder has
        // gone (a folder pending delete answers ERROR_ACCESS_DENIED) or the handle broke.
        if (::GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
          lose();
          return;
        }
        got = 0;
      }
      for (const WatchResult& result : platform::read_changes_results(folder_, std::span(buffer_.data(), got))) {
        callback_(result);
      }
      if (!request()) {
        lose();
        return;
      }
    }
  }

  // Lets go of the folder at once: a folder removed while a handle to it is open stays, pending
  // delete, until the last handle closes, and meanwhile no folder of its name can be made.
  void lose() {
    {
      std::lock_guard lock(mutex_);
      ::CloseHandle(folder_handle_);
      folder_handle_ = INVALID_HANDLE_VALUE;
    }
    callback_(WatchLost{});
  }

  HANDLE stop_;
  WatchCallback callback_;
  std::mutex mutex_;
  HANDLE folder_handle_ = INVALID_HANDLE_VALUE;
  HANDLE changed_ = nullptr;
  fs::path folder_;
  OVERLAPPED overlapped_{};
  // DWORD-aligned, as the system requires; within the 64 KiB limit of network folders.
  alignas(DWORD) std::array<std::byte, 32 * 1024> buffer_{};
  std::thread thread_;
};

}  // namespace

namespace platform {

std::vector<WatchResult> read_changes_results(const fs::path& folder, std::span<const std::byte> records) {
  std::vector<WatchResult> results;
  if (records.empty()) {
    // Which changes were lost is unknown: everything below the folder may have changed.
    WatchEvent all;
    add_below(folder, all.paths);
    results.emplace_back(std::move(all));
    return results;
  }
  std::size_t at = 0;
  while (at + sizeof(FILE_NOTIFY_INFORMATION) <= records.size()) {
    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(records.data() + at);
    const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
    WatchEvent event{{long_form(folder, fs::path(name))}};
    std::error_code ec;
    if ((info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_RENAMED_NEW_NAME) &&
        fs::is_directory(event.paths.front(), ec)) {
      add_below(event.paths.front(), event.paths);
    }
    results.emplace_back(std::move(event));
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  return results;
}

}  // namespace platform

std::expected<std::unique_ptr<DirectoryWatcher>, std::string> DirectoryWatcher::create(WatchCallback callback) {
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) return std::unexpected(last_error_text());
  return std::make_unique<ReadChangesWatcher>(stop, std::move(callback));
}

}  // namespace qh
