// Credential Manager keeps a secret of up to 2560 bytes: 1280 UTF-16 units.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/credentials.hpp"

namespace qh {
namespace {

TEST(SystemCredentialStoreLimit, TheLargestSecretWindowsKeeps) {
  const std::string service = "Quillhaven test " + std::to_string(std::random_device()());
  auto store = system_credential_store();
  const auto entry = store->open(service, "http://127.0.0.1:8787");
  ASSERT_TRUE(entry) << entry.error();

  // Two bytes of UTF-8 each, one UTF-16 unit each.
  std::string largest;
  for (int i = 0; i < 1280; ++i) largest += "\xC3\xB1";
  const auto written = store->write(*entry, largest);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(store->read(*entry).value_or(std::nullopt), largest);

  const auto refused = store->write(*entry, largest + "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "el secreto es demasiado largo");
  EXPECT_EQ(store->read(*entry).value_or(std::nullopt), largest) << "the stored secret stays";
  EXPECT_TRUE(store->remove(*entry));
}

}  // namespace
}  // namespace qh
