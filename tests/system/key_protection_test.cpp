// Protection of stored keys: known-answer vectors computed independently of
// this code, the edge cases of the format, where the secret comes from, and
// the once-only warning.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "db/test_db.h"
#include "system/key_protection.h"
#include "system/logging.h"

namespace lorvo::system::crypto {
namespace {

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
Bytes counting_salt() {
  Bytes salt(16);
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(i);
  return salt;
}

struct Vector {
  std::string secret;
  Bytes salt;
  std::string key;
  std::string salt_b64, hash_b64, cipher_b64;
  std::optional<std::string> suffix;
};

TEST(KeyProtection, matches_known_answer_vectors) {
  const Bytes ones(16, 0xff);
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
    auto revealed = reveal_api_key_with(bytes(v.secret), v.salt_b64, v.cipher_b64);
    ASSERT_TRUE(revealed) << revealed.error().to_string();
    EXPECT_EQ(*revealed, v.key);
  }
}

TEST(KeyProtection, protecting_the_same_key_twice_gives_unrelated_values) {
  auto a = protect_api_key("sk-same");
  auto b = protect_api_key("sk-same");
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.key_hash, b.key_hash);
  EXPECT_NE(a.key_ciphertext, b.key_ciphertext);
  EXPECT_EQ(a.salt.size(), 24u);
  EXPECT_EQ(a.key_hash.size(), 44u);
  EXPECT_EQ(*reveal_api_key(a.salt, a.key_ciphertext), "sk-same");
  EXPECT_EQ(*reveal_api_key(b.salt, b.key_ciphertext), "sk-same");
}

TEST(KeyProtection, suffix_counts_characters_not_bytes) {
  EXPECT_EQ(key_suffix("abc"), "abc");
  EXPECT_EQ(key_suffix("abcd"), "abcd");
  EXPECT_EQ(key_suffix("xabcd"), "abcd");
  EXPECT_EQ(key_suffix("k\u00e9\u00e9\u00e9\u00e9"), "\u00e9\u00e9\u00e9\u00e9");
  EXPECT_EQ(key_suffix(""), std::nullopt);
}

TEST(KeyProtection, reveal_reports_bad_stored_values) {
  const Bytes secret = bytes("lorvo-builtin-phrase");
  struct Case {
    std::string salt, cipher, prefix;
  };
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
  if (other)
    EXPECT_NE(*other, "sk-test-1234567890");
  else
    EXPECT_EQ(other.error().to_string().rfind("stored API key is not valid UTF-8: ", 0), 0u);
  // A salt of any length is accepted.
  EXPECT_TRUE(reveal_api_key_with(secret, "QQ==", ""));
}

TEST(KeyProtection, base64_round_trips_every_tail_length) {
  for (size_t n = 0; n < 70; ++n) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    auto decoded = base64_decode(base64_encode(data));
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, data);
  }
  EXPECT_EQ(base64_encode(bytes("ABC")), "QUJD");
  EXPECT_EQ(base64_encode(bytes("\xfb\xff")), "+/8=");
}

TEST(KeyProtection, concurrent_callers_share_one_secret) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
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
  EXPECT_EQ(sealed.find("gateway-token-42"), std::string::npos);
  EXPECT_NE(sealed, seal_secret("gateway-token-42"));
  EXPECT_EQ(*unseal_secret(sealed), "gateway-token-42");
  EXPECT_EQ(*unseal_secret("plain-token"), "plain-token");
  EXPECT_EQ(*unseal_secret(seal_secret("")), "");
  auto broken = unseal_secret(std::string(kSealedPrefix) + "no-separator");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string().rfind("invalid base64 data: ", 0), 0u);
}

// ---- where the secret comes from ---------------------------------------------

TEST(KeyProtectionSecret, comes_from_the_environment_then_the_settings_file_then_the_default) {
  testing::TempDir dir;
  auto settings = dir / "settings.json";
  auto missing = dir / "missing.json";
  struct Case {
    const char* env;
    const char* settings_text;  // null: no file
    std::string secret;
    bool from_env;
    size_t warnings;
  };
  const Case cases[] = {
      {"s3cret", nullptr, "s3cret", true, 0},
      {"s3cret", R"({"apiKeySecret": "configured"})", "s3cret", true, 0},
      {"", nullptr, "lorvo-builtin-phrase", false, 1},
      {"\xff\xfe", nullptr, "lorvo-builtin-phrase", false, 1},
      {nullptr, nullptr, "lorvo-builtin-phrase", false, 1},
      {nullptr, R"({"apiKeySecret": "configured", "other": 1})", "configured", false, 1},
      {nullptr, R"({"apiKeySecret": ""})", "lorvo-builtin-phrase", false, 1},
      {nullptr, R"({"apiKeySecret": 7})", "lorvo-builtin-phrase", false, 2},
      {nullptr, "{ not json", "lorvo-builtin-phrase", false, 2},
  };
  for (const auto& c : cases) {
    if (c.settings_text) testing::write_bytes(settings, c.settings_text);
    auto choice = choose_secret(c.env, c.settings_text ? settings : missing);
    EXPECT_EQ(std::string(choice.secret.begin(), choice.secret.end()), c.secret)
        << (c.settings_text ? c.settings_text : "-");
    EXPECT_EQ(choice.from_environment, c.from_env);
    ASSERT_EQ(choice.warnings.size(), c.warnings) << (c.settings_text ? c.settings_text : "-");
    if (c.warnings > 0) {
      EXPECT_EQ(choice.warnings[0],
                "LORVO_API_KEY_SECRET not set; falling back to default secret. Set this "
                "environment variable to "
                "secure stored API keys.");
    }
    for (const auto& w : choice.warnings)
      EXPECT_EQ(w.find("configured"), std::string::npos) << "secret in a warning";
  }
}

TEST(KeyProtectionSecret, empty_variable_warns_once_however_many_callers) {
  testing::LogCapture log{std::string(kLogTarget)};
  SecretCell cell([] { return ""; }, [] { return std::filesystem::path(); });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto secret = cell.get();
        if (std::string(secret.begin(), secret.end()) != kDefaultFallbackSecret) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(log.messages().size(), 1u);
}

}  // namespace
}  // namespace lorvo::system::crypto
