/*
 * Encrypts API keys and other secret texts for storage and opens them again. The secret comes from
 * the environment, the settings file or a built-in constant; choose_secret picks it, and a
 * SecretCell holds the choice for the whole process. Secret and random salt drive a SHA-256
 * keystream that is XORed over the text. A digest over secret, salt and plain text is stored
 * alongside, and open_api_key_with uses it to tell which secret a value belongs to. API keys are
 * kept as separate fields, other texts as one prefixed string that seal_secret writes and
 * unseal_secret reads.
 */
#include "utils/key_protection.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::system::crypto {
namespace fs = std::filesystem;
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, '=' included, so base64_decode must deal with
// padding before it calls this.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Offset of the first invalid UTF-8 sequence, or npos.
size_t invalid_utf8_at(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence: 110xxxxx means 2, 1110xxxx means 3, 11110xxx
    // means 4. Anything else from 0x80 up, such as a stray continuation byte, gives 0 and is
    // reported as the fault.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return i;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above U+10FFFF. For example, the bytes C0 AF
    // decode to 0x2F, which is below 0x80 and so must be written as one byte.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += n;
  }
  return std::string_view::npos;
}

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The parts are hashed as one run of bytes in the order given. Stored values depend on that order,
// so secret, salt and data must stay in the same places for writing and for checking.
Bytes sha256(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes joined;
  for (auto part : parts) joined.insert(joined.end(), part.begin(), part.end());
  Bytes digest(SHA256_DIGEST_LENGTH);
  SHA256(joined.data(), joined.size(), digest.data());
  return digest;
}

Bytes random_salt() {
  Bytes salt(kSaltBytes);
  size_t filled = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked for, so the loop
  // carries on from filled until the salt is complete.
  while (filled < salt.size()) {
    ssize_t n = ::getrandom(salt.data() + filled, salt.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // The kernel's random source does not fail for 16 bytes once booted;
    // a salt must never be predictable, so there is no fallback.
    if (n < 0) throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    filled += static_cast<size_t>(n);
  }
  return salt;
}

// Decodes both texts and applies the keystream again, which undoes the encryption. A wrong secret
// is not reported as such: it yields other bytes, which either fail the UTF-8 check or come back
// as different text. A caller that has to know compares the digest, as open_api_key_with does.
Result<std::string, CryptoError> decipher(std::span<const uint8_t> secret,
                                          std::string_view salt_text,
                                          std::string_view cipher_text) {
  auto salt = base64_decode(salt_text);
  if (!salt) return fail(CryptoError{CryptoError::Kind::kBase64, salt.error()});
  auto cipher = base64_decode(cipher_text);
  if (!cipher) return fail(CryptoError{CryptoError::Kind::kBase64, cipher.error()});
  Bytes plain = xor_keystream(secret, *salt, *cipher);
  std::string text(plain.begin(), plain.end());
  if (size_t at = invalid_utf8_at(text); at != std::string::npos)
    return fail(CryptoError{CryptoError::Kind::kUtf8,
                            fmt::format("invalid utf-8 sequence at byte {}", at)});
  return text;
}

// An empty path means there is no configuration directory; choose_secret then goes straight to the
// built-in secret.
fs::path settings_file_path() {
  auto base = paths::config_base_dir();
  if (!base) return {};
  return *base / kSettingsFileName;
}

}  // namespace

std::string CryptoError::to_string() const {
  if (kind == Kind::kBase64) return "invalid base64 data: " + detail;
  if (kind == Kind::kOtherSecret)
    return "stored API key was protected with another secret (LORVO_API_KEY_SECRET or "
           "apiKeySecret in settings.json changed)";
  return "stored API key is not valid UTF-8: " + detail;
}

std::string base64_encode(std::span<const uint8_t> data) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two give three characters and "=". The
  // absent bytes count as zero, which base64_decode insists on. For example, 0x4D becomes v =
  // 0x4D0000 and is written as "TQ==".
  if (size_t rest = data.size() - i; rest > 0) {
    uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict decoding: the length must be a multiple of four, and whitespace is refused like any other
// character outside the alphabet. Empty text gives empty bytes.
Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(fmt::format("invalid length {}", text.size()));
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // '=' counts as padding only at the end of the last group: "TQ==" gives 2, "TWE=" gives 1.
    // Anywhere else it reaches decode_char and is refused as an invalid character.
    if (last) pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // A padding place still shifts in six zero bits, so v always covers 24 bits and the byte
      // positions below stay the same.
      if (k >= 4 - static_cast<size_t>(pad)) {
        v <<= 6;
        continue;
      }
      int d = decode_char(c);
      if (d < 0)
        return fail(fmt::format("invalid character {:?} at offset {}", std::string(1, c), i + k));
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Padding bits must be zero for the encoding to be canonical.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF)))
      return fail(fmt::format("non-canonical padding bits at offset {}", i + 3 - pad));
    // A group gives three bytes less one for each padding character. "TQ==" has v = 0x4D0000 and
    // gives the single byte 0x4D; "TR==" has v = 0x4D1000 and was refused above.
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  return out;
}

// XOR is its own inverse, so the same call encrypts and decrypts, and the output is as long as the
// data. The same secret and salt always give the same stream, so each stored value needs a salt of
// its own.
Bytes xor_keystream(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                    std::span<const uint8_t> data) {
  Bytes out(data.begin(), data.end());
  for (size_t block = 0; block * SHA256_DIGEST_LENGTH < out.size(); ++block) {
    // The block number is hashed with its high byte first, whatever the machine's byte order;
    // block 1 is 0, 0, 0, 1. Changing this layout would make stored values unreadable.
    uint8_t counter[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                          static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    Bytes stream = sha256({secret, salt, counter});
    // The last block may be used in part: 40 bytes take all 32 of block 0 and the first 8 of block
    // 1.
    for (size_t k = 0; k < SHA256_DIGEST_LENGTH && block * SHA256_DIGEST_LENGTH + k < out.size();
         ++k)
      out[block * SHA256_DIGEST_LENGTH + k] ^= stream[k];
  }
  return out;
}

namespace {

Bytes builtin_secret() {
  return Bytes(kDefaultFallbackSecret.begin(), kDefaultFallbackSecret.end());
}

std::string fallback_warning() {
  return fmt::format(
      "{} not set; falling back to default secret. Set this environment variable to "
      "secure stored API keys.",
      kSecretVariable);
}

// The base64 text itself is the secret: choose_secret takes its characters as the secret's bytes
// and does not decode them. Throws when the kernel gives no random bytes, which choose_secret
// turns into a warning and the built-in secret.
std::string new_secret_text() {
  Bytes raw(kGeneratedSecretBytes);
  size_t filled = 0;
  while (filled < raw.size()) {
    ssize_t n = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    filled += static_cast<size_t>(n);
  }
  return base64_encode(raw);
}

// The settings file's object; an empty one when the file does not exist.
nlohmann::json read_settings(const fs::path& file, bool& existed) {
  std::error_code ec;
  // An error while looking counts as an absent file. That cannot cost an existing file its
  // content, because write_settings then places its file with link, which does not replace
  // anything.
  existed = fs::exists(file, ec);
  if (!existed) return nlohmann::json::object();
  std::ifstream in(file);
  if (!in) throw std::runtime_error(std::strerror(errno));
  // Throws on text that is not JSON. choose_secret catches this and returns without writing, so a
  // damaged settings file stays as it is.
  auto settings = nlohmann::json::parse(in);
  if (!settings.is_object()) throw std::runtime_error("the file does not hold a JSON object");
  return settings;
}

// Writes the settings through a private temporary file renamed into place;
// a file that did not exist is only ever created, never replaced, so of two
// first starts at once one secret wins and both use it.
Status write_settings(const fs::path& file, const nlohmann::json& settings, bool existed) {
  if (auto dir = paths::create_private_dir(file.parent_path()); !dir) return dir;
  // The temporary file is in the same directory because rename and link do not work across file
  // systems. The process id keeps two processes from sharing a name.
  fs::path temp =
      file.parent_path() / fmt::format(".{}.{}.tmp", file.filename().string(), ::getpid());
  ::unlink(temp.c_str());
  // O_EXCL refuses anything already at that name, and mode 0600 keeps the secret private from the
  // moment the file exists.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("{}: {}", temp.string(), std::strerror(errno)));
  std::string text = settings.dump(2) + "\n";
  // The data is flushed before the file gets its final name, so that a crash does not leave that
  // name on a file with missing content.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  // Saved at once, because close and unlink may change errno.
  int err = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return fail(fmt::format("{}: {}", temp.string(), std::strerror(err)));
  }
  // rename replaces the old settings in one step. link fails with EEXIST if another process has
  // created the file in the meantime, and leaves that file untouched.
  int placed = existed ? ::rename(temp.c_str(), file.c_str()) : ::link(temp.c_str(), file.c_str());
  err = errno;
  ::unlink(temp.c_str());
  // Losing that race counts as success: choose_secret reads the file again and finds the other
  // process's secret.
  if (placed != 0 && !(err == EEXIST && !existed))
    return fail(fmt::format("{}: {}", file.string(), std::strerror(err)));
  return {};
}

}  // namespace

// Tries the environment, then the settings file, then the built-in secret. Problems with the file
// become warnings in the result rather than errors, and SecretCell logs them. legacy_secret is
// what unseal_secret_with uses for values with the legacy prefix.
SecretChoice choose_secret(const char* environment_value, const fs::path& settings_file) {
  SecretChoice choice;
  // A value that is empty or not valid UTF-8 is treated as not set, and the settings file is tried
  // next.
  if (environment_value && *environment_value &&
      invalid_utf8_at(environment_value) == std::string_view::npos) {
    std::string_view v(environment_value);
    choice.secret.assign(v.begin(), v.end());
    choice.legacy_secret = choice.secret;
    choice.from_environment = true;
    return choice;
  }
  // Ends the choice with the built-in secret; the general warning comes first, then the particular
  // reason if there is one.
  auto use_builtin = [&](std::optional<std::string> reason) {
    choice.warnings.push_back(fallback_warning());
    if (reason) choice.warnings.push_back(std::move(*reason));
    choice.secret = builtin_secret();
    choice.legacy_secret = choice.secret;
    return choice;
  };
  if (settings_file.empty()) return use_builtin(std::nullopt);
  // Two attempts: a first start that loses the race to create the file reads
  // the winner's secret.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool existed = false;
    nlohmann::json settings;
    try {
      settings = read_settings(settings_file, existed);
    } catch (const std::exception& e) {
      return use_builtin(
          fmt::format("could not read the fallback secret from {}: {}; using the built-in one",
                      settings_file.string(), e.what()));
    }
    // A missing, null or empty entry is filled with a new secret below. A value of another type is
    // left in the file, and the built-in secret is used instead.
    if (auto it = settings.find(kSettingsSecretKey); it != settings.end() && !it->is_null()) {
      if (!it->is_string())
        return use_builtin(fmt::format(
            "could not read the fallback secret from {}: \"{}\" is not a string; using the "
            "built-in one",
            settings_file.string(), kSettingsSecretKey));
      std::string configured = it->get<std::string>();
      if (!configured.empty()) {
        choice.secret.assign(configured.begin(), configured.end());
        auto generated = settings.find(kSettingsGeneratedKey);
        bool made_here =
            generated != settings.end() && generated->is_boolean() && generated->get<bool>();
        // A generated secret takes the place of the built-in one, so legacy values are opened with
        // the built-in one. A secret without the generated mark serves for legacy values too.
        choice.legacy_secret = made_here ? builtin_secret() : choice.secret;
        ::chmod(settings_file.c_str(), 0600);
        return choice;
      }
    }
    try {
      settings[std::string(kSettingsSecretKey)] = new_secret_text();
    } catch (const std::exception& e) {
      return use_builtin(fmt::format("could not make a secret: {}", e.what()));
    }
    settings[std::string(kSettingsGeneratedKey)] = true;
    // After a successful write the loop reads the file again instead of using the secret in
    // memory, because another process may have placed its own first.
    if (auto written = write_settings(settings_file, settings, existed); !written)
      return use_builtin(
          fmt::format("could not keep a new secret in {}: {}; using the built-in one",
                      settings_file.string(), written.error()));
    if (attempt == 0)
      choice.notes.push_back(
          fmt::format("made a random secret for stored API keys in {}", settings_file.string()));
  }
  // Reached when the second reading still finds no secret in the file.
  return use_builtin(fmt::format("could not read back the secret in {}; using the built-in one",
                                 settings_file.string()));
}

const SecretChoice& SecretCell::choice() {
  // Threads that arrive together wait for one choice, so all of them see the same secret and the
  // messages are logged once. Later changes to the environment or the file have no effect on this
  // cell.
  std::call_once(once_, [this] {
    choice_ = choose_secret(environment_(), settings_file_());
    for (const auto& warning : choice_.warnings) logging::warn(kLogTarget, "{}", warning);
    for (const auto& note : choice_.notes) logging::info(kLogTarget, "{}", note);
  });
  return choice_;
}

namespace {
SecretCell& runtime_cell() {
  // The temporary string gives getenv a terminated name and lives until the call returns; the
  // result points into the environment, not into that string.
  static SecretCell cell([] { return std::getenv(std::string(kSecretVariable).c_str()); },
                         settings_file_path);
  return cell;
}
}  // namespace

std::span<const uint8_t> runtime_secret() {
  return runtime_cell().get();
}

const SecretChoice& runtime_secret_choice() {
  return runtime_cell().choice();
}

std::optional<std::string> key_suffix(std::string_view key) {
  if (key.empty()) return std::nullopt;
  // Steps back over whole UTF-8 characters so that none is cut in half. "abcdé" is six bytes:
  // start goes 6, 4, 3, 2, 1 and the result is "bcdé". A key of four characters or fewer is
  // returned whole.
  size_t start = key.size();
  for (int chars = 0; chars < 4 && start > 0; ++chars) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(key[start]) & 0xC0) == 0x80) --start;
  }
  return std::string(key.substr(start));
}

// The same salt goes into the digest and the keystream, and it must be stored with them: without
// it the key can be neither opened nor checked.
ProtectedApiKey protect_api_key_with(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                     std::string_view key) {
  ProtectedApiKey out;
  out.salt = base64_encode(salt);
  out.key_hash = base64_encode(sha256({secret, salt, bytes_of(key)}));
  out.key_ciphertext = base64_encode(xor_keystream(secret, salt, bytes_of(key)));
  out.key_suffix = key_suffix(key);
  return out;
}

Result<std::string, CryptoError> reveal_api_key_with(std::span<const uint8_t> secret,
                                                     std::string_view salt,
                                                     std::string_view key_ciphertext) {
  return decipher(secret, salt, key_ciphertext);
}

// Each call draws a new salt, so protecting the same key again gives a different hash and cipher
// text.
ProtectedApiKey protect_api_key(std::string_view key) {
  return protect_api_key_with(runtime_secret(), random_salt(), key);
}

Result<std::string, CryptoError> reveal_api_key(std::string_view salt,
                                                std::string_view key_ciphertext) {
  return decipher(runtime_secret(), salt, key_ciphertext);
}

namespace {

bool digest_matches(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                    std::string_view plain, std::span<const uint8_t> digest) {
  Bytes expected = sha256({secret, salt, bytes_of(plain)});
  // The digest comes from stored text and may have any length. The sizes are compared first
  // because std::equal reads as many bytes from digest as expected holds.
  return digest.size() == expected.size() &&
         std::equal(expected.begin(), expected.end(), digest.begin());
}

CryptoError other_secret() {
  return CryptoError{CryptoError::Kind::kOtherSecret, ""};
}

}  // namespace

// Tries the current secret, then the built-in one, and accepts a result only if its digest
// matches. The flag in OpenedKey is true when the built-in secret opened the value, which tells
// the caller that it is not stored under the current one.
Result<OpenedKey, CryptoError> open_api_key_with(const SecretChoice& secrets,
                                                 std::string_view salt_text,
                                                 std::string_view cipher_text,
                                                 std::string_view key_hash) {
  auto salt = base64_decode(salt_text);
  if (!salt) return fail(CryptoError{CryptoError::Kind::kBase64, salt.error()});
  auto digest = base64_decode(key_hash);
  if (!digest) return fail(CryptoError{CryptoError::Kind::kBase64, digest.error()});
  auto current = decipher(secrets.secret, salt_text, cipher_text);
  // Bad base64 would fail with any secret, so it ends here. A UTF-8 failure goes on, since it may
  // only mean that the value belongs to the other secret.
  if (!current && current.error().kind == CryptoError::Kind::kBase64) return fail(current.error());
  if (current && digest_matches(secrets.secret, *salt, *current, *digest))
    return OpenedKey{std::move(*current), false};
  Bytes builtin(kDefaultFallbackSecret.begin(), kDefaultFallbackSecret.end());
  // If the built-in secret is already the current one, a second try would only repeat the first.
  if (builtin != secrets.secret) {
    auto old = decipher(builtin, salt_text, cipher_text);
    if (old && digest_matches(builtin, *salt, *old, *digest))
      return OpenedKey{std::move(*old), true};
  }
  // The digest matches neither secret: whatever the bytes came out as, they
  // are not the key.
  return fail(other_secret());
}

Result<OpenedKey, CryptoError> open_api_key(std::string_view salt, std::string_view key_ciphertext,
                                            std::string_view key_hash) {
  return open_api_key_with(runtime_secret_choice(), salt, key_ciphertext, key_hash);
}

bool is_sealed(std::string_view stored) {
  return stored.starts_with(kSealedPrefix) || stored.starts_with(kLegacySealedPrefix);
}

// The result is the prefix, then salt, cipher text and digest separated by colons. Base64 has no
// colon in its alphabet, so unseal_secret_with can split at the first ones it finds.
std::string seal_secret_with(const SecretChoice& secrets, std::string_view plain) {
  Bytes salt = random_salt();
  return fmt::format("{}{}:{}:{}", kSealedPrefix, base64_encode(salt),
                     base64_encode(xor_keystream(secrets.secret, salt, bytes_of(plain))),
                     base64_encode(sha256({secrets.secret, salt, bytes_of(plain)})));
}

std::string seal_secret(std::string_view plain) {
  return seal_secret_with(runtime_secret_choice(), plain);
}

Result<std::string, CryptoError> unseal_secret_with(const SecretChoice& secrets,
                                                    std::string_view stored) {
  // Text without a sealed prefix is returned unchanged, so callers can pass values that were
  // stored plain.
  if (!is_sealed(stored)) return std::string(stored);
  bool legacy = stored.starts_with(kLegacySealedPrefix);
  // Both prefixes must have the same length, since kSealedPrefix.size() is cut from legacy values
  // as well.
  std::string_view body = stored.substr(kSealedPrefix.size());
  size_t colon = body.find(':');
  if (colon == std::string_view::npos)
    return fail(CryptoError{CryptoError::Kind::kBase64, "the sealed value has no salt separator"});
  std::string_view salt = body.substr(0, colon);
  std::string_view rest = body.substr(colon + 1);
  // A legacy value carries no digest: everything after the salt is cipher text, and the secret
  // cannot be checked.
  if (legacy) return decipher(secrets.legacy_secret, salt, rest);
  size_t second = rest.find(':');
  if (second == std::string_view::npos)
    return fail(
        CryptoError{CryptoError::Kind::kBase64, "the sealed value has no digest separator"});
  auto opened = open_api_key_with(secrets, salt, rest.substr(0, second), rest.substr(second + 1));
  if (!opened) return fail(opened.error());
  // Only the text is passed on; whether the built-in secret had to open it is dropped here.
  return std::move(opened->key);
}

Result<std::string, CryptoError> unseal_secret(std::string_view stored) {
  return unseal_secret_with(runtime_secret_choice(), stored);
}

}  // namespace lorvo::system::crypto
