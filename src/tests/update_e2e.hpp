// The update cycle against the test web service: a package signed with a key made here is offered,
// downloaded, kept pending and installed. Shared by the tests of every system and those of one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/self_install.hpp"
#include "scratch_dir.hpp"
#include "signing.hpp"
#include "support/fake_service.hpp"
#include "support/scoped_env.hpp"
#include "text.hpp"
#include "updater.hpp"
#include "updater_fakes.hpp"

namespace qh::update_e2e {

using test::FakeService;
using test::Reply;
using testing::read_text;
using testing::ScratchDir;
using testing::TestSigner;
using testing::write_text;
using updater_test::FakeHost;
using updater_test::FakeShell;
using updater_test::Journal;

inline constexpr std::string_view kOldProgram = "the old version";
inline const std::string kComment = "version:0.2.0 target:linux-x86_64";

// Until the file is there and reads as something: a file that could not be opened reads as empty, and
// under Wine one read as empty once, just after it appeared.
inline bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path) && !read_text(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin);
    write_text(program, std::string(kOldProgram));
    std::filesystem::permissions(program, std::filesystem::perms(0755));
  }

  UpdateClientConfig client_config() const {
    UpdateClientConfig c;
    c.origin = service.base_url();
    c.current_version = "0.1.9";
    c.public_key = signer.public_key_setting();
    c.target = UpdateTarget{"linux", "x86_64"};
    c.allow_loopback_http = true;
    c.manifest_timeout = c.download_timeout = std::chrono::milliseconds(5000);
    return c;
  }

  void offer(std::string_view version, const std::string& signature, const std::string& served) {
    service.on("GET", "/api/v1/app/update/linux/x86_64/0.1.9",
               Reply::json(R"({"version":")" + std::string(version) + R"(","url":")" + service.base_url() +
                           R"(/pkg","signature":")" + signature + R"("})"));
    service.on("GET", "/pkg", Reply{.body = served, .content_type = "application/octet-stream"});
  }

  // Once the new version has started: the lock was let go, then the program ended.
  void expect_started_and_ended() {
    const auto events = journal.all();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "release lock");
    EXPECT_EQ(events.back(), "exit 0");
    EXPECT_EQ(host.log_lines(), (std::vector<std::string>{"actualizaciones: versión 0.2.0 disponible, descargando",
                                                          "actualizaciones: versión 0.2.0 descargada",
                                                          "actualizaciones: instalando la versión 0.2.0"}));
  }

  // When the new version did not start: this process took its lock back and runs on, the update dropped
  // (the next check downloads it again); the log's last line says why.
  void expect_undone_and_dropped(std::size_t downloads_before) {
    const auto events = journal.all();
    const auto released = std::find(events.begin(), events.end(), "release lock");
    ASSERT_NE(released, events.end());
    ASSERT_NE(released + 1, events.end());
    EXPECT_EQ(released[1], "retake lock");
    EXPECT_EQ(journal.count("exit 0"), 0u);
    EXPECT_EQ(host.update_ready, std::nullopt);
    EXPECT_FALSE(updates.install_now);
    EXPECT_FALSE(updates.pending_update.lock()->has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "restart-minimized"));
    auto again = updater::check(env, updates, false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "0.2.0");
    EXPECT_EQ(service.request_count(), downloads_before + 2);
  }

  ScratchDir root;
  std::filesystem::path bin = root / "bin";
  std::filesystem::path program = bin / "quill";
  // The new version is the test helper, which proves it ran by leaving this file behind.
  std::filesystem::path started = root / "started";
  test::ScopedEnv started_variable{"QH_TEST_STARTED", platform::path_utf8_lossy(started)};
  std::string package = read_text(QH_TEST_HELPER);
  FakeService service;
  TestSigner signer;
  Journal journal;
  FakeHost host{journal, root.path()};
  FakeShell shell{journal, host};
  SystemUpdateSource source{client_config(), program};
  UpdaterEnv env{host, shell, source, nullptr, [] { return std::int64_t{1'700'000'000}; }, [](std::int64_t) {}};
  Updates updates;
};

}  // namespace qh::update_e2e
