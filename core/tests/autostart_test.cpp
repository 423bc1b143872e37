#include "autostart.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "autostart_cases.hpp"
#include "scratch_dir.hpp"
#include "text.hpp"
#include "xdg_autostart.hpp"

namespace qh {
namespace {

using namespace autostart_cases;

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// The registry as the program sees it: text or other values in Run, raw bytes in StartupApproved\Run.
struct FakeRegistry final : AutostartStore {
  struct Value {
    bool text = true;
    std::string data;
  };
  bool run_fails = false;
  std::map<std::string, Value, std::less<>> run;
  std::optional<std::map<std::string, std::string, std::less<>>> approved;  // none: the key is missing
  bool approved_openable = true;
  std::map<std::string, std::error_code, std::less<>> delete_failures;
  bool run_open = false;
  bool approved_open = false;

  std::string command_text(std::string_view program, std::string_view argument) const override {
    return "\"" + std::string(program) + "\" " + std::string(argument);
  }
  std::expected<void, std::error_code> open_entries(std::string_view key) override {
    EXPECT_EQ(key, autostart_keys().run);
    if (run_fails) return std::unexpected(std::error_code(EACCES, std::generic_category()));
    run_open = true;
    return {};
  }
  bool open_approvals(std::string_view key) override {
    EXPECT_EQ(key, autostart_keys().approved);
    approved_open = approved.has_value() && approved_openable;
    return approved_open;
  }
  bool approvals_exist(std::string_view) override { return approved.has_value(); }
  std::optional<std::string> read_command(std::string_view name) override {
    EXPECT_TRUE(run_open);
    auto it = run.find(name);
    if (it == run.end() || !it->second.text) return std::nullopt;
    return it->second.data;
  }
  bool approval_disabled(std::string_view name) override {
    EXPECT_TRUE(approved_open);
    auto it = approved->find(name);
    return it != approved->end() && approval_bytes_disabled(it->second);
  }
  std::expected<void, std::error_code> delete_entry(std::string_view name) override {
    if (auto f = delete_failures.find(name); f != delete_failures.end()) return std::unexpected(f->second);
    if (auto it = run.find(name); it != run.end()) run.erase(it);
    return {};
  }
  std::expected<void, std::error_code> delete_approval(std::string_view name) override {
    EXPECT_TRUE(approved_open);
    if (auto it = approved->find(name); it != approved->end()) approved->erase(it);
    return {};
  }
  std::expected<void, std::error_code> set_command(std::string_view name, std::string_view command) override {
    run[std::string(name)] = Value{true, std::string(command)};
    return {};
  }
  std::expected<void, std::error_code> set_approval_enabled(std::string_view, std::string_view name) override {
    if (!approved) approved.emplace();
    (*approved)[std::string(name)] = enabled_approval_bytes();
    return {};
  }
};

TEST(AutostartReconcile, CasesAgainstTheRegistry) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg;
    reg.approved.emplace();
    if (c.current) {
      reg.run["Quillhaven"] = {true, std::string(*c.current)};
      if (c.current_disabled) (*reg.approved)["Quillhaven"] = kDisabledBytes;
    }
    if (c.legacy != Legacy::None) {
      reg.run["Quill Haven"] = {true, "\"C:\\old\\Quill Haven.exe\""};
      (*reg.approved)["Quill Haven"] = c.legacy == Legacy::Disabled ? kDisabledBytes : enabled_approval_bytes();
    }

    auto outcome = reconcile_autostart(reg, autostart_keys(), c.enabled, kPath);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(autostart_log_line(*outcome), c.log);

    EXPECT_FALSE(reg.run.contains("Quill Haven"));
    EXPECT_FALSE(reg.approved->contains("Quill Haven"));
    if (c.command_after) {
      ASSERT_TRUE(reg.run.contains("Quillhaven"));
      EXPECT_EQ(reg.run["Quillhaven"].data, *c.command_after);
    } else {
      EXPECT_FALSE(reg.run.contains("Quillhaven"));
    }
    // Only a created entry gets an approval; an existing one keeps whatever the user set.
    const auto approval = reg.approved->find("Quillhaven");
    if (c.outcome.written == AutostartWrite::Created) {
      ASSERT_NE(approval, reg.approved->end());
      EXPECT_EQ(approval->second, enabled_approval_bytes());
    } else if (c.current_disabled) {
      EXPECT_EQ(approval->second, kDisabledBytes);
    } else {
      EXPECT_EQ(approval, reg.approved->end());
    }
  }
}

TEST(AutostartReconcile, RegistryOddities) {
  {
    SCOPED_TRACE("approvals key missing: legacy counts as enabled, creating makes the key");
    FakeRegistry reg;
    reg.run["Quill Haven"] = {true, "x"};
    auto outcome = reconcile_autostart(reg, autostart_keys(), true, kPath);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (AutostartOutcome{kLegacyRemoved, false, AutostartWrite::Created}));
    ASSERT_TRUE(reg.approved);
    EXPECT_EQ((*reg.approved)["Quillhaven"], enabled_approval_bytes());
  }
  {
    SCOPED_TRACE("approvals key not openable: a disabled legacy does not untick, its approval stays");
    FakeRegistry reg;
    reg.approved.emplace();
    reg.approved_openable = false;
    reg.run["Quill Haven"] = {true, "x"};
    (*reg.approved)["Quill Haven"] = kDisabledBytes;
    auto outcome = reconcile_autostart(reg, autostart_keys(), true, kPath);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (AutostartOutcome{kLegacyRemoved, false, AutostartWrite::Created}));
    EXPECT_TRUE(reg.approved->contains("Quill Haven"));
  }
  {
    SCOPED_TRACE("a legacy value that is not text is neither found nor deleted");
    FakeRegistry reg;
    reg.approved.emplace();
    reg.run["Quill Haven"] = {false, "\x01\x02"};
    reg.run["Quillhaven"] = {true, std::string(kWanted)};
    auto outcome = reconcile_autostart(reg, autostart_keys(), true, kPath);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, AutostartOutcome{});
    EXPECT_TRUE(reg.run.contains("Quill Haven"));
  }
  {
    SCOPED_TRACE("a failed legacy deletion ends the reconcile before anything is written");
    FakeRegistry reg;
    reg.approved.emplace();
    reg.run["Quill Haven"] = {true, "x"};
    reg.delete_failures["Quill Haven"] = std::error_code(EACCES, std::generic_category());
    auto outcome = reconcile_autostart(reg, autostart_keys(), true, kPath);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(autostart_error_line(os_error_text(outcome.error())),
              "arrancar con Windows: Permission denied (os error 13)");
    EXPECT_FALSE(reg.run.contains("Quillhaven"));
  }
  {
    SCOPED_TRACE("the Run key cannot be opened");
    FakeRegistry reg;
    reg.run_fails = true;
    auto outcome = reconcile_autostart(reg, autostart_keys(), true, kPath);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().value(), EACCES);
  }
}

TEST(AutostartReconcile, ApprovalBytesAndKeys) {
  EXPECT_FALSE(approval_bytes_disabled(""));
  EXPECT_FALSE(approval_bytes_disabled(enabled_approval_bytes()));
  EXPECT_TRUE(approval_bytes_disabled(std::string("\x03", 1)));
  EXPECT_TRUE(approval_bytes_disabled(std::string("\x01\x00", 2)));
  EXPECT_FALSE(approval_bytes_disabled(std::string("\x06", 1)));
  EXPECT_EQ(enabled_approval_bytes(), std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(autostart_keys().run, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_EQ(autostart_keys().approved, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
}

// ---- XDG autostart files ----

std::string desktop_file(std::string_view exec, std::string_view switch_line) {
  std::string text = "[Desktop Entry]\nType=Application\nName=Old\nExec=" + std::string(exec) + "\n";
  if (!switch_line.empty()) text += std::string(switch_line) + "\n";
  text += "Comment=kept\n";
  return text;
}

TEST(XdgAutostart, CasesInAConfigFolder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir home;
    const auto folder = home / "config" / "autostart";
    std::filesystem::create_directories(folder);
    const auto entry = folder / "Quillhaven.desktop";
    const auto legacy = folder / "Quill Haven.desktop";
    if (c.current) write_text(entry, desktop_file(*c.current, c.current_disabled ? "Hidden=true" : ""));
    if (c.legacy != Legacy::None) {
      write_text(legacy, desktop_file("/old/quill", c.legacy == Legacy::Disabled ? "X-GNOME-Autostart-enabled=false"
                                                                                 : "X-GNOME-Autostart-enabled=true"));
    }

    XdgAutostartStore store(folder);
    auto outcome = reconcile_autostart(store, autostart_keys(), c.enabled, kPath);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(autostart_log_line(*outcome), c.log);

    EXPECT_FALSE(std::filesystem::exists(legacy));
    XdgAutostartStore reread(folder);
    EXPECT_EQ(reread.read_command("Quillhaven"), c.command_after);
    if (!c.command_after) {
      EXPECT_FALSE(std::filesystem::exists(entry));
      continue;
    }
    EXPECT_EQ(reread.approval_disabled("Quillhaven"), c.current_disabled);
    if (c.outcome.written == AutostartWrite::Created) {
      EXPECT_EQ(read_text(entry),
                "[Desktop Entry]\nType=Application\nName=Quill Haven\nExec=\"/opt/Quill Haven/quill\" --minimized\n"
                "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    } else {
      // Rewritten or not, only the Exec line may differ from what was there.
      EXPECT_EQ(read_text(entry), desktop_file(*c.command_after, c.current_disabled ? "Hidden=true" : ""));
    }
  }
}

TEST(XdgAutostart, ExecQuotingRoundTrips) {
  ScratchDir home;
  const auto folder = home / "autostart";
  const std::string odd = "/home/a \"b\"/$HOME/`x`/50%/back\\slash/quill";
  XdgAutostartStore store(folder);
  auto first = reconcile_autostart(store, autostart_keys(), true, odd);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->written, AutostartWrite::Created);
  const std::string text = read_text(folder / "Quillhaven.desktop");
  EXPECT_NE(
      text.find("\nExec=\"/home/a \\\\\"b\\\\\"/\\\\$HOME/\\\\`x\\\\`/50%%/back\\\\\\\\slash/quill\" --minimized\n"),
      std::string::npos)
      << text;
  // Read back it is the same command, so the next start changes nothing.
  auto second = reconcile_autostart(store, autostart_keys(), true, odd);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, AutostartOutcome{});
}

TEST(XdgAutostart, ReadingOddFiles) {
  ScratchDir home;
  XdgAutostartStore store(home.path());
  struct FileCase {
    const char* text;
    std::optional<std::string> command;
    bool disabled;
  };
  const FileCase cases[] = {
      {"[Desktop Entry]\r\nExec = a b \r\nHidden=true\r\n", "a b", true},
      {"[Other]\nExec=no\n[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=yes\n", "yes", true},
      {"[Desktop Entry]\nExec[de]=nein\nHidden=false\n", std::nullopt, false},
      {"[Desktop Entry]\n# Exec=commented\nExec=a\\sb\\\\c\n[Desktop Action x]\nHidden=true\n", "a b\\c", false},
      {"Exec=outside any group\n", std::nullopt, false},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.text);
    write_text(home / "E.desktop", fc.text);
    EXPECT_EQ(store.read_command("E"), fc.command);
    EXPECT_EQ(store.approval_disabled("E"), fc.disabled);
  }
  EXPECT_EQ(store.read_command("Missing"), std::nullopt);
  EXPECT_FALSE(store.approval_disabled("Missing"));
}

TEST(XdgAutostart, StartAtLoginSwitch) {
  ScratchDir home;
  const auto folder = home / "autostart";
  XdgAutostartStore store(folder);
  const auto entry = folder / "Quillhaven.desktop";

  ASSERT_TRUE(set_start_at_login(store, autostart_keys(), false, kPath));  // nothing there: still fine
  ASSERT_TRUE(set_start_at_login(store, autostart_keys(), true, kPath));
  EXPECT_EQ(store.read_command("Quillhaven"), kWanted);
  EXPECT_FALSE(store.approval_disabled("Quillhaven"));

  // Switched on again after the user hid it: the entry is enabled and points at the program.
  write_text(entry, "[Desktop Entry]\nExec=old\nHidden=true\nX-GNOME-Autostart-enabled=false\n");
  ASSERT_TRUE(set_start_at_login(store, autostart_keys(), true, kPath));
  EXPECT_EQ(
      read_text(entry),
      "[Desktop Entry]\nExec=\"/opt/Quill Haven/quill\" --minimized\nHidden=false\nX-GNOME-Autostart-enabled=true\n");
  // The next reconcile agrees with what the switch wrote.
  auto outcome = reconcile_autostart(store, autostart_keys(), true, kPath);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, AutostartOutcome{});

  ASSERT_TRUE(set_start_at_login(store, autostart_keys(), false, kPath));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(XdgAutostart, FolderChoiceAndFailures) {
  EXPECT_EQ(xdg_autostart_folder("/x/cfg", "/home/u"), std::filesystem::path("/x/cfg/autostart"));
  EXPECT_EQ(xdg_autostart_folder("", "/home/u"), std::filesystem::path("/home/u/.config/autostart"));
  EXPECT_EQ(xdg_autostart_folder("relative/cfg", "/home/u"), std::filesystem::path("/home/u/.config/autostart"));
  EXPECT_EQ(xdg_autostart_folder(nullptr, "/home/u"), std::filesystem::path("/home/u/.config/autostart"));
  EXPECT_EQ(xdg_autostart_folder(nullptr, ""), std::nullopt);
  EXPECT_EQ(xdg_autostart_folder(nullptr, nullptr), std::nullopt);

  XdgAutostartStore nowhere{std::filesystem::path{}};
  auto outcome = reconcile_autostart(nowhere, autostart_keys(), true, kPath);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().value(), ENOENT);

  ScratchDir home;
  write_text(home / "file", "not a folder");
  XdgAutostartStore blocked(home / "file" / "autostart");
  outcome = reconcile_autostart(blocked, autostart_keys(), true, kPath);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().value(), ENOTDIR);
}

}  // namespace
}  // namespace qh
