// The checks every command call passes before its handler runs.
#include <gtest/gtest.h>

#include "commands.hpp"

namespace qh {
namespace {

// One refused call: the raw argument text as the page would send it, and the complete error text,
// compared character by character.
struct Rejection {
  const char* name;
  const char* args;
  const char* error;
};

// The rows follow the order of the checks. Names match exactly, so a capital or a trailing space
// makes one unknown, and the error repeats it as given. Keys are case-sensitive too. Text that is
// no JSON object, such as "not json" or an array, is reported as a missing key and not as a parse
// error. A key with the wrong type comes last, and null counts as a wrong type, not as missing.
TEST(CommandCheck, RejectsUnknownNamesMissingKeysAndWrongTypes) {
  const Rejection cases[] = {
      {"get_statu", "{}", "Command get_statu not found"},
      {"Get_Status", "{}", "Command Get_Status not found"},
      {"", "{}", "Command  not found"},
      {"get_status ", "{}", "Command get_status  not found"},
      {"set_version", "{}", "command set_version missing required key name"},
      {"set_version", "{\"Name\":\"_retail_\"}", "command set_version missing required key name"},
      {"unlink", "{\"delete_data\":true}", "command unlink missing required key deleteData"},
      {"set_wow_folder", "not json", "command set_wow_folder missing required key path"},
      {"set_wow_folder", "[\"C:\\\\WoW\"]", "command set_wow_folder missing required key path"},
      {"set_autostart", "{\"enabled\":\"yes\"}",
       "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a boolean"},
      {"set_gold_book", "{\"enabled\":1}",
       "invalid args `enabled` for command `set_gold_book`: invalid type: integer `1`, expected a boolean"},
      {"set_sharing", "{\"sharing\":null}",
       "invalid args `sharing` for command `set_sharing`: invalid type: null, expected a boolean"},
      {"set_language", "{\"language\":5}",
       "invalid args `language` for command `set_language`: invalid type: integer `5`, expected a string"},
      {"open_web", "{\"path\":[\"/farms\"]}",
       "invalid args `path` for command `open_web`: invalid type: sequence, expected a string"},
      {"set_server", "{\"server\":{}}",
       "invalid args `server` for command `set_server`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    const auto call = check_command(c.name, c.args);
    // An assertion and not an expectation, because error() may not be read when the call holds a
    // value. The first accepted row therefore ends the test.
    ASSERT_FALSE(call.has_value()) << c.name << " " << c.args;
    EXPECT_EQ(call.error(), c.error) << c.name << " " << c.args;
  }
}

// The checked call carries its argument in text or in flag, depending on the type the command
// expects.
TEST(CommandCheck, ReadsTheOneArgumentAndIgnoresExtraKeys) {
  const auto version = check_command("set_version", R"({"name":"_classic_","extra":1})");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->command, Command::set_version);
  EXPECT_EQ(version->text, "_classic_");

  const auto unlink = check_command("unlink", R"({"deleteData":true})");
  ASSERT_TRUE(unlink.has_value());
  EXPECT_EQ(unlink->command, Command::unlink);
  EXPECT_TRUE(unlink->flag);

  // The later of two equal keys wins, as for any JSON object.
  const auto twice = check_command("set_language", R"({"language":"en","language":"es"})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->text, "es");

  // Commands without arguments take anything.
  for (const char* args : {"{}", "", "null", "{\"path\":3}"}) {
    const auto status = check_command("get_status", args);
    ASSERT_TRUE(status.has_value()) << args;
    EXPECT_EQ(status->command, Command::get_status);
  }
}

// A name's place in this list must equal its value in the Command enum, so adding or moving a
// command means changing both in the same order.
TEST(CommandCheck, KnowsExactlyTheTwentyOneNames) {
  const char* names[] = {"get_status",     "detect_wow",    "set_wow_folder",  "set_version",       "set_language",
                         "set_autostart",  "set_gold_book", "set_auto_update", "finish_onboarding", "unlink",
                         "sync_now",       "set_sharing",   "set_server",      "link_start",        "link_poll",
                         "link_open",      "open_web",      "open_curseforge", "check_updates",     "install_update",
                         "dismiss_restart"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // One object holds the required keys of all the commands, so the same text passes for each
    // name; the keys a command does not use are ignored. Empty strings pass here, since this check
    // looks at the type and not at the content.
    const auto call = check_command(names[i], R"({"path":"","name":"","language":"","server":"",
                                                  "enabled":true,"deleteData":false,"sharing":true})");
    ASSERT_TRUE(call.has_value()) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(call->command), i) << names[i];
  }
}

// The fragment is part of the listed text: "/farms#wanted" passes, while "/farms#" and
// "/farms#Wanted" do not. There is no case folding, trimming or prefix match.
TEST(OpenWebPaths, OnlyTheListedTextsExactly) {
  for (const char* ok : {"/farms", "/routes", "/account", "/download", "/membership", "/farms#wanted"})
    EXPECT_TRUE(is_open_web_path(ok)) << ok;
  for (const char* bad : {"/farms/", "/Farms", "/ROUTES", "farms", "", "/", "/farms#", "/farms#Wanted", "/account?x=1",
                          "//evil.example", "/download ", "https://evil.example"})
    EXPECT_FALSE(is_open_web_path(bad)) << bad;
}

// Each address is tried in both modes: release is the result expected with false as second
// argument, development the one with true.
TEST(OpenableUrls, HttpsAlwaysLoopbackHttpOnlyInDevelopment) {
  struct Case {
    const char* url;
    bool release;
    bool development;
  };
  const Case cases[] = {
      {"https://quillhaven.app/link?code=AB12", true, true},
      {"HTTPS://quillhaven.app/link", true, true},
      {"http://127.0.0.1:8787/link?code=AB12", false, true},
      {"http://127.3.4.5/link", false, true},
      {"http://localhost:8787/", false, true},
      {"http://[::1]:8787/link", false, true},
      {"http://quillhaven.app/link", false, false},
      {"http://127.0.0.1.evil.example/link", false, false},
      {"http://127.0.0.1@evil.example/", false, false},
      {"http://128.0.0.1/", false, false},
      {"http://[::2]/", false, false},
      {"https://", false, false},
      {"https:///path", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"ms-settings:startupapps", false, false},
      {"https://quillhaven.app/a b", false, false},
      {"https://quillhaven.app/\n", false, false},
      {"https:\\\\evil.example", false, false},
      {"", false, false},
      {"--help", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_openable_url(c.url, false), c.release) << c.url;
    EXPECT_EQ(is_openable_url(c.url, true), c.development) << c.url;
  }
}

}  // namespace
}  // namespace qh
