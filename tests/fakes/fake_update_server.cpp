// The loopback update server and the test-time release signer (see
// fake_update_server.h).
#include "fakes/fake_update_server.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace lorvo::fakes {
namespace {

// The result is 64 raw bytes and may hold zero bytes, so the string is built from the size that
// the digest call reports.
std::string blake2b512(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string bytes_of(const std::array<uint8_t, 8>& id) {
  return std::string(id.begin(), id.end());
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  // EVP_EncodeBlock also writes a terminating zero, hence the extra byte. For 5 bytes the buffer
  // is 4 * 2 + 1 = 9, the call returns 8, and the resize below cuts the zero off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Base64 is applied twice: to the two binary lines and then to the whole file. The first binary
// line is 2 + 8 + 64 = 74 bytes for an unaltered signature. Fields are written as they stand, so a
// changed one gives a readable file whose signatures no longer match.
std::string MinisignSignature::encode() const {
  std::string file = "untrusted comment: signature from minisign secret key\n";
  file += base64_encode(algorithm + bytes_of(key_id) + signature) + "\n";
  file += "trusted comment: " + trusted_comment + "\n";
  file += base64_encode(global_signature) + "\n";
  return base64_encode(file);
}

UpdateSigner::UpdateSigner() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_) != 1)
    throw std::runtime_error("could not generate an Ed25519 key");
  EVP_PKEY_CTX_free(ctx);
  // The key id is random and not derived from the key; it only links a signature to a public-key
  // file.
  RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size()));
}

UpdateSigner::~UpdateSigner() {
  EVP_PKEY_free(key_);
}

std::string UpdateSigner::public_key() const {
  std::string raw(32, '\0');
  size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(raw.data()), &size);
  // The encoded line holds 2 + 8 + 32 = 42 bytes. It starts with "Ed" even when signatures are
  // prehashed; only the signature's own algorithm field changes to "ED".
  std::string file = "untrusted comment: minisign public key\n" +
                     base64_encode("Ed" + bytes_of(key_id_) + raw) + "\n";
  return base64_encode(file);
}

std::string UpdateSigner::raw_sign(const std::string& message) const {
  std::string signature(64, '\0');
  size_t size = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing, and OpenSSL supports it only through
  // the one-shot EVP_DigestSign call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(ctx);
  return signature;
}

MinisignSignature UpdateSigner::sign_parts(const std::string& payload, bool prehashed,
                                           const std::string& trusted_comment) const {
  MinisignSignature s;
  s.algorithm = prehashed ? "ED" : "Ed";
  s.key_id = key_id_;
  // In prehashed mode the signed message is the 64-byte BLAKE2b digest, otherwise the payload
  // itself.
  s.signature = raw_sign(prehashed ? blake2b512(payload) : payload);
  s.trusted_comment = trusted_comment;
  // Covers the raw signature followed by the trusted comment, so a test that changes either must
  // sign again with raw_sign() to keep this one valid.
  s.global_signature = raw_sign(s.signature + trusted_comment);
  return s;
}

// Requests reach answer() on the server's threads. server_ is the last member, so the state it
// uses exists before the first request and outlives those threads.
FakeUpdateServer::FakeUpdateServer()
    : server_([this](const HttpRequest& r) { return answer(r); }) {}

// The double braces are literal text for the client to fill in. answer() checks only the
// "/releases/" prefix and records the full target, where a test can see what was filled in.
std::string FakeUpdateServer::endpoint() const {
  return base_url() + "/releases/{{target}}/{{arch}}/{{current_version}}/latest.json";
}

void FakeUpdateServer::set_release(std::string version, std::string notes, std::string signature,
                                   std::string pub_date) {
  nlohmann::json manifest = {
      {"version", version},
      {"notes", notes},
      {"pub_date", pub_date},
      {"platforms", {{"linux-x86_64", {{"url", payload_url()}, {"signature", signature}}}}}};
  std::lock_guard lock(mutex_);
  manifest_ = manifest.dump();
  // Drops a forced status, so set_manifest_status() has to come after this call to take effect.
  manifest_status_ = 0;
}

void FakeUpdateServer::clear_release() {
  std::lock_guard lock(mutex_);
  manifest_.reset();
  manifest_status_ = 0;
}

void FakeUpdateServer::set_manifest_status(unsigned status) {
  std::lock_guard lock(mutex_);
  // Zero means no forced status; any other value hides the manifest until a release is set or
  // cleared.
  manifest_status_ = status;
}

void FakeUpdateServer::set_payload(std::string payload) {
  std::lock_guard lock(mutex_);
  payload_ = std::move(payload);
}

std::vector<std::string> FakeUpdateServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

HttpAction FakeUpdateServer::answer(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before routing, so payload downloads and unknown paths are listed too.
  targets_.push_back(request.target);
  if (request.path() == "/payload") {
    HttpAction a;
    a.headers = {{"Content-Type", "application/octet-stream"}};
    a.body = payload_;
    return a;
  }
  if (request.path().rfind("/releases/", 0) != 0)
    return HttpAction::json(404, R"({"error":"not found"})");
  if (manifest_status_ != 0) return HttpAction::json(manifest_status_, "");
  if (!manifest_) {
    HttpAction a;
    a.status = 204;
    return a;
  }
  return HttpAction::json(200, *manifest_);
}

}  // namespace lorvo::fakes
