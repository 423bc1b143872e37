/*
 * Builds, updates and removes the data addon folder inside a version folder of the game.
 * write_data_addon writes the .toc and a Data.lua made of the community table followed by an
 * optional prices text, which build_prices_lua can produce. rewrite_prices_section later swaps
 * only that last part, finding it by the marker line that build_prices_lua puts first. The marker
 * and the order of the two tables are therefore a contract between these functions.
 * uploaded_through works out a start time from the accounts' sessions and touches no file.
 */
#include "data_addon.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "addon_lua.hpp"
#include "house_key.hpp"
#include "platform/atomic_write.hpp"
#include "platform/read_file.hpp"
#include "text.hpp"

namespace qh {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kFolderName = "QuillhavenData";
// Written by build_prices_lua and searched for by rewrite_prices_section. If the text changes, a
// table already on disk under the old marker is no longer found, and the new one is appended after
// it.
constexpr std::string_view kPricesMarker = "QuillhavenPrices = {\n";
// Data.lua is our own file; anything far beyond what the price table can reach is not.
constexpr std::uint64_t kDataLuaLimit = std::uint64_t{1} << 30;

void append_decimal(std::string& out, std::int64_t i) {
  // The longest int64 value takes 20 characters with its sign, so to_chars cannot run out of room.
  // It writes no terminator, hence the append up to res.ptr.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

std::string toc_text(const std::optional<std::string>& interface_line) {
  std::string out = interface_line ? *interface_line : std::string("## Interface: 11507");
  out +=
      "\n"
      "## Title: Quill Haven Data\n"
      "## Notes: Community farming data for Quill Haven.\n"
      "## Author: Quill Haven\n"
      "\n"
      "Data.lua\n";
  return out;
}

// The answer's format number when it is an integer literal that fits int64; else 0.
std::int64_t community_version(const json& community) {
  if (!community.is_object()) return 0;
  const auto it = community.find("v");
  if (it == community.end()) return 0;
  if (it->type() == json::value_t::number_integer) return it->get<std::int64_t>();
  // The JSON parser stores non-negative integers as unsigned, so an ordinary version such as 2
  // arrives here. A value above the int64 maximum falls through to 0, as does a fraction such as
  // 2.0.
  if (it->type() == json::value_t::number_unsigned) {
    const auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return 0;
}

// Data.lua is nearly all ASCII: skip it eight bytes at a time, check the rest one
// character at a time.
bool is_utf8_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // The mask picks the top bit of each of the eight bytes; zero means all are ASCII, whatever
      // the byte order. The memcpy allows the load at an unaligned position.
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t next = i;
    // U+FFFD marks bytes that do not decode, but a text may also contain that character itself.
    // Its own encoding, EF BF BD, is therefore let through.
    if (next_code_point(s, next) == 0xFFFD && s.substr(i, next - i) != "\xEF\xBF\xBD") return false;
    i = next;
  }
  return true;
}

// A failed write may carry an empty code, which a caller would read as success; io_error takes its
// place.
std::error_code last_error(std::error_code ec) {
  return ec ? ec : std::make_error_code(std::errc::io_error);
}

}  // namespace

fs::path data_addon_dir(const fs::path& version_folder) {
  return version_folder / "Interface" / "AddOns" / kFolderName;
}

DataAddonResult write_data_addon(const fs::path& version_folder, const std::optional<std::string>& interface_line,
                                 const json& community, std::int64_t uploaded_through,
                                 const std::optional<std::string>& prices) {
  // Checked before anything touches the disk, so a refused answer leaves the existing files as
  // they were. Version 2 is refused; 1, or a missing version read as 0, goes on.
  if (const std::int64_t v = community_version(community); v > 1) return {DataAddonResult::Refused{v}};

  const fs::path dir = data_addon_dir(version_folder);
  std::error_code ec;
  // The game only finds an addon folder that is new after a restart: note whether it was there.
  static_cast<void>(fs::status(dir, ec));
  const bool existed = !ec;
  ec.clear();
  fs::create_directories(dir, ec);
  if (ec) return {DataAddonResult::Failed{ec}};

  fs::path toc = dir / kFolderName;
  // += appends to the file name, where / would add another component: the result is
  // QuillhavenData.toc.
  toc += ".toc";
  if (auto r = write_file_atomically(toc, toc_text(interface_line)); !r) {
    return {DataAddonResult::Failed{last_error(r.error())}};
  }
  std::string data = build_community_lua(community, uploaded_through);
  if (prices) data += *prices;
  if (auto r = write_file_atomically(dir / "Data.lua", data); !r) {
    return {DataAddonResult::Failed{last_error(r.error())}};
  }
  return {DataAddonResult::Written{!existed}};
}

std::expected<bool, std::error_code> rewrite_prices_section(const fs::path& version_folder, std::string_view prices) {
  const fs::path file = data_addon_dir(version_folder) / "Data.lua";
  auto read = platform::read_whole_file(file, kDataLuaLimit);
  // An absent, unreadable, oversized or non-UTF-8 file gives false and is left alone; only a
  // failed write becomes an error.
  if (!read || read->size() > kDataLuaLimit || !is_utf8_text(*read)) return false;
  std::string text = std::move(*read);

  // Keep the community part byte for byte; everything from the marker line on goes.
  const std::string marker_after_line = "\n" + std::string(kPricesMarker);
  // Requiring the line feed in front ignores the marker text in the middle of a line. pos is that
  // line feed and pos + 1 keeps it: in "A\nQuillhavenPrices = {\n" pos is 1 and "A\n" stays.
  if (const auto pos = text.find(marker_after_line); pos != std::string::npos) {
    text.resize(pos + 1);
  } else if (text.starts_with(kPricesMarker)) {
    text.clear();
  }
  // The new table must start a line, or the next rewrite would not find its marker.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += prices;
  if (auto r = write_file_atomically(file, text); !r) return std::unexpected(last_error(r.error()));
  return true;
}

std::expected<void, std::error_code> remove_data_addon(const fs::path& version_folder) {
  const fs::path dir = data_addon_dir(version_folder);
  std::error_code ec;
  // Look at the entry itself: a link (dangling or not) is removed, its target left alone.
  const fs::file_status st = fs::symlink_status(dir, ec);
  // Tested before ec, because a missing path may set ec as well and still counts as success here.
  if (st.type() == fs::file_type::not_found) return {};
  if (ec) return std::unexpected(ec);
  if (st.type() == fs::file_type::directory) {
    fs::remove_all(dir, ec);
  } else {
    fs::remove(dir, ec);
  }
  if (ec) return std::unexpected(ec);
  return {};
}

std::string build_prices_lua(const std::optional<std::string>& region, std::int64_t generated,
                             std::span<const CachedHouse* const> houses) {
  // Only an estimate to save reallocations: quoting can lengthen the texts and skipped houses are
  // counted too, so the result does not depend on it.
  std::size_t size = 128;
  for (const CachedHouse* h : houses) {
    size += 96 + h->ah.size() + h->items.size() + (h->history ? h->history->size() : 0) +
            (h->ladder ? h->ladder->size() : 0);
  }
  std::string out;
  out.reserve(size);
  out += kPricesMarker;
  out += "  v = 1,\n";
  out += "  region = " + lua_quote(region ? std::string_view(*region) : std::string_view()) + ",\n";
  out += "  generated = ";
  append_decimal(out, generated);
  out += ",\n";
  out += "  houses = {\n";
  for (const CachedHouse* h : houses) {
    // An items text of at most one byte counts as having no rows.
    if (!is_house_key(h->ah) || h->items.size() <= 1) continue;
    out += "    [";
    append_lua_quote(out, h->ah);
    out += "] = { time = ";
    append_decimal(out, h->time);
    out += ", total = ";
    append_decimal(out, h->total);
    out += ", items = ";
    append_lua_quote(out, h->items);
    if (h->history) {
      out += ", history = ";
      append_lua_quote(out, *h->history);
    }
    if (h->ladder) {
      out += ", ladder = ";
      append_lua_quote(out, *h->ladder);
    }
    out += " },\n";
  }
  out += "  },\n";
  out += "}\n";
  return out;
}

// Takes the lowest mark over the accounts, where an account's mark is the last start time before
// its first pending session. Done sessions at 10 and 20, with a pending one also at 20, give 10; a
// second account all done up to 40 leaves the result at 10. An account without sessions has no
// say, while one whose earliest session is pending pulls the result to 0.
std::int64_t uploaded_through(std::span<const std::vector<ProgressPair>> accounts, bool sharing) {
  if (!sharing) return 0;
  std::optional<std::int64_t> lowest;
  for (const auto& list : accounts) {
    if (list.empty()) continue;
    std::vector<ProgressPair> sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ProgressPair& a, const ProgressPair& b) { return a.started < b.started; });
    // Sessions that started at the same moment pass or stop together.
    std::int64_t through = 0;
    // Each round handles one group of equal start times. The inner loop runs to the group's end
    // even after a pending session, so `end` is where the next group begins.
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t end = i;
      bool all_done = true;
      while (end < sorted.size() && sorted[end].started == sorted[i].started) all_done &= sorted[end++].done;
      if (!all_done) break;
      through = sorted[i].started;
      i = end;
    }
    lowest = lowest ? std::min(*lowest, through) : through;
  }
  return lowest.value_or(0);
}

}  // namespace qh
