#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sync/device_calls.hpp"
#include "tests/support/back_office_client.hpp"

namespace {

using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
namespace err = api::api_error;

constexpr std::string_view USER_AGENT = "VorlekTill/1.4.2 (linux-x86_64)";
constexpr std::string_view TOKEN = "dev-token-5c1a2f3d";

constexpr std::string_view DEVICE_ANSWER =
    R"({"device":{"uuid":"0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b","tenant_id":42,"name":"Front till","code":"T1",)"
    R"("kind":"till","branch_uuid":"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d","receipt_prefix":"NRB1",)"
    R"("wipe_requested":true,"next_receipt_counter":1204,"last_device_seq":811}})";

class DeviceCalls : public ::testing::Test {
 protected:
  api::ApiClient client(bool with_token = true) {
    return testing_support::fake_office_client(office, with_token ? std::optional<std::string_view>(TOKEN) : std::nullopt,
                                               USER_AGENT);
  }

  FakeBackOffice office;
};

TEST_F(DeviceCalls, HeartbeatPostsItsBodyWithTheTokenAndAnswersTheRecordWithServerHeaders) {
  office.on("POST", "/api/v1/pos/device/heartbeat",
            FakeResponse{200,
                         {{"Content-Type", "application/json"},
                          {"X-Pos-Latest-Seq", "9120"},
                          {"X-Pos-Min-App-Version", "1.3.0"},
                          {"X-Pos-Server-Time", "2025-03-01T08:00:00Z"}},
                         std::string(DEVICE_ANSWER)});
  api::HeartbeatRequest beat{"1.4.2", std::nullopt, 12, 9001, -250, std::nullopt, std::nullopt};
  auto answer = api::heartbeat(client(), beat);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->record.code, "T1");
  EXPECT_TRUE(answer->record.wipe_requested);
  EXPECT_EQ(answer->record.last_device_seq, 811);
  EXPECT_EQ(answer->headers.latest_seq, 9120);
  EXPECT_EQ(answer->headers.min_app_version, "1.3.0");
  EXPECT_EQ(answer->headers.server_time_ms, 1'740'816'000'000);

  const auto sent = office.requests_to("/api/v1/pos/device/heartbeat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].query, "");
  EXPECT_EQ(sent[0].body,
            R"({"app_version":"1.4.2","os_version":null,"outbox_depth":12,"last_pull_seq":9001,"clock_drift_ms":-250})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(TOKEN));
  EXPECT_EQ(sent[0].header("User-Agent"), USER_AGENT);
}

TEST_F(DeviceCalls, DeviceReadIsAGetWithoutBodyThroughTheDeviceShape) {
  office.on("GET", "/api/v1/pos/device", FakeResponse::json(200, std::string(DEVICE_ANSWER)));
  auto answer = api::send_for_device(client(), api::Request{api::Method::Get, "/pos/device", "", std::nullopt});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->record.uuid, "0b7e5c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(answer->headers, api::ServerHeaders{});

  const auto sent = office.requests_to("/api/v1/pos/device");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
}

TEST_F(DeviceCalls, HeartbeatAnswersThatAreNotAWrapperOrAreRefusalsFail) {
  const struct {
    FakeResponse response;
    std::string_view code;
  } cases[] = {
      {FakeResponse{204, {}, ""}, "decode_failed"},
      {FakeResponse::json(200, "   "), "decode_failed"},
      {FakeResponse::json(200, R"({"uuid":"u","name":"n","code":"c","kind":"k","branch_uuid":"b","receipt_prefix":"p"})"),
       "decode_failed"},
      {FakeResponse::json(200, std::string(DEVICE_ANSWER) + " []"), "decode_failed"},
      {FakeResponse::json(401, R"({"error_code":"device_revoked"})"), "device_revoked"},
      {FakeResponse::json(403, R"({"error":"wipe_required"})"), "wipe_required"},
      {FakeResponse::json(401, R"({"message":"token expired"})"), "unauthenticated"},
      {FakeResponse::json(503, ""), "server_error"},
  };
  for (const auto& c : cases) {
    office.queue("POST", "/api/v1/pos/device/heartbeat", c.response);
    auto answer = api::heartbeat(client(), {});
    ASSERT_FALSE(answer) << c.response.body;
    EXPECT_EQ(answer.error().code(), c.code) << c.response.body << ": " << answer.error().message();
  }
  auto empty = [&] {
    office.queue("POST", "/api/v1/pos/device/heartbeat", FakeResponse{200, {}, ""});
    return api::heartbeat(client(), {});
  }();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "the response could not be read: invalid type: null, expected struct DeviceWrapper at line 1 column 4");
}

TEST_F(DeviceCalls, WipeConfirmationPostsNothingAndTakesAnyJsonOrEmptyAnswer) {
  const struct {
    FakeResponse response;
    std::optional<std::string_view> code;  // none: success
  } cases[] = {
      {FakeResponse{204, {}, ""}, std::nullopt},
      {FakeResponse{200, {}, " \n"}, std::nullopt},
      {FakeResponse::json(200, "null"), std::nullopt},
      {FakeResponse::json(202, R"({"confirmed":true})"), std::nullopt},
      {FakeResponse{200, {{"Content-Type", "text/plain"}}, "ok"}, "decode_failed"},
      {FakeResponse::json(200, R"({"confirmed":true} x)"), "decode_failed"},
      {FakeResponse::json(404, R"({"message":"no such device"})"), "not_found"},
      {FakeResponse::json(500, ""), "server_error"},
  };
  for (const auto& c : cases) {
    office.clear_requests();
    office.queue("POST", "/api/v1/pos/device/wipe-confirmed", c.response);
    auto done = api::confirm_wipe(client());
    if (c.code) {
      ASSERT_FALSE(done) << c.response.body;
      EXPECT_EQ(done.error().code(), *c.code) << done.error().message();
    } else {
      EXPECT_TRUE(done) << c.response.body << ": " << done.error().message();
    }
    const auto sent = office.requests_to("/api/v1/pos/device/wipe-confirmed");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(TOKEN));
  }
}

}  // namespace
