// Installing on Linux: the package is the new program file, put in the old one's place and started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "non_ascii_names.hpp"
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

// Checking and installing are separate steps: the check keeps the package in memory and announces
// it, and the program file changes only once install runs.
TEST_F(UpdateEndToEnd, GoodPackageIsDownloadedKeptAndInstalled) {
  offer("0.2.0", signer.sign_base64(package, kComment), package);
  auto found = updater::check(env, updates, true);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "0.2.0");
  EXPECT_EQ(host.update_ready, "0.2.0");
  EXPECT_EQ(read_text(program), kOldProgram);  // downloaded, not yet installed
  EXPECT_FALSE(std::filesystem::exists(started));

  // A request makes the install due at once; without it a fresh update would wait a day.
  updates.install_now = true;
  updater::install(env, updates);
  // Install returns without waiting for the new process to write its file. The assertion stops the
  // test here, as the next line reads that file.
  ASSERT_TRUE(wait_for_file(started)) << "the new version did not start";
  EXPECT_EQ(read_text(started), "started\n") << "started without arguments";
  EXPECT_EQ(read_text(program), package);
  // The package arrives as plain bytes, so the execute permission has to be set on the new file or
  // it could not start.
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
  EXPECT_EQ(entry_names(bin), std::vector<std::string>{"quill"});  // no temporary file left
  expect_started_and_ended();
}

// Both packages are signed correctly, so they pass every check and fail only when the system tries
// to run them, after the program file was already replaced.
TEST_F(UpdateEndToEnd, UnstartablePackageIsUndone) {
  struct Case {
    const char* name;
    std::string package;
    std::string error;
  };
  // The first has no header the kernel knows, which gives ENOEXEC. The second does exist, but
  // ENOENT is reported for the interpreter named in its first line.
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
    // Taken before the install, so that requests made later can be told from those of the first
    // check.
    const std::size_t downloads = service.request_count();
    updates.install_now = true;
    updater::install(env, updates);

    // The old program is back in its place, nothing else is left beside it, and this process runs on with
    // its lock taken again.
    EXPECT_EQ(read_text(program), kOldProgram);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
    EXPECT_EQ(entry_names(bin), std::vector<std::string>{"quill"});
    EXPECT_EQ(host.log_lines().back(), "actualizaciones: no se ha podido instalar: " + c.error);
    expect_undone_and_dropped(downloads);
    // A waiting update would be returned by the next check without a request, and the next case's
    // package would never be fetched.
    updates.pending_update.lock()->reset();
    journal.events.clear();
  }
}

TEST(SelfInstall, FailuresLeaveTheProgramAsItWas) {
  ScratchDir root;
  bool released = false;
  // Called just before the new version starts. The failures below come earlier, so it must stay
  // uncalled.
  auto release = [&] { released = true; };

  auto missing = platform::install_package(root / "no-such-folder" / "quill", "x", release);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("no se puede escribir en " + (root / "no-such-folder").string()))
      << missing.error();

  // The program's place is taken by a folder: the rename fails and the temporary file goes.
  std::filesystem::create_directories(root / "bin" / "quill" / "inside");
  // A file can't be renamed over a folder, so this fails after the temporary file was written.
  auto blocked = platform::install_package(root / "bin" / "quill", "x", release);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("no se ha podido reemplazar")) << blocked.error();
  EXPECT_EQ(entry_names(root / "bin"), std::vector<std::string>{"quill"});

  if (::geteuid() != 0) {  // permissions do not stop the superuser
    std::filesystem::create_directories(root / "ro");
    write_text(root / "ro" / "quill", "old");
    // Creating and renaming files needs write permission on the folder, not on the program file.
    std::filesystem::permissions(root / "ro", std::filesystem::perms(0555));
    auto readonly = platform::install_package(root / "ro" / "quill", "x", release);
    // Restored before the assertion, which may leave the test early, so that the folder can be
    // cleaned up in either case.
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
