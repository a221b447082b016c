// Checking update payloads against minisign signatures with OpenSSL.
//
// The public key setting is the Base64 of a minisign public-key file (an
// "untrusted comment:" line and a Base64 line of "Ed", an 8-byte key id and
// the 32-byte Ed25519 key); a release's signature is the Base64 of a
// minisign signature file: an untrusted comment, a Base64 line of the
// algorithm ("ED": the signature covers the BLAKE2b-512 hash of the
// payload; legacy "Ed": the payload itself), the key id and the 64-byte
// signature, a "trusted comment:" line, and the Base64 global signature of
// the signature bytes followed by the trusted comment. A payload passes only
// when the key ids match and both signatures verify.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::system::update {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for legacy "Ed"
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Standard Base64 with padding; white space anywhere is skipped. Nothing
// for any other character or a malformed length.
std::optional<std::string> decode_base64(std::string_view text);

Result<PublicKey> parse_public_key(std::string_view base64_file);
Result<Signature> parse_signature(std::string_view base64_file);

Status verify(const PublicKey& key, const Signature& signature, std::string_view payload);

// Both settings as Base64 texts, in one step.
Status verify_payload(std::string_view public_key, std::string_view signature,
                      std::string_view payload);

}  // namespace lorvo::system::update
