// Payload signatures: a key made by OpenSSL for the test signs a payload in
// both minisign forms, and every way a signature, key or payload can be
// wrong is refused.
#include "system/update/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_update_server.h"

namespace lorvo::system::update {
namespace {

using fakes::MinisignSignature;
using fakes::UpdateSigner;

// The literal is split after \x7f because a hex escape swallows every hex digit that follows, and
// the E of ELF is one. With the filler and the 11 closing characters the payload is 4 + 5000 + 11
// = 5015 bytes long.
const std::string kPayload = std::string(
                                 "\x7f"
                                 "ELF",
                                 4) +
                             std::string(5000, '\x01') + "lorvo 0.2.0";

TEST(Minisign, accepts_prehashed_and_legacy_signatures_of_the_payload) {
  UpdateSigner signer;
  // True gives the prehashed form, labelled ED, and false the legacy form, labelled Ed; both must
  // verify under the same key.
  for (bool prehashed : {true, false}) {
    auto verified = verify_payload(signer.public_key(), signer.sign(kPayload, prehashed), kPayload);
    EXPECT_TRUE(verified) << (prehashed ? "ED: " : "Ed: ") << verified.error();
  }
}

TEST(Minisign, refuses_what_does_not_verify) {
  UpdateSigner signer;
  UpdateSigner stranger;
  struct Case {
    const char* name;
    // Key and signature are callables, so they run in the loop, row by row, and not while the
    // table is built. The order of the rows therefore matters where one of them changes a signer.
    std::function<std::string()> public_key;
    std::function<std::string()> signature;
    std::string payload;
    const char* error;
  };
  auto own_key = [&] { return signer.public_key(); };
  const Case cases[] = {
      {"another key id", own_key, [&] { return stranger.sign(kPayload); }, kPayload,
       "the update was signed with another key than the updater's public key"},
      {"another key under the same id", own_key,
       [&] {
         // This changes the shared stranger for good. The row before needs its original id: run
         // after this one, it would get past the id check and report a mismatch instead.
         stranger.set_key_id(signer.key_id());
         return stranger.sign(kPayload);
       },
       kPayload, "the update's signature does not match its payload"},
      {"tampered payload", own_key, [&] { return signer.sign(kPayload); }, kPayload + "!",
       "the update's signature does not match its payload"},
      {"tampered legacy payload", own_key, [&] { return signer.sign(kPayload, false); },
       "x" + kPayload, "the update's signature does not match its payload"},
      {"tampered trusted comment", own_key,
       [&] {
         // The comment is swapped after signing, so the payload's own signature still matches and
         // the refusal has to come from the check on the comment.
         MinisignSignature parts = signer.sign_parts(kPayload);
         parts.trusted_comment = "timestamp:1767225600\tfile:lorvo\tversion:9.9.9";
         return parts.encode();
       },
       kPayload, "the update signature's trusted comment does not verify"},
      {"prehashed signature relabelled legacy", own_key,
       [&] {
         MinisignSignature parts = signer.sign_parts(kPayload);
         // Just the label changes. The verifier then checks the signature against the payload
         // itself rather than its hash, and that must not match.
         parts.algorithm = "Ed";
         return parts.encode();
       },
       kPayload, "the update's signature does not match its payload"},
      {"unknown algorithm", own_key,
       [&] {
         MinisignSignature parts = signer.sign_parts(kPayload);
         parts.algorithm = "RS";
         return parts.encode();
       },
       kPayload, "the update signature uses an unknown algorithm"},
      {"signature that is not Base64", own_key, [] { return std::string("not base64!"); }, kPayload,
       "the update signature is not valid Base64"},
      {"signature file without its trusted comment", own_key,
       [] { return fakes::base64_encode("untrusted comment: x\nRUQ=\n"); }, kPayload,
       "the update signature is not a minisign signature file"},
      {"key that is not a key", [] { return fakes::base64_encode("untrusted comment: x\nAAAA\n"); },
       [&] { return signer.sign(kPayload); }, kPayload,
       "the updater's public key is not a minisign Ed25519 public key"},
  };
  for (const auto& c : cases) {
    auto verified = verify_payload(c.public_key(), c.signature(), c.payload);
    ASSERT_FALSE(verified) << c.name;
    // The exact text shows which check refused the input; a bare failure could come from an
    // earlier check than the one the row is about.
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
}

TEST(Minisign, base64_is_strict_about_characters_and_padding) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // TWE= carries 010011 010110 000100, whose first 16 bits are "Ma". Line breaks are skipped and
  // empty text decodes to no bytes, which differs from a refusal. Refused are missing padding
  // (TWF), padding before the end (TW=u, TQ==TWFu) and the - of the URL-safe alphabet.
  const Case cases[] = {
      {"TWFu", std::string("Man")},     {"TWE=", std::string("Ma")}, {"TQ==", std::string("M")},
      {"TW\nFu\n", std::string("Man")}, {"", std::string()},         {"TWF", std::nullopt},
      {"TW=u", std::nullopt},           {"TQ==TWFu", std::nullopt},  {"TW-u", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace lorvo::system::update
