// Protection at rest of the API keys the user stores, and of the other
// credentials the database keeps (paired-device secrets, the agent gateway
// token). A key is stored as a random salt, a salted SHA-256 digest, and the
// key XORed with a SHA-256 keystream of (secret, salt, counter); its last
// four characters are kept for display. The web interface needs the full key
// back for its own provider calls, so protection is reversible by design.
//
// The secret comes, once per process, from LORVO_API_KEY_SECRET; failing
// that, from "apiKeySecret" in settings.json in the configuration folder;
// failing that, a random secret is made on this first start and kept there
// (the file private to the user). Only when that file cannot be written is
// the built-in phrase used. Keys protected under the built-in phrase before
// a secret existed still open, and are protected anew when next written.
// The secret is never logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace lorvo::system::crypto {

inline constexpr std::string_view kLogTarget = "desktop_lib::system::crypto";
inline constexpr std::string_view kSecretVariable = "LORVO_API_KEY_SECRET";
inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kSettingsSecretKey = "apiKeySecret";
inline constexpr std::string_view kDefaultFallbackSecret = "lorvo-builtin-phrase";
inline constexpr std::string_view kSettingsGeneratedKey = "apiKeySecretGenerated";
inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kGeneratedSecretBytes = 32;

using Bytes = std::vector<uint8_t>;

struct ProtectedApiKey {
  std::string salt;                       // Base64 of 16 random bytes
  std::string key_hash;                   // Base64 of SHA-256(secret ‖ salt ‖ key)
  std::string key_ciphertext;             // Base64 of the enciphered key bytes
  std::optional<std::string> key_suffix;  // last 4 characters; none for an empty key
};

struct CryptoError {
  enum class Kind { kBase64, kUtf8, kOtherSecret };
  Kind kind;
  std::string detail;
  // "invalid base64 data: ...", "stored API key is not valid UTF-8: ..." or
  // "stored API key was protected with another secret".
  std::string to_string() const;
};

// Standard alphabet with "=" padding; decoding accepts only canonical input.
std::string base64_encode(std::span<const uint8_t> data);
Result<Bytes> base64_decode(std::string_view text);

// data XOR the first len bytes of SHA-256(secret ‖ salt ‖ i) for i = 0, 1, ...
// (i as 4 bytes, big-endian). Enciphering and deciphering are the same.
Bytes xor_keystream(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                    std::span<const uint8_t> data);

// Where the secret comes from: the environment value (if the variable is set,
// valid UTF-8 and not empty), else the settings file's value (if present and
// not empty), else a random secret written into the settings file (created
// 0600, its other keys kept), else the built-in default. `warnings` are the
// lines to log.
struct SecretChoice {
  Bytes secret;
  bool from_environment = false;
  // The secret the older sealed form ("lorvo-sealed:v1:") was written with:
  // the built-in phrase when this secret was made by the program, since
  // before it existed that phrase was in force; else the secret itself.
  Bytes legacy_secret;
  std::vector<std::string> warnings;  // never contain the secret
  std::vector<std::string> notes;     // informational; never contain the secret
};
SecretChoice choose_secret(const char* environment_value,
                           const std::filesystem::path& settings_file);

// A secret chosen on first use, its warnings logged at that moment only;
// later callers on any thread get the same bytes.
class SecretCell {
 public:
  SecretCell(std::function<const char*()> environment,
             std::function<std::filesystem::path()> settings_file)
      : environment_(std::move(environment)), settings_file_(std::move(settings_file)) {}
  std::span<const uint8_t> get() { return choice().secret; }
  const SecretChoice& choice();

 private:
  std::function<const char*()> environment_;
  std::function<std::filesystem::path()> settings_file_;
  std::once_flag once_;
  SecretChoice choice_;
};

// The process's secret (RUNTIME_SECRET): LORVO_API_KEY_SECRET, the settings
// file, or the default, chosen once.
std::span<const uint8_t> runtime_secret();
const SecretChoice& runtime_secret_choice();

ProtectedApiKey protect_api_key(std::string_view key);
Result<std::string, CryptoError> reveal_api_key(std::string_view salt,
                                                std::string_view key_ciphertext);

// The same under an explicit secret and salt (known-answer tests).
ProtectedApiKey protect_api_key_with(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                     std::string_view key);
Result<std::string, CryptoError> reveal_api_key_with(std::span<const uint8_t> secret,
                                                     std::string_view salt,
                                                     std::string_view key_ciphertext);

// Opens a stored key and checks it against its digest: under the secret in
// force, else under the built-in phrase (keys stored before a secret was
// made), which `needs_reseal` reports so the next write protects it anew.
struct OpenedKey {
  std::string key;
  bool needs_reseal = false;
};
Result<OpenedKey, CryptoError> open_api_key(std::string_view salt, std::string_view key_ciphertext,
                                            std::string_view key_hash);
Result<OpenedKey, CryptoError> open_api_key_with(const SecretChoice& secrets, std::string_view salt,
                                                 std::string_view key_ciphertext,
                                                 std::string_view key_hash);

// The last four characters (Unicode scalar values) of a UTF-8 key, or none.
std::optional<std::string> key_suffix(std::string_view key);

// The marked form for credentials kept in ordinary text columns:
// "lorvo-sealed:v2:" + Base64 salt + ":" + Base64 ciphertext + ":" + Base64
// digest, under the secret in force. The older "lorvo-sealed:v1:" form (no
// digest) is still read, under SecretChoice::legacy_secret; every write uses
// the current form. unseal_secret reads an unmarked value as the plain
// credential (values stored before protection existed).
inline constexpr std::string_view kSealedPrefix = "lorvo-sealed:v2:";
inline constexpr std::string_view kLegacySealedPrefix = "lorvo-sealed:v1:";
std::string seal_secret(std::string_view plain);
Result<std::string, CryptoError> unseal_secret(std::string_view stored);
std::string seal_secret_with(const SecretChoice& secrets, std::string_view plain);
Result<std::string, CryptoError> unseal_secret_with(const SecretChoice& secrets,
                                                    std::string_view stored);
bool is_sealed(std::string_view stored);

}  // namespace lorvo::system::crypto
