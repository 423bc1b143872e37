/*
 * Turns the text of a Lua file that holds only assignments into a list of names and values,
 * without running any code. One Parser does the work in a single forward pass: parse_file reads
 * each name and '=', and parse_lua_value picks a reader from the first byte of the value,
 * recursing for nested tables. The readers share a byte cursor, a stack of table entries under
 * construction and a pool that merges equal short texts. The first fault fills the error object,
 * and false then travels straight up with no repair of cursor, depth or stack, so a Parser serves
 * one parse.
 */
#include "lua_parse.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "text.hpp"

namespace qh {

namespace detail {

// Writes the private fields of a LuaValue directly. No setter destroys what the value held before,
// which is why each needs a Nil target.
struct LuaValueAccess {
  // `v` must be Nil.
  static void set_number(LuaValue& v, double d) {
    v.d_ = d;
    v.kind_ = LuaValue::Kind::Number;
  }
  static void set_bool(LuaValue& v, bool b) {
    v.b_ = b;
    v.kind_ = LuaValue::Kind::Bool;
  }
  static void set_string(LuaValue& v, LuaText* text) {
    // Takes over the caller's reference to the text; the count is not raised here.
    v.s_ = text;
    v.kind_ = LuaValue::Kind::String;
  }
  static void set_table(LuaValue& v, LuaTable&& t) {
    // Constructed in place, not assigned: a Nil value has no live table here to assign to.
    new (&v.t_) LuaTable(std::move(t));
    v.kind_ = LuaValue::Kind::Table;
  }
};

}  // namespace detail

namespace {

using detail::LuaValueAccess;

// ASCII ranges written out, so the result does not depend on the locale and a byte from 0x80 up is
// never part of a name.
bool is_name_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Word-at-a-time helpers for the hot loops; the byte loops after them do the exact work,
// so on a big-endian machine the word paths are simply skipped.
constexpr bool little_endian = std::endian::native == std::endian::little;
// Multiplying by this constant copies one byte into all eight: ones * 0x09 is 0x0909090909090909.
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// memcpy allows any alignment. The caller must make sure that eight bytes are readable at p.
std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
std::uint32_t load4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
// High bit set in the bytes of w that are zero; exact for the lowest one, which is all
// that is used.
std::uint64_t zero_bytes(std::uint64_t w) { return (w - ones) & ~w & highs; }

// Whether the n bytes at a and b are equal, without a call for short texts.
bool equal_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    // Stops before the last block, which the return below compares from the end, overlapping if
    // needed. With n = 11 the loop compares bytes 0-7 and the return bytes 3-10; with n = 8 the
    // loop does not run.
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(a + i) != load8(b + i)) return false;
    }
    return load8(a + n - 8) == load8(b + n - 8);
  }
  // Two overlapping loads cover 4 to 7 bytes: with n = 6 they are bytes 0-3 and 2-5.
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The digit's value from 0 to 15, or -1 for any other byte, which parse_hex takes as the end of
// the number.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte shown in a message as the character of the same code (C3 shows as U+00C3).
std::string byte_char(unsigned char c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Text for a numeric key that cannot be an integer key. NaN and the infinities are named here, so
// shortest_decimal only gets finite values.
std::string number_key_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return shortest_decimal(x);
}

// The bounds are 2^63 and -2^63, both exact as doubles. Casting a double outside the int64 range
// is undefined behaviour, so those values are clamped first; -2^63 itself fits and goes through
// the cast. NaN passes both tests, so the caller must exclude it.
std::int64_t saturate_to_int64(double x) {
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Shares equal texts within one file: every key and string value of the same text points
// at one LuaText. The pool keeps a reference of its own while the parse runs, so a text
// dropped by a failed branch is never freed under it.
class TextPool {
 public:
  // The slot count must stay a power of two, because probing wraps with size - 1 as a mask. grow()
  // keeps this by doubling.
  TextPool() : slots_(1024) {}
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;
  ~TextPool() {
    for (const Slot& slot : slots_) {
      if (slot.text != nullptr) detail::LuaText::release(slot.text);
    }
  }

  // A new reference to the shared text equal to `bytes`.
  detail::LuaText* intern(std::string_view bytes) {
    // Long texts are made afresh each time and never enter the table, so two equal ones do not
    // share a LuaText.
    if (bytes.size() > max_shared) return detail::LuaText::make(std::string(bytes));
    const std::uint64_t h = hash(bytes);
    std::size_t mask = slots_.size() - 1;
    // Linear probing. It ends because at least half of the slots are empty, and nothing is ever
    // removed, so an empty slot proves that the text is absent.
    for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.text == nullptr) {
        // Keeps the table at most half full: with 1024 slots the 513th text gives 1026 > 1024 and
        // doubles it. The search then starts again, since the mask and the free slot have both
        // changed.
        if ((count_ + 1) * 2 > slots_.size()) {
          grow();
          return intern(bytes);
        }
        slot.text = detail::LuaText::make(std::string(bytes));
        slot.text->refs.store(2, std::memory_order_relaxed);  // the pool's and the caller's
        // The hash is stored so that grow() can place the slot again without reading the text, and
        // so that most mismatches are rejected before the bytes are compared.
        slot.hash = h;
        slot.size = static_cast<std::uint32_t>(bytes.size());
        ++count_;
        return slot.text;
      }
      if (slot.hash == h && slot.size == bytes.size() &&
          equal_bytes(slot.text->text.data(), bytes.data(), bytes.size())) {
        // Only this parse can see the text yet: no other thread counts it.
        slot.text->refs.store(slot.text->refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return slot.text;
      }
    }
  }

  // For bytes that may not be valid UTF-8. They are decoded before the lookup, so the pool
  // compares and stores the decoded form.
  detail::LuaText* intern_decoded(std::string_view bytes) {
    const std::string text = decode_utf8_lossy(bytes);
    return intern(text);
  }

 private:
  struct Slot {
    detail::LuaText* text = nullptr;
    std::uint64_t hash = 0;
    std::uint32_t size = 0;
  };
  // In bytes. It also guarantees that a shared text's length fits the 32-bit Slot::size.
  static constexpr std::size_t max_shared = 64;

  // Every byte of the text takes part, but equal hashes still do not prove equal texts; intern()
  // compares size and bytes as well.
  static std::uint64_t hash(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    // Seeding with the length separates texts whose overlapping loads give the same words.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    auto mix = [&h](std::uint64_t w) {
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 29;
    };
    if (n >= 8) {
      // Same overlap as in equal_bytes: full blocks first, then the last eight bytes, which may
      // repeat some already mixed.
      for (std::size_t i = 0; i + 8 < n; i += 8) mix(load8(p + i));
      mix(load8(p + n - 8));
    } else if (n >= 4) {
      mix(load4(p) | (static_cast<std::uint64_t>(load4(p + n - 4)) << 32));
    } else if (n > 0) {
      // First, middle and last byte cover every text of 1 to 3 bytes: for n = 2 they are bytes 0,
      // 1 and 1, for n = 3 bytes 0, 1 and 2.
      mix(static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
          (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16));
    }
    h ^= h >> 32;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
  }

  // Doubles the table and places the occupied slots again by their stored hash. The stored texts
  // are all different, so finding an empty slot is enough and nothing is compared.
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.text == nullptr) continue;
      std::size_t i = static_cast<std::size_t>(slot.hash) & mask;
      while (slots_[i].text != nullptr) i = (i + 1) & mask;
      // The pool's reference moves with the pointer. The old vector only drops plain pointers, so
      // no count changes.
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Recursive descent over bytes it does not own. Most readers start with the cursor on the first
// byte of their construct and leave it just past the last one; after a failure the cursor has no
// defined place.
class Parser {
 public:
  // Both the bytes and the error object are held by reference and must outlive the parser.
  Parser(std::string_view bytes, LuaParseError& error) : p_(bytes.data()), size_(bytes.size()), error_(error) {}

  // Appends one entry per assignment in file order. A name assigned twice gives two entries, and
  // an empty file succeeds with none. Semicolons between assignments are skipped.
  bool parse_file(LuaAssignments& out) {
    if (size_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    for (;;) {
      if (!skip_lua_space()) return false;
      if (pos_ >= size_) return true;
      if (p_[pos_] == ';') {
        ++pos_;
        continue;
      }
      const std::size_t start = pos_;
      const std::string_view name = parse_lua_name();
      if (name.empty()) return fail("se esperaba un nombre", pos_);
      if (name == "nil" || name == "true" || name == "false") return fail("se esperaba un nombre de variable", start);
      if (!skip_lua_space()) return false;
      if (pos_ >= size_ || p_[pos_] != '=')
        return fail("se esperaba «=» (el archivo solo puede tener asignaciones)", pos_);
      ++pos_;
      // Declared inside the loop so that every assignment starts from a fresh Nil value, as
      // parse_lua_value requires.
      LuaValue value;
      if (!parse_lua_value(value)) return false;
      out.emplace_back(std::string(name), std::move(value));
    }
  }

 private:
  // Always returns false, so a reader can report a fault and leave in one statement.
  bool fail(std::string message, std::size_t pos) {
    lua_error_at(std::move(message), pos);
    return false;
  }

  // Line and column are worked out only here, by counting line feeds up to the fault.
  void lua_error_at(std::string message, std::size_t pos) {
    std::size_t line = 1;
    std::size_t last_lf = std::string_view::npos;
    const char* it = p_;
    const char* end = p_ + pos;
    while (it < end) {
      const void* lf = std::memchr(it, '\n', static_cast<std::size_t>(end - it));
      if (lf == nullptr) break;
      const char* at = static_cast<const char*>(lf);
      ++line;
      last_lf = static_cast<std::size_t>(at - p_);
      it = at + 1;
    }
    error_.message = std::move(message);
    error_.line = static_cast<std::uint32_t>(line);
    error_.column = static_cast<std::uint32_t>(last_lf == std::string_view::npos ? pos + 1 : pos - last_lf);
  }

  // The identifier at the cursor (ASCII letters, digits, '_'; not starting with a digit), or empty.
  std::string_view parse_lua_name() {
    if (pos_ >= size_ || !is_name_start(static_cast<unsigned char>(p_[pos_]))) return {};
    const std::size_t start = pos_;
    ++pos_;
    while (pos_ < size_ && is_name_char(static_cast<unsigned char>(p_[pos_]))) ++pos_;
    return std::string_view(p_ + start, pos_ - start);
  }

  // Level of a long-bracket opening "[", "="*, "[" at `at`, or -1 when there is none.
  std::ptrdiff_t long_bracket_level(std::size_t at) const {
    // `at` must already hold the first '['. For "[==[" the scan stops at offset 3, giving level 2;
    // "[=x" and "[1" give -1.
    std::size_t q = at + 1;
    while (q < size_ && p_[q] == '=') ++q;
    if (q < size_ && p_[q] == '[') return static_cast<std::ptrdiff_t>(q - at - 1);
    return -1;
  }

  // Content of the long bracket of `level` whose opening starts at the cursor; false when unclosed.
  bool read_long_bracket(std::size_t level, std::string_view& content) {
    // The opening takes the level's '=' signs plus two brackets. One line break directly after it,
    // as CR, LF or CR LF, is not part of the content.
    std::size_t q = pos_ + level + 2;
    if (q < size_ && p_[q] == '\r') ++q;
    if (q < size_ && p_[q] == '\n') ++q;
    const std::size_t begin = q;
    while (q < size_) {
      const void* hit = std::memchr(p_ + q, ']', size_ - q);
      if (hit == nullptr) return false;
      const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(hit) - p_);
      // Counts at most `level` '=' signs, so the ']' tested next must come directly after exactly
      // that many.
      std::size_t r = close + 1;
      while (r < size_ && r - close - 1 < level && p_[r] == '=') ++r;
      if (r - close - 1 == level && r < size_ && p_[r] == ']') {
        content = std::string_view(p_ + begin, close - begin);
        pos_ = r + 1;
        return true;
      }
      // Resumes right after the rejected ']' and not after the signs scanned, since the next ']'
      // may start the real close. At level 1, "]]=]" fails at its first bracket and closes at the
      // second, with "]" as content.
      q = close + 1;
    }
    return false;
  }

  // Space and comments. The common case, a few blanks and no comment, stays inline.
  [[gnu::always_inline]] bool skip_lua_space() {
    const std::size_t q = skip_blanks(pos_);
    pos_ = q;
    // A single '-' is left where it is, because it may start a negative number.
    if (q + 1 < size_ && p_[q] == '-' && p_[q + 1] == '-') return skip_space_and_comments();
    return true;
  }

  // The first position from q on that holds no space byte.
  [[gnu::always_inline]] std::size_t skip_blanks(std::size_t q) const {
    while (q < size_) {
      const auto c = static_cast<unsigned char>(p_[q]);
      if constexpr (little_endian) {
        // Indentation: tabs eight at a time.
        if (c == '\t' && q + 8 <= size_) {
          const std::uint64_t t = load8(p_ + q) ^ (ones * '\t');
          // The XOR turns tabs into zero bytes, so the trailing zero bits divided by 8 count the
          // leading tabs. Three tabs and a letter advance by 3. The first byte is known to be a
          // tab, so the step is never zero.
          q += t == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(t) >> 3);
          continue;
        }
      }
      if (!is_space(c)) break;
      ++q;
    }
    return q;
  }

  // Alternates between blanks and comments until neither is found. Kept out of line so that the
  // inlined check in skip_lua_space stays small.
  [[gnu::noinline]] bool skip_space_and_comments() {
    for (;;) {
      pos_ = skip_blanks(pos_);
      if (pos_ + 1 >= size_ || p_[pos_] != '-' || p_[pos_ + 1] != '-') return true;
      const std::size_t start = pos_;
      pos_ += 2;
      // "--[[" and "--[=[" open a long comment that may span lines. Something like "--[x" has no
      // valid opening and falls through to a comment that ends with the line.
      if (pos_ + 1 < size_ && p_[pos_] == '[') {
        const std::ptrdiff_t level = long_bracket_level(pos_);
        if (level >= 0) {
          std::string_view ignored;
          if (!read_long_bracket(static_cast<std::size_t>(level), ignored)) {
            return fail("comentario largo sin cerrar", start);
          }
          continue;
        }
      }
      const void* lf = std::memchr(p_ + pos_, '\n', size_ - pos_);
      // Stops on the line feed, not after it; the next round of skip_blanks consumes it.
      pos_ = lf == nullptr ? size_ : static_cast<std::size_t>(static_cast<const char*>(lf) - p_);
    }
  }

  // Reads one value into `out`, which must be Nil.
  bool parse_lua_value(LuaValue& out) {
    // Every value may be preceded by blanks and comments, so callers need not skip them first.
    if (!skip_lua_space()) return false;
    if (pos_ >= size_) return fail("el archivo se acaba donde se esperaba un valor", size_);
    const auto c = static_cast<unsigned char>(p_[pos_]);
    if (c == '"' || c == '\'') {
      detail::LuaText* text = nullptr;
      if (!parse_quoted(text)) return false;
      LuaValueAccess::set_string(out, text);
      return true;
    }
    if (c == '{') return parse_table(out);
    // Only '-' is taken as a sign. The '.' lets ".5" through to parse_number.
    if (c == '-' || c == '.' || is_digit(c)) {
      double d = 0;
      if (!parse_number(d)) return false;
      LuaValueAccess::set_number(out, d);
      return true;
    }
    if (c == '[') {
      const std::ptrdiff_t level = long_bracket_level(pos_);
      if (level < 0) return fail("carácter inesperado «[»", pos_);
      return parse_long_string(static_cast<std::size_t>(level), out);
    }
    // The only words accepted are nil, true, false, inf and nan. Any other name would be a
    // variable or a call, which cannot be evaluated here.
    if (is_name_start(c)) {
      const std::size_t start = pos_;
      const std::string_view name = parse_lua_name();
      if (name == "nil") {
        // `out` is Nil already.
      } else if (name == "true") {
        LuaValueAccess::set_bool(out, true);
      } else if (name == "false") {
        LuaValueAccess::set_bool(out, false);
      } else if (name == "inf") {
        LuaValueAccess::set_number(out, std::numeric_limits<double>::infinity());
      } else if (name == "nan") {
        LuaValueAccess::set_number(out, std::numeric_limits<double>::quiet_NaN());
      } else {
        return fail("«" + std::string(name) + "» no es un valor (aquí no puede haber código)", start);
      }
      return true;
    }
    return fail("carácter inesperado «" + byte_char(c) + "»", pos_);
  }

  // The content is taken literally, with no escapes. No check for non-ASCII bytes is made as it is
  // for quoted strings, so it is always decoded.
  bool parse_long_string(std::size_t level, LuaValue& out) {
    const std::size_t start = pos_;
    std::string_view content;
    if (!read_long_bracket(level, content)) return fail("cadena larga sin cerrar", start);
    LuaValueAccess::set_string(out, pool_.intern_decoded(content));
    return true;
  }

  // A quoted string as a new reference to its shared text.
  bool parse_quoted(detail::LuaText*& out) {
    // Unclosed strings are reported at the opening quote, not where the scan gave up. `out` is set
    // only on success, so a failure leaves no reference to release.
    const std::size_t open = pos_;
    const char quote = p_[pos_];
    std::size_t q = pos_ + 1;
    // OR of the string's bytes: 0x80 or more means that one is not ASCII and the text must be
    // decoded. Pure ASCII skips that step.
    unsigned char high = 0;
    // Fast path: no escapes, the bytes go straight into the string.
    if constexpr (little_endian) {
      const std::uint64_t quotes = ones * static_cast<unsigned char>(quote);
      std::uint64_t seen = 0;
      while (q + 8 <= size_) {
        const std::uint64_t w = load8(p_ + q);
        // Marks quotes, backslashes and line feeds among the eight bytes. On a little-endian
        // machine the lowest mark is the earliest byte in the file.
        const std::uint64_t stop =
            zero_bytes(w ^ quotes) | zero_bytes(w ^ (ones * '\\')) | zero_bytes(w ^ (ones * '\n'));
        if (stop == 0) {
          seen |= w;
          q += 8;
          continue;
        }
        const int before = std::countr_zero(stop) >> 3;
        // Keeps only the bytes before the stop, as later ones may lie outside the string; for
        // before = 3 the mask is 0xFFFFFF. Zero is excluded because shifting a 64-bit value by 64
        // is undefined.
        if (before > 0) seen |= w & (~0ull >> (64 - 8 * before));
        q += static_cast<std::size_t>(before);
        break;
      }
      if (seen & highs) high = 0x80;
    }
    // Finishes the last few bytes of the file, or does the whole scan where the word loop is
    // skipped. When the word loop found a stop, this ends at once.
    while (q < size_) {
      const char c = p_[q];
      if (c == quote || c == '\\' || c == '\n') break;
      high |= static_cast<unsigned char>(c);
      ++q;
    }
    // A bare line feed ends the string with an error; only one after a backslash may be part of
    // it.
    if (q >= size_ || p_[q] == '\n') return fail("cadena sin cerrar", open);
    if (p_[q] == quote) {
      const std::string_view bytes(p_ + open + 1, q - open - 1);
      out = high < 0x80 ? pool_.intern(bytes) : pool_.intern_decoded(bytes);
      pos_ = q + 1;
      return true;
    }
    std::string& buf = scratch_text_;
    // An escape was found, so the text no longer matches the file bytes and is built in a buffer.
    // What was scanned before the backslash is copied first.
    buf.assign(p_ + open + 1, q - open - 1);
    while (true) {
      if (q >= size_) return fail("cadena sin cerrar", open);
      const auto c = static_cast<unsigned char>(p_[q]);
      if (c == static_cast<unsigned char>(quote)) break;
      if (c == '\n') return fail("cadena sin cerrar", open);
      if (c != '\\') {
        high |= c;
        buf.push_back(static_cast<char>(c));
        ++q;
        continue;
      }
      const std::size_t backslash = q;
      ++q;
      if (q >= size_) return fail("cadena sin cerrar", open);
      const auto e = static_cast<unsigned char>(p_[q]);
      char byte = 0;
      switch (e) {
        case 'a':
          byte = 7;
          break;
        case 'b':
          byte = 8;
          break;
        case 'f':
          byte = 12;
          break;
        case 'n':
          byte = 10;
          break;
        case 'r':
          byte = 13;
          break;
        case 't':
          byte = 9;
          break;
        case 'v':
          byte = 11;
          break;
        case '\\':
          byte = '\\';
          break;
        case '"':
          byte = '"';
          break;
        case '\'':
          byte = '\'';
          break;
        case '\n':
          byte = '\n';
          break;
        case '\r':
          byte = '\n';
          // A backslash before CR LF stands for one line break, so the LF is consumed together
          // with the CR.
          if (q + 1 < size_ && p_[q + 1] == '\n') ++q;
          break;
        default:
          if (is_digit(e)) {
            const std::size_t first = q;
            unsigned value = 0;
            while (q < size_ && q - first < 3 && is_digit(static_cast<unsigned char>(p_[q]))) {
              value = value * 10 + static_cast<unsigned>(p_[q] - '0');
              ++q;
            }
            // Up to three decimal digits give one byte: \65 is 'A', while \256 is refused.
            if (value > 255) return fail("escape \\ddd mayor que 255", first);
            // Such escapes can spell non-ASCII text byte by byte: \195\177 gives C3 B1, which is
            // ñ. Decoding therefore has to wait until the whole string is built.
            high |= static_cast<unsigned char>(value);
            buf.push_back(static_cast<char>(value));
            // The cursor is already past the digits, so the shared step at the end of the loop
            // must not run.
            continue;
          }
          return fail("escape desconocido «\\" + byte_char(e) + "»", backslash);
      }
      buf.push_back(byte);
      ++q;
    }
    out = high < 0x80 ? pool_.intern(buf) : pool_.intern_decoded(buf);
    pos_ = q + 1;
    return true;
  }

  // Handles the sign here, so the hexadecimal and decimal readers only see unsigned text. `start`
  // keeps the position of the sign for error messages.
  bool parse_number(double& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (p_[pos_] == '-') {
      negative = true;
      ++pos_;
      // The words inf and nan without a sign are read by parse_lua_value; this covers "-inf" and
      // "-nan".
      if (pos_ < size_ && (p_[pos_] == 'i' || p_[pos_] == 'n')) {
        const std::string_view name = parse_lua_name();
        if (name == "inf") {
          out = -std::numeric_limits<double>::infinity();
        } else if (name == "nan") {
          out = std::numeric_limits<double>::quiet_NaN();
        } else {
          return fail("número que no vale", start);
        }
        return true;
      }
    }
    double value = 0;
    if (pos_ + 1 < size_ && p_[pos_] == '0' && (p_[pos_ + 1] == 'x' || p_[pos_ + 1] == 'X')) {
      if (!parse_hex(start, value)) return false;
    } else if (!parse_decimal(start, value)) {
      return false;
    }
    // Negating the double keeps the sign of zero: "-0" becomes -0.0.
    out = negative ? -value : value;
    return true;
  }

  // Reads a whole number of up to 64 significant bits; leading zeros do not count against that.
  // Converting it to double rounds values that need more than 53 bits.
  bool parse_hex(std::size_t start, double& out) {
    pos_ += 2;
    std::uint64_t value = 0;
    bool any = false;
    bool overflow = false;
    while (pos_ < size_) {
      const int h = hex_value(static_cast<unsigned char>(p_[pos_]));
      if (h < 0) break;
      any = true;
      // Tested before the shift: if any of the top four bits is set, the next digit would push it
      // out.
      if (value >> 60 != 0) overflow = true;
      value = (value << 4) | static_cast<std::uint64_t>(h);
      ++pos_;
    }
    if (!any || overflow) return fail("número hexadecimal que no vale", start);
    out = static_cast<double>(value);
    return true;
  }

  // Reads an unsigned decimal, with two ways around the costlier general conversion for short
  // integers. `start` is only used for error messages.
  bool parse_decimal(std::size_t start, double& out) {
    // Fast path: a plain integer of up to 15 digits, which a double holds exactly.
    {
      std::size_t q = pos_;
      // Looking at 16 digits is enough to tell a number of 15 from a longer one, and keeps `value`
      // far from overflow.
      const std::size_t limit = size_ - pos_ > 16 ? pos_ + 16 : size_;
      std::uint64_t value = 0;
      while (q < limit && is_digit(static_cast<unsigned char>(p_[q]))) {
        value = value * 10 + static_cast<std::uint64_t>(p_[q] - '0');
        ++q;
      }
      const std::size_t n = q - pos_;
      if (n > 0 && n <= 15) {
        const auto next = q < size_ ? static_cast<unsigned char>(p_[q]) : ' ';
        // A point, a letter or a further digit means that the number goes on, as in "1.5" or
        // "2e3". The cursor has not moved, so the general path reads it again from the start.
        if (next != '.' && !is_name_char(next)) {
          out = static_cast<double>(value);
          pos_ = q;
          return true;
        }
      }
    }
    const std::size_t text_start = pos_;
    std::size_t q = pos_;
    std::size_t digits = 0, points = 0;
    std::uint64_t small = 0;  // exact while there are at most 15 digits
    while (q < size_) {
      const auto c = static_cast<unsigned char>(p_[q]);
      if (is_digit(c)) {
        ++digits;
        small = small * 10 + (c - '0');
      } else if (c == '.') {
        ++points;
      } else {
        break;
      }
      ++q;
    }
    const std::size_t mantissa_end = q;
    bool has_exponent = false;
    std::size_t exponent_digits = 0;
    if (q < size_ && (p_[q] == 'e' || p_[q] == 'E')) {
      has_exponent = true;
      ++q;
      if (q < size_ && (p_[q] == '+' || p_[q] == '-')) ++q;
      while (q < size_ && is_digit(static_cast<unsigned char>(p_[q]))) {
        ++exponent_digits;
        ++q;
      }
    }
    // Refuses a number that runs into a name, such as "12abc" or "1e5x".
    if (q < size_ && is_name_start(static_cast<unsigned char>(p_[q]))) return fail("número que no vale", start);
    const std::string_view text(p_ + text_start, q - text_start);
    // Both "5." and ".5" pass, while ".", "1..2" and "1e" do not.
    if (digits == 0 || points > 1 || (has_exponent && exponent_digits == 0)) {
      return fail("número que no vale «" + std::string(text) + "»", start);
    }
    pos_ = q;
    // Reached by integers that the first path turned down. With more digits `small` may have
    // wrapped around, so it must not be used.
    if (!has_exponent && points == 0 && digits <= 15) {
      out = static_cast<double>(small);
      return true;
    }
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports the same error for too large and too small and leaves `value` untouched.
    // The digits and the exponent are examined apart to tell them: "1e999" becomes infinity and
    // "1e-999" becomes 0.
    if (res.ec == std::errc::result_out_of_range) {
      value = decimal_too_large(text.substr(0, mantissa_end - text_start), text.substr(mantissa_end - text_start))
                  ? std::numeric_limits<double>::infinity()
                  : 0.0;
    } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
      return fail("número que no vale «" + std::string(text) + "»", start);
    }
    out = value;
    return true;
  }

  // For tables read into a variable outside the entry stack. Table entries with a table as value
  // go through parse_entry_value instead.
  bool parse_table(LuaValue& out) {
    LuaTable table;
    if (!parse_table_into(table)) return false;
    LuaValueAccess::set_table(out, std::move(table));
    return true;
  }

  bool parse_table_into(LuaTable& table) {
    const std::size_t open = pos_;
    // Bounds the recursion, so deeply nested input gives an error and does not exhaust the call
    // stack.
    if (depth_ + 1 > lua_max_depth) return fail("demasiadas tablas dentro de tablas", open);
    ++depth_;
    ++pos_;
    // Entries are built in place on one shared stack and move into a vector of the exact
    // size at the closing brace: growth by doubling would leave up to half of every table
    // unused. Nested tables use the stack above this table's entries, so an entry is
    // addressed by its index, never by a reference that a nested push could move.
    const std::size_t base = stack_.size();
    // Next index for entries without a key. Keyed entries do not advance it: {5, x = 1, 6} gives
    // keys 1, x and 2. A nil without a key uses up an index and stays as an entry.
    std::int64_t positional = 1;
    for (;;) {
      if (!skip_lua_space()) return false;
      if (pos_ >= size_) return fail("tabla sin cerrar", open);
      const auto c = static_cast<unsigned char>(p_[pos_]);
      if (c == '}') break;
      const std::size_t slot = stack_.size();
      stack_.emplace_back();
      // In {[[a]]} the brackets open a long string, which is a value without a key; only otherwise
      // does '[' start a key.
      if (c == '[' && long_bracket_level(pos_) < 0) {
        if (!parse_bracketed_key(slot)) return false;
      } else if (is_name_start(c) && named_entry_ahead()) {
        stack_[slot].key = LuaKey::adopt(pool_.intern(parse_lua_name()));
        if (!skip_lua_space()) return false;
        ++pos_;  // the '=' seen ahead
      } else {
        stack_[slot].key = LuaKey::integer(positional);
        ++positional;
      }
      if (!parse_entry_value(slot)) return false;
      if (!skip_lua_space()) return false;
      if (pos_ >= size_) return fail("tabla sin cerrar", open);
      const char sep = p_[pos_];
      // A separator directly before '}' is allowed. Without one, the '}' is left for the check at
      // the top of the loop.
      if (sep == ',' || sep == ';') {
        ++pos_;
      } else if (sep != '}') {
        return fail("se esperaba «,» o «}»", pos_);
      }
    }
    ++pos_;
    --depth_;
    // Entries keep their order in the file, and repeated keys are all kept.
    table.entries.assign(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                         std::make_move_iterator(stack_.end()));
    // Drops the moved-from entries and brings the stack back to its height at entry, which the
    // enclosing table relies on. The capacity remains for later tables.
    stack_.resize(base);
    return true;
  }

  // A nested table is built in a local first, because its entries may reallocate the stack. The
  // slot is looked up by index only once that is done.
  bool parse_entry_value(std::size_t slot) {
    if (!skip_lua_space()) return false;
    if (pos_ < size_ && p_[pos_] == '{') {
      LuaTable table;
      if (!parse_table_into(table)) return false;
      LuaValueAccess::set_table(stack_[slot].value, std::move(table));
      return true;
    }
    // Any other value leaves the stack alone, so the slot may be written directly.
    return parse_lua_value(stack_[slot].value);
  }

  // Whether the identifier at the cursor is followed (past blanks, tabs and line ends
  // only) by a single '=': then the entry is name = value.
  bool named_entry_ahead() const {
    // Only looks ahead and leaves the cursor alone, so that a word such as true in {true} can
    // still be read as a value.
    std::size_t q = pos_ + 1;
    while (q < size_ && is_name_char(static_cast<unsigned char>(p_[q]))) ++q;
    while (q < size_ && (p_[q] == ' ' || p_[q] == '\t' || p_[q] == '\n' || p_[q] == '\r')) ++q;
    // A double '=' does not count as an assignment.
    return q < size_ && p_[q] == '=' && !(q + 1 < size_ && p_[q + 1] == '=');
  }

  // `[key] =`, leaving the cursor on the value.
  bool parse_bracketed_key(std::size_t slot) {
    ++pos_;
    const std::size_t key_pos = pos_;
    if (!skip_lua_space()) return false;
    if (pos_ < size_ && (p_[pos_] == '"' || p_[pos_] == '\'')) {
      // String keys, the common case, go straight into the key.
      detail::LuaText* text = nullptr;
      if (!parse_quoted(text)) return false;
      stack_[slot].key = LuaKey::adopt(text);
    } else if (!parse_small_int_key(slot)) {
      LuaKey key;
      if (!parse_key_value(key_pos, key)) return false;
      stack_[slot].key = std::move(key);
    }
    if (!skip_lua_space()) return false;
    if (pos_ >= size_ || p_[pos_] != ']') return fail("se esperaba «]»", pos_);
    ++pos_;
    if (!skip_lua_space()) return false;
    if (pos_ >= size_ || p_[pos_] != '=') return fail("se esperaba «=»", pos_);
    ++pos_;
    return true;
  }

  // Fast path for keys such as [19019]: up to 15 digits right before the ']'.
  bool parse_small_int_key(std::size_t slot) {
    // On false neither the cursor nor the slot has changed, so parse_key_value can start again
    // from the same place. It then handles keys such as [-1], [1.5] or [7 ].
    std::size_t q = pos_;
    std::int64_t value = 0;
    while (q < size_ && q - pos_ < 16 && is_digit(static_cast<unsigned char>(p_[q]))) {
      value = value * 10 + (p_[q] - '0');
      ++q;
    }
    // Fifteen digits are below 2^53, so this gives the same key as the general path, which goes
    // through a double.
    if (q == pos_ || q - pos_ > 15 || q >= size_ || p_[q] != ']') return false;
    stack_[slot].key = LuaKey::integer(value);
    pos_ = q;
    return true;
  }

  // Reduces any other value to an integer or text key. Different spellings can therefore give the
  // same key: [true] and ["true"], or [3.0] and [3].
  bool parse_key_value(std::size_t key_pos, LuaKey& key) {
    LuaValue key_value;
    if (!parse_lua_value(key_value)) return false;
    switch (key_value.kind()) {
      case LuaValue::Kind::Bool:
        key = LuaKey::adopt(pool_.intern(key_value.as_bool() ? "true" : "false"));
        break;
      case LuaValue::Kind::Number: {
        const double x = key_value.as_number();
        if (std::isfinite(x) && x == std::trunc(x)) {
          // Whole numbers beyond the int64 range are clamped: [1e300] becomes the largest int64.
          key = LuaKey::integer(saturate_to_int64(x));
        } else {
          key = LuaKey::adopt(pool_.intern(number_key_text(x)));
        }
        break;
      }
      case LuaValue::Kind::String:
        // The key needs a reference of its own, since key_value gives up its reference on return.
        // Quoted keys are handled earlier, so this serves long-bracket strings such as [ [[x]] ].
        key = LuaKey::adopt(pool_.intern(key_value.as_string()));
        break;
      case LuaValue::Kind::Nil:
      case LuaValue::Kind::Table:
        return fail("clave de tabla que no vale", key_pos);
    }
    return true;
  }

  const char* p_;
  std::size_t size_;
  // Offset of the next unread byte, from 0 to size_. Code checks it against size_ before reading,
  // as the bytes need not end in a null.
  std::size_t pos_ = 0;
  // Number of tables open at the cursor; lowered only when a table closes properly.
  int depth_ = 0;
  LuaParseError& error_;
  // Unfinished entries of all the open tables, the innermost on top. Each table owns the part from
  // its own base upwards.
  std::vector<LuaEntry> stack_;
  // Buffer for strings with escapes, kept between strings to reuse its memory. Its content is
  // valid only until the next such string.
  std::string scratch_text_;
  TextPool pool_;
};

}  // namespace

// Appends to `out` without clearing it. The pool dies with the parser on return, and the texts in
// `out` live on through their own references.
bool parse_lua_into(std::string_view bytes, LuaAssignments& out, LuaParseError& error) {
  Parser parser(bytes, error);
  return parser.parse_file(out);
}

}  // namespace qh
