/*
 * Turns the outcome of a synchronisation pass into text: JSON for the report records, and a short
 * escaped form of a problem for the log. Each append_json adds one object to the caller's string
 * through ObjectWriter, so nested records, lists and optionals all land in the same buffer; the
 * to_json methods start that chain on an empty string. Failed calls enter through
 * problem_from_error, which folds the ApiError kinds into SyncProblem kinds. The order of the
 * member calls is the order of the keys in the output.
 */
#include "report.hpp"

#include <cstdio>

#include "api.hpp"
#include "record_json.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {
namespace {

using record_json::ObjectWriter;

// Characters the log shows escaped besides the ones with short escapes.
bool is_unprintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  if (c != U' ' && is_white_space(c)) return true;  // separators other than the blank
  // Format characters that are invisible or change how their neighbours are shown, such as the
  // soft hyphen U+00AD.
  if (c == 0xad || (c >= 0x600 && c <= 0x605) || c == 0x61c || c == 0x6dd || c == 0x70f || c == 0x180e) return true;
  // Includes the zero-width characters and the bidirectional controls U+202A to U+202E, which
  // could make a log line display in another order than it is stored.
  if ((c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f)) return true;
  // The mask test catches the last two code points of each plane: 0x1fffe and 0x1ffff both give
  // 0xfffe.
  if (c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe) {
    return true;
  }
  if ((c >= 0xe000 && c <= 0xf8ff) || c >= 0xf0000 || (c >= 0xe0000 && c <= 0xe0fff)) return true;
  return false;
}

// Works by code point, not by byte, so multi-byte characters are copied or escaped whole. The loop
// relies on next_code_point moving pos forward.
void append_log_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_unprintable(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
}

}  // namespace

SyncProblem problem_from_error(const ApiError& error) {
  // std::visit needs an overload for each alternative of error.kind, so a new kind of ApiError has
  // to be given a SyncProblem here before this compiles.
  struct Visitor {
    SyncProblem operator()(const ApiError::Offline& e) const { return SyncProblem::Offline{e.text}; }
    SyncProblem operator()(const ApiError::ServerFailed& e) const {
      return SyncProblem::Offline{"error " + std::to_string(e.status) + " del servidor"};
    }
    SyncProblem operator()(const ApiError::Unlinked&) const { return SyncProblem::NeedsLink{}; }
    SyncProblem operator()(const ApiError::SharingOff&) const { return SyncProblem::SharingOff{}; }
    SyncProblem operator()(const ApiError::UpdateApp&) const { return SyncProblem::UpdateApp{}; }
    SyncProblem operator()(const ApiError::RateLimited&) const {
      return SyncProblem::Offline{"límite de subidas por hoy"};
    }
    SyncProblem operator()(const ApiError::Unexpected& e) const {
      return SyncProblem::Other{std::to_string(e.status) + " " + e.text};
    }
  };
  return std::visit(Visitor{}, error.kind);
}

std::string_view SyncProblem::kind_name() const {
  // Indexed by the variant's position, so the order must be that of SyncProblem::Kind: index 1 is
  // NeedsLink and gives "needsLink". Reordering Kind means reordering this table and the one in
  // log_text.
  static constexpr std::string_view names[] = {"offline", "needsLink", "sharingOff", "updateApp", "writeFailed",
                                               "other"};
  return names[kind.index()];
}

// The pointer leads into the variant itself, so it is valid only while this problem lives and
// keeps its kind.
const std::string* SyncProblem::detail() const {
  if (const auto* p = std::get_if<Offline>(&kind)) return &p->detail;
  if (const auto* p = std::get_if<WriteFailed>(&kind)) return &p->detail;
  if (const auto* p = std::get_if<Other>(&kind)) return &p->detail;
  return nullptr;
}

void SyncProblem::append_json(std::string& out) const {
  ObjectWriter object(out);
  // Copied into a std::string because append_value has no overload for string_view.
  object.member("kind", std::string(kind_name()));
  // The closing brace is written when object is destroyed on return, so this member still falls
  // inside it.
  if (const std::string* text = detail()) object.member("detail", *text);
}

std::string SyncProblem::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

std::string SyncProblem::log_text() const {
  static constexpr std::string_view names[] = {"Offline", "NeedsLink", "SharingOff", "UpdateApp", "WriteFailed",
                                               "Other"};
  std::string out(names[kind.index()]);
  if (const std::string* text = detail()) {
    out += '(';
    append_log_quoted(out, *text);
    out += ')';
  }
  return out;
}

void AccountStatus::append_json(std::string& out) const {
  // The temporary writer lives until the end of the whole chained statement; its destructor then
  // adds the closing brace after the last member.
  ObjectWriter(out)
      .member("name", name)
      .member("sessions", sessions)
      .member("uploaded", uploaded)
      .member("duplicate", duplicate)
      .member("rejected", rejected)
      .member("notShared", notShared)
      .member("pending", pending)
      .member("error", error)
      .member("updateApp", updateApp)
      .member("scansUploaded", scansUploaded)
      .member("scansError", scansError)
      .member("goldDays", goldDays)
      .member("goldError", goldError);
}

void PriceHouse::append_json(std::string& out) const {
  ObjectWriter(out).member("ah", ah).member("time", time).member("items", items).member("mine", mine);
}

void LastSync::append_json(std::string& out) const {
  // Empty accounts or prices are written as [], while an absent problem is null and a present one
  // is the object from SyncProblem::append_json.
  ObjectWriter(out)
      .member("at", at)
      .member("accounts", accounts)
      .member("sharing", sharing)
      .member("member", member)
      .member("farmsReceived", farmsReceived)
      .member("priceHouses", priceHouses)
      .member("prices", prices)
      .member("total", total)
      .member("uploadedThrough", uploadedThrough)
      .member("createdDataAddon", createdDataAddon)
      .member("wroteDataAddon", wroteDataAddon)
      .member("problem", problem);
}

std::string LastSync::to_json() const {
  std::string out;
  append_json(out);
  return out;
}

}  // namespace qh
