/*
 * Checks the two ways a typed PIN is compared with stored data. verify_pin first judges the PIN's
 * form, then the stored hash, and only then answers true or false, so a refusal differs from a
 * wrong PIN. pin_lookup_digest turns a PIN into a keyed value by which staff can be found, or into
 * nothing when the key is unusable. Hashes are made at very low cost to keep the tests quick.
 */
#include "auth/pin.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/auth/staff_fixture.hpp"

namespace pin_test {
namespace {

using auth::PinRefusal;
using testing_support::cheap_pin_hash;

// Makes a genuine hash of the sibling algorithm, with 1 pass, 8 KiB and 1 lane. The buffer starts
// zeroed, so a failed call reports the failure and still returns a terminated string.
std::string argon2i_hash(std::string_view pin) {
  char encoded[128] = {};
  const std::string salt = "salt-for-tests";
  EXPECT_EQ(
      argon2i_hash_encoded(1, 8, 1, pin.data(), pin.size(), salt.data(), salt.size(), 32, encoded, sizeof encoded),
      ARGON2_OK);
  return encoded;
}

TEST(VerifyPin, MatchesOnlyTheRightPinOfAnArgon2idHash) {
  const std::string hash = cheap_pin_hash("482913");
  const std::string twelve = cheap_pin_hash("123456789012");
  const struct {
    const char* pin;
    const std::string& stored;
    std::expected<bool, PinRefusal> expected;
  } cases[] = {
      {"482913", hash, true},
      {"482914", hash, false},
      {"4829130", hash, false},
      {"123456789012", twelve, true},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::verify_pin(c.pin, c.stored), c.expected) << c.pin;
}

TEST(VerifyPin, RefusesThePinsFormBeforeLookingAtTheHash) {
  // The stored text is unreadable, so only the form check can answer first.
  for (const char* pin : {"", "123", "1234567890123", "12a4", "12 34", "１２３４", "-1234"}) {
    EXPECT_EQ(auth::verify_pin(pin, "not a hash"), std::unexpected(PinRefusal::Form)) << pin;
  }
  // The explicit length 4 carries the NUL byte into the view. The literal is split because "\04"
  // would be read as a single octal escape.
  EXPECT_EQ(auth::verify_pin(std::string_view("12\0"
                                              "4",
                                              4),
                             cheap_pin_hash("1204")),
            std::unexpected(PinRefusal::Form));
}

TEST(VerifyPin, RefusesStoredHashesItCannotUse) {
  const std::string good = cheap_pin_hash("1234");
  // Everything from the version onwards, so a case can swap the algorithm name and keep the rest
  // valid. Dropping 5 more characters removes "$v=19" as well.
  const auto tail = good.substr(good.find("$v="));
  const struct {
    std::string stored;
    PinRefusal refusal;
  } cases[] = {
      {argon2i_hash("1234"), PinRefusal::OtherAlgorithm},
      {"$argon2d" + tail, PinRefusal::OtherAlgorithm},
      {"$2b$10$abcdefghijklmnopqrstuvCDEFGHIJKLMNOPQRSTUVWXYZ01234", PinRefusal::OtherAlgorithm},
      {"", PinRefusal::UnreadableHash},
      {"argon2id" + tail, PinRefusal::UnreadableHash},
      {"$ARGON2ID" + tail, PinRefusal::UnreadableHash},
      {"$argon2id$v=19$m=8,t=1,p=1$c2FsdA$", PinRefusal::UnreadableHash},
      {"$argon2id$v=19$m=8,t=1,p=1$c2FsdA$a$b", PinRefusal::UnreadableHash},
      // Well-formed PHC text that argon2 cannot use: a salt below 8 bytes, another version, no hash.
      {"$argon2id$v=19$m=8,t=1,p=1$c2FsdA$" + good.substr(good.rfind('$') + 1), PinRefusal::UnreadableHash},
      {"$argon2id$v=18" + tail.substr(5), PinRefusal::UnreadableHash},
      {good.substr(0, good.rfind('$')), PinRefusal::UnreadableHash},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth::verify_pin("1234", c.stored), std::unexpected(c.refusal)) << c.stored;
  }
}

// HMAC-SHA256 of RFC 4231, test case 2: key "Jefe".
constexpr const char* kJefe = "SmVmZQ==";
constexpr const char* kJefeDigest = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
constexpr const char* kJefeData = "what do ya want for nothing?";

TEST(PinLookupDigest, IsTheHmacOfThePinAsTypedUnderTheTrimmedKey) {
  // Trimming covers Unicode spaces such as U+00A0 and U+3000, not just ASCII ones. The PIN itself
  // is not trimmed, as the leading space further down shows.
  for (const char* key : {kJefe, " SmVmZQ==\n", "\t\r\nSmVmZQ== ", "\u00a0SmVmZQ==\u3000"}) {
    EXPECT_EQ(auth::pin_lookup_digest(key, kJefeData), std::optional<std::string>(kJefeDigest)) << key;
  }
  const auto plain = auth::pin_lookup_digest(kJefe, "482913");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), 64u);
  EXPECT_NE(auth::pin_lookup_digest(kJefe, " 482913"), plain);
  // This key decodes to "Jeff" instead of "Jefe".
  EXPECT_NE(auth::pin_lookup_digest("SmVmZg==", "482913"), plain);
}

TEST(PinLookupDigest, FindsNobodyUnderAKeyThatIsNoCanonicalBase64) {
  // "SmVmZR==" differs from the good key only in the unused bits before the padding; a lenient
  // decoder would read both as "Jefe". The "-" and "_" of the URL alphabet are refused too.
  for (const char* key : {"", "   ", "SmVmZQ", "SmVmZQ=", "SmVm ZQ==", "SmVmZR==", "SmVmZQ=a",
                          "Sm-mZQ==", "Sm_mZQ==", "SmVmZQ===", "====", "SmVmZQ==SmVm", "*mVmZQ=="}) {
    EXPECT_EQ(auth::pin_lookup_digest(key, "482913"), std::nullopt) << key;
  }
  // Every padding length decodes.
  EXPECT_TRUE(auth::pin_lookup_digest("YWJj", "1234").has_value());
  EXPECT_TRUE(auth::pin_lookup_digest("YWI=", "1234").has_value());
  // Uses the two characters of the standard alphabet that are neither letters nor digits.
  EXPECT_TRUE(auth::pin_lookup_digest("+/+/", "1234").has_value());
}

}  // namespace
}  // namespace pin_test
