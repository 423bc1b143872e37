// The whole cycle against the test web service: a package signed with a key made here is offered,
// downloaded, kept pending and installed over a stand-in program, and the new version starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/self_install.hpp"
#include "scratch_dir.hpp"
#include "signing.hpp"
#include "support/fake_service.hpp"
#include "text.hpp"
#include "updater.hpp"
#include "updater_fakes.hpp"

namespace qh {
namespace {

using test::FakeService;
using test::Reply;
using testing::read_text;
using testing::ScratchDir;
using testing::TestSigner;
using testing::write_text;
using updater_test::FakeHost;
using updater_test::FakeShell;
using updater_test::Journal;

constexpr std::string_view kOldProgram = "#!/bin/sh\necho old version\n";
const std::string kComment = "version:0.2.0 target:linux-x86_64";

bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin);
    write_text(program, std::string(kOldProgram));
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    // The new version proves it ran by leaving a file behind.
    package = "#!/bin/sh\necho started > '" + started.string() + "'\n";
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

  ScratchDir root;
  std::filesystem::path bin = root / "bin";
  std::filesystem::path program = bin / "quill";
  std::filesystem::path started = root / "started";
  std::string package;
  FakeService service;
  TestSigner signer;
  Journal journal;
  FakeHost host{journal, root.path()};
  FakeShell shell{journal, host};
  SystemUpdateSource source{client_config(), program};
  UpdaterEnv env{host, shell, source, nullptr, [] { return std::int64_t{1'700'000'000}; }, [](std::int64_t) {}};
  Updates updates;
};

TEST_F(UpdateEndToEnd, GoodPackageIsDownloadedKeptAndInstalled) {
  offer("0.2.0", signer.sign_base64(package, kComment), package);
  auto found = updater::check(env, updates, true);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "0.2.0");
  EXPECT_EQ(host.update_ready, "0.2.0");
  EXPECT_EQ(read_text(program), kOldProgram);  // downloaded, not yet installed
  EXPECT_FALSE(std::filesystem::exists(started));

  updates.install_now = true;
  updater::install(env, updates);
  ASSERT_TRUE(wait_for_file(started)) << "the new version did not start";
  EXPECT_EQ(read_text(started), "started\n");
  EXPECT_EQ(read_text(program), package);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(names_in(bin), std::vector<std::string>{"quill"});  // no temporary file left
  const auto events = journal.all();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "release lock");
  EXPECT_EQ(events.back(), "exit 0");
  EXPECT_EQ(host.log_lines(), (std::vector<std::string>{"actualizaciones: versión 0.2.0 disponible, descargando",
                                                        "actualizaciones: versión 0.2.0 descargada",
                                                        "actualizaciones: instalando la versión 0.2.0"}));
}

TEST_F(UpdateEndToEnd, BadPackagesAreRefusedAndNothingRuns) {
  std::string changed = package;
  changed[changed.size() - 2] = ' ';
  const std::array<unsigned char, 8> other_id = {1, 1, 2, 3, 5, 8, 13, 21};
  struct Case {
    const char* name;
    std::string version;
    std::string signature;
    std::string served;
    std::string error;
  };
  const Case cases[] = {
      {"a changed byte", "0.2.0", signer.sign_base64(package, kComment), changed,
       "el paquete no coincide con su firma"},
      {"a wrong key id", "0.2.0", signer.sign_base64(package, kComment, {.key_id = &other_id}), package,
       "la firma es de otra clave"},
      {"a signature for another version", "0.2.0", signer.sign_base64(package, "version:0.1.5 target:linux-x86_64"),
       package,
       "la firma es de otra versión u otro sistema (version:0.1.5 target:linux-x86_64), se esperaba version:0.2.0 "
       "target:linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.version, c.signature, c.served);
    auto result = updater::check(env, updates, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(host.log_lines().back(), "actualizaciones: no se ha podido buscar o descargar: " + c.error);
    EXPECT_FALSE(updates.pending_update.lock()->has_value());
    updates.install_now = true;
    updater::install(env, updates);
    EXPECT_EQ(read_text(program), kOldProgram);
    EXPECT_EQ(names_in(bin), std::vector<std::string>{"quill"});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(started));
  EXPECT_EQ(journal.count("exit 0"), 0u);
}

TEST_F(UpdateEndToEnd, NoNewerVersionIsNoUpdate) {
  for (const std::string version : {"0.1.9", "0.1.5"}) {
    SCOPED_TRACE(version);
    offer(version, signer.sign_base64(package, "version:" + version + " target:linux-x86_64"), package);
    for (const bool manual : {true, false}) {
      auto result = updater::check(env, updates, manual);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, std::nullopt);
    }
    EXPECT_TRUE(host.log_lines().empty());
    EXPECT_FALSE(updates.pending_update.lock()->has_value());
    EXPECT_EQ(host.update_ready, std::nullopt);
    updates.install_now = true;
    updater::install(env, updates);
    EXPECT_EQ(read_text(program), kOldProgram);
  }
  for (const auto& r : service.requests()) EXPECT_NE(r.path, "/pkg");
  EXPECT_TRUE(journal.all().empty());
}

TEST_F(UpdateEndToEnd, UnstartablePackageIsUndone) {
  struct Case {
    const char* name;
    std::string package;
    std::string error;
  };
  const Case cases[] = {
      {"not a program", "just some bytes\n",
       "no se ha podido arrancar la nueva versión: " + os_error_text({ENOEXEC, std::generic_category()})},
      {"a missing interpreter", "#!/no/such/interpreter\n",
       "no se ha podido arrancar la nueva versión: " + os_error_text({ENOENT, std::generic_category()})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("0.2.0", signer.sign_base64(c.package, kComment), c.package);
    auto found = updater::check(env, updates, true);
    ASSERT_TRUE(found) << found.error();
    const std::size_t downloads = service.request_count();
    updates.install_now = true;
    updater::install(env, updates);

    // The old program is back in its place, nothing else is left beside it, and this process runs on with
    // its lock taken again.
    EXPECT_EQ(read_text(program), kOldProgram);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(names_in(bin), std::vector<std::string>{"quill"});
    const auto events = journal.all();
    const auto released = std::find(events.begin(), events.end(), "release lock");
    ASSERT_NE(released, events.end());
    ASSERT_NE(released + 1, events.end());
    EXPECT_EQ(released[1], "retake lock");
    EXPECT_EQ(journal.count("exit 0"), 0u);
    EXPECT_EQ(host.log_lines().back(), "actualizaciones: no se ha podido instalar: " + c.error);
    EXPECT_EQ(host.update_ready, std::nullopt);
    EXPECT_FALSE(updates.install_now);
    EXPECT_FALSE(updates.pending_update.lock()->has_value());
    EXPECT_FALSE(std::filesystem::exists(root / "restart-minimized"));

    // The update was dropped: the next check downloads it again.
    auto again = updater::check(env, updates, false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, "0.2.0");
    EXPECT_EQ(service.request_count(), downloads + 2);
    updates.pending_update.lock()->reset();
    journal.events.clear();
  }
}

TEST_F(UpdateEndToEnd, PackageIsCheckedAgainBeforeInstall) {
  offer("0.2.0", signer.sign_base64(package, kComment), package);
  ASSERT_TRUE(updater::check(env, updates, true));
  (*updates.pending_update.lock())->bytes[10] ^= 1;  // changed while it waited in memory
  updates.install_now = true;
  updater::install(env, updates);
  EXPECT_EQ(host.log_lines().back(), "actualizaciones: no se ha podido instalar: el paquete no coincide con su firma");
  EXPECT_EQ(read_text(program), kOldProgram);
  EXPECT_EQ(host.update_ready, std::nullopt);
  EXPECT_FALSE(updates.install_now);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(started));
}

TEST(SelfInstall, FailuresLeaveTheProgramAsItWas) {
  ScratchDir root;
  bool released = false;
  auto release = [&] { released = true; };

  auto missing = platform::install_package(root / "no-such-folder" / "quill", "x", release);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("no se puede escribir en " + (root / "no-such-folder").string()))
      << missing.error();

  // The program's place is taken by a folder: the rename fails and the temporary file goes.
  std::filesystem::create_directories(root / "bin" / "quill" / "inside");
  auto blocked = platform::install_package(root / "bin" / "quill", "x", release);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("no se ha podido reemplazar")) << blocked.error();
  EXPECT_EQ(names_in(root / "bin"), std::vector<std::string>{"quill"});

  if (::geteuid() != 0) {  // permissions do not stop the superuser
    std::filesystem::create_directories(root / "ro");
    write_text(root / "ro" / "quill", "old");
    std::filesystem::permissions(root / "ro", std::filesystem::perms(0555));
    auto readonly = platform::install_package(root / "ro" / "quill", "x", release);
    std::filesystem::permissions(root / "ro", std::filesystem::perms(0755));
    ASSERT_FALSE(readonly);
    EXPECT_EQ(read_text(root / "ro" / "quill"), "old");
  }
  EXPECT_FALSE(released);

  auto own = platform::own_executable_path();
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->filename(), "app_tests");
}

}  // namespace
}  // namespace qh
