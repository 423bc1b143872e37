// Start with the system on Windows: the cases every store agrees on, against the registry's own Run
// and StartupApproved\Run values of a scratch HKEY_CURRENT_USER.
#include <gtest/gtest.h>

#include "autostart.hpp"
#include "autostart_cases.hpp"
#include "platform/autostart_store.hpp"
#include "platform/wide_win.hpp"
#include "support/scratch_registry_win.hpp"

namespace qh {
namespace {

using namespace autostart_cases;
using platform::wide;
using test::registry_text;
using test::ScratchRegistry;

// Both paths come from the same autostart_keys() that the tests hand to the code under test, so
// the assertions look in the places the store is told to use.
const std::wstring kRun = wide(autostart_keys().run);
const std::wstring kApproved = wide(autostart_keys().approved);

// A missing value fails the expectation and then yields an empty string instead of dereferencing
// an empty optional. The check is not fatal, so the caller's comparison still runs and shows the
// bytes.
std::string binary(const std::optional<ScratchRegistry::Value>& value) {
  EXPECT_TRUE(value && value->type == REG_BINARY);
  return value ? value->data : std::string();
}

// Every case gets a fresh ScratchRegistry inside the loop, so no value carries over to the next
// one. A failed ASSERT leaves the whole test and skips the remaining cases, while a failed EXPECT
// lets them run.
TEST(RegistryAutostart, CasesAgainstTheRegistry) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchRegistry reg;
    // The approvals key exists here even when a case puts nothing in it; the next test covers the
    // key being absent.
    reg.create_key(HKEY_CURRENT_USER, kApproved);
    if (c.current) {
      reg.set_text(HKEY_CURRENT_USER, kRun, L"Quillhaven", wide(*c.current));
      if (c.current_disabled) reg.set(HKEY_CURRENT_USER, kApproved, L"Quillhaven", REG_BINARY, kDisabledBytes);
    }
    // The legacy command is the same in all cases; what varies is its approval, which holds the
    // disabled bytes for Legacy::Disabled and the enabled ones for any other state but None.
    if (c.legacy != Legacy::None) {
      reg.set_text(HKEY_CURRENT_USER, kRun, L"Quill Haven", L"\"C:\\old\\Quill Haven.exe\"");
      reg.set(HKEY_CURRENT_USER, kApproved, L"Quill Haven", REG_BINARY,
              c.legacy == Legacy::Disabled ? kDisabledBytes : enabled_approval_bytes());
    }

    const auto store = platform::system_autostart_store();
    auto outcome = reconcile_autostart(*store, autostart_keys(), c.enabled, kPath);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(autostart_log_line(*outcome), c.log);

    // This must hold whatever c.enabled says: the legacy entry and its approval are gone even when
    // autostart is off.
    EXPECT_FALSE(reg.get(HKEY_CURRENT_USER, kRun, L"Quill Haven"));
    EXPECT_FALSE(reg.get(HKEY_CURRENT_USER, kApproved, L"Quill Haven"));
    const auto entry = reg.get(HKEY_CURRENT_USER, kRun, L"Quillhaven");
    if (c.command_after) {
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->type, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(entry->data, registry_text(wide(*c.command_after)));
    } else {
      EXPECT_FALSE(entry);
    }
    // Only a created entry gets an approval; an existing one keeps whatever the user set.
    const auto approval = reg.get(HKEY_CURRENT_USER, kApproved, L"Quillhaven");
    // An entry that was already there and enabled had no approval value in the setup, so the last
    // branch checks that none was added.
    if (c.outcome.written == AutostartWrite::Created) {
      EXPECT_EQ(binary(approval), enabled_approval_bytes());
    } else if (c.current_disabled) {
      EXPECT_EQ(binary(approval), kDisabledBytes);
    } else {
      EXPECT_FALSE(approval);
    }
  }
}

// Each block closes its own ScratchRegistry before the next one opens.
TEST(RegistryAutostart, OddValuesAndAMissingApprovalsKey) {
  {
    SCOPED_TRACE("approvals key missing: legacy counts as enabled, creating makes the key");
    ScratchRegistry reg;
    reg.set_text(HKEY_CURRENT_USER, kRun, L"Quill Haven", L"x");
    auto outcome = reconcile_autostart(*platform::system_autostart_store(), autostart_keys(), true, kPath);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (AutostartOutcome{kLegacyRemoved, false, AutostartWrite::Created}));
    EXPECT_EQ(binary(reg.get(HKEY_CURRENT_USER, kApproved, L"Quillhaven")), enabled_approval_bytes());
  }
  {
    SCOPED_TRACE("a legacy value that is not text is neither found nor deleted");
    ScratchRegistry reg;
    reg.create_key(HKEY_CURRENT_USER, kApproved);
    reg.set(HKEY_CURRENT_USER, kRun, L"Quill Haven", REG_BINARY, "\x01\x02");
    // The current entry already holds the wanted command, so with the binary legacy value ignored
    // nothing is left to do and the outcome equals a default one.
    reg.set_text(HKEY_CURRENT_USER, kRun, L"Quillhaven", wide(kWanted));
    auto outcome = reconcile_autostart(*platform::system_autostart_store(), autostart_keys(), true, kPath);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, AutostartOutcome{});
    EXPECT_TRUE(reg.get(HKEY_CURRENT_USER, kRun, L"Quill Haven"));
  }
  {
    SCOPED_TRACE("an expandable string is text too");
    ScratchRegistry reg;
    reg.set_text(HKEY_CURRENT_USER, kRun, L"Quillhaven", wide(kOld), REG_EXPAND_SZ);
    auto outcome = reconcile_autostart(*platform::system_autostart_store(), autostart_keys(), true, kPath);
    ASSERT_TRUE(outcome);
    // Rewritten rather than Created shows that the REG_EXPAND_SZ value was recognised as the
    // current entry.
    EXPECT_EQ(outcome->written, AutostartWrite::Rewritten);
    EXPECT_EQ(reg.get(HKEY_CURRENT_USER, kRun, L"Quillhaven")->data, registry_text(wide(kWanted)));
  }
}

// The three switches share one registry and one store, and each step starts from what the one
// before left, so their order matters.
TEST(RegistryAutostart, StartAtLoginSwitch) {
  ScratchRegistry reg;
  const auto store = platform::system_autostart_store();
  ASSERT_TRUE(set_start_at_login(*store, autostart_keys(), true, kPath));
  EXPECT_EQ(reg.get(HKEY_CURRENT_USER, kRun, L"Quillhaven")->data, registry_text(wide(kWanted)));
  EXPECT_FALSE(reg.key_exists(HKEY_CURRENT_USER, kApproved)) << "approvals are written only where they exist";

  // From here on the approvals key exists, which is what lets the last switch write an approval,
  // unlike the first.
  reg.set(HKEY_CURRENT_USER, kApproved, L"Quillhaven", REG_BINARY, kDisabledBytes);
  ASSERT_TRUE(set_start_at_login(*store, autostart_keys(), false, kPath));
  EXPECT_FALSE(reg.get(HKEY_CURRENT_USER, kRun, L"Quillhaven"));
  EXPECT_EQ(binary(reg.get(HKEY_CURRENT_USER, kApproved, L"Quillhaven")), kDisabledBytes) << "left alone";

  ASSERT_TRUE(set_start_at_login(*store, autostart_keys(), true, kPath));
  EXPECT_EQ(binary(reg.get(HKEY_CURRENT_USER, kApproved, L"Quillhaven")), enabled_approval_bytes());
}

}  // namespace
}  // namespace qh
