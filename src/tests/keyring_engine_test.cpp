// Linking and unlinking through the system's own credential store: Credential Manager on Windows; on
// Linux the Secret Service, which keyring_test.sh provides.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "support/os.hpp"

namespace qh {
namespace {

// Runs a link and an unlink against the real credential store, while the web service is played by
// the fixture's canned replies. The token from the poll reply must reach the store and then be
// gone after the unlink. It must not show up in the status JSON, the status events or the files of
// the data folder.
class SystemCredentialStoreEngine : public test::EngineFixture {};

TEST_F(SystemCredentialStoreEngine, LinkKeepsTheTokenOnlyInTheKeyring) {
  if (const auto why = test::no_credential_store()) GTEST_SKIP() << *why;
  make_install("_retail_");
  write_settings(service_settings());
  EngineOptions o = options();
  o.credentials = system_credential_store();
  start(std::move(o));
  // The system store outlives the test process, so a token left there would make the first check
  // see a linked engine.
  engine_->forget_token();  // whatever an earlier run left
  EXPECT_FALSE(engine_->status().linked);

  const std::string token = "kr-token-5d2c91";
  service_.on("POST", "/api/v1/link/start",
              test::Reply::json(R"({"code":"K1","pollToken":"p","expiresIn":600,"linkUrl":"https://x.test/l"})"));
  service_.on("POST", "/api/v1/link/poll", test::Reply::json(R"({"status":"ok","token":")" + token + R"("})"));
  ASSERT_TRUE(engine_->link_start());
  ASSERT_EQ(engine_->link_poll(), "ok");

  const Status linked = engine_->status();
  EXPECT_TRUE(linked.linked);
  EXPECT_EQ(engine_->token(), token);
  auto entry = system_credential_store()->open("Quillhaven", service_.base_url());
  ASSERT_TRUE(entry);
  // A failed read becomes nullopt here, which differs from the token and so fails the check.
  EXPECT_EQ(system_credential_store()->read(*entry).value_or(std::nullopt), token);

  // Another base URL sees no token.
  engine_->inner().lock()->settings.server = "http://127.0.0.1:1";
  EXPECT_FALSE(engine_->status().linked);
  engine_->inner().lock()->settings.server = service_.base_url();

  engine_->save_settings();
  engine_->unlink(false);
  EXPECT_FALSE(engine_->status().linked);
  // The fallback is "?" because nullopt is the expected answer: a failed read must not pass for a
  // removed secret.
  EXPECT_EQ(system_credential_store()->read(*entry).value_or("?"), std::nullopt);

  EXPECT_EQ(linked.to_json().find(token), std::string::npos);
  for (const std::string& s : shell_->statuses()) EXPECT_EQ(s.find(token), std::string::npos);
  EXPECT_EQ(test::files_containing(data(), token), std::vector<std::filesystem::path>{});
  EXPECT_TRUE(logged("cuenta enlazada"));
  EXPECT_TRUE(logged("cuenta desenlazada"));
}

}  // namespace
}  // namespace qh
