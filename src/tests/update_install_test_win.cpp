// Installing on Windows: the package is an installer, written into a folder of its own under the
// temporary directory and started in passive mode; the program itself stays until the installer
// replaces it.
#include <gtest/gtest.h>
#include <windows.h>

#include "non_ascii_names.hpp"
#include "platform/installer_start_win.hpp"
#include "update_e2e.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;
using update_e2e::kComment;
using update_e2e::kOldProgram;
using update_e2e::UpdateEndToEnd;
using update_e2e::wait_for_file;

// The installer folders under the temporary directory.
std::vector<fs::path> installer_folders(const fs::path& temp) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(temp)) {
    if (e.path().filename().string().starts_with("quillhaven-update-")) out.push_back(e.path());
  }
  return out;
}

// The user's temporary folder is the test's own.
class InstallOnWindows : public UpdateEndToEnd {
 protected:
  fs::path temp = root / "temp";
  bool made = fs::create_directories(temp);
  test::ScopedEnv tmp{"TMP", platform::path_utf8_lossy(temp)};
};

// Started through the shell. Wine can't check why: it neither asks for elevation nor flags a program named
// "setup" as an installer, where Windows refuses CreateProcessW with ERROR_ELEVATION_REQUIRED.
TEST_F(InstallOnWindows, GoodPackageIsDownloadedKeptAndItsInstallerStarted) {
  offer("0.2.0", signer.sign_base64(package, kComment), package);
  auto found = updater::check(env, updates, true);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "0.2.0");
  EXPECT_EQ(host.update_ready, "0.2.0");
  EXPECT_TRUE(installer_folders(temp).empty()) << "downloaded, not yet installed";

  updates.install_now = true;
  updater::install(env, updates);
  ASSERT_TRUE(wait_for_file(started)) << "the installer did not start";
  EXPECT_EQ(read_text(started), "started /P /R\n") << "in passive mode";
  const auto folders = installer_folders(temp);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(entry_names(folders[0]), std::vector<std::string>{"Quill Haven setup.exe"});
  EXPECT_EQ(read_text(folders[0] / "Quill Haven setup.exe"), package);
  EXPECT_EQ(read_text(program), kOldProgram) << "the installer replaces the program once it has ended";
  expect_started_and_ended();
}

TEST_F(InstallOnWindows, UnstartableInstallerIsRemovedAndTheUpdateDropped) {
  const std::string not_a_program = "just some bytes\n";
  offer("0.2.0", signer.sign_base64(not_a_program, kComment), not_a_program);
  auto found = updater::check(env, updates, true);
  ASSERT_TRUE(found) << found.error();
  const std::size_t downloads = service.request_count();
  updates.install_now = true;
  updater::install(env, updates);

  // Nothing is left behind, and this process runs on with its lock taken again.
  EXPECT_TRUE(installer_folders(temp).empty());
  EXPECT_EQ(read_text(program), kOldProgram);
  const std::string line = host.log_lines().back();
  EXPECT_TRUE(line.starts_with("actualizaciones: no se ha podido instalar: no se ha podido arrancar el instalador " +
                               platform::path_utf8_lossy(temp) + "\\quillhaven-update-"))
      << line;
  EXPECT_TRUE(
      line.ends_with("\\Quill Haven setup.exe: " + os_error_text({ERROR_BAD_EXE_FORMAT, std::system_category()})))
      << line;
  expect_undone_and_dropped(downloads);
}

// The system's source, but its installer is started through `start`: Wine never asks for elevation, so a
// declined prompt and what the shell was asked to start are only seen through this seam.
class SourceStartingThrough final : public UpdateSource {
 public:
  SourceStartingThrough(UpdateSource& real, fs::path program, platform::InstallerStart start)
      : real_(real), program_(std::move(program)), start_(std::move(start)) {}
  std::expected<std::optional<UpdateOffer>, std::string> check(std::string_view usage) override {
    return real_.check(usage);
  }
  std::expected<std::string, std::string> download(const UpdateOffer& offer) override { return real_.download(offer); }
  std::expected<void, std::string> install(const UpdateOffer&, std::string_view package,
                                           const std::function<void()>& before_start) override {
    return platform::install_package_with(program_, package, before_start, start_);
  }

 private:
  UpdateSource& real_;
  fs::path program_;
  platform::InstallerStart start_;
};

TEST_F(InstallOnWindows, DeclinedElevationPromptIsAFailedInstallUndone) {
  offer("0.2.0", signer.sign_base64(package, kComment), package);
  auto found = updater::check(env, updates, true);
  ASSERT_TRUE(found) << found.error();
  const std::size_t downloads = service.request_count();

  struct Asked {
    std::wstring installer, parameters, folder;
  };
  std::vector<Asked> asked;
  SourceStartingThrough declining(
      source, program,
      [&](const std::wstring& installer, const std::wstring& parameters, const std::wstring& folder) -> DWORD {
        asked.push_back({installer, parameters, folder});
        return ERROR_CANCELLED;
      });
  UpdaterEnv declined_env{host, shell, declining, nullptr, env.now, env.sleep};
  updates.install_now = true;
  updater::install(declined_env, updates);

  // The shell was asked for the installer written into its own folder, in passive mode.
  ASSERT_EQ(asked.size(), 1u);
  const fs::path installer(asked[0].installer);
  EXPECT_EQ(installer.filename(), "Quill Haven setup.exe");
  EXPECT_EQ(installer.parent_path(), fs::path(asked[0].folder));
  EXPECT_TRUE(installer.parent_path().filename().string().starts_with("quillhaven-update-"));
  EXPECT_EQ(asked[0].parameters, L"/P /R");

  EXPECT_TRUE(installer_folders(temp).empty());
  const std::string line = host.log_lines().back();
  EXPECT_EQ(line, "actualizaciones: no se ha podido instalar: no se ha podido arrancar el instalador " +
                      platform::path_utf8_lossy(installer) + ": " +
                      os_error_text({ERROR_CANCELLED, std::system_category()}));
  expect_undone_and_dropped(downloads);
}

TEST(SelfInstall, FailuresLeaveNothingBehindAndStartNothing) {
  ScratchDir root;
  bool released = false;
  auto release = [&] { released = true; };

  test::ScopedEnv tmp("TMP", platform::path_utf8_lossy(root / "no-such-folder"));
  auto missing = platform::install_package(root / "bin" / "quill.exe", "x", release);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("no se puede escribir en la carpeta temporal: ")) << missing.error();
  EXPECT_FALSE(released);
  EXPECT_TRUE(fs::is_empty(root.path()));

  auto own = platform::own_executable_path();
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->filename(), "app_tests.exe");
}

}  // namespace
}  // namespace qh
