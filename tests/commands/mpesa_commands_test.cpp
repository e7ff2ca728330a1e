// M-Pesa payments listed, reserved and released by name, against the fake back office.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/time_util.hpp"
#include "tests/support/command_rig.hpp"

namespace mpesa_commands_test {
namespace {

using Json = nlohmann::json;
using testing_support::FakeResponse;

// Gives the fake back office a reply for a path, calls an M-Pesa command by name and compares the
// answer text. Listing reads one path and leaves out payments the till should not offer. Reserving
// and releasing share another path and differ by HTTP method, so those tests also look at the
// recorded request. The reply must be set before the command is called.
constexpr const char* kPayments = "/api/v1/pos/mpesa/payments";
// The uuid is part of the path, so tests that use it must pass "pay-1" as paymentUuid.
constexpr const char* kReserve = "/api/v1/pos/mpesa/payments/pay-1/reserve";
constexpr std::int64_t kMinute = 60'000;

// The rejection of an argument refused before the till is reached.
std::string argument_refusal(const std::string& command, const std::string& key, const std::string& reason) {
  // dump() adds the quotes and escapes, since such a refusal is a JSON string and not an object
  // with a code.
  return "error " + Json("invalid args `" + key + "` for command `" + command + "`: " + reason).dump();
}

// A payment that gets listed as it stands: unclaimed, with no time and no branch. Tests change
// single fields, so a different outcome comes from that field.
Json payment(const std::string& uuid) {
  return {{"uuid", uuid},          {"trans_id", "QK" + uuid}, {"amount_cents", 50000},
          {"trans_time", nullptr}, {"payer_name", "Akinyi"},  {"msisdn_masked", "2547****123"},
          {"location_uuid", nullptr}, {"status", "unclaimed"}, {"amount_mismatch", false}};
}

class MpesaCommands : public ::testing::Test {
 protected:
  // The list is wrapped in "data"; an empty vector gives {"data":[]}. Tests call this again in a
  // loop to put the next row's payment in place.
  void payments_at_back_office(const std::vector<Json>& payments) {
    office->on("GET", kPayments, FakeResponse::json(200, Json{{"data", payments}}.dump()));
  }
  // Drops the 6 characters of "error " and reads the code. An ok answer comes back whole in
  // brackets, so a failed comparison shows it. The error must be an object: value() throws on a
  // plain JSON string.
  static std::string error_code(const std::string& answer) {
    return answer.starts_with("error ") ? Json::parse(answer.substr(6)).value("code", "") : "(answered " + answer + ")";
  }

  testing_support::CommandRig rig;
  testing_support::FakeBackOffice* office = &rig.office;
};

TEST_F(MpesaCommands, NoPaymentsGiveAnEmptyList) {
  payments_at_back_office({});
  EXPECT_EQ(rig.call("mpesa_payments"), "ok []");
}

TEST_F(MpesaCommands, ListsRecentUnclaimedPaymentsOfThisBranch) {
  // Read once so both ages count from the same moment. 14 and 16 minutes lie on either side of the
  // age limit, far enough apart that the test's own running time doesn't matter.
  const std::int64_t now = time_util::now_ms();
  const struct {
    const char* uuid;
    const char* key;
    Json value;
    bool listed;
  } cases[] = {
      {"16-min", "trans_time", time_util::rfc3339_from_ms(now - 16 * kMinute), false},
      {"14-min", "trans_time", time_util::rfc3339_from_ms(now - 14 * kMinute), true},
      {"no-time", "trans_time", nullptr, true},
      {"this-branch", "location_uuid", "branch-1", true},
      {"other-branch", "location_uuid", "branch-2", false},
      {"claimed", "status", "claimed", false},
      {"reserved", "status", "reserved", false},
  };
  std::vector<Json> sent;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    Json p = payment(c.uuid);
    p[c.key] = c.value;
    sent.push_back(p);
    // Keeps the order in which the payments were sent, so the comparison checks order as well as
    // selection.
    if (c.listed) want.push_back(c.uuid);
  }
  payments_at_back_office(sent);

  const std::string answer = rig.call("mpesa_payments");
  ASSERT_TRUE(answer.starts_with("ok [")) << answer;
  std::vector<std::string> got;
  for (const Json& p : Json::parse(answer.substr(3))) got.push_back(p["uuid"]);
  EXPECT_EQ(got, want);
}

TEST_F(MpesaCommands, EachPaymentIsWrittenWithItsLastPhoneDigits) {
  const struct {
    Json masked;
    // Kept as JSON text so that null can stand beside quoted digits. Only what follows the
    // asterisks counts: 2547****123 gives "123" without the leading 2547, and asterisks alone give
    // an empty text, not null.
    const char* digits;  // as written
  } cases[] = {
      {"2547****123", R"("123")"},
      {"*******9", R"("9")"},
      {"**********", R"("")"},
      {nullptr, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.masked.dump());
    Json p = payment("pay-1");
    p["msisdn_masked"] = c.masked;
    p["payer_name"] = nullptr;
    // A time far ahead can't grow too old for the list, and being fixed it can be compared
    // literally.
    p["trans_time"] = "2099-01-01T10:00:00Z";
    payments_at_back_office({p});
    EXPECT_EQ(rig.call("mpesa_payments"),
              std::string(R"(ok [{"uuid":"pay-1","trans_id":"QKpay-1","amount_cents":50000,)") +
                  R"("paid_at":"2099-01-01T10:00:00Z","payer_name":null,"phone_last_digits":)" + c.digits + "}]");
  }
}

TEST_F(MpesaCommands, ReservingAnswersThePaymentAndItsEnd) {
  Json p = payment("pay-1");
  // Differs from the 50000 of payment(), so the expected amount can't come from that default.
  p["amount_cents"] = 123400;
  office->on("POST", kReserve,
             FakeResponse::json(200, Json{{"data", p}, {"reserved_until", "2099-01-01T10:05:00Z"}}.dump()));
  EXPECT_EQ(rig.call("reserve_mpesa_payment", {{"paymentUuid", "pay-1"}}),
            R"(ok {"payment_uuid":"pay-1","amount_cents":123400,"reserved_until":"2099-01-01T10:05:00Z"})");
  ASSERT_EQ(office->requests_to(kReserve).size(), 1u);
  EXPECT_EQ(office->requests_to(kReserve)[0].method, "POST");
}

// The till answers with its own codes and messages: 404 becomes payment_not_found and 409
// payment_taken, whatever the body calls them.
TEST_F(MpesaCommands, ReservingARefusedPaymentSaysWhy) {
  const struct {
    int status;
    const char* body;
    const char* code;
    const char* message;
  } cases[] = {
      {404, R"({"error":"not_found"})", "payment_not_found", "that M-Pesa payment is no longer on Vorlek"},
      {409, R"({"error":"conflict"})", "payment_taken", "another till has taken that M-Pesa payment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    office->on("POST", kReserve, FakeResponse::json(c.status, c.body));
    const std::string answer = rig.call("reserve_mpesa_payment", {{"paymentUuid", "pay-1"}});
    // Stops here on another answer, because the next line cuts off "error " and parses the rest.
    ASSERT_EQ(error_code(answer), c.code);
    EXPECT_EQ(Json::parse(answer.substr(6))["message"], c.message);
  }
}

TEST_F(MpesaCommands, ReleasingAnswersNull) {
  office->on("DELETE", kReserve, FakeResponse::json(200, "{}"));
  EXPECT_EQ(rig.call("release_mpesa_payment", {{"paymentUuid", "pay-1"}}), "ok null");
  ASSERT_EQ(office->requests_to(kReserve).size(), 1u);
  // The path is the one used for reserving, so the method alone shows that this was a release.
  EXPECT_EQ(office->requests_to(kReserve)[0].method, "DELETE");
}

TEST_F(MpesaCommands, PaymentUuidMustBeAText) {
  for (const char* command : {"reserve_mpesa_payment", "release_mpesa_payment"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(rig.call(command),
              argument_refusal(command, "paymentUuid",
                               "command " + std::string(command) + " missing required key paymentUuid"));
    EXPECT_EQ(rig.call(command, {{"paymentUuid", 5}}),
              argument_refusal(command, "paymentUuid", "invalid type: integer `5`, expected a string"));
  }
  // Covers both commands and both kinds of bad argument: each is refused before a request goes
  // out.
  EXPECT_TRUE(office->requests().empty());
}

}  // namespace
}  // namespace mpesa_commands_test
