// A loopback stand-in for an update server and the release signing that
// goes with it. The signer makes a fresh Ed25519 key with OpenSSL for each
// test and writes minisign public-key and signature files (Base64, as the
// updater's settings and manifests carry them); no key is ever stored. The
// server answers the manifest path with the scripted manifest or 204 and
// serves the payload at "/payload".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_http_server.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace lorvo::fakes {

// The parts of a minisign signature file, to sign and then tamper with.
struct MinisignSignature {
  std::string algorithm = "ED";  // "ED" prehashed, "Ed" legacy
  std::array<uint8_t, 8> key_id{};
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes

  // Base64 of the whole file.
  std::string encode() const;
};

class UpdateSigner {
 public:
  UpdateSigner();
  ~UpdateSigner();
  UpdateSigner(const UpdateSigner&) = delete;
  UpdateSigner& operator=(const UpdateSigner&) = delete;

  const std::array<uint8_t, 8>& key_id() const { return key_id_; }
  void set_key_id(const std::array<uint8_t, 8>& id) { key_id_ = id; }

  // Base64 of the minisign public-key file.
  std::string public_key() const;
  MinisignSignature sign_parts(
      const std::string& payload, bool prehashed = true,
      const std::string& trusted_comment = "timestamp:1767225600\tfile:lorvo") const;
  std::string sign(const std::string& payload, bool prehashed = true) const {
    return sign_parts(payload, prehashed).encode();
  }
  // Ed25519 over `message` with this key (for re-signing tampered parts).
  std::string raw_sign(const std::string& message) const;

 private:
  EVP_PKEY* key_ = nullptr;
  std::array<uint8_t, 8> key_id_{};
};

std::string base64_encode(const std::string& bytes);

class FakeUpdateServer {
 public:
  FakeUpdateServer();

  std::string base_url() const { return server_.base_url(); }
  // The endpoint setting for this server, with the updater's placeholders.
  std::string endpoint() const;
  std::string payload_url() const { return base_url() + "/payload"; }

  // The next manifests announce `version` with `notes` and the payload's
  // `signature`; without a release the manifest path answers 204.
  void set_release(std::string version, std::string notes, std::string signature,
                   std::string pub_date = "2026-12-01T09:30:00Z");
  void clear_release();
  void set_manifest_status(unsigned status);  // answer this status with no manifest
  void set_payload(std::string payload);

  // The targets of every request so far.
  std::vector<std::string> targets() const;

 private:
  HttpAction answer(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::optional<std::string> manifest_;
  unsigned manifest_status_ = 0;
  std::string payload_;
  std::vector<std::string> targets_;
  LoopbackHttpServer server_;
};

}  // namespace lorvo::fakes
