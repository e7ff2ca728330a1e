#include "hub_link/lan_auth.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lan_auth_test {

namespace {

using lan_auth::AuthError;
using lan_auth::SignedRequest;

constexpr std::int64_t NOW = 1'714'580'000'000;
const std::string EMPTY_DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string NONCE = "0123456789abcdef0123456789abcdef";

std::vector<std::uint8_t> key() {
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

SignedRequest post_request() {
  SignedRequest r;
  r.method = "POST";
  r.path = "/hub/v1/tickets";
  r.body = "{}";
  r.device = "till-1";
  r.nonce = NONCE;
  r.timestamp = NOW;
  return r;
}

// HMAC-SHA256 of any text, for signatures made over texts other than the canonical one.
std::string hmac_hex(const std::string& text) {
  const auto k = key();
  std::array<unsigned char, 32> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), k.data(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac.data(), &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : mac) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

TEST(CanonicalText, SevenLinesWithTheMethodUpperCasedAndTheBodyDigest) {
  struct Case {
    const char* name;
    SignedRequest request;
    std::string text;
  };
  SignedRequest get = post_request();
  get.method = "GET";
  get.body = {};
  SignedRequest lower = get;
  lower.method = "get";
  SignedRequest states = get;
  states.path = "/hub/v1/tickets/states";
  states.query = "since=5";
  SignedRequest early = get;
  early.timestamp = -5;
  SignedRequest odd = get;
  odd.method = "pAtCh-1";
  const Case cases[] = {
      {"post", post_request(),
       "POST\n/hub/v1/tickets\n\n44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a\ntill-1\n"
       "1714580000000\n" + NONCE},
      {"no query, no body", get, "GET\n/hub/v1/tickets\n\n" + EMPTY_DIGEST + "\ntill-1\n1714580000000\n" + NONCE},
      {"lower-case method", lower, "GET\n/hub/v1/tickets\n\n" + EMPTY_DIGEST + "\ntill-1\n1714580000000\n" + NONCE},
      {"query", states,
       "GET\n/hub/v1/tickets/states\nsince=5\n" + EMPTY_DIGEST + "\ntill-1\n1714580000000\n" + NONCE},
      {"negative time", early, "GET\n/hub/v1/tickets\n\n" + EMPTY_DIGEST + "\ntill-1\n-5\n" + NONCE},
      {"only letters change case", odd, "PATCH-1\n/hub/v1/tickets\n\n" + EMPTY_DIGEST + "\ntill-1\n1714580000000\n" + NONCE},
  };
  for (const Case& c : cases) EXPECT_EQ(lan_auth::canonical_text(c.request), c.text) << c.name;
}

TEST(Signature, IsTheHmacSha256OfTheCanonicalTextInLowerCaseHex) {
  // Worked out with `openssl dgst -sha256 -mac HMAC` over the canonical text above.
  EXPECT_EQ(lan_auth::signature(post_request(), key()),
            "adf64e715315a118019c1c7a37cc2936f11778d99b97f24360c1ba4a40d0f0a1");
}

TEST(VerifyRequest, ChecksTheClockThenTheNonceThenTheSignature) {
  const std::string good = lan_auth::signature(post_request(), key());
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string plain_digits_text = lan_auth::canonical_text(post_request());
  std::string zeros_text = plain_digits_text;
  zeros_text.replace(zeros_text.find("1714580000000"), 13, "01714580000000");

  struct Case {
    const char* name;
    std::int64_t timestamp_offset;  // request time minus the hub's
    std::string nonce;
    std::string signature;  // "" signs the request itself
    std::string path;       // "" keeps the signed one
    std::optional<AuthError> refused;
  };
  const Case cases[] = {
      {"signed and in time", 0, NONCE, "", "", std::nullopt},
      {"120000 ms behind", -120'000, NONCE, "", "", std::nullopt},
      {"120000 ms ahead", 120'000, NONCE, "", "", std::nullopt},
      {"120001 ms behind", -120'001, NONCE, "", "", AuthError::OutOfWindow},
      {"120001 ms ahead, nonce and signature bad too", 120'001, "short", "zz", "", AuthError::OutOfWindow},
      {"15-character nonce", 0, std::string(15, 'n'), "", "", AuthError::NotSigned},
      {"16-character nonce", 0, std::string(16, 'n'), "", "", std::nullopt},
      {"40-character nonce", 0, std::string(40, 'n'), "", "", std::nullopt},
      {"short nonce before a bad signature", 0, "short", "zz", "", AuthError::NotSigned},
      {"upper-case hex", 0, NONCE, upper, "", std::nullopt},
      {"62 digits", 0, NONCE, good.substr(0, 62), "", AuthError::BadSignature},
      {"66 digits", 0, NONCE, good + "00", "", AuthError::BadSignature},
      {"odd length", 0, NONCE, good.substr(0, 63), "", AuthError::BadSignature},
      {"not hex", 0, NONCE, "g" + good.substr(1), "", AuthError::BadSignature},
      {"another path", 0, NONCE, good, "/hub/v1/tickets/sync", AuthError::BadSignature},
      {"made over a time with a leading zero", 0, NONCE, hmac_hex(zeros_text), "", AuthError::BadSignature},
      {"made over the plain digits", 0, NONCE, hmac_hex(plain_digits_text), "", std::nullopt},
  };
  for (const Case& c : cases) {
    SignedRequest request = post_request();
    request.timestamp = NOW + c.timestamp_offset;
    request.nonce = c.nonce;
    const std::string own = lan_auth::signature(request, key());
    request.signature = c.signature.empty() ? std::string_view(own) : std::string_view(c.signature);
    if (!c.path.empty()) request.path = c.path;
    const auto verdict = lan_auth::verify_request(key(), request, NOW);
    if (c.refused) {
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error(), *c.refused) << c.name;
    } else {
      EXPECT_TRUE(verdict.has_value()) << c.name;
    }
  }
}

TEST(VerifyRequest, RefusesASignatureMadeWithAnotherSecret) {
  SignedRequest request = post_request();
  auto other = key();
  other[0] ^= 1;
  const std::string made = lan_auth::signature(request, other);
  request.signature = made;
  const auto verdict = lan_auth::verify_request(key(), request, NOW);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), AuthError::BadSignature);
}

TEST(AuthErrorText, IsTheHubsRefusalMessage) {
  EXPECT_EQ(lan_auth::message(AuthError::NotSigned), "the request is not signed");
  EXPECT_EQ(lan_auth::message(AuthError::OutOfWindow), "the request time is more than two minutes off");
  EXPECT_EQ(lan_auth::message(AuthError::BadSignature), "the signature does not match");
  EXPECT_EQ(lan_auth::message(AuthError::Replayed), "the request was already used");
}

TEST(NonceCache, RefusesANonceUsedTwiceByOneDeviceUntilItIsPruned) {
  struct Step {
    const char* name;
    const char* device;
    const char* nonce;
    std::int64_t timestamp;
    std::int64_t now;
    bool accepted;
  };
  // Entries count from the later of request time and check time, and go once more than 240000 ms old.
  const Step steps[] = {
      {"first use", "till-1", "n-1", NOW, NOW, true},
      {"same nonce, other device", "till-2", "n-1", NOW, NOW, true},
      {"same device again", "till-1", "n-1", NOW, NOW + 1, false},
      {"still kept at 240000 ms", "till-1", "n-1", NOW, NOW + 240'000, false},
      {"pruned after 240000 ms", "till-1", "n-1", NOW, NOW + 240'001, true},
      {"time ahead of the hub", "till-1", "n-2", NOW + 400'000, NOW + 300'000, true},
      {"kept from its own time", "till-1", "n-2", NOW + 400'000, NOW + 600'000, false},
      {"gone 240001 ms after its own time", "till-1", "n-2", NOW + 400'000, NOW + 640'001, true},
  };
  lan_auth::NonceCache cache;
  for (const Step& s : steps) {
    const auto checked = cache.check(s.device, s.nonce, s.timestamp, s.now);
    EXPECT_EQ(checked.has_value(), s.accepted) << s.name;
    if (!checked) {
      EXPECT_EQ(checked.error(), AuthError::Replayed) << s.name;
    }
  }
}

}  // namespace

}  // namespace lan_auth_test
