#include "secrets/device_secrets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <regex>
#include <string>

#include "tests/secrets/sample_secrets.hpp"

namespace {

using secrets::DeviceSecrets;
using testing_support::sample_secrets;

std::string key_array(const DeviceSecrets& s) {
  std::string out = "[";
  for (std::size_t i = 0; i < s.database_key.size(); ++i) out += (i ? "," : "") + std::to_string(s.database_key[i]);
  return out + "]";
}

std::string str(const secure::String& s) { return std::string(s.data(), s.size()); }

TEST(DeviceSecrets, EmptyRecordIsWrittenWithAllSevenMembersAndReadsBackEqual) {
  const DeviceSecrets empty;
  const std::string expected = R"({"access_token":null,"pending_access_token":null,"previous_access_token":null,)"
                               R"("database_key":)" +
                               key_array(empty) +
                               R"(,"lan_secret":null,"hub_tls_key_pem":null,"hub_tls_certificate_pem":null})";
  EXPECT_EQ(str(empty.to_json()), expected);
  auto back = DeviceSecrets::from_json(expected);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, empty);
}

TEST(DeviceSecrets, FullRecordRoundTripsByteForByte) {
  const DeviceSecrets s = sample_secrets();
  const std::string text = str(s.to_json());
  EXPECT_EQ(text, R"({"access_token":"tok-current-0123456789abcdef",)"
                  R"("pending_access_token":"tok-pending-\"quoted\"\\slash","previous_access_token":null,)"
                  R"("database_key":)" +
                      key_array(s) +
                      R"(,"lan_secret":[0,1,127,128,255],)"
                      R"("hub_tls_key_pem":"-----BEGIN PRIVATE KEY-----\nAAA\n-----END PRIVATE KEY-----\n",)"
                      "\"hub_tls_certificate_pem\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\\t\\u0001\"}");
  auto back = DeviceSecrets::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, s);
  EXPECT_EQ(str(back->to_json()), text);
}

TEST(DeviceSecrets, EmptyLanSecretStaysEmptyRatherThanAbsent) {
  DeviceSecrets s;
  s.lan_secret = secure::Bytes{};
  const std::string text = str(s.to_json());
  EXPECT_NE(text.find(R"("lan_secret":[],)"), std::string::npos) << text;
  auto back = DeviceSecrets::from_json(text);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->lan_secret.has_value());
  EXPECT_TRUE(back->lan_secret->empty());
}

TEST(DeviceSecrets, AcceptsAnyKeyOrderUnknownKeysWhiteSpaceAndTheArrayForm) {
  const std::string key = key_array(DeviceSecrets{});
  const struct {
    std::string json;
    bool has_token;
  } cases[] = {
      {R"({"database_key":)" + key + "}", false},
      {" \n\t{ \"hub_tls_key_pem\" : null , \"access_token\":\"t\", \"database_key\" : " + key + " }\r\n ", true},
      {R"({"future":{"nested":[1,2,{"x":"y"}]},"access_token":"t","database_key":)" + key + R"(,"also":7.5})", true},
      {R"({"database_key":)" + key + R"(,"access_token":null,"lan_secret":null})", false},
      {R"(["t",null,null,)" + key + R"(,[9],null,null])", true},
  };
  for (const auto& c : cases) {
    auto got = DeviceSecrets::from_json(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(got->access_token.has_value(), c.has_token) << c.json;
  }
}

TEST(DeviceSecrets, RefusesBrokenRecordsNamingTheProblem) {
  const auto key_of = [](const std::string& items) { return R"({"database_key":[)" + items + "]}"; };
  std::string k31, k33, k32;
  for (int i = 0; i < 31; ++i) k31 += (i ? ",1" : "1");
  k32 = k31 + ",1";
  k33 = k32 + ",1";
  const struct {
    std::string json;
    std::string reason;
  } cases[] = {
      {"{}", "missing field `database_key`"},
      {R"({"access_token":"t"})", "missing field `database_key`"},
      {key_of(k31), "invalid length 31, expected an array of 32 bytes"},
      {key_of(k33), "invalid length 33, expected an array of 32 bytes"},
      {key_of("256" + k31.substr(1)), "invalid value: integer `256`, expected u8"},
      {key_of("-1" + k31.substr(1)), "invalid value: integer `-1`, expected u8"},
      {key_of("1.0" + k31.substr(1)), "invalid type: floating point `1.0`, expected u8"},
      {key_of("\"1\"" + k31.substr(1)), "invalid type: string, expected u8"},
      {R"({"database_key":null})", "invalid type: null, expected an array of 32 bytes"},
      {R"({"database_key":"hunter2-secret"})", "invalid type: string, expected an array of 32 bytes"},
      {R"({"access_token":5,"database_key":[)" + k32 + "]}", "invalid type: integer `5`, expected a string"},
      {R"({"access_token":"a","access_token":"b","database_key":[)" + k32 + "]}", "duplicate field `access_token`"},
      {R"({"lan_secret":[1,300],"database_key":[)" + k32 + "]}", "invalid value: integer `300`, expected u8"},
      {key_of(k32) + " x", "trailing characters"},
      {R"([null,null,null,[)" + k32 + "],null,null]",
       "invalid length 6, expected struct DeviceSecrets with 7 elements"},
      {R"([null,null,null,[)" + k32 + "],null,null,null,null]",
       "invalid length 8, expected struct DeviceSecrets with 7 elements"},
      {R"("token")", "invalid type: string, expected struct DeviceSecrets"},
      {"", "EOF while parsing a value"},
  };
  const std::regex position(R"( at line \d+ column \d+$)");
  for (const auto& c : cases) {
    auto got = DeviceSecrets::from_json(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    const std::string& m = got.error().message;
    EXPECT_TRUE(m.starts_with(c.reason)) << c.json << ": " << m;
    EXPECT_TRUE(std::regex_search(m, position)) << m;
    EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
  }
  EXPECT_EQ(DeviceSecrets::from_json(std::string("{\n}")).error().message,
            "missing field `database_key` at line 2 column 1");
}

TEST(DeviceSecrets, CopiesAreIndependent) {
  DeviceSecrets copy;
  {
    DeviceSecrets original = sample_secrets();
    copy = original;
    copy.access_token->append("-changed");
    copy.database_key[0] ^= 0xFF;
    copy.lan_secret->push_back(9);
    EXPECT_EQ(original, sample_secrets());
  }
  // The original is gone; the copy keeps its own buffers.
  DeviceSecrets expected = sample_secrets();
  expected.access_token->append("-changed");
  expected.database_key[0] ^= 0xFF;
  expected.lan_secret->push_back(9);
  EXPECT_EQ(copy, expected);
}

// Short texts live inside the string object, where no allocator can wipe them.
bool storage_holds(const unsigned char* storage, std::size_t size, std::string_view needle) {
  return std::search(storage, storage + size, needle.begin(), needle.end()) != storage + size;
}

TEST(DeviceSecrets, DroppingOrOverwritingARecordZeroesWhatItHeldInPlace) {
  alignas(DeviceSecrets) unsigned char storage[sizeof(DeviceSecrets)];
  const std::string key_run(8, '\xA5');

  auto* s = new (storage) DeviceSecrets();
  s->access_token = secure::String("tok-123");
  s->database_key.fill(0xA5);
  ASSERT_TRUE(storage_holds(storage, sizeof storage, "tok-123"));
  s->~DeviceSecrets();
  EXPECT_FALSE(storage_holds(storage, sizeof storage, "tok-123"));
  EXPECT_FALSE(storage_holds(storage, sizeof storage, key_run));

  s = new (storage) DeviceSecrets();
  s->access_token = secure::String("tok-456");
  s->database_key.fill(0xA5);
  *s = DeviceSecrets{};
  EXPECT_FALSE(storage_holds(storage, sizeof storage, "tok-456"));
  EXPECT_FALSE(storage_holds(storage, sizeof storage, key_run));
  s->~DeviceSecrets();
}

}  // namespace
