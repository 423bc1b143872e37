// A minisign key pair made for one test, and signatures written in minisign's file format.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "minisign.hpp"

namespace qh::testing {

// Each instance makes its own random key pair and key id, so two signers do not accept each
// other's signatures. The public key methods and the sign methods share that state, which does not
// change after construction.
class TestSigner {
 public:
  TestSigner() {
    // Must run before the other sodium calls. It returns 1 when the library is already
    // initialised, so only a negative value is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(id_.data(), id_.size());
  }

  const std::array<unsigned char, 8>& key_id() const { return id_; }

  std::string public_key_file() const {
    // The encoded block is 42 bytes: the two-letter algorithm, 8 of key id and 32 of public key.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id_.data()), id_.size());
    raw.append(reinterpret_cast<const char*>(pk_.data()), pk_.size());
    return "untrusted comment: minisign public key " + id_hex() + "\n" + minisign::base64_encode(raw) + "\n";
  }
  // What the build setting holds.
  std::string public_key_setting() const { return minisign::base64_encode(public_key_file()); }

  // Lets a test write a file that departs from the signer's own values. key_id is borrowed, so the
  // array must outlive the sign call.
  struct Options {
    std::string algorithm = "ED";
    const std::array<unsigned char, 8>* key_id = nullptr;  // another id than the key's
  };

  // A .minisig file for `data` with the trusted comment.
  std::string sign(std::string_view data, std::string_view trusted_comment, const Options& options) const {
    std::array<unsigned char, 64> signature{};
    // "ED" signs the 64-byte BLAKE2b hash of the data. Any other text signs the data itself and is
    // still written to the file as given, so an unknown algorithm can be produced as well.
    if (options.algorithm == "ED") {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      crypto_sign_detached(signature.data(), nullptr, hash, sizeof hash, sk_.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk_.data());
    }
    // Only the id written to the file changes; the signature is still made with this signer's key.
    const auto& id = options.key_id != nullptr ? *options.key_id : id_;
    // Makes 74 bytes: 2 of algorithm, 8 of key id and 64 of signature.
    std::string raw = options.algorithm;
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(signature.data()), signature.size());

    // The second signature covers the 64 raw signature bytes followed by the comment text, without
    // its "trusted comment: " prefix or the newline. This ties the comment to this one signature,
    // so a comment moved from another file fails to verify.
    std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_input += trusted_comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk_.data());
    return "untrusted comment: signature from minisign secret key\n" + minisign::base64_encode(raw) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
           minisign::base64_encode(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) +
           "\n";
  }
  // A separate overload, because Options{} cannot serve as a default argument while the enclosing
  // class is incomplete: its member initialisers are not usable yet.
  std::string sign(std::string_view data, std::string_view trusted_comment) const {
    return sign(data, trusted_comment, Options{});
  }
  // What an update answer carries.
  std::string sign_base64(std::string_view data, std::string_view trusted_comment, const Options& options) const {
    return minisign::base64_encode(sign(data, trusted_comment, options));
  }
  std::string sign_base64(std::string_view data, std::string_view trusted_comment) const {
    return sign_base64(data, trusted_comment, Options{});
  }

 private:
  std::string id_hex() const {
    std::string hex;
    char buf[3];
    // Prints the id as a little-endian number, last byte first: bytes 01 to 08 come out as
    // 0807060504030201.
    for (auto it = id_.rbegin(); it != id_.rend(); ++it) {
      std::snprintf(buf, sizeof buf, "%02X", *it);
      hex += buf;
    }
    return hex;
  }

  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<unsigned char, 8> id_{};
};

}  // namespace qh::testing
