// The update cycle wired to the real engine: its settings, flags, status record, log and shell.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "platform/os_name.hpp"
#include "signing.hpp"
#include "updater.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using testing::TestSigner;

struct RecordingNotifier final : platform::Notifier {
  std::mutex mutex;
  std::vector<platform::Notification> shown;
  std::expected<void, std::string> show(const platform::Notification& n, std::function<void()>,
                                        std::function<void(const std::string&)>) override {
    std::lock_guard lock(mutex);
    shown.push_back(n);
    return {};
  }
};

class UpdaterWithEngine : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    make_install("_retail_", {"ACC1", "ACC2"});
    Settings s = service_settings();
    s.version = "_retail_";
    s.language = "es";
    write_settings(s);
    link();
    start();

    program = root_ / "bin" / "quill";
    test::write_text(program, "old");
    fs::permissions(program, fs::perms(0755));
    // The new version is the test helper, which proves it ran by leaving a file behind.
    started = root_ / "started";
    started_variable.emplace("QH_TEST_STARTED", platform::path_utf8_lossy(started));
    // Where a Windows installer is written.
    fs::create_directories(root_ / "temp");
    temp_variable.emplace("TMP", platform::path_utf8_lossy(root_ / "temp"));
    package = test::read_text(QH_TEST_HELPER);
    service_.on("GET", "/api/v1/app/update/linux/x86_64/0.1.9",
                Reply::json(R"({"version":"0.2.0","url":")" + service_.base_url() + R"(/pkg","signature":")" +
                            signer.sign_base64(package, "version:0.2.0 target:linux-x86_64") + R"("})"));
    service_.on("GET", "/pkg", Reply{.body = package});

    UpdateClientConfig config;
    config.origin = service_.base_url();
    config.current_version = "0.1.9";
    config.public_key = signer.public_key_setting();
    config.target = UpdateTarget{"linux", "x86_64"};
    config.allow_loopback_http = true;
    auto recording = std::make_unique<RecordingNotifier>();
    notifier = recording.get();
    updater = std::make_unique<SystemUpdater>(engine_, config, program, std::move(recording));
  }

  TestSigner signer;
  fs::path program;
  fs::path started;
  std::optional<test::ScopedEnv> started_variable;
  std::optional<test::ScopedEnv> temp_variable;
  std::string package;
  RecordingNotifier* notifier = nullptr;
  std::unique_ptr<SystemUpdater> updater;
  Updates updates;
};

TEST_F(UpdaterWithEngine, CheckAnnouncesAndInstallWaitsForTheSync) {
  check_engine_lock_free_in_shell_calls();
  auto found = updater::check(updater->env, updates, false);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "0.2.0");

  // The usage summary of the current installation went along.
  const auto requests = service_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("X-QH-Usage"), "v=1;wa=2;f7=0;ft=0;ln=1;s7=0;ca=0;gb=0");

  EXPECT_EQ(engine_->status().updateReady, "0.2.0");
  const auto statuses = shell_->statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_NE(statuses.back().find("\"updateReady\":\"0.2.0\""), std::string::npos);
  EXPECT_TRUE(logged("actualizaciones: versión 0.2.0 disponible, descargando"));
  EXPECT_TRUE(logged("actualizaciones: versión 0.2.0 descargada"));
  EXPECT_TRUE(logged("actualizaciones: notificación de la versión 0.2.0"));
  ASSERT_EQ(notifier->shown.size(), 1u);
  EXPECT_EQ(notifier->shown[0].title, "Versión 0.2.0 de Quill Haven lista");

  // Asked for while a sync runs: it waits, and the request stays.
  engine_->inner().lock()->syncing = true;
  updates.install_now.exchange(true);
  updater::install(updater->env, updates);
  EXPECT_EQ(shell_->count("exit_program"), 0u);
  EXPECT_TRUE(updates.install_now);

  engine_->inner().lock()->syncing = false;
  updater::install(updater->env, updates);
  ASSERT_TRUE(
      shell_->wait_until([](const auto& calls) { return !calls.empty() && calls.back().what == "exit_program"; }));
  for (int i = 0; i < 500 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(started));
  // A Linux package is the new program; a Windows installer puts the program in place once this one ends.
  EXPECT_EQ(test::read_text(program), os_name() == "windows" ? "old" : package);
  EXPECT_TRUE(logged("actualizaciones: instalando la versión 0.2.0"));
  // The window was hidden: the next start stays hidden too.
  EXPECT_EQ(test::read_text(data() / "restart-minimized"), std::to_string(start_time));

  // The engine's mutex is held from the decision through the start of the new version, and only then.
  EXPECT_EQ(lock_held_in(), std::vector<std::string>{"release_instance_lock"});
}

TEST_F(UpdaterWithEngine, LoopFollowsTheSetting) {
  {
    auto inner = engine_->inner().lock();
    inner->settings.autoUpdate = false;
  }
  EXPECT_FALSE(updater->host.auto_update());
  engine_->inner().lock()->settings.autoUpdate = true;
  EXPECT_TRUE(updater->host.auto_update());
  EXPECT_EQ(updater->host.current_install_folder(), game() / "_retail_");
  EXPECT_TRUE(updater->host.linked());
  EXPECT_EQ(updater->host.data_folder(), data());
}

}  // namespace
}  // namespace qh
