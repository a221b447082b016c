// Minisign signature checks on OpenSSL's Ed25519 and BLAKE2b-512 (see
// minisign.h).
#include "system/update/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "utils/key_protection.h"

namespace lorvo::system::update {
namespace {

// Decodes minisign key and signature files into fixed-size fields and checks a payload against
// them. Both parsers unwrap an outer Base64 layer, split the text into lines, decode the inner
// Base64 and check each length before copying bytes out. Verification then compares key ids,
// checks the signature over the payload or its hash, and last the global signature that covers the
// first signature and the trusted comment. OpenSSL objects are held by unique pointers, so they
// are freed on every return path.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// 42 bytes: the algorithm at offset 0, the key id at 2 and the key at 10. A signature has the same
// layout with 64 bytes at offset 10, 74 in all.
constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The lines are views into `text`, which must outlive them. Carriage returns and trailing empty
// lines are dropped, so "a\r\nb\n\n" gives just a and b, and a final newline does not upset the
// line count that parse_signature checks.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Reads N bytes without looking at the size of `from`; callers check the length first.
template <size_t N>
void copy_bytes(std::array<uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 64>& signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL offers it only
  // through the one-shot verify call below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // Only 1 means a match. A mismatch gives 0 and other errors may be negative, so testing for
  // non-zero would accept errors.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
    return std::nullopt;
  // The raw digest bytes, 64 of them, not hexadecimal text; this is the exact message a prehashed
  // signature covers.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (!is_space(c)) compact.push_back(c);
  auto bytes = crypto::base64_decode(compact);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail("the updater's public key is not valid Base64");
  std::optional<std::string> raw;
  // The first line that is not an untrusted comment is taken as the key, and the lines after it
  // are not read. A file without the comment line therefore works too.
  for (auto line : lines_of(*file)) {
    if (line.substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix) continue;
    raw = decode_base64(line);
    break;
  }
  if (!raw || raw->size() != kPublicKeyBytes || raw->substr(0, 2) != "Ed")
    return fail("the updater's public key is not a minisign Ed25519 public key");
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fail("the update signature is not valid Base64");
  auto lines = lines_of(*file);
  // The positions are fixed: comment, signature, trusted comment, global signature. A missing or
  // extra line fails here, before any index is used.
  if (lines.size() != 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return fail("the update signature is not a minisign signature file");
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != kSignatureBytes)
    return fail("the update signature's signature line is malformed");
  auto algorithm = raw->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed")
    return fail("the update signature uses an unknown algorithm");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return fail("the update signature's global signature is malformed");
  Signature signature;
  signature.prehashed = algorithm == "ED";
  copy_bytes(signature.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*raw).substr(10, 64));
  // The prefix is cut off because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view payload) {
  // Comparing the ids first gives a release signed with another key its own message instead of a
  // general mismatch.
  if (key.key_id != signature.key_id)
    return fail("the update was signed with another key than the updater's public key");
  std::string hashed;
  if (signature.prehashed) {
    auto digest = blake2b512(payload);
    if (!digest) return fail("could not hash the update payload");
    hashed = std::move(*digest);
  }
  // Both branches become a string_view, so the payload is not copied; `hashed` is declared outside
  // the block above to stay alive for this call.
  if (!ed25519_verify(key.key, signature.signature, signature.prehashed ? hashed : payload))
    return fail("the update's signature does not match its payload");
  // The signed message is the 64 signature bytes followed directly by the comment, so a
  // 30-character comment makes 94 bytes. Changing either part makes this check fail.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature, global))
    return fail("the update signature's trusted comment does not verify");
  return {};
}

Status verify_payload(std::string_view public_key, std::string_view signature,
                      std::string_view payload) {
  auto key = parse_public_key(public_key);
  if (!key) return fail(key.error());
  auto parsed = parse_signature(signature);
  if (!parsed) return fail(parsed.error());
  return verify(*key, *parsed, payload);
}

}  // namespace lorvo::system::update
