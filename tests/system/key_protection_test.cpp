// Protection of stored keys: known-answer vectors computed independently of
// this code, the edge cases of the format, where the secret comes from, and
// the once-only warning.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "db/test_db.h"
#include "utils/key_protection.h"
#include "utils/logging.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace lorvo::system::crypto {
namespace {

// Takes the length from the view, so zero bytes inside the text are kept, and bytes above 127 keep
// their value as unsigned numbers.
Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
// The bytes 0 to 15, a fixed salt that makes the results repeatable. protect_api_key draws a new
// one for each call, so its output cannot be compared with known values.
Bytes counting_salt() {
  Bytes salt(16);
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(i);
  return salt;
}

// One known-answer case: the secret, salt and key that go in, then the stored texts and the suffix
// that must come out. The suffix is absent when the key is empty.
struct Vector {
  std::string secret;
  Bytes salt;
  std::string key;
  std::string salt_b64, hash_b64, cipher_b64;
  std::optional<std::string> suffix;
};

TEST(KeyProtection, matches_known_answer_vectors) {
  const Bytes ones(16, 0xff);
  // The lengths lie on both sides of the 32-byte keystream block. The encrypted text is as long as
  // the key, so an empty key gives an empty one, yet it still has a full hash. The last vector
  // changes secret and salt together, which shows that neither is fixed in the code.
  const Vector vectors[] = {
      {"lorvo-builtin-phrase", counting_salt(), "sk-test-1234567890", "AAECAwQFBgcICQoLDA0ODw==",
       "VmPnKTd1AKAJKKlVeDkBI2FKl6bDWZVvkBFjw/ybxJo=", "vzpuv+tad52P7x1bu2/VL0/Z", "7890"},
      // 32 bytes: one keystream block.
      {"lorvo-builtin-phrase", counting_salt(), std::string(32, 'x'),
       "AAECAwQFBgcICQoLDA0ODw==", "JnkDXzEXL+yQDSlKm6f4PSRIQCEAf6+m9thmUBC3SjA=",
       "tCk7s/ZRe8jGpVYX9iGabw6RRcKhvO3hlWcBDxP6+6Q=", "xxxx"},
      // 33 bytes: the last byte uses the first byte of block 1.
      {"lorvo-builtin-phrase", counting_salt(), std::string(33, 'y'),
       "AAECAwQFBgcICQoLDA0ODw==", "e3pNBbl1XDMKaHMdc5G530JyHG1LqCUC8OpVpaelhZg=",
       "tSg6svdQesnHpFcW9yCbbg+QRMOgvezglGYADhL7+qVI", "yyyy"},
      {"lorvo-builtin-phrase", counting_salt(), "", "AAECAwQFBgcICQoLDA0ODw==",
       "v3+zEIVRP0QVohw19Gb8IAEovopRx8c26rdCvabkSrc=", "", std::nullopt},
      {"lorvo-builtin-phrase", counting_salt(), "gsk_cl\u00e9\u20ac\U0001F600",
       "AAECAwQFBgcICQoLDA0ODw==", "OipJpeyHS7Mt0L1XgjVSZPnoaoBkhlBHhwYogSRw7mE=",
       "qyIolO1FwBlcX4KfEcFi", "l\u00e9\u20ac\U0001F600"},
      {"another secret", ones, "sk-live-abc", "/////////////////////w==",
       "N5D1U2hvMR+hJpfVe2BOcM8FJfHk6A5kUG5VC+l9Gxs=", "oq/KA7EKgFe2F+M=", "-abc"},
  };
  for (const auto& v : vectors) {
    auto p = protect_api_key_with(bytes(v.secret), v.salt, v.key);
    EXPECT_EQ(p.salt, v.salt_b64) << v.key;
    EXPECT_EQ(p.key_hash, v.hash_b64) << v.key;
    EXPECT_EQ(p.key_ciphertext, v.cipher_b64) << v.key;
    EXPECT_EQ(p.key_suffix, v.suffix) << v.key;
    // Opens the text from the vector and not the one just made, so decryption is checked on its
    // own and two matching mistakes could not cancel out.
    auto revealed = reveal_api_key_with(bytes(v.secret), v.salt_b64, v.cipher_b64);
    ASSERT_TRUE(revealed) << revealed.error().to_string();
    EXPECT_EQ(*revealed, v.key);
  }
}

// The salt goes into both the hash and the keystream, so a new salt changes all three stored
// values. Equal keys can therefore not be recognised by comparing what is stored.
TEST(KeyProtection, protecting_the_same_key_twice_gives_unrelated_values) {
  auto a = protect_api_key("sk-same");
  auto b = protect_api_key("sk-same");
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.key_hash, b.key_hash);
  EXPECT_NE(a.key_ciphertext, b.key_ciphertext);
  // Base64 writes 4 characters for every 3 bytes begun: the 16 salt bytes make 6 groups, or 24
  // characters, and the 32 hash bytes make 11 groups, or 44.
  EXPECT_EQ(a.salt.size(), 24u);
  EXPECT_EQ(a.key_hash.size(), 44u);
  EXPECT_EQ(*reveal_api_key(a.salt, a.key_ciphertext), "sk-same");
  EXPECT_EQ(*reveal_api_key(b.salt, b.key_ciphertext), "sk-same");
}

TEST(KeyProtection, suffix_counts_characters_not_bytes) {
  EXPECT_EQ(key_suffix("abc"), "abc");
  EXPECT_EQ(key_suffix("abcd"), "abcd");
  EXPECT_EQ(key_suffix("xabcd"), "abcd");
  // Each é takes two bytes, so the last four characters are eight bytes long. Counting four bytes
  // would return only two of them.
  EXPECT_EQ(key_suffix("k\u00e9\u00e9\u00e9\u00e9"), "\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(key_suffix(""), std::nullopt);
}

TEST(KeyProtection, reveal_reports_bad_stored_values) {
  const Bytes secret = bytes("lorvo-builtin-phrase");
  struct Case {
    std::string salt, cipher, prefix;
  };
  // The first case has a bad salt, the others a bad encrypted text, so both are checked. In "QR=="
  // only the top two bits of the R belong to the byte; the four below them must be zero, but R is
  // 17, binary 010001, so the last bit is set.
  const Case cases[] = {
      {"not base64!", "AAAA", "invalid base64 data: "},
      {"AAECAwQFBgcICQoLDA0ODw==", "QQ=", "invalid base64 data: invalid length 3"},
      {"AAECAwQFBgcICQoLDA0ODw==", "QR==", "invalid base64 data: non-canonical padding bits"},
      {"AAECAwQFBgcICQoLDA0ODw==", "QQ==QQ==", "invalid base64 data: invalid character"},
  };
  for (const auto& c : cases) {
    auto r = reveal_api_key_with(secret, c.salt, c.cipher);
    ASSERT_FALSE(r) << c.salt << " " << c.cipher;
    EXPECT_EQ(r.error().to_string().rfind(c.prefix, 0), 0u) << r.error().to_string();
  }
  // Under another secret the bytes come out scrambled: other text or a UTF-8 failure.
  auto p = protect_api_key_with(secret, counting_salt(), "sk-test-1234567890");
  auto other = reveal_api_key_with(bytes("a different secret"), p.salt, p.key_ciphertext);
  // Both outcomes are allowed, because scrambled bytes can happen to form valid UTF-8.
  // reveal_api_key_with gets no hash and so cannot tell that the secret is the wrong one;
  // open_api_key_with, tested further down, can.
  if (other)
    EXPECT_NE(*other, "sk-test-1234567890");
  else
    EXPECT_EQ(other.error().to_string().rfind("stored API key is not valid UTF-8: ", 0), 0u);
  // A salt of any length is accepted.
  EXPECT_TRUE(reveal_api_key_with(secret, "QQ==", ""));
}

TEST(KeyProtection, base64_round_trips_every_tail_length) {
  // The lengths 0 to 69 cover each remainder by 3, and so output with no, one and two padding
  // signs.
  for (size_t n = 0; n < 70; ++n) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    auto decoded = base64_decode(base64_encode(data));
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, data);
  }
  EXPECT_EQ(base64_encode(bytes("ABC")), "QUJD");
  // These two bytes produce both + and /, which pins the standard alphabet and not the variant for
  // URLs.
  EXPECT_EQ(base64_encode(bytes("\xfb\xff")), "+/8=");
}

TEST(KeyProtection, concurrent_callers_share_one_secret) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The key names its thread and round, so a result mixed up between threads is noticed as
        // well as one made under a different secret.
        std::string key = "sk-" + std::to_string(t) + "-" + std::to_string(i);
        auto p = protect_api_key(key);
        auto r = reveal_api_key(p.salt, p.key_ciphertext);
        if (!r || *r != key) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(KeyProtection, sealed_form_round_trips_and_plain_values_read_as_themselves) {
  std::string sealed = seal_secret("gateway-token-42");
  EXPECT_TRUE(is_sealed(sealed));
  EXPECT_EQ(sealed.rfind(kSealedPrefix, 0), 0u);
  // The plain text must not be readable anywhere in the sealed form.
  EXPECT_EQ(sealed.find("gateway-token-42"), std::string::npos);
  EXPECT_NE(sealed, seal_secret("gateway-token-42"));
  EXPECT_EQ(*unseal_secret(sealed), "gateway-token-42");
  // A value without the prefix comes back unchanged, so settings written before sealing remain
  // usable.
  EXPECT_EQ(*unseal_secret("plain-token"), "plain-token");
  EXPECT_EQ(*unseal_secret(seal_secret("")), "");
  // Once the prefix is there, a damaged value is an error. It is not handed back as if it were
  // plain text.
  auto broken = unseal_secret(std::string(kSealedPrefix) + "no-separator");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string().rfind("invalid base64 data: ", 0), 0u);
}

// ---- where the secret comes from ---------------------------------------------

TEST(KeyProtectionSecret, comes_from_the_environment_then_the_settings_file_then_a_new_one) {
  const std::string kFallbackWarning =
      "LORVO_API_KEY_SECRET not set; falling back to default secret. Set this environment "
      "variable to secure stored API keys.";
  // A null env stands for a variable that is not set, which the table keeps apart from one that is
  // set but empty.
  struct Case {
    const char* env;
    const char* settings_text;  // null: no file
    std::string secret;         // "new": a random secret made and kept in the file
    bool from_env;
    size_t warnings;
  };
  // The environment wins over the file, but a value that is empty or not valid UTF-8 is passed
  // over. A setting of the wrong type or a file that does not parse leads to the built-in phrase
  // with two warnings. No new secret is written then, because that would replace a file whose
  // content was not understood.
  const Case cases[] = {
      {"s3cret", nullptr, "s3cret", true, 0},
      {"s3cret", R"({"apiKeySecret": "configured"})", "s3cret", true, 0},
      {"", nullptr, "new", false, 0},
      {"\xff\xfe", nullptr, "new", false, 0},
      {nullptr, nullptr, "new", false, 0},
      {nullptr, R"({"apiKeySecret": "configured", "other": 1})", "configured", false, 0},
      {nullptr, R"({"apiKeySecret": "", "other": 1})", "new", false, 0},
      {nullptr, R"({"apiKeySecret": 7})", "lorvo-builtin-phrase", false, 2},
      {nullptr, "{ not json", "lorvo-builtin-phrase", false, 2},
  };
  for (const auto& c : cases) {
    // A new folder for each case, because a secret written by one would otherwise be found by the
    // next.
    testing::TempDir dir;
    auto settings = dir / "config" / "settings.json";
    std::filesystem::create_directories(settings.parent_path());
    if (c.settings_text) testing::write_bytes(settings, c.settings_text);
    const std::string label =
        std::string(c.env ? c.env : "-") + " / " + (c.settings_text ? c.settings_text : "-");
    auto choice = choose_secret(c.env, settings);
    std::string secret(choice.secret.begin(), choice.secret.end());
    EXPECT_EQ(choice.from_environment, c.from_env) << label;
    ASSERT_EQ(choice.warnings.size(), c.warnings) << label;
    if (c.warnings > 0) {
      EXPECT_EQ(choice.warnings[0], kFallbackWarning) << label;
    }
    for (const auto& w : choice.warnings)
      EXPECT_EQ(w.find("configured"), std::string::npos) << "secret in a warning";
    // Cases with a known secret end here. If they had a file, it must be unchanged byte for byte,
    // also when it was broken.
    if (c.secret != "new") {
      EXPECT_EQ(secret, c.secret) << label;
      if (c.settings_text) {
        EXPECT_EQ(testing::read_bytes(settings), c.settings_text) << label;
      }
      continue;
    }
    EXPECT_EQ(secret.size(), 44u) << label << ": Base64 of 32 random bytes";
    auto stored = nlohmann::json::parse(testing::read_bytes(settings));
    EXPECT_EQ(stored["apiKeySecret"], secret) << label;
    EXPECT_EQ(stored["apiKeySecretGenerated"], true) << label;
    // The one case that gets here with a file has an empty secret beside another setting, so the
    // new secret must be merged in and not written over the whole file.
    if (c.settings_text) {
      EXPECT_EQ(stored["other"], 1) << "other settings are kept";
    }
    // The file holds the secret in readable form, so only its owner may read or write it.
    EXPECT_EQ(testing::file_mode(settings), 0600u) << label;
    EXPECT_EQ(std::string(choice.legacy_secret.begin(), choice.legacy_secret.end()),
              kDefaultFallbackSecret)
        << "before the new secret, the built-in phrase was in force";
    for (const auto& note : choice.notes) EXPECT_EQ(note.find(secret), std::string::npos);
  }
}

TEST(KeyProtectionSecret, a_made_secret_is_kept_and_used_on_every_later_start) {
  testing::TempDir dir;
  auto settings = dir / "settings.json";
  auto first = choose_secret(nullptr, settings);
  // The second call finds the file the first one wrote, as a later start of the program would. A
  // new random secret at this point would make the keys stored in between unreadable.
  auto second = choose_secret(nullptr, settings);
  EXPECT_EQ(first.secret, second.secret);
  EXPECT_NE(std::string(first.secret.begin(), first.secret.end()), kDefaultFallbackSecret);
  // The built-in phrase is still offered as the older secret on later starts, so keys from before
  // the change can be opened at any time and not only in the run that made the new secret.
  EXPECT_EQ(second.legacy_secret, bytes(std::string(kDefaultFallbackSecret)));
  testing::TempDir other;
  EXPECT_NE(choose_secret(nullptr, other / "settings.json").secret, first.secret)
      << "each account gets its own";
  ::chmod(settings.c_str(), 0644);
  (void)choose_secret(nullptr, settings);
  // Reading an existing secret must restore the mode too, not only writing a new one.
  EXPECT_EQ(testing::file_mode(settings), 0600u) << "a file made readable is tightened";
}

TEST(KeyProtectionSecret, a_folder_that_cannot_hold_the_file_falls_back_to_the_built_in_phrase) {
  testing::TempDir dir;
  // A plain file in the folder's place blocks the path even for root, who would not be stopped by
  // missing permissions.
  testing::write_bytes(dir / "config", "a file where the folder belongs");
  auto choice = choose_secret(nullptr, dir / "config" / "settings.json");
  EXPECT_EQ(std::string(choice.secret.begin(), choice.secret.end()), kDefaultFallbackSecret);
  // The first warning says that the phrase is used, the second why no secret could be kept.
  ASSERT_EQ(choice.warnings.size(), 2u);
  EXPECT_NE(choice.warnings[1].find("could not keep a new secret"), std::string::npos)
      << choice.warnings[1];
}

// Keys stored while the built-in phrase was in force open under a made
// secret, and say they want protecting anew; a key of a secret that is gone
// says so instead of coming out scrambled.
TEST(KeyProtectionSecret, keys_of_the_built_in_phrase_still_open_and_ask_to_be_resealed) {
  testing::TempDir dir;
  auto made = choose_secret(nullptr, dir / "settings.json");
  auto old = protect_api_key_with(bytes(std::string(kDefaultFallbackSecret)), counting_salt(),
                                  "sk-stored-before");
  // The made secret does not match this key, so the older one has to be tried. The stored hash is
  // needed to decide which of them fits, as decrypting with a wrong secret need not fail.
  // needs_reseal tells the caller to protect the key again under the made secret.
  auto opened = open_api_key_with(made, old.salt, old.key_ciphertext, old.key_hash);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->key, "sk-stored-before");
  EXPECT_TRUE(opened->needs_reseal);

  // A key protected under the current secret opens directly and must not ask for resealing, or it
  // would be rewritten each time it is read.
  auto fresh = protect_api_key_with(made.secret, counting_salt(), "sk-stored-now");
  opened = open_api_key_with(made, fresh.salt, fresh.key_ciphertext, fresh.key_hash);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->key, "sk-stored-now");
  EXPECT_FALSE(opened->needs_reseal);

  // Neither the made secret nor the built-in phrase fits here, so the result is an error of its
  // own kind and no scrambled key.
  auto foreign = protect_api_key_with(bytes("a secret long gone"), counting_salt(), "sk-lost");
  auto lost = open_api_key_with(made, foreign.salt, foreign.key_ciphertext, foreign.key_hash);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, CryptoError::Kind::kOtherSecret);
  EXPECT_EQ(lost.error().to_string().find("sk-lost"), std::string::npos);
  // A salt that is not Base64 is reported as bad data and not as a foreign secret, even though the
  // other two values are good.
  EXPECT_EQ(open_api_key_with(made, "%%", fresh.key_ciphertext, fresh.key_hash)
                .error()
                .to_string()
                .rfind("invalid base64 data: ", 0),
            0u);
}

TEST(KeyProtectionSecret,
     sealed_values_of_either_form_open_under_the_secret_they_were_written_with) {
  testing::TempDir dir;
  // The two choices differ in kind: this one has a random secret with the built-in phrase behind
  // it, while the other takes its secret from the file.
  auto made = choose_secret(nullptr, dir / "made" / "settings.json");
  testing::write_bytes(dir / "configured.json", R"({"apiKeySecret": "configured"})");
  auto configured = choose_secret(nullptr, dir / "configured.json");
  // The older form, as an earlier version wrote it under the secret then in force.
  auto v1 = [](std::string_view secret, std::string_view plain) {
    // Builds the older form by hand: prefix, salt, a colon and the encrypted text. The colon does
    // not occur in Base64, so it separates the two parts without doubt.
    Bytes salt = counting_salt();
    return std::string(kLegacySealedPrefix) + base64_encode(salt) + ":" +
           base64_encode(xor_keystream(bytes(secret), salt, bytes(plain)));
  };
  // The made secret did not write this value, so it opens only because the built-in phrase is
  // tried as well. The next line covers a value written under the configured secret itself.
  EXPECT_EQ(*unseal_secret_with(made, v1(kDefaultFallbackSecret, "token-a")), "token-a");
  EXPECT_EQ(*unseal_secret_with(configured, v1("configured", "token-b")), "token-b");
  // New values get the current prefix under both choices; the older form is only read.
  for (const auto* choice : {&made, &configured}) {
    std::string sealed = seal_secret_with(*choice, "token-c");
    EXPECT_EQ(sealed.rfind(kSealedPrefix, 0), 0u);
    EXPECT_EQ(*unseal_secret_with(*choice, sealed), "token-c");
  }
  // The newer form can tell that it was written under another secret, so it gives an error where
  // the bare encrypted text could only come out scrambled.
  auto wrong = unseal_secret_with(configured, seal_secret_with(made, "token-d"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, CryptoError::Kind::kOtherSecret);
}

TEST(KeyProtectionSecret, empty_variable_warns_once_however_many_callers) {
  // Capturing has to begin before the first get, which is when the warning is expected.
  testing::LogCapture log{std::string(kLogTarget)};
  // A cell made for this test alone, because the secret shared by the process may already have
  // been chosen by an earlier test. The two functions stand in for the environment and for the
  // place of the settings file.
  SecretCell cell([] { return ""; }, [] { return std::filesystem::path(); });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Eight threads with 20 calls each make 160 calls, and the first ones race to fill the cell.
      // A caller that got ahead of the choice would see a different secret and be counted in
      // wrong.
      for (int i = 0; i < 20; ++i) {
        auto secret = cell.get();
        if (std::string(secret.begin(), secret.end()) != kDefaultFallbackSecret) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // One message for all 160 calls: the warning goes with the choice of the secret and not with its
  // use.
  EXPECT_EQ(log.messages().size(), 1u);
}

}  // namespace
}  // namespace lorvo::system::crypto
