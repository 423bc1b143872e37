/*
 * Checks how settings are written to and read from a file: the tests put texts or Settings values
 * into a scratch folder, load them back and compare whole values or whole texts. custom() and the
 * two golden texts fix the exact output. Loading is all or nothing for known members, so one bad
 * value gives the defaults, while unknown members are skipped. One test forks a writer and kills
 * it to see that the file is replaced as a whole, and the last two check plain functions from
 * tables of cases.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "build_config.hpp"
#include "json_read.hpp"
#include "platform/atomic_write.hpp"
#include "scratch_dir.hpp"

namespace qh {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// Compared byte for byte, so member order, indent and the absence of a final newline all count.
// Unset members are written as null, not left out.
constexpr std::string_view default_text = R"({
  "wowRoot": null,
  "version": null,
  "language": null,
  "autostart": true,
  "server": "http://127.0.0.1:8787",
  "onboarded": false,
  "autoUpdate": true,
  "goldBook": true
})";

// Each field differs from its default, so one that saving or loading forgets shows up in the
// comparison. The quotes in the path also exercise escaping.
Settings custom() {
  Settings s;
  s.wowRoot = std::filesystem::path("/games/World of \"Warcraft\"");
  s.version = "_retail_";
  s.language = "es";
  s.autostart = false;
  s.server = "http://localhost:9000";
  s.onboarded = true;
  s.autoUpdate = false;
  s.goldBook = false;
  return s;
}

// Backslashes are literal in a raw string, so the file really holds \" for each quote in the path.
constexpr std::string_view custom_text = R"({
  "wowRoot": "/games/World of \"Warcraft\"",
  "version": "_retail_",
  "language": "es",
  "autostart": false,
  "server": "http://localhost:9000",
  "onboarded": true,
  "autoUpdate": false,
  "goldBook": false
})";

TEST(SettingsFile, GoldenTextsAndRoundTrip) {
  EXPECT_EQ(settings_to_json(Settings{}), default_text);
  EXPECT_EQ(settings_to_json(custom()), custom_text);
  ScratchDir dir;
  const auto path = dir / "Quillhaven" / "settings.json";  // the folder is created
  ASSERT_TRUE(save_settings(custom(), path));
  EXPECT_EQ(read_text(path), custom_text);
  EXPECT_EQ(load_settings(path), custom());
  EXPECT_FALSE(std::filesystem::exists(dir / "Quillhaven" / "settings.tmp"));
  ASSERT_TRUE(save_settings(Settings{}, path));
  EXPECT_EQ(load_settings(path), Settings{});
}

TEST(SettingsFile, LenientReading) {
  ScratchDir dir;
  const auto path = dir / "settings.json";
  EXPECT_EQ(load_settings(path), Settings{});  // absent

  write_text(path, "{}");
  EXPECT_EQ(load_settings(path), Settings{});

  // White space around the object is accepted, and members that are absent keep their defaults.
  write_text(path, R"(  {"onboarded":true}  )");
  Settings only_onboarded;
  only_onboarded.onboarded = true;
  EXPECT_EQ(load_settings(path), only_onboarded);

  // "future" may appear twice because repeats are refused for known names only. null is a proper
  // value for wowRoot and language.
  write_text(path, R"({"goldBook": false, "future": {"x": [1, 2]}, "future": null, "wowRoot": null,
                       "version": "_classic_", "language": null})");
  Settings s = load_settings(path);
  EXPECT_FALSE(s.goldBook);
  EXPECT_EQ(s.version, "_classic_");
  EXPECT_EQ(s.wowRoot, std::nullopt);
  // Saving writes known members only, so a load followed by a save loses "future", while the unset
  // wowRoot comes back as an explicit null.
  ASSERT_TRUE(save_settings(s, path));
  const std::string saved = read_text(path);
  EXPECT_EQ(saved.find("future"), std::string::npos);
  EXPECT_NE(saved.find("\"wowRoot\": null"), std::string::npos);
}

// Valid JSON that no field could hold, as written by a future version of the program.
TEST(SettingsFile, UnknownMembersAreSkippedWhateverTheyHold) {
  ScratchDir dir;
  const auto path = dir / "settings.json";
  const std::string digits(400, '7');
  // The enclosing object is one level itself, so json_max_depth - 1 arrays inside it reach the
  // limit exactly.
  const std::string nested = std::string(json_max_depth - 1, '[') + std::string(json_max_depth - 1, ']');
  const std::string members[] = {
      R"("future": 1e400)",
      R"("future": -1e400)",
      R"("future": )" + digits,
      R"("future": -)" + digits,
      R"("future": "\ud800")",
      R"("future": "x\udc00y")",
      R"("future": {"\ud800": [1e400, "\udfff"]})",
      R"("\ud800": true)",
      R"("future\udbff": null, "future": 1E+999)",
      R"("future": )" + nested,
  };
  Settings expected;
  expected.version = "_retail_";
  expected.language = "es";
  expected.onboarded = true;
  for (const std::string& member : members) {
    // The unknown member stands between known ones, so skipping must stop exactly at its end for
    // language and onboarded to be read.
    write_text(path, R"({"version": "_retail_", )" + member + R"(, "language": "es", "onboarded": true})");
    EXPECT_EQ(load_settings(path), expected) << member;
  }
}

TEST(SettingsFile, InvalidFilesGiveTheDefaults) {
  ScratchDir dir;
  const auto path = dir / "settings.json";
  // Texts that also hold a good wowRoot or onboarded catch a loader that keeps what it read before
  // meeting the error, since its result would differ from the defaults.
  const std::string_view invalid[] = {
      "",
      "{",
      R"({"wowRoot": "/g", "onboarded": true} x)",
      R"({"wowRoot": "/g", "onboarded": true},)",
      R"([{"onboarded": true}])",
      R"(["/g", null, null, true])",
      R"("settings")",
      R"({"wowRoot": "/g", "onboarded": true, "onboarded": true})",
      R"({"wowRoot": "/g", "wowRoot": "/g"})",
      R"({"wowRoot": "/g", "autostart": null})",
      R"({"wowRoot": "/g", "autostart": 0})",
      R"({"wowRoot": "/g", "autostart": "true"})",
      R"({"wowRoot": "/g", "server": null})",
      R"({"wowRoot": "/g", "server": 8787})",
      R"({"wowRoot": 5, "onboarded": true})",
      R"({"wowRoot": "/g", "language": ["es"]})",
      R"({"wowRoot": "/g", "version": false})",
      R"({"wowRoot": "/g", "goldBook": 1.0})",
      // Known members are held to their types whatever an unknown one may hold.
      R"({"wowRoot": "/g\ud800", "onboarded": true})",
      R"({"version": "\udc00", "onboarded": true})",
      R"({"server": "http://a\udbff", "onboarded": true})",
      R"({"language": 1e400, "onboarded": true})",
      R"({"autostart": -1e400, "onboarded": true})",
  };
  // The object plus json_max_depth arrays is one level too many. If the text were accepted,
  // onboarded would be true.
  const std::string too_deep =
      R"({"onboarded": true, "future": )" + std::string(json_max_depth, '[') + std::string(json_max_depth, ']') + "}";
  for (std::string_view text : invalid) {
    write_text(path, std::string(text));
    EXPECT_EQ(load_settings(path), Settings{}) << text;
    EXPECT_EQ(read_text(path), text) << "the file is left alone";
  }
  write_text(path, too_deep);
  EXPECT_EQ(load_settings(path), Settings{}) << "unknown members count towards the nesting limit";
}

TEST(SettingsFile, PathsThatAreNotUnicodeAreWrittenLossily) {
  ScratchDir dir;
  Settings s;
  // The byte 0xe9 alone is not valid UTF-8. It is saved as U+FFFD (ef bf bd), so such a path does
  // not survive a round trip.
  s.wowRoot = std::filesystem::path("/games/caf\xe9");
  const auto path = dir / "d\xff" / "settings.json";
  ASSERT_TRUE(save_settings(s, path));
  EXPECT_EQ(load_settings(path).wowRoot, std::filesystem::path("/games/caf\xef\xbf\xbd"));
}

TEST(SettingsFile, SaveReportsFolderErrors) {
  ScratchDir dir;
  // A regular file stands where the parent folder should be, so the folder cannot be created.
  write_text(dir / "file", "");
  auto r = save_settings(Settings{}, dir / "file" / "settings.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error());
}

// A writer killed at any moment leaves settings.json with the old or the new content.
TEST(SettingsFile, SurvivesAWriterKilledAtRandomMoments) {
  ScratchDir dir;
  const auto path = dir / "settings.json";
  Settings a, b = custom();
  // Make the text long enough that a kill can land in the middle of writing it.
  b.server = "http://localhost:9000/" + std::string(64 * 1024, 'x');
  ASSERT_TRUE(save_settings(a, path));

  // The fixed seed repeats the same delays, though where a kill lands still depends on scheduling.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  int saw_a = 0, saw_b = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Even rounds write b first and odd rounds a. The child never leaves this loop except by
      // SIGKILL or _exit, so it cannot go on to run the parent's part of the test.
      for (bool flip = round % 2 == 0;; flip = !flip) {
        if (!write_file_atomically(path, settings_to_json(flip ? b : a))) ::_exit(3);
        if (ready[1] >= 0) {
          // The parent starts its random delay once the writer is in its loop.
          (void)!::write(ready[1], "r", 1);
          ::close(ready[1]);
          ready[1] = -1;
        }
      }
    }
    ::close(ready[1]);
    // The parent's copy of the write end is closed by now, so a child that dies early makes read
    // return 0 instead of blocking.
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    // The writer must be gone before the file is examined, or it could change between the two
    // reads below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << "round " << round;
    const Settings loaded = load_settings(path);
    const std::string text = read_text(path);
    // The text is compared as well because a damaged file loads as the defaults, which equal a;
    // the check on loaded alone would miss it.
    ASSERT_TRUE(text == settings_to_json(a) || text == settings_to_json(b)) << "round " << round;
    ASSERT_TRUE(loaded == a || loaded == b);
    (loaded == a ? saw_a : saw_b)++;
  }
  EXPECT_GT(saw_a + saw_b, 20);
}

TEST(DefaultLanguage, SpanishTagsOnly) {
  // Only the part before "-" or "_" decides, in either case: "ES_mx" gives "es", but "eu-ES" has
  // ES as its region and gives "en". Leading space is not trimmed.
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {"es", "es"},     {"es-ES", "es"}, {"ES_mx", "es"}, {"es-419", "es"}, {"es-AR", "es"}, {"eS", "es"},
      {"en-US", "en"},  {"e", "en"},     {"", "en"},      {"pt-BR", "en"},  {"eu-ES", "en"}, {" es", "en"},
      {std::nullopt, "en"},
  };
  for (const auto& [tag, lang] : cases) EXPECT_EQ(default_language(tag), lang) << tag.value_or("(none)");
}

TEST(ServiceBaseUrl, TrimmedInDevelopmentFixedInRelease) {
  // A server that is empty after trimming falls back to the default address.
  const std::pair<std::string_view, std::string_view> dev[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"  http://10.0.0.5:8080 \t\n", "http://10.0.0.5:8080"},
      {"   ", "http://127.0.0.1:8787"},
      {"", "http://127.0.0.1:8787"},
      {"\xe3\x80\x80http://a\xe3\x80\x80", "http://a"},  // ideographic space is white space too
  };
  for (auto [server, url] : dev) EXPECT_EQ(service_base_url(server, true), url) << server;
  // With false the server setting is ignored, whether filled in or empty.
  EXPECT_EQ(service_base_url("http://127.0.0.1:8787", false), build::release_base_url);
  EXPECT_EQ(service_base_url("", false), build::release_base_url);
}

}  // namespace
}  // namespace qh
