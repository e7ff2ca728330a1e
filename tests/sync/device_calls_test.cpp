#include "sync/device_calls.hpp"

#include <gtest/gtest.h>

#include <string>

namespace device_calls_test {

namespace {

using api::DeviceEntity;

constexpr std::string_view REQUIRED =
    R"("uuid":"0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b","name":"Front till","code":"T1","kind":"till",)"
    R"("branch_uuid":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","receipt_prefix":"NRB1")";

std::string wrapped(std::string_view members) { return "{\"device\":{" + std::string(members) + "}}"; }

std::expected<DeviceEntity, api::ApiError> read(std::string_view body) {
  return api::decode<DeviceEntity>(body, api::read_device_wrapper);
}

std::string decode_text(std::string_view body) {
  auto device = read(body);
  if (device) return "read";
  EXPECT_TRUE(device.error().is<api::api_error::DecodeFailed>()) << device.error().message();
  return device.error().message();
}

TEST(DeviceRecord, ReadsEveryMember) {
  const std::string body = R"({"device":{"updated_at":"2025-03-01T08:00:00Z","hub_address":"192.168.1.20:8443",)"
                           R"("runs_store_hub":true,"tls_fingerprint":"ab:cd","branch_lan_secret":"s3cret",)"
                           R"("last_device_seq":811,"next_receipt_counter":1204,"wipe_requested":true,)"
                           R"("settings":{"drawer":true},"tenant_id":42,)" +
                           std::string(REQUIRED) + "}}";
  auto device = read(body);
  ASSERT_TRUE(device) << device.error().message();
  EXPECT_EQ(device->uuid, "0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(device->tenant_id, 42);
  EXPECT_EQ(device->name, "Front till");
  EXPECT_EQ(device->code, "T1");
  EXPECT_EQ(device->kind, "till");
  EXPECT_EQ(device->branch_uuid, "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
  EXPECT_EQ(device->receipt_prefix, "NRB1");
  EXPECT_EQ(device->settings, json::Value::parse(R"({"drawer":true})"));
  EXPECT_TRUE(device->wipe_requested);
  EXPECT_EQ(device->next_receipt_counter, 1204);
  EXPECT_EQ(device->last_device_seq, 811);
  ASSERT_TRUE(device->branch_lan_secret);
  EXPECT_EQ(std::string_view(*device->branch_lan_secret), "s3cret");
  EXPECT_EQ(device->tls_fingerprint, "ab:cd");
  EXPECT_TRUE(device->runs_store_hub);
  EXPECT_EQ(device->hub_address, "192.168.1.20:8443");
  EXPECT_EQ(device->updated_at, "2025-03-01T08:00:00Z");
}

TEST(DeviceRecord, ReadsAbsentAndNullOptionalMembersAsNoneAndFlagsAsFalse) {
  const std::string nulls = R"("tenant_id":null,"settings":null,"next_receipt_counter":null,"last_device_seq":null,)"
                            R"("branch_lan_secret":null,"tls_fingerprint":null,"hub_address":null,"updated_at":null,)";
  for (const std::string& body : {wrapped(REQUIRED), wrapped(nulls + std::string(REQUIRED))}) {
    SCOPED_TRACE(body);
    auto device = read(body);
    ASSERT_TRUE(device) << device.error().message();
    EXPECT_EQ(device->tenant_id, std::nullopt);
    EXPECT_EQ(device->settings, std::nullopt);
    EXPECT_FALSE(device->wipe_requested);
    EXPECT_EQ(device->next_receipt_counter, std::nullopt);
    EXPECT_EQ(device->last_device_seq, std::nullopt);
    EXPECT_FALSE(device->branch_lan_secret);
    EXPECT_EQ(device->tls_fingerprint, std::nullopt);
    EXPECT_FALSE(device->runs_store_hub);
    EXPECT_EQ(device->hub_address, std::nullopt);
    EXPECT_EQ(device->updated_at, std::nullopt);
  }
}

TEST(DeviceRecord, KeepsValuesOfLooseMembersAsTheyCame) {
  const struct {
    std::string member;
    void (*check)(const DeviceEntity&);
  } cases[] = {
      {R"("tenant_id":-3)", [](const DeviceEntity& d) { EXPECT_EQ(d.tenant_id, -3); }},
      {R"("tenant_id":-9223372036854775808)",
       [](const DeviceEntity& d) { EXPECT_EQ(d.tenant_id, std::numeric_limits<std::int64_t>::min()); }},
      {R"("settings":"plain text")", [](const DeviceEntity& d) { EXPECT_EQ(d.settings, json::Value("plain text")); }},
      {R"("settings":[1,"two",null])",
       [](const DeviceEntity& d) { EXPECT_EQ(d.settings, json::Value::parse(R"([1,"two",null])")); }},
      {R"("settings":7)", [](const DeviceEntity& d) { EXPECT_EQ(d.settings, json::Value(7)); }},
      {R"("wipe_discard_unsynced":true,"extra":{"a":[1,2]})", [](const DeviceEntity& d) { EXPECT_FALSE(d.wipe_requested); }},
      {R"("runs_store_hub":false,"wipe_requested":false)",
       [](const DeviceEntity& d) { EXPECT_FALSE(d.runs_store_hub || d.wipe_requested); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    auto device = read(wrapped(c.member + "," + std::string(REQUIRED)));
    ASSERT_TRUE(device) << device.error().message();
    c.check(*device);
  }
}

TEST(DeviceRecord, AcceptsAnyKindAndTextsAsSent) {
  const std::string body = wrapped(R"("uuid":"not-a-uuid","name":"  Bar \"A\"\n","code":"","kind":"kitchen-display",)"
                                   R"("branch_uuid":"b","receipt_prefix":"\u00e9")");
  auto device = read(body);
  ASSERT_TRUE(device) << device.error().message();
  EXPECT_EQ(device->uuid, "not-a-uuid");
  EXPECT_EQ(device->name, "  Bar \"A\"\n");
  EXPECT_EQ(device->code, "");
  EXPECT_EQ(device->kind, "kitchen-display");
  EXPECT_EQ(device->receipt_prefix, "\xC3\xA9");
}

TEST(DeviceRecord, RefusesAMissingOrNullRequiredMemberNamingTheFirstInOrder) {
  const std::string_view required[] = {"uuid", "name", "code", "kind", "branch_uuid", "receipt_prefix"};
  for (std::string_view name : required) {
    SCOPED_TRACE(name);
    json::Value device = json::Value::parse("{" + std::string(REQUIRED) + "}");
    device.erase(std::string(name));
    const std::string missing = json::Value{{"device", device}}.dump();
    EXPECT_NE(decode_text(missing).find("missing field `" + std::string(name) + "`"), std::string::npos);
    device[std::string(name)] = nullptr;
    const std::string null = json::Value{{"device", device}}.dump();
    EXPECT_NE(decode_text(null).find("invalid type: null, expected a string"), std::string::npos);
  }
  // With nothing at all, uuid is the one named.
  EXPECT_EQ(decode_text(R"({"device":{}})"), "the response could not be read: missing field `uuid` at line 1 column 12");
}

TEST(DeviceRecord, RefusesWrongKindsOutOfRangeNumbersAndRepeatedMembers) {
  const struct {
    std::string body;
    std::string_view message;
  } cases[] = {
      {wrapped(R"("wipe_requested":null,)" + std::string(REQUIRED)), "invalid type: null, expected a boolean"},
      {wrapped(R"("runs_store_hub":"true",)" + std::string(REQUIRED)),
       R"(invalid type: string "true", expected a boolean)"},
      {wrapped(R"("tenant_id":3.0,)" + std::string(REQUIRED)), "invalid type: floating point `3.0`, expected i64"},
      {wrapped(R"("tenant_id":1e3,)" + std::string(REQUIRED)), "invalid type: floating point `1e3`, expected i64"},
      {wrapped(R"("tenant_id":"3",)" + std::string(REQUIRED)), R"(invalid type: string "3", expected i64)"},
      {wrapped(R"("tenant_id":9223372036854775808,)" + std::string(REQUIRED)),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {wrapped(R"("last_device_seq":-9223372036854775809,)" + std::string(REQUIRED)),
       "invalid value: integer `-9223372036854775809`, expected i64"},
      {wrapped(R"("name":"a",)" + std::string(REQUIRED)), "duplicate field `name`"},
      {wrapped(R"("branch_lan_secret":7,)" + std::string(REQUIRED)), "invalid type: integer `7`, expected a string"},
      {R"({"device":"T1"})", R"(invalid type: string "T1", expected struct DeviceEntity)"},
      {R"({"device":["u","n"]})", "invalid type: sequence, expected struct DeviceEntity"},
      {R"({"device":null})", "invalid type: null, expected struct DeviceEntity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = decode_text(c.body);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST(DeviceWrapper, SkipsOtherMembersAndNeedsItsDeviceOnce) {
  auto device = read(R"({"meta":{"v":2},"device":{)" + std::string(REQUIRED) + R"(},"links":[]})");
  ASSERT_TRUE(device) << device.error().message();
  EXPECT_EQ(device->code, "T1");

  const struct {
    std::string body;
    std::string_view message;
  } refused[] = {
      {"{" + std::string(REQUIRED) + "}", "missing field `device`"},  // a bare record
      {R"({"data":)" + wrapped(REQUIRED) + "}", "missing field `device`"},
      {R"({"device":{)" + std::string(REQUIRED) + R"(},"device":{)" + std::string(REQUIRED) + "}}",
       "duplicate field `device`"},
      {"null", "invalid type: null, expected struct DeviceWrapper at line 1 column 4"},
      {"[" + wrapped(REQUIRED) + "]", "invalid type: sequence, expected struct DeviceWrapper"},
      {wrapped(REQUIRED) + " {}", "trailing characters"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    const std::string text = decode_text(c.body);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  // White space after the wrapper is fine.
  EXPECT_TRUE(read(wrapped(REQUIRED) + " \n\t"));
}

TEST(HeartbeatBody, WritesItsMembersInOrderWithNullsButLeavesOutAbsentHubMembers) {
  const struct {
    api::HeartbeatRequest request;
    std::string_view body;
  } cases[] = {
      {{}, R"({"app_version":null,"os_version":null,"outbox_depth":null,"last_pull_seq":null,"clock_drift_ms":null})"},
      {{"1.4.2", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       R"({"app_version":"1.4.2","os_version":null,"outbox_depth":0,"last_pull_seq":null,"clock_drift_ms":null})"},
      {{"1.4.2", "Ubuntu 22.04", 17, 9001, -2147483648, "", std::nullopt},
       R"({"app_version":"1.4.2","os_version":"Ubuntu 22.04","outbox_depth":17,"last_pull_seq":9001,)"
       R"("clock_drift_ms":-2147483648,"tls_fingerprint":""})"},
      {{"1.4.2", "Windows 11", 3, 5, 5000, "ab:cd", "192.168.1.20:8443"},
       R"({"app_version":"1.4.2","os_version":"Windows 11","outbox_depth":3,"last_pull_seq":5,)"
       R"("clock_drift_ms":5000,"tls_fingerprint":"ab:cd","hub_address":"192.168.1.20:8443"})"},
      {{"1.4\"beta\"\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "\x01"},
       R"({"app_version":"1.4\"beta\"\n","os_version":null,"outbox_depth":null,"last_pull_seq":null,)"
       R"("clock_drift_ms":null,"hub_address":"\u0001"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::heartbeat_body(c.request), c.body);
}

}  // namespace

}  // namespace device_calls_test
