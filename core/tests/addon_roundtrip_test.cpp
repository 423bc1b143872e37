// Data.lua is loaded by the real Lua 5.1 interpreter and what it holds is compared with
// what the service sent: no text may break out of its string, no number may change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "addon_lua.hpp"
#include "data_addon.hpp"
#include "platform/os_name.hpp"
#include "scratch_dir.hpp"
#include "support/child_process.hpp"
#include "text.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kLua = "/usr/bin/lua5.1";

// Loads the file, then prints every global it defined as "name=dump" lines, sorted.
// A dump is canonical: strings as hex bytes, numbers with 17 digits, table entries sorted.
constexpr const char* kDumper = R"lua(
local before = {}
for k in pairs(_G) do before[k] = true end
dofile(arg[1])
local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end
local function dump(v)
  local t = type(v)
  if t == "string" then return "s" .. hex(v) end
  if t == "number" then return "n" .. string.format("%.17g", v) end
  if t == "boolean" then return tostring(v) end
  if t == "table" then
    local items = {}
    for k, x in pairs(v) do items[#items + 1] = dump(k) .. "=" .. dump(x) end
    table.sort(items)
    return "{" .. table.concat(items, ",") .. "}"
  end
  return "?" .. t
end
local names = {}
for k in pairs(_G) do
  if not before[k] then names[#names + 1] = k end
end
table.sort(names)
for _, k in ipairs(names) do io.write(k, "=", dump(_G[k]), "\n") end
)lua";

// Must spell bytes as the Lua side's %02x does, two lowercase digits each, so 0xC3 becomes "c3".
// The loop variable is unsigned because a negative char would give a negative index for bytes from
// 0x80 up.
std::string hex(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The same canonical dump for the table we expect, described as JSON.
std::string dump(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return "s" + hex(v.get_ref<const std::string&>());
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
      char buf[64];
      // Lua 5.1 holds numbers as doubles, so integers go through double here as well:
      // 9007199254740993 comes out as 9007199254740992 on both sides. Seventeen digits are enough
      // to tell any two doubles apart.
      std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
      return std::string("n") + buf;
    }
    case json::value_t::array:
    case json::value_t::object: {
      std::vector<std::string> items;
      std::size_t i = 0;
      for (const auto& [key, x] : v.items()) {
        // Lua arrays count from 1 and their keys are numbers, so ["x"] becomes {n1=s78}, while an
        // object key "1" would be s31.
        const std::string k = v.is_array() ? "n" + std::to_string(++i) : "s" + hex(key);
        items.push_back(k + "=" + dump(x));
      }
      // pairs has no fixed order, so both sides sort the finished entries as text. That puts n10=
      // before n1=, since '0' sorts below '='.
      std::sort(items.begin(), items.end());
      std::string out = "{";
      for (std::size_t j = 0; j < items.size(); ++j) out += (j ? "," : "") + items[j];
      return out + "}";
    }
    default:
      // A null ends here. It matches nothing the Lua side prints, which puts a type name after the
      // question mark, so an expected value must not hold null.
      return "?";
  }
}

std::string expected_dump(const json& globals) {
  std::string out;
  // nlohmann's json keeps object keys sorted, which gives the same order as table.sort(names) on
  // the Lua side.
  for (const auto& [name, value] : globals.items()) out += name + "=" + dump(value) + "\n";
  return out;
}

class LuaRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (os_name() == "windows") GTEST_SKIP() << "the Lua 5.1 interpreter these tests load the file with is Linux's";
    ASSERT_TRUE(fs::exists(kLua)) << "the Lua 5.1 interpreter is missing: run scripts/setup-deps";
    std::ofstream(dir_ / "dump.lua", std::ios::binary) << kDumper;
  }

  // Runs the interpreter on a file; the dump, or the interpreter's complaint.
  std::string load(const fs::path& file) {
    auto lua = test::ChildProcess::start(kLua, {(dir_ / "dump.lua").string(), file.string()}, {.capture_output = true});
    if (!lua) return lua.error();
    std::string out = lua->read_output();
    const test::ChildExit exit = lua->wait();
    // The suffix makes the result differ from an expected dump even if the output before it was
    // right. A text that escaped and ran os.exit(3) would show up as exit status 3.
    if (exit.killed || exit.code != 0) out += "\n(exit status " + std::to_string(exit.code) + ")";
    return out;
  }

  std::string load_text(const std::string& text) {
    const fs::path file = dir_ / "Data.lua";
    std::ofstream(file, std::ios::binary) << text;
    return load(file);
  }

  // scratch_ stands before dir_ because members are initialised in declaration order and dir_
  // takes its path from it.
  testing::ScratchDir scratch_{"qh-lua"};
  fs::path dir_ = scratch_.path();
};

// Cuts after n UTF-8 characters without splitting one. Bytes of the form 10xxxxxx continue a
// character and aren't counted: for "café!" and n = 4 the count reaches 4 at the "!", and the
// first five bytes are returned. Shorter text comes back whole.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == n) return s.substr(0, i);
  }
  return s;
}

std::vector<std::string> hostile_texts() {
  // Literals are split where a digit follows a hex escape, which would otherwise swallow it:
  // "\x01" "23" is the byte 1 and then "23". Written into Lua as an unpadded \1, that byte would
  // be read together with the digits as \123. The explicit length 3 keeps the text after the zero
  // byte.
  std::vector<std::string> texts = {
      "\"",
      "\\",
      "abc\\",
      "\\\"",
      "a\nb",
      "\r\n",
      "]]",
      "]]..os.exit(3)..[[",
      "\"..os.exit(3)..\"",
      "\n}\nQuillhavenEvil = 1\n--",
      "--[[ comment",
      "[==[ long",
      "'single'",
      "\\n literal",
      "\x01"
      "23",
      std::string("\0"
                  "12",
                  3),
      "\t9",
      "\x7F"
      "0",
      "\xFF\xFE",
      "cut \xC3",
      "\xED\xA0\x80 surrogate",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "  spaced \t out \n ",
  };
  std::string controls;
  for (int b = 0; b < 0x20; ++b) controls += static_cast<char>(b);
  controls += '\x7F';
  texts.push_back(controls);
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  texts.push_back(all);
  // Random bytes weighted towards the ones that need care.
  std::mt19937 rng(20240611);
  const std::string special =
      "\"\\\n\r]]\x01\x7F"
      "0123456789\xC3\xA9\xFF";
  for (int i = 0; i < 20; ++i) {
    std::string s;
    for (int j = 0; j < 40; ++j) {
      // About half the bytes come from special, where ] stands twice and so weighs double. The
      // fixed seed gives the same texts on every run, so a failure can be repeated.
      s += rng() % 2 ? special[rng() % special.size()] : static_cast<char>(rng() % 256);
    }
    texts.push_back(s);
  }
  return texts;
}

// What Lua should hold for a sent text: valid UTF-8 unchanged, anything else as decode_utf8_lossy
// gives it.
std::string as_read(const std::string& s) { return is_valid_utf8(s) ? s : decode_utf8_lossy(s); }

// The fields a farm is expected to have in Data.lua even when the service didn't send them; the
// tests overwrite the ones they do send. The empty object dumps as {}, as an empty Lua table does.
json farm_defaults() {
  return {{"mapID", 0}, {"activity", ""}, {"weekly", false}, {"players", 0},      {"sessions", 0},
          {"hours", 0}, {"minLevel", 0},  {"maxLevel", 0},   {"moneyPerHour", 0}, {"items", json::object()}};
}

json community_defaults(std::int64_t uploaded) {
  return {{"v", 1},     {"generated", 0}, {"sharing", false},       {"member", false}, {"uploadedThrough", uploaded},
          {"week", ""}, {"total", 0},     {"farms", json::object()}};
}

std::string prices_for(const std::string& s) {
  CachedHouse h;
  h.ah = "gm1-Horde";
  h.time = 5;
  h.total = 6;
  h.items = ";" + s;  // a house needs more than the leading ";" to be written
  h.history = s;
  h.ladder = s;
  const CachedHouse* houses[] = {&h};
  return build_prices_lua(s, 1718000000, houses);
}

json expected_prices(const std::string& s) {
  return {
      {"v", 1},
      {"region", as_read(s)},
      {"generated", 1718000000},
      {"houses",
       {{"gm1-Horde",
         {{"time", 5}, {"total", 6}, {"items", as_read(";" + s)}, {"history", as_read(s)}, {"ladder", as_read(s)}}}}}};
}

TEST_F(LuaRoundTrip, HostileTextsStayInsideTheirStrings) {
  const fs::path version = dir_ / "version";
  const fs::path data_lua = data_addon_dir(version) / "Data.lua";
  for (const std::string& s : hostile_texts()) {
    const json community = {
        {"week", s},
        {"farms", json::array({{{"mapID", 7}, {"activity", s}, {"note", s}, {"group", "g-1"}, {"groupName", s}}})}};
    json farm = farm_defaults();
    farm["mapID"] = 7;
    farm["activity"] = as_read(s);
    farm["group"] = "g-1";
    const json note_in(s);
    // note_text decides whether the text yields a note. If it yields none, the farm is expected
    // with neither note nor groupName; otherwise groupName is the note cut to 40 characters.
    if (const auto note = note_text(&note_in)) {
      farm["note"] = *note;
      farm["groupName"] = first_chars(*note, 40);
    }
    json expected = community_defaults(5);
    expected["week"] = as_read(s);
    expected["farms"] = json::array({farm});

    // The full write, then a prices-only rewrite with other texts.
    ASSERT_TRUE(write_data_addon(version, std::nullopt, community, 5, prices_for(s)).written());
    EXPECT_EQ(load(data_lua),
              expected_dump({{"QuillhavenCommunity", expected}, {"QuillhavenPrices", expected_prices(s)}}))
        << "text " << hex(s);
    // The second text differs from the first and carries a quote in its middle. expected is reused
    // unchanged, which proves that rewriting the prices leaves the community table as it was.
    const std::string other = s + "\"" + s;
    ASSERT_EQ(rewrite_prices_section(version, prices_for(other)), true);
    EXPECT_EQ(load(data_lua),
              expected_dump({{"QuillhavenCommunity", expected}, {"QuillhavenPrices", expected_prices(other)}}))
        << "text " << hex(s);
  }
}

TEST_F(LuaRoundTrip, NumbersReadBackAsTheSameDoubles) {
  const json community = {{"generated", std::uint64_t{18446744073709551615u}},
                          {"total", 5e-324},
                          {"farms", json::array({{{"mapID", std::uint64_t{9007199254740993u}},
                                                  {"players", std::numeric_limits<std::int64_t>::min()},
                                                  {"sessions", 9223372036854775807},
                                                  {"hours", 0.1},
                                                  {"minLevel", -0.0},
                                                  {"maxLevel", -1.5e-7},
                                                  {"moneyPerHour", 1.7976931348623157e308},
                                                  {"crowd", 123456789.98765432},
                                                  {"runSeconds", 9e15}}})}};
  json farm = farm_defaults();
  farm["mapID"] = static_cast<double>(9007199254740993u);
  farm["players"] = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  farm["sessions"] = static_cast<double>(9223372036854775807);
  farm["hours"] = 0.1;
  // Sent as -0.0. A kept sign would be dumped as "-0" and this value as "0", so the file must hold
  // plain zero.
  farm["minLevel"] = 0.0;
  farm["maxLevel"] = -1.5e-7;
  farm["moneyPerHour"] = 1.7976931348623157e308;
  farm["crowd"] = 123456789.98765432;
  farm["runSeconds"] = 9e15;
  json expected = community_defaults(-1);
  expected["generated"] = 18446744073709551615.0;
  expected["total"] = 5e-324;
  expected["farms"] = json::array({farm});
  EXPECT_EQ(load_text(build_community_lua(community, -1)), expected_dump({{"QuillhavenCommunity", expected}}));
}

TEST_F(LuaRoundTrip, TheDumperSeesABrokenFile) {
  // The harness itself must notice text that escapes its string.
  const std::string out = load_text("QuillhavenCommunity = { week = \"a\"b\" }\n");
  // The string ends after the a, so the stray b is a syntax error. dofile raises it, the
  // interpreter exits with a non-zero status, and load adds its suffix.
  EXPECT_NE(out.find("exit status"), std::string::npos) << out;
}

}  // namespace
}  // namespace qh
