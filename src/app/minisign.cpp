/*
 * Parses minisign keys and signatures and checks them with libsodium, returning failures as
 * Spanish text. Both kinds arrive as Base64 of a whole file: the outer layer is decoded, the file
 * is split into lines, and the key or signature line is decoded again into fixed-size fields. The
 * parsers check only layout and sizes; nothing is proven until verify_comment or verify runs.
 * verify starts with verify_comment, so data is never accepted under a comment that fails.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace qh::minisign {

namespace {

// call_once makes concurrent first callers wait for the one initialisation. The parsers reach it
// through base64_decode.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init only fails when no randomness source exists; verification needs none.
    if (sodium_init() < 0) return;
  });
}

// The text split at line feeds, a carriage return before each removed; a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", but
  // "a\n\n" gives "a" and an empty line, so an extra blank line changes the count the parsers
  // insist on.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes without looking at the length of `bytes`, so callers check the decoded
// size first.
template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The final space belongs to the prefix: what follows it is signed text and must be cut at the
// exact byte.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  init_sodium();
  // Three bytes for every four characters, plus three for a length that is no multiple of four: a
  // 56-character key line gets 45 bytes and uses 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped instead of failing on trailing
  // characters, so the position must be compared too. No characters are ignored: a line break
  // inside the text is an error.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected("no es Base64 válido");
  }
  out.resize(length);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  init_sodium();
  // The length includes the NUL that libsodium writes: 3 bytes need a buffer of 5 and give 4
  // characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected("la clave pública no tiene el formato de minisign");
  }
  auto raw = base64_decode(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the copies below rely on this size.
  if (!raw || raw->size() != 42) return std::unexpected("la clave pública no tiene el formato de minisign");
  if (raw->substr(0, 2) != "Ed") return std::unexpected("la clave pública no es de tipo Ed25519");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64) {
  // base64_decode refuses white space, so spaces and line ends around the setting go first.
  while (!base64.empty() && (base64.front() == ' ' || base64.front() == '\n' || base64.front() == '\r'))
    base64.remove_prefix(1);
  while (!base64.empty() && (base64.back() == ' ' || base64.back() == '\n' || base64.back() == '\r'))
    base64.remove_suffix(1);
  auto file = base64_decode(base64);
  if (!file) return std::unexpected("la clave pública no es Base64 válido");
  return parse_public_key_file(*file);
}

std::expected<Signature, std::string> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("la firma no tiene el formato de minisign");
  }
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is another
  // 64 with no header.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return std::unexpected("la firma no tiene el formato de minisign");
  }
  Signature sig;
  copy_into(sig.algorithm, std::string_view(*raw).substr(0, 2));
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

std::expected<Signature, std::string> parse_signature_base64(std::string_view base64) {
  auto file = base64_decode(base64);
  if (!file) return std::unexpected("la firma no es Base64 válido");
  return parse_signature_file(*file);
}

std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig) {
  init_sodium();
  // Only the hashed form: the older one signs the whole data and is not used for packages.
  if (sig.algorithm[0] != 'E' || sig.algorithm[1] != 'D') return std::unexpected("el tipo de firma no está admitido");
  if (sig.key_id != key.key_id) return std::unexpected("la firma es de otra clave");
  // The global signature covers the 64 raw signature bytes followed by the comment, which ties the
  // comment to this one signature. Another order or an altered comment byte makes the check fail.
  std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("la firma del comentario de confianza no es válida");
  }
  return {};
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (auto comment = verify_comment(key, sig); !comment) return comment;
  // BYTES_MAX is 64, the BLAKE2b-512 size the "ED" form signs; a shorter hash would be a different
  // value, not a prefix. The null key makes it a plain hash.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data()) != 0) {
    return std::unexpected("el paquete no coincide con su firma");
  }
  return {};
}

}  // namespace qh::minisign
