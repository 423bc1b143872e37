// The update cycle end to end on every system: what is refused, what is no update, and the check
// before install.
#include "update_e2e.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "non_ascii_names.hpp"

namespace qh {
namespace {

using testing::entry_names;
using testing::read_text;
using update_e2e::kComment;
using update_e2e::kOldProgram;
using update_e2e::UpdateEndToEnd;

// The signature is tied to the bytes, the key id and the version with its system, and each case
// breaks one of these while the others stay right. The exact error text shows which test refused
// the package.
TEST_F(UpdateEndToEnd, BadPackagesAreRefusedAndNothingRuns) {
  std::string changed = package;
  // The length stays the same and the signature is made over the unchanged package, so the bytes
  // alone give it away.
  changed[changed.size() - 2] = ' ';
  // The same signer signs the right bytes and comment under this id, so the id is the one thing
  // that differs.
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
    // The returned error is also logged, since this is an automatic check.
    EXPECT_EQ(host.log_lines().back(), "actualizaciones: no se ha podido buscar o descargar: " + c.error);
    EXPECT_FALSE(updates.pending_update.lock()->has_value());
    // Even an explicit request must find nothing to install, because the failed check left no
    // pending update.
    updates.install_now = true;
    updater::install(env, updates);
    EXPECT_EQ(read_text(program), kOldProgram);
    EXPECT_EQ(entry_names(bin), std::vector<std::string>{"quill"});
  }
  // A program started by mistake would write its file a moment later, so its absence means
  // something only after a wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(started));
  EXPECT_EQ(journal.count("exit 0"), 0u);
}

TEST_F(UpdateEndToEnd, NoNewerVersionIsNoUpdate) {
  // The signature fits each version, so the answer can only come from comparing versions.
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
  // The version is judged from the offer, before the package is fetched.
  for (const auto& r : service.requests()) EXPECT_NE(r.path, "/pkg");
  EXPECT_TRUE(journal.all().empty());
}

TEST_F(UpdateEndToEnd, PackageIsCheckedAgainBeforeInstall) {
  offer("0.2.0", signer.sign_base64(package, kComment), package);
  // The bytes are still intact here, so the failure below comes from the second check, the one
  // made by install.
  ASSERT_TRUE(updater::check(env, updates, true));
  (*updates.pending_update.lock())->bytes[10] ^= 1;  // changed while it waited in memory
  updates.install_now = true;
  updater::install(env, updates);
  EXPECT_EQ(host.log_lines().back(), "actualizaciones: no se ha podido instalar: el paquete no coincide con su firma");
  EXPECT_EQ(read_text(program), kOldProgram);
  EXPECT_EQ(host.update_ready, std::nullopt);
  // The request is used up with the failure, so it can't install a later update unasked.
  EXPECT_FALSE(updates.install_now);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(started));
}

}  // namespace
}  // namespace qh
