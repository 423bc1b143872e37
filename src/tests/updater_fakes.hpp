// Stand-ins for the engine, the shell and the update endpoint, recording what the updater does to them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "updater.hpp"

namespace qh::updater_test {

// Records every call in one ordered list shared with the other fakes, so tests can check the order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so a test can walk through it while other threads go on
  // adding.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Compares the whole text, not a prefix: "exit 0 with the engine held" does not count as "exit
  // 0", so an exit at the wrong moment makes a test's count come out as 0.
  std::size_t count(std::string_view event) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
};

// The engine and the log have separate mutexes, so a line can be logged while the engine is held.
class FakeHost final : public UpdateHost {
 public:
  FakeHost(Journal& journal, std::filesystem::path data) : journal_(journal), data_(std::move(data)) {}

  // Owns the engine's mutex for as long as it lives. The mutex is not recursive: auto_update,
  // set_update_ready and status lock it too and must not be called on the same thread meanwhile.
  class Hold final : public EngineHold {
   public:
    // The lock is taken in the initializer list, before the body runs, so the holder is written
    // only by the thread that owns the mutex.
    explicit Hold(FakeHost& host) : host_(host), lock_(host.engine_mutex) { host_.holder = std::this_thread::get_id(); }
    // The body runs before lock_ is destroyed, so the holder is cleared while the mutex is still
    // held. The other way round, it could wipe out the id of the next holder.
    ~Hold() override { host_.holder = std::thread::id(); }
    bool syncing() override { return host_.syncing_flag; }

   private:
    FakeHost& host_;
    std::unique_lock<std::mutex> lock_;
  };

  std::unique_ptr<EngineHold> hold_engine() override { return std::make_unique<Hold>(*this); }
  bool auto_update() override {
    std::lock_guard lock(engine_mutex);
    return auto_update_flag;
  }
  void set_update_ready(std::optional<std::string> version) override {
    std::lock_guard lock(engine_mutex);
    update_ready = std::move(version);
  }
  std::optional<std::filesystem::path> current_install_folder() override { return install_folder; }
  bool linked() override { return is_linked; }
  Status status() override {
    std::lock_guard lock(engine_mutex);
    Status s;
    s.language = language;
    s.updateReady = update_ready;
    s.autoUpdate = auto_update_flag;
    return s;
  }
  void update_tray(const Status& status) override {
    journal_.add("tray updateReady=" + status.updateReady.value_or("none"));
  }
  void log(std::string_view line) override {
    std::lock_guard lock(log_mutex);
    logs.emplace_back(line);
  }
  std::filesystem::path data_folder() override { return data_; }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex);
    return logs;
  }

  // Whether the calling thread holds the engine; another install attempt may hold it meanwhile.
  bool held_here() const { return holder.load() == std::this_thread::get_id(); }

  std::mutex engine_mutex;
  // Atomic because held_here reads it without the mutex, from threads that may not hold it. The
  // default id stands for no holder.
  std::atomic<std::thread::id> holder{};
  std::atomic<bool> syncing_flag{false};
  bool auto_update_flag = true;
  std::optional<std::string> update_ready;
  std::string language = "en";
  std::optional<std::filesystem::path> install_folder;
  bool is_linked = false;

 private:
  Journal& journal_;
  std::filesystem::path data_;
  std::mutex log_mutex;
  std::vector<std::string> logs;
};

class FakeShell final : public ShellPort {
 public:
  FakeShell(Journal& journal, FakeHost& host) : journal_(journal), host_(host) {}
  void emit_status(const std::string& payload) override { journal_.add("emit " + payload); }
  void redraw_tray(const TrayLook&) override { journal_.add("redraw"); }
  // Runs the function at once on the calling thread, so held_here still answers for the caller
  // inside it.
  void run_on_ui(const std::function<void()>& fn) override { fn(); }
  // Asking with the engine held is recorded, not failed here; a test has to look for the event.
  bool main_window_visible() override {
    // The window is asked about on the UI thread, which may itself wait for the engine.
    if (host_.held_here()) journal_.add("window asked with the engine held");
    return visible;
  }
  void show_main_window() override { journal_.add("show"); }
  bool open_url(const std::string&) override { return true; }
  void release_instance_lock() override { journal_.add("release lock"); }
  void retake_instance_lock() override { journal_.add("retake lock"); }
  // Returns, unlike a real exit, so the caller's code after it still runs and the test can look at
  // the result.
  void exit_program(int code) override {
    journal_.add("exit " + std::to_string(code) + (host_.held_here() ? " with the engine held" : ""));
  }
  void restart_program() override { journal_.add("restart"); }

  std::atomic<bool> visible{false};

 private:
  Journal& journal_;
  FakeHost& host_;
};

// An endpoint scripted per test; install only records.
class FakeSource final : public UpdateSource {
 public:
  explicit FakeSource(Journal& journal) : journal_(journal) {}

  std::expected<std::optional<UpdateOffer>, std::string> check(std::string_view usage) override {
    journal_.add("check " + std::string(usage));
    // Runs before the answer is chosen, so a test can note the time or move the clock as a slow
    // request would, even when the check then fails.
    if (on_check) on_check();
    if (check_error) return std::unexpected(*check_error);
    return offer;
  }
  std::expected<std::string, std::string> download(const UpdateOffer& o) override {
    journal_.add("download " + o.version);
    if (download_error) return std::unexpected(*download_error);
    return std::string("package of ") + o.version;
  }
  std::expected<void, std::string> install(const UpdateOffer& o, std::string_view package,
                                           const std::function<void()>& before_start) override {
    journal_.add("install " + o.version + " (" + std::string(package) + ")");
    // Returns before before_start is called, so the journal shows no lock release for this
    // failure.
    if (install_error) return std::unexpected(*install_error);
    before_start();
    // By now before_start has run and the instance lock is let go, so the updater has to take it
    // back.
    if (start_error) return std::unexpected(*start_error);
    journal_.add("started " + o.version);
    return {};
  }

  // Left empty, the check succeeds with no update, which is not the same as check_error.
  std::optional<UpdateOffer> offer;
  std::optional<std::string> check_error;
  std::optional<std::string> download_error;
  std::optional<std::string> install_error;  // before the start
  std::optional<std::string> start_error;    // the new version did not start
  std::function<void()> on_check;

 private:
  Journal& journal_;
};

}  // namespace qh::updater_test
