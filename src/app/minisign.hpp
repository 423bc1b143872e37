// Signatures in minisign's format, checked with libsodium: Ed25519 over the BLAKE2b-512 hash of the data
// (algorithm "ED"), tied to one key by its 8-byte id, with a trusted comment that is signed too.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qh::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// A public-key file: an "untrusted comment:" line and the Base64 key line.
std::expected<PublicKey, std::string> parse_public_key_file(std::string_view text);
// The build setting: the Base64 text of a whole public-key file.
std::expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64);

// A .minisig file: untrusted comment, signature line, trusted comment, global signature line.
std::expected<Signature, std::string> parse_signature_file(std::string_view text);
// The Base64 text of a whole .minisig file, as update answers carry it.
std::expected<Signature, std::string> parse_signature_base64(std::string_view base64);

// The key id and the signature over the trusted comment, without the data.
std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig);
// Everything: the comment's checks above, then the signature over the data.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// Standard Base64 with padding; none when the text is not exactly that.
std::expected<std::string, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace qh::minisign
