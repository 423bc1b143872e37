// The bytes of every upload a first pass sends, over the fixture files and a generated account
// full of awkward values, must stay the ones recorded in data/uploads/requests.txt. Key order,
// number and string formatting, batching and each body's framing all show there.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api.hpp"
#include "scratch_dir.hpp"
#include "support/fake_service.hpp"
#include "sync.hpp"
#include "sync_support.hpp"

namespace qh {
namespace {

using nlohmann::json;
using test::FakeService;
using test::RecordedRequest;
using test::Reply;
using testing::accept_all_sessions;

// Before every scan in the files, so that none counts as too old to send.
constexpr std::int64_t kNow = -4'000'000'000;

const std::filesystem::path kData = QH_TEST_DATA;

// ---- a generated account ----

class Rng {
 public:
  // This is the SplitMix64 generator: the state moves on by a fixed step and the result is a
  // scrambled copy of it. Its numbers depend on this arithmetic alone, whereas the standard
  // library's distributions may differ between implementations, which wouldn't suit a comparison
  // with recorded bytes.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, so n must not be zero. Each call uses up one number of the sequence, and so
  // do one_in and pick, which are built on it.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  // The array's length takes part in the choice, so adding an entry to one of the tables changes
  // what the same draw picks, and with it the generated account.
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  // A fixed seed makes each new Rng repeat the same sequence. One draw added or removed anywhere
  // in AccountWriter shifts all the draws after it, and the recorded requests then need replacing.
  std::uint64_t state_ = 18;
};

// Lua literals whose JSON a writer could get wrong: escapes, control characters, characters
// of every UTF-8 length, bytes that are no UTF-8 (the reader mends them).
const char* const kStrings[] = {
    R"("plain")",
    R"("quote \" back \\ slash /")",
    R"("tab\tline\nreturn\r")",
    R"("\1\8\12\31\127")",
    "\"L\xC3\xA9ona\"",
    "\"\xE6\x97\xA5\xE6\x9C\xAC\"",
    "\"\xF0\x9F\x98\x80\"",
    "\"bad \xFF\xFE bytes\"",
    "\"cut \xE2\x82\"",
    R"("")",
    R"('single "quoted"')",
    R"("\226\130\172 by escapes")",
};

// Lua numbers around every formatting boundary: integer reading, shortest digits, the
// switch to exponents, the ends of the double range, and what JSON cannot hold.
const char* const kNumbers[] = {
    "0",
    "-0.0",
    "1",
    "-1",
    "0.5",
    "0.1",
    "0.30000000000000004",
    "1e15",
    "1e16",
    "1.5e-7",
    "1e-5",
    "0.0001",
    "123456.789",
    "9e15",
    "8999999999999999",
    "9007199254740993",
    "-9e15",
    "1e300",
    "5e-324",
    "1.7976931348623157e308",
    "-2.5",
    "1e21",
    "100",
    "3.14159",
    "9223372036854775808",
    "0x10",
    "inf",
    "-inf",
    "nan",
    "12.0",
    "-1e-300",
    "2.5",
    "0.4",
};

// Deliberately unsorted: in byte order "10" comes before "2" and capitals before small letters.
// "items" and "count" are also names that act() writes.
const char* const kKeys[] = {"mining", "herbalism", "Zeta", "alpha", "10", "2", "a\xC3\xA9", "B", "items", "count"};

// Builds the text of one SavedVariables file by appending Lua source to out_. The methods draw
// from the shared rng_ as they write, so the order in which they are called shapes the content as
// much as their code does.
class AccountWriter {
 public:
  // Starts the text afresh but not the random sequence, so a second call on the same writer would
  // give a different account. The test uses a new writer.
  std::string account() {
    out_ = "QuillhavenDB = {\n";
    out_ += "[\"farm\"] = { [\"v\"] = 1, [\"sessions\"] = {\n";
    for (int i = 1; i <= 130; ++i) session(i);
    out_ += "} },\n[\"scans\"] = {\n";
    // Not in byte order, which would be gm0004, gm1, gm12, gm3, so the order in the file and a
    // sorted order can be told apart.
    for (const char* house : {"gm1-Horde", "gm3-Alliance", "gm0004-Horde", "gm12-Alliance"}) scan(house);
    out_ += "},\n[\"goldBook\"] = { [\"v\"] = 1, [\"chars\"] = {\n";
    for (int i = 1; i <= 55; ++i) gold_character(i, 1 + rng_.below(3));
    // One character with a long history: 300 days, where the others have one to three.
    gold_character(99, 300);
    out_ += "} },\n}\n";
    return out_;
  }

 private:
  void any_string() { out_ += rng_.pick(kStrings); }
  void any_number() { out_ += rng_.pick(kNumbers); }
  // The name is copied between the quotes without escaping, so it must not hold a quote or a
  // backslash.
  void key(std::string_view name) {
    out_ += "[\"";
    out_ += name;
    out_ += "\"] = ";
  }
  void int_key(long long i) { out_ += "[" + std::to_string(i) + "] = "; }

  // Any value at all, nested at most `depth` tables deep.
  void any_value(int depth) {
    // At depth 0 the draw stops at 3, which leaves the scalar cases and ends the recursion.
    // any_value(1) can write a list or a map, whose own values are then scalars.
    switch (rng_.below(depth > 0 ? 6 : 4)) {
      case 0:
        any_string();
        break;
      case 1:
        any_number();
        break;
      case 2:
        out_ += rng_.one_in(2) ? "true" : "false";
        break;
      case 3:
        // A nil after a key means that Lua stores no such key, so the field is absent although the
        // text names it.
        out_ += rng_.one_in(3) ? "nil" : "7";
        break;
      case 4:
        list(depth - 1);
        break;
      default:
        map(depth - 1);
    }
  }

  // Positional values, now and then with a hole or an explicit index.
  void list(int depth) {
    out_ += "{ ";
    const std::size_t n = rng_.below(13);
    for (std::size_t i = 1; i <= n; ++i) {
      // A nil still takes up its position: in { 5, nil, 7 } the 7 has index 3.
      if (rng_.one_in(12)) {
        out_ += "nil";
      } else {
        any_value(depth);
      }
      out_ += ", ";
    }
    if (rng_.one_in(6)) {
      // The explicit index either continues the list or skips one place. After three values it is
      // 4, which follows on, or 5, which leaves 4 empty.
      int_key(static_cast<long long>(n + 1 + rng_.below(2)));
      any_value(depth);
    }
    out_ += " }";
  }

  // Names and integers as keys, out of order, repeated, some with nil values.
  void map(int depth) {
    out_ += "{ ";
    const std::size_t n = rng_.below(7);
    for (std::size_t i = 0; i < n; ++i) {
      if (rng_.one_in(4)) {
        // Gives keys from -3 to 11, so zero and negative ones occur as well. The cast comes before
        // the subtraction, because an unsigned 0 minus 3 would wrap.
        int_key(static_cast<long long>(rng_.below(15)) - 3);
      } else {
        key(rng_.pick(kKeys));
      }
      any_value(depth);
      out_ += ", ";
    }
    out_ += "}";
  }

  // Four of the seven draws write something other than a plain list of whole numbers: a map, a
  // single number, a string or a list with a hole. The remaining three write one to thirteen
  // numbers from 180000 to 209999.
  void items() {
    switch (rng_.below(7)) {
      case 0:
        map(1);
        break;
      case 1:
        any_number();
        break;
      case 2:
        any_string();
        break;
      case 3:
        out_ += "{ 5, nil, 7 }";
        break;
      default: {  // a list, long enough now and then for "10" to sort before "2"
        out_ += "{ ";
        const std::size_t n = 1 + rng_.below(13);
        for (std::size_t i = 0; i < n; ++i) out_ += std::to_string(180000 + rng_.below(30000)) + ", ";
        out_ += "}";
      }
    }
  }

  void act() {
    if (rng_.one_in(8)) return list(1);
    out_ += "{ ";
    // "items" stands here twice, so a table can hold the same key two times with different values.
    // The names are out of alphabetical order, and each is left out one time in three.
    for (const char* name : {"items", "gold", "count", "zz", "aa", "items"}) {
      if (rng_.one_in(3)) continue;
      key(name);
      if (std::string_view(name) == "items") {
        items();
      } else {
        any_value(1);
      }
      out_ += ", ";
    }
    out_ += "}";
  }

  // Three of the eight draws give a list of numbers, a string or nil where the others give a table
  // of acts under names or integers. That table can also be empty.
  void acts() {
    switch (rng_.below(8)) {
      case 0:
        out_ += "{ 1, 2 }";
        return;
      case 1:
        any_string();
        return;
      case 2:
        out_ += "nil";
        return;
      default:
        break;
    }
    out_ += "{ ";
    const std::size_t n = rng_.below(4);
    for (std::size_t i = 0; i < n; ++i) {
      if (rng_.one_in(5)) {
        // The integers run from 0 to 11, so 2 and 10 can meet in one table and show whether keys
        // are sorted as text or as numbers.
        int_key(static_cast<long long>(rng_.below(12)));
      } else {
        key(rng_.pick(kKeys));
      }
      act();
      out_ += ", ";
    }
    out_ += "}";
  }

  void segment() {
    // One segment in nine is a bare string in place of a table.
    if (rng_.one_in(9)) return any_string();
    out_ += "{ ";
    for (const char* name : {"time", "acts", "mapID", "other", "runs", "group", "instance"}) {
      if (rng_.one_in(4)) continue;
      key(name);
      if (std::string_view(name) == "acts") {
        acts();
      } else {
        any_value(1);
      }
      out_ += ", ";
    }
    out_ += "}";
  }

  // The session's number decides which of them get an odd id, an odd start or the noShare flag, so
  // these cases are there whatever is drawn. The other fields are left to chance.
  void session(int i) {
    // Names with and without a realm, with accents and apostrophes, and one value that is a number
    // instead of a string.
    const char* const characters[] = {"\"L\xC3\xA9ona-Sanguino\"",
                                      R"("A-Realm")",
                                      R"("Abcdefghijklm-R")",
                                      "\"Zulj\xC3\xADn-C'Thun\"",
                                      R"("O'Neil-X")",
                                      R"("Ana")",
                                      "7"};
    out_ += "{ ";
    key("id");
    // Applies to 18 of the 130 sessions. They choose from the twelve entries of kStrings, so some
    // ids are bound to repeat, and the empty string is among the choices.
    if (i % 7 == 0) {
      any_string();
    } else {
      out_ += "\"S-" + std::to_string(i) + "\"";
    }
    out_ += ", ";
    key("started");
    // Sessions 40, 80 and 120 get a fractional start. The others begin a minute apart, session 1
    // at 1700000060.
    out_ += i % 40 == 0 ? "12.5" : std::to_string(1700000000 + 60 * i);
    out_ += ", ";
    if (i % 11 == 0) out_ += "[\"noShare\"] = true, ";
    key("char");
    out_ += rng_.pick(characters);
    out_ += ", ";
    for (const char* name : {"ended", "realm", "faction", "level", "class", "locale", "addon", "ignored"}) {
      if (rng_.one_in(5)) continue;
      key(name);
      any_value(1);
      out_ += ", ";
    }
    key("segs");
    out_ += "{ ";
    // Zero to three segments, so a session can have an empty segs table.
    const std::size_t segs = rng_.below(4);
    for (std::size_t s = 0; s < segs; ++s) {
      segment();
      out_ += ", ";
    }
    out_ += "} },\n";
  }

  // Mostly sound rows; some fail a field, some carry a ladder that is odd, too long or has a
  // price below one half.
  void scan(const char* house) {
    out_ += "[\"";
    out_ += house;
    out_ += "\"] = { [\"time\"] = " + std::to_string(1700000000 + rng_.below(100000));
    out_ += ", [\"total\"] = ";
    any_number();
    out_ += ", [\"items\"] = {\n";
    for (int row = 0; row < 40; ++row) {
      // Forty rows draw their item numbers from 1 to 400, so they come out of order and a number
      // can appear twice in one scan.
      int_key(static_cast<long long>(1 + rng_.below(400)));
      out_ += "{ ";
      for (const char* name : {"minUnit", "quantity", "listings", "median", "avgUnit"}) {
        key(name);
        // One field in four comes from kNumbers, which includes fractions, negative values,
        // infinities and nan. The rest are whole numbers from 1 to 5000000.
        if (rng_.one_in(4)) {
          any_number();
        } else {
          out_ += std::to_string(1 + rng_.below(5000000));
        }
        out_ += ", ";
      }
      if (rng_.one_in(2)) {
        key("ladder");
        out_ += "{ ";
        std::size_t steps = 2 * (1 + rng_.below(8));  // even: kept
        if (rng_.one_in(8)) --steps;                  // odd: dropped
        // Must come after the step that makes the count odd: it replaces the count outright, so a
        // long ladder always has an even 92 entries and tests the cut alone.
        if (rng_.one_in(5)) steps = 92;               // longer than 80: cut
        for (std::size_t i = 0; i < steps; ++i) {
          if (rng_.one_in(30)) {
            any_number();
          } else {
            out_ += std::to_string(1 + rng_.below(90000)) + (rng_.one_in(3) ? ".5" : "");
          }
          out_ += ", ";
        }
        out_ += "}, ";
      }
      out_ += "},\n";
    }
    out_ += "} },\n";
  }

  void gold_character(int i, std::size_t days) {
    // Every ninth key ends in a two-byte character, among them that of character 99,
    // "Player-1099-é".
    out_ += "[\"Player-" + std::to_string(1000 + i) + (i % 9 == 0 ? "-\xC3\xA9" : "") + "\"] = { ";
    key("name");
    if (i % 4 == 0) {
      any_string();
    } else {
      out_ += "\"Name" + std::to_string(i) + "\"";
    }
    out_ += ", ";
    // Each table mixes differently shaped values: capitals and small letters, a space, a number or
    // boolean where the others are strings, and levels that are fractional, negative or given as
    // text. Each of the three fields is also missing one time in four.
    const char* const realms[] = {R"("stormrage")", R"("c-thun_2")", R"("bad realm")", "5"};
    const char* const classes[] = {R"("MAGE")", R"("DEATH_KNIGHT")", R"("mage")", "false"};
    const char* const levels[] = {"60", "60.5", "0", "100", "101", "-3", R"("80")"};
    if (!rng_.one_in(4)) {
      key("realmKey");
      out_ += rng_.pick(realms);
      out_ += ", ";
    }
    if (!rng_.one_in(4)) {
      key("class");
      out_ += rng_.pick(classes);
      out_ += ", ";
    }
    if (!rng_.one_in(4)) {
      key("level");
      out_ += rng_.pick(levels);
      out_ += ", ";
    }
    key("days");
    out_ += "{\n";
    // "ah" and "AH" differ only in case. The picks below are independent, so one table can name
    // the same category twice.
    const char* const categories[] = {"ah",   "loot",  "mail",    "other",  "quest", "repair",
                                      "taxi", "trade", "trainer", "vendor", "bank",  "AH"};
    for (std::size_t d = 0; d < days; ++d) {
      const auto two_digits = [](std::size_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
      // Months are given 28 days, so a year has 336 and each date exists in the calendar. The
      // dates rise without repeating: day 0 is 2020-01-01, day 28 is 2020-02-01 and day 299 is
      // 2020-11-20.
      key(std::to_string(2020 + d / 336) + "-" + two_digits(1 + (d / 28) % 12) + "-" + two_digits(1 + d % 28));
      out_ += "{ [\"gold\"] = " + std::to_string(rng_.below(1000000000)) + (rng_.one_in(5) ? ".5" : "");
      for (const char* side : {"inc", "out"}) {
        out_ += ", ";
        key(side);
        out_ += "{ ";
        const std::size_t n = rng_.below(4);
        for (std::size_t c = 0; c < n; ++c) {
          key(rng_.pick(categories));
          if (rng_.one_in(6)) {
            any_number();
          } else {
            out_ += std::to_string(rng_.below(100000));
          }
          out_ += ", ";
        }
        out_ += "}";
      }
      out_ += " },\n";
    }
    out_ += "} },\n";
  }

  Rng rng_;
  std::string out_;
};

// ---- the comparison ----

std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into the text, which must outlive them. A newline ends a line and doesn't
  // start another, so "a\nb\n" gives two lines, while an empty line in the middle is kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// Names the first line that differs and where, rather than printing two long texts whole.
// The text sent is kept beside the test's temporary files: for a closer look, and to replace
// the recorded one after a change that is meant to alter the bytes.
void expect_same_lines(const std::string& sent, const std::string& recorded) {
  // Equal texts return before anything is written, so the file of sent requests appears only after
  // a mismatch.
  if (sent == recorded) return;
  const std::string kept = ::testing::TempDir() + "upload_requests_sent.txt";
  testing::write_text(kept, sent);
  const auto got = lines_of(sent);
  const auto want = lines_of(recorded);
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    // The loop runs to the end of the longer text, and the side that has run out shows as
    // "(nothing)".
    const std::string_view g = i < got.size() ? got[i] : "(nothing)";
    const std::string_view w = i < want.size() ? want[i] : "(nothing)";
    if (g == w) continue;
    std::size_t at = 0;
    while (at < g.size() && at < w.size() && g[at] == w[at]) ++at;
    // Starts the excerpt 40 bytes before the difference to give some context: a difference at byte
    // 100 shows bytes 60 to 159. The test for less than 40 keeps the unsigned subtraction from
    // wrapping.
    const std::size_t from = at < 40 ? 0 : at - 40;
    // The line before is quoted because the request's method and target are written just above its
    // body, which tells which upload a long body belongs to.
    ADD_FAILURE() << "line " << i + 1 << " (after \"" << (i > 0 ? got[i - 1].substr(0, 60) : "")
                  << "\") differs at byte " << at << "\n  sent:     ..." << g.substr(from, 100) << "\n  recorded: ..."
                  << w.substr(from, 100) << "\nwhat was sent is in " << kept;
    // Stops at the first difference, since one inserted or missing line would make most of the
    // later ones differ too.
    return;
  }
}

TEST(UploadBytes, FirstPassSendsTheRecordedBytes) {
  testing::GameFolder game;
  const std::filesystem::path sync_accounts = kData / "sync" / "game" / "_retail_" / "WTF" / "Account";
  // Each fixture becomes an account of its own in one game folder, so a single pass covers them
  // all together with the generated one.
  const std::pair<const char*, std::filesystem::path> fixtures[] = {
      {"FARM", kData / "farm" / "sessions.lua"},
      {"FARMZERO", kData / "farm" / "format0.lua"},
      {"GOLD", kData / "gold" / "book.lua"},
      {"LADDERS", kData / "scans" / "ladders.lua"},
      {"ROWS", kData / "scans" / "rows.lua"},
      {"SYNC1", sync_accounts / "ACCOUNT1" / "SavedVariables" / "Quillhaven.lua"},
      {"SYNC2", sync_accounts / "ACCOUNT2" / "SavedVariables" / "Quillhaven.lua"},
  };
  for (const auto& [account, file] : fixtures) game.set_account(account, testing::read_text(file));
  game.set_account("GENERATED", AccountWriter().account());

  FakeService service;
  // The replies are minimal successes, so that the pass goes on through all its uploads.
  service.on("GET", "/api/v1/community", Reply::json(R"({"v":1})"));
  service.on("POST", "/api/v1/sessions", accept_all_sessions);
  service.on("POST", "/api/v1/scans", Reply::json(R"({"results":[{"status":"accepted"}]})"));
  service.on("POST", "/api/v1/gold", Reply::json(R"({"saved":1})"));
  ApiClient client(service.base_url(), "9.9.9-golden");
  // A fresh state remembers no earlier upload, which is what makes this a first pass. A filled one
  // could hold back items and change the batches.
  State state;
  const LastSync report = sync_pass(client, "t", game.install(), game.accounts(), state, kNow, false, true);
  // Checked before the bytes, and fatally: a pass that ran into a problem may have sent less, and
  // the comparison would then point at a line that isn't the cause.
  ASSERT_EQ(report.problem, std::nullopt);
  for (const AccountStatus& line : report.accounts) EXPECT_EQ(line.error, std::nullopt) << line.name;

  std::string sent;
  for (const RecordedRequest& r : service.requests()) {
    // Requests without a body, such as the community GET, stay out of the text. Each of the others
    // adds its method and target on one line and then its body; headers aren't compared.
    if (r.body.empty()) continue;
    sent += r.method + " " + r.target + "\n" + r.body + "\n";
  }
  expect_same_lines(sent, testing::read_text(kData / "uploads" / "requests.txt"));
}

}  // namespace
}  // namespace qh
