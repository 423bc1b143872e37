/*
 * Generates Lua text of a chosen size for the benchmarks, without touching the disk. A seeded
 * random generator supplies the values and a writer appends them to one string, tracking the
 * nesting depth for indentation. The section functions share both objects, so the order of calls
 * decides the content: adding or removing a draw changes everything after it. Sizes are steered by
 * comparing the length of the whole string with absolute offsets, so a section that runs over
 * takes its excess from what follows.
 */
#include "savedvars_gen.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace qh::bench {

namespace {

// The SplitMix64 generator: a counter advanced by a constant, then scrambled by shifts and
// multiplications. It relies on unsigned arithmetic wrapping around. Unlike the standard
// distributions, whose results may differ between libraries, range() is fully spelled out here.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included, and hi must not be below lo. For range(1, 4) the remainder by 4 is 0
  // to 3, giving 1 to 4.
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Draws 1 to 100, so chance(20) holds for 1 to 20, chance(0) never and chance(100) always.
  bool chance(int percent) { return range(1, 100) <= percent; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[static_cast<std::size_t>(range(0, N - 1))];
  }

 private:
  std::uint64_t s_;
};

// Writes Lua the way the game's serializer does: tab indentation, `["key"] = value,`
// lines, positional entries followed by `-- [n]`.
class Writer {
 public:
  // Keeps a reference, so the string must outlive the writer.
  explicit Writer(std::string& out) : out_(out) {}

  // Keys are copied without escaping. Each open call needs a matching close, or the indentation
  // and the braces go wrong from there on.
  void open_key(std::string_view key) {
    indent();
    out_ += "[\"";
    out_ += key;
    out_ += "\"] = {\n";
    ++depth_;
  }
  void open_int_key(std::int64_t key) {
    indent();
    out_ += '[';
    out_ += std::to_string(key);
    out_ += "] = {\n";
    ++depth_;
  }
  void open_positional() {
    indent();
    out_ += "{\n";
    ++depth_;
  }
  void close() {
    --depth_;
    indent();
    out_ += "},\n";
  }
  // The number lands in a Lua comment. The position of an entry comes from its order, so n has to
  // be counted from 1 by the caller to agree with it.
  void close_positional(std::size_t n) {
    --depth_;
    indent();
    out_ += "}, -- [";
    out_ += std::to_string(n);
    out_ += "]\n";
  }
  void key_int(std::string_view key, std::int64_t v) { key_raw(key, std::to_string(v)); }
  // Up to 14 significant digits without trailing zeros: 12.5 stays "12.5" and 1250.0 becomes
  // "1250".
  void key_num(std::string_view key, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.14g", v);
    key_raw(key, buf);
  }
  void key_bool(std::string_view key, bool v) { key_raw(key, v ? "true" : "false"); }
  // The value is copied as it is, so quotes, backslashes and line breaks must arrive already
  // escaped for Lua.
  void key_str(std::string_view key, std::string_view v) {
    indent();
    out_ += "[\"";
    out_ += key;
    out_ += "\"] = \"";
    out_ += v;
    out_ += "\",\n";
  }
  void item_int(std::int64_t v, std::size_t n) {
    indent();
    out_ += std::to_string(v);
    out_ += ", -- [";
    out_ += std::to_string(n);
    out_ += "]\n";
  }
  void item_str(std::string_view v, std::size_t n) {
    indent();
    out_ += '"';
    out_ += v;
    out_ += "\", -- [";
    out_ += std::to_string(n);
    out_ += "]\n";
  }
  // Length of the whole output, not of the current section; the size targets below depend on that.
  std::size_t size() const { return out_.size(); }

 private:
  void key_raw(std::string_view key, std::string_view v) {
    indent();
    out_ += "[\"";
    out_ += key;
    out_ += "\"] = ";
    out_ += v;
    out_ += ",\n";
  }
  void indent() { out_.append(depth_, '\t'); }

  std::string& out_;
  // Starts at 1 because generate_saved_variables writes the outermost brace itself.
  std::size_t depth_ = 1;
};

constexpr std::array<std::string_view, 6> realms = {"Stormrage", "Sanguino", "Tyrande",
                                                    "Ragnaros",  "Dun Modr", "C'Thun"};
constexpr std::array<std::string_view, 6> names = {"Aléxa", "Thrall", "Nyxia", "Brúnhild", "Kael", "Zuljín"};
constexpr std::array<std::string_view, 5> classes = {"MAGE", "WARRIOR", "DRUID", "DEATHKNIGHT", "HUNTER"};
constexpr std::array<std::string_view, 4> acts = {"mining", "herbalism", "skinning", "fishing"};
constexpr std::array<std::string_view, 10> categories = {"ah",    "mail",  "taxi",   "loot",   "trade",
                                                         "quest", "other", "vendor", "repair", "trainer"};
constexpr std::int64_t base_time = 1'700'000'000;

void farm_session(Writer& w, Rng& rng, std::size_t n) {
  w.open_positional();
  // Starts are 5400 apart with at most 600 added, so they always increase: session 1 starts
  // between 1700005400 and 1700006000, session 2 no earlier than 1700010800.
  const std::int64_t started = base_time + static_cast<std::int64_t>(n) * 5400 + rng.range(0, 600);
  char id[48];
  std::snprintf(id, sizeof id, "S-%lld-%04zu", static_cast<long long>(started), n % 10000);
  w.key_str("id", id);
  // Drawn once and used twice, so the suffix of the character name agrees with the realm field.
  const std::string realm(rng.pick(realms));
  w.key_str("char", std::string(rng.pick(names)) + "-" + realm);
  w.key_str("realm", realm);
  w.key_str("faction", rng.chance(50) ? "Horde" : "Alliance");
  w.key_int("level", rng.range(10, 80));
  w.key_str("class", rng.pick(classes));
  w.key_str("locale", "esES");
  w.key_str("addon", "1.4.0");
  w.key_int("started", started);
  w.key_int("ended", started + rng.range(300, 7200));
  // Written for about one session in twenty and otherwise left out, so false never appears.
  if (rng.chance(5)) w.key_bool("noShare", true);
  w.open_key("segs");
  const std::size_t segs = static_cast<std::size_t>(rng.range(1, 4));
  for (std::size_t s = 1; s <= segs; ++s) {
    w.open_positional();
    w.key_int("mapID", rng.range(2000, 2300));
    w.key_int("time", rng.range(60, 3600));
    w.key_bool("instance", rng.chance(20));
    w.key_int("group", rng.range(1, 5));
    w.key_int("runs", rng.range(0, 3));
    w.open_key("acts");
    const std::size_t act_count = static_cast<std::size_t>(rng.range(1, 2));
    for (std::size_t a = 0; a < act_count; ++a) {
      // Neighbouring entries of the array, so two activities in one segment never share a key: s =
      // 1 gives herbalism, then skinning.
      w.open_key(acts[(a + s) % acts.size()]);
      w.key_int("count", rng.range(1, 60));
      w.key_num("gold", static_cast<double>(rng.range(0, 500000)) / 100.0);
      w.open_key("items");
      const std::size_t items = static_cast<std::size_t>(rng.range(2, 8));
      for (std::size_t i = 1; i <= items; ++i) w.item_int(rng.range(180000, 215000), i);
      w.close();
      w.close();
    }
    w.close();
    w.close_positional(s);
  }
  w.close();
  w.close_positional(n);
}

// Adds rows until the whole output reaches target, an absolute length. The last row is always
// finished, so the result can run slightly past it.
void scan(Writer& w, Rng& rng, std::string_view house, std::size_t target) {
  w.open_key(house);
  w.key_int("time", base_time + rng.range(0, 86400 * 30));
  w.key_int("total", rng.range(20000, 400000));
  w.open_key("items");
  std::int64_t id = 2000;
  std::size_t rows = 0;
  while (w.size() < target) {
    // The step is at least 1, so ids rise and no key repeats within a house.
    id += rng.range(1, 40);
    ++rows;
    w.open_int_key(id);
    const std::int64_t min_unit = rng.range(1, 5'000'000);
    w.key_int("minUnit", min_unit);
    w.key_int("quantity", rng.range(1, 20000));
    w.key_int("listings", rng.range(1, 400));
    w.key_int("median", min_unit + rng.range(0, 100000));
    w.key_num("avgUnit", static_cast<double>(min_unit) + static_cast<double>(rng.range(0, 1000000)) / 10.0);
    if (rng.chance(60)) {
      w.open_key("ladder");
      const std::size_t steps = static_cast<std::size_t>(rng.range(1, 12));
      std::int64_t price = min_unit;
      // A flat list of price and quantity pairs: step 1 fills positions 1 and 2, step 3 fills 5
      // and 6. The price grows at every step.
      for (std::size_t i = 1; i <= steps; ++i) {
        w.item_int(price, 2 * i - 1);
        w.item_int(rng.range(1, 500), 2 * i);
        price += rng.range(1, 5000);
      }
      w.close();
    }
    w.close();
  }
  w.close();
  w.close();
}

void gold_character(Writer& w, Rng& rng, std::size_t n, std::size_t days) {
  char key[40];
  // The remainder keeps the first number at four digits, 1000 to 9999, and the mask keeps the
  // second within eight hex digits.
  std::snprintf(key, sizeof key, "Player-%04zu-%08llX", 1000 + n % 9000,
                static_cast<unsigned long long>(rng.next() & 0xFFFFFFFF));
  w.open_key(key);
  w.key_str("name", rng.pick(names));
  w.key_str("realmKey", "stormrage");
  w.key_str("class", rng.pick(classes));
  w.key_int("level", rng.range(1, 80));
  w.open_key("days");
  std::int64_t gold = rng.range(0, 100'000'000);
  for (std::size_t d = 0; d < days; ++d) {
    char date[16];
    // Counts 28-day months, 336 days to a year, so every date exists and none repeats. Day index
    // 119 becomes 2023-05-08.
    std::snprintf(date, sizeof date, "%04zu-%02zu-%02zu", 2023 + d / 336, 1 + (d / 28) % 12, 1 + d % 28);
    w.open_key(date);
    gold += rng.range(-50000, 80000);
    if (gold < 0) gold = 0;
    w.key_int("gold", gold);
    w.open_key("inc");
    // Three consecutive categories from the first five, wrapping round, so keys differ: d = 4
    // gives trade, ah and mail. Spending uses the other five.
    for (std::size_t c = 0; c < 3; ++c) w.key_int(categories[(d + c) % 5], rng.range(1, 90000));
    w.close();
    w.open_key("out");
    w.key_int(categories[5 + d % 5], rng.range(1, 40000));
    w.close();
    w.close();
  }
  w.close();
  w.close();
}

}  // namespace

std::string generate_saved_variables(std::size_t target_bytes, std::uint64_t seed) {
  Rng rng(seed);
  std::string out;
  // The extra 64 KiB leaves room for overshoot and closing braces, avoiding a reallocation near
  // the end.
  out.reserve(target_bytes + (1 << 16));
  out += "\nQuillhavenDB = {\n";
  Writer w(out);
  w.key_int("v", 1);

  // Roughly a quarter farm sessions, three fifths auction scans, the rest gold book.
  const std::size_t farm_end = target_bytes / 4;
  // An offset from the start of the file, not a length. For 64 MiB, farm sessions end near 16 MiB
  // and scans near 54.4 MiB.
  const std::size_t scans_end = farm_end + target_bytes * 3 / 5;

  w.open_key("farm");
  w.key_int("v", 1);
  w.open_key("sessions");
  for (std::size_t n = 1; w.size() < farm_end; ++n) farm_session(w, rng, n);
  w.close();
  w.close();

  constexpr std::array<std::string_view, 6> houses = {"gm1-Horde",    "gm1-Alliance", "gm3-Horde",
                                                      "gm3-Alliance", "gm0004-Horde", "gm12-Alliance"};
  w.open_key("seenHouses");
  for (const auto house : houses) w.key_int(house, base_time + rng.range(0, 86400));
  w.close();
  w.open_key("scans");
  const std::size_t scans_start = w.size();
  for (std::size_t h = 0; h < houses.size(); ++h) {
    // Splits the scan space evenly. Multiplying before dividing makes the sixth target exactly
    // scans_end.
    scan(w, rng, houses[h], scans_start + (scans_end - scans_start) * (h + 1) / houses.size());
  }
  w.close();

  w.open_key("calcs");
  w.open_key("list");
  for (std::size_t i = 1; i <= 20; ++i) {
    w.open_positional();
    w.key_int("item", rng.range(180000, 215000));
    w.key_int("qty", rng.range(1, 200));
    // After C++ unescaping, the text still holds Lua escapes for quotes and a line break, giving
    // the parser escapes to decode.
    w.key_str("note", "Receta \\\"buena\\\"\\nsegunda línea");
    w.close_positional(i);
  }
  w.close();
  w.close();

  w.open_key("goldBook");
  w.key_int("v", 1);
  w.open_key("chars");
  // Stop a character's worth early, so the file never exceeds the target (a 64 MiB file
  // must stay within the reader's limit).
  constexpr std::size_t character_bytes = 64 << 10;
  // Checked before each character; a target of 64 KiB or less therefore gets none.
  for (std::size_t n = 1; w.size() + character_bytes < target_bytes; ++n) gold_character(w, rng, n, 120);
  w.close();
  w.close();

  out += "}\n";
  return out;
}

// Yields lines such as "7, -- [1]" and "14, -- [2]". The name is written unquoted, so it must be a
// valid Lua identifier. A count of zero gives an empty table.
std::string generate_positional_list(const std::string& name, std::size_t count) {
  std::string out;
  // At a count of 1,000,000 the longest line takes 23 bytes, so 24 per entry suffices.
  out.reserve(count * 24 + 64);
  out += name;
  out += " = {\n";
  for (std::size_t i = 1; i <= count; ++i) {
    out += '\t';
    out += std::to_string(i * 7);
    out += ", -- [";
    out += std::to_string(i);
    out += "]\n";
  }
  out += "}\n";
  return out;
}

}  // namespace qh::bench
