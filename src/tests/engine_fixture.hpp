// What the engine tests share: a private home, a data folder, a game folder built on demand,
// the fake shell, the fake credential store and the test web service.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine.hpp"
#include "fake_credentials.hpp"
#include "fake_shell.hpp"
#include "log.hpp"
#include "platform/path_text.hpp"
#include "settings.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace qh::test {

namespace fs = std::filesystem;

class EngineFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t start_time = 1741435200;  // 2025-03-08 12:00:00 UTC

  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    shell_ = std::make_shared<FakeShell>();
    credentials_ = std::make_shared<FakeCredentialStore>();
  }

  void TearDown() override {
    if (engine_) engine_->close_channel();
  }

  fs::path data() const { return root_ / "data"; }
  fs::path game() const { return root_ / "game"; }

  // A version folder with the addon and the given accounts (each with its SavedVariables file).
  fs::path make_install(const std::string& name, const std::vector<std::string>& accounts = {"ACC"},
                        const fs::path& game_folder = {}) {
    const fs::path version = (game_folder.empty() ? game() : game_folder) / name;
    write_text(version / "Interface" / "AddOns" / "Quillhaven" / "Quillhaven.toc", "## Interface: 110005\n");
    for (const auto& account : accounts) {
      write_text(version / "WTF" / "Account" / account / "SavedVariables" / "Quillhaven.lua", "QuillhavenDB = {}\n");
    }
    return version;
  }

  void write_settings(const Settings& settings) { ASSERT_TRUE(qh::save_settings(settings, data() / "settings.json")); }

  // Settings pointing at the test web service, with the game folder when asked.
  Settings service_settings(bool with_game = true) const {
    Settings s;
    s.server = service_.base_url();
    s.language = "en";
    if (with_game) s.wowRoot = game();
    return s;
  }

  EngineOptions options() {
    EngineOptions o;
    o.shell = shell_;
    o.credentials = credentials_;
    o.wall_clock = [this] { return wall_.load(); };
    o.development = true;
    o.system_language = [] { return std::optional<std::string>("en-US"); };
    return o;
  }

  void start(EngineOptions o) {
    auto [engine, receiver] = Engine::create(data(), std::move(o));
    engine_ = std::move(engine);
    receiver_ = std::move(receiver);
  }
  void start() { start(options()); }

  void link(const std::string& token = "device-token-1") {
    credentials_->set_secret("Quillhaven", service_.base_url(), token);
  }

  // The bytes sent on the engine channel so far (the test holds the receiving end).
  std::vector<int> messages() {
    std::vector<int> out;
    while (true) {
      const auto got = receiver_.receive(std::chrono::steady_clock::now());
      if (got.kind != EngineChannel::Receiver::Received::Kind::Message) return out;
      out.push_back(got.byte);
    }
  }

  std::string log_text() const { return read_text(data() / "logs" / log_file_name(wall_.load())); }
  // The log's lines as written, each with its time ("HH:MM:SS ") in front.
  std::vector<std::string> timed_log_lines() const {
    std::vector<std::string> out;
    const std::string text = log_text();
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }
  // The messages of the log lines, without their time.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const std::string& line : timed_log_lines()) out.push_back(line.size() > 9 ? line.substr(9) : line);
    return out;
  }
  bool logged(const std::string& message) const {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  // The statuses announced after full syncs and ticks (syncing off), as JSON.
  std::vector<nlohmann::json> settled_statuses() const {
    std::vector<nlohmann::json> out;
    for (const std::string& s : shell_->statuses()) {
      nlohmann::json j = nlohmann::json::parse(s);
      if (!j["syncing"].get<bool>()) out.push_back(std::move(j));
    }
    return out;
  }
  bool wait_for_settled(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return shell_->wait_until(
        [n](const std::vector<test::FakeShell::Call>& calls) {
          std::size_t seen = 0;
          for (const auto& c : calls) {
            if (c.what == "emit_status" && nlohmann::json::parse(c.payload)["syncing"] == false) ++seen;
          }
          return seen >= n;
        },
        limit);
  }

  // Makes every shell call check that the engine mutex is free: another thread must be able
  // to take it while the call runs. The patience is counted in this thread's own turns, once
  // the other thread runs: a machine so busy (or a virtual machine so stalled) that neither
  // thread runs for seconds must not pass for the lock being held.
  void check_engine_lock_free_in_shell_calls() {
    shell_->on_call = [this](const std::string& what) {
      std::shared_ptr<Engine> engine = engine_;
      auto started = std::make_shared<std::promise<void>>();
      auto taken = std::make_shared<std::promise<void>>();
      auto running = started->get_future();
      auto done = taken->get_future();
      std::thread([engine, started, taken] {
        started->set_value();
        (void)engine->inner().lock();
        taken->set_value();
      }).detach();
      const auto ready_within = [](std::future<void>& f, int turns) {
        for (int i = 0; i < turns; ++i) {
          if (f.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) return true;
        }
        return false;
      };
      if (!ready_within(running, 1200) || !ready_within(done, 100)) {
        std::lock_guard lock(lock_mutex_);
        lock_held_in_.push_back(what);
      }
    };
  }
  std::vector<std::string> lock_held_in() {
    std::lock_guard lock(lock_mutex_);
    return lock_held_in_;
  }

  TempDir root_{"qh-engine"};
  // Nothing may reach the real home folder, a real Wine prefix or a real APPDATA.
  static std::string text(const fs::path& p) { return platform::path_utf8_lossy(p); }
  ScopedEnv home_{"HOME", text(root_ / "home")};
  ScopedEnv xdg_data_{"XDG_DATA_HOME", text(root_ / "home" / "share")};
  ScopedEnv xdg_config_{"XDG_CONFIG_HOME", text(root_ / "home" / "config")};
  ScopedEnv wineprefix_{"WINEPREFIX", text(root_ / "prefix")};
  ScopedEnv appdata_{"APPDATA", std::nullopt};
  FakeService service_;
  std::shared_ptr<FakeShell> shell_;
  std::shared_ptr<FakeCredentialStore> credentials_;
  std::atomic<std::int64_t> wall_{start_time};
  std::shared_ptr<Engine> engine_;
  EngineChannel::Receiver receiver_;
  std::mutex lock_mutex_;
  std::vector<std::string> lock_held_in_;
};

// Every file below `folder` whose bytes contain `needle`.
inline std::vector<fs::path> files_containing(const fs::path& folder, const std::string& needle) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && read_text(it->path()).find(needle) != std::string::npos) out.push_back(it->path());
  }
  return out;
}

}  // namespace qh::test
