// The M-Pesa payment list and reservations against the fake back office.
#include "auth/mpesa_payments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/time_util.hpp"
#include "tests/till/sync_till_fixture.hpp"

namespace mpesa_payments_test {
namespace {

using testing_support::FakeResponse;
using testing_support::SyncTill;

constexpr const char* kPayments = "/api/v1/pos/mpesa/payments";
constexpr const char* kReserve = "/api/v1/pos/mpesa/payments/pay-1/reserve";
// Fixed, so that the times written out as text stay at known distances from it; 15 minutes earlier
// is 14:51:40 UTC.
constexpr std::int64_t kNow = 1'750'000'000'000;

// The base payment passes every filter: unclaimed, no branch, no time. The list test changes one
// field of it per entry, so an entry missing from the result points to that field alone.
nlohmann::json payment(std::string uuid) {
  return {{"uuid", uuid},           {"trans_id", "TX" + uuid},  {"amount_cents", 50000},
          {"trans_time", nullptr},  {"payer_name", "Wanjiku"},  {"msisdn_masked", "2547****678"},
          {"location_uuid", nullptr}, {"status", "unclaimed"}};
}

std::string ago(std::int64_t ms) { return time_util::rfc3339_from_ms(kNow - ms); }

TEST(MpesaPayments, ListsOnlyUnclaimedRecentPaymentsOfThisBranch) {
  SyncTill t;
  std::vector<nlohmann::json> sent;
  auto add = [&](std::string uuid, const char* key, nlohmann::json value) {
    auto p = payment(std::move(uuid));
    p[key] = std::move(value);
    sent.push_back(std::move(p));
  };
  add("own-branch", "location_uuid", "branch-1");
  add("other-branch", "location_uuid", "branch-2");
  add("no-branch", "location_uuid", nullptr);
  add("14-min", "trans_time", ago(14 * 60'000));
  add("16-min", "trans_time", ago(16 * 60'000));
  // The cut-off itself belongs to the window: a payment exactly 900000 ms old is listed.
  add("at-cut-off", "trans_time", ago(900'000));
  add("just-before", "trans_time", "2025-06-15T14:51:39.999Z");  // 1 ms before the cut-off
  add("nairobi-recent", "trans_time", "2025-06-15T18:01:40.250+03:00");  // kNow is 15:06:40 UTC
  // The offset has to be applied: 15:05 at +03:00 is 12:05 UTC, three hours old. Read as UTC it
  // would be 100 seconds old and stay in the list.
  add("nairobi-old", "trans_time", "2025-06-15T15:05:00+03:00");
  add("no-time", "trans_time", nullptr);
  // A time that cannot be read is treated like a missing one, and the payment stays listed.
  add("odd-time", "trans_time", "yesterday");
  add("claimed", "status", "claimed");
  add("reserved", "status", "reserved");
  // The status is compared letter for letter, so the capital is enough to drop the payment.
  add("upper", "status", "Unclaimed");
  // The fake answers with all the entries, so what is missing from the result was filtered out by
  // the till. The rest keep the order of the answer.
  t.office.on("GET", kPayments, FakeResponse::json(200, nlohmann::json{{"data", sent}}.dump()));

  auto listed = screen_ops::mpesa_payments_at(*t.till, kNow);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> uuids;
  for (const auto& view : *listed) uuids.push_back(view.uuid);
  EXPECT_EQ(uuids, (std::vector<std::string>{"own-branch", "no-branch", "14-min", "at-cut-off", "nairobi-recent",
                                             "no-time", "odd-time"}));
  ASSERT_EQ(t.office.requests_to(kPayments).size(), 1u);
  EXPECT_EQ(t.office.requests_to(kPayments)[0].header("Authorization"), "Bearer token-current");
}

TEST(MpesaPayments, ViewCarriesThePaymentWithTheLastPhoneDigits) {
  SyncTill t;
  auto p = payment("pay-1");
  p["trans_time"] = "2025-06-15T15:00:00Z";
  // Spaces and stars are skipped, which leaves the digits 2547678 and so "678".
  p["msisdn_masked"] = "254 7** *** 678";
  p["location_uuid"] = "branch-1";
  auto q = payment("pay-2");
  // Missing values are written out as null in the text, not left out, so the view keeps the same
  // fields for each payment.
  q["payer_name"] = nullptr;
  q["msisdn_masked"] = nullptr;
  t.office.on("GET", kPayments, FakeResponse::json(200, nlohmann::json{{"data", {p, q}}}.dump()));

  auto listed = screen_ops::mpesa_payments_at(*t.till, kNow);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(json::to_text((*listed)[0]),
            R"({"uuid":"pay-1","trans_id":"TXpay-1","amount_cents":50000,"paid_at":"2025-06-15T15:00:00Z",)"
            R"("payer_name":"Wanjiku","phone_last_digits":"678"})");
  EXPECT_EQ(json::to_text((*listed)[1]),
            R"({"uuid":"pay-2","trans_id":"TXpay-2","amount_cents":50000,"paid_at":null,"payer_name":null,)"
            R"("phone_last_digits":null})");
}

// Everything but digits is dropped first and up to three are taken from the end. Fewer than three
// come back as they are, and none gives an empty text.
TEST(MpesaPayments, PhoneDigitsAreTheLastThreeOfAllDigits) {
  const struct {
    const char* masked;
    const char* expected;
  } cases[] = {
      {"2547****5678", "678"}, {"xxxx xxx 12", "12"}, {"***", ""}, {"", ""}, {"9", "9"}, {"+254-712-345-678", "678"},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_ops::phone_last_digits(c.masked), c.expected) << c.masked;
}

TEST(MpesaPayments, BackOfficeFailuresAreConverted) {
  SyncTill t;
  t.office.on("GET", kPayments, FakeResponse::json(401, R"({"error":"unauthenticated"})"));
  auto refused = screen_ops::mpesa_payments(*t.till);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "device_revoked");

  // This answer takes the place of the one set above for the same method and path. The record has
  // nothing but its uuid, and one such record fails the whole list instead of being passed over.
  t.office.on("GET", kPayments, FakeResponse::json(200, R"({"data":[{"uuid":"x"}]})"));
  auto unreadable = screen_ops::mpesa_payments(*t.till);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code(), "decode_failed");
}

TEST(MpesaPayments, NoDeviceRecordAsksNothing) {
  SyncTill t;
  // This row holds the base address of the back office, so without it the call ends before a
  // request is made.
  t.exec("DELETE FROM device_state");
  auto listed = screen_ops::mpesa_payments(*t.till);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code(), "not_found");
  EXPECT_EQ(listed.error().serialize()["detail"], "not found: device_state");
  EXPECT_TRUE(t.office.requests().empty());
}

TEST(MpesaReservation, AnswersThePaymentAndItsEnd) {
  SyncTill t;
  auto p = payment("pay-1");
  p["amount_cents"] = 123400;
  // `reserved_until` stands beside `data` in the answer, not inside it; the result joins the two
  // and takes the amount from the answer.
  t.office.on("POST", kReserve,
              FakeResponse::json(200, nlohmann::json{{"data", p}, {"reserved_until", "2025-06-15T15:05:00Z"}}.dump()));
  auto reserved = screen_ops::reserve_mpesa_payment(*t.till, "pay-1");
  ASSERT_TRUE(reserved) << reserved.error().message();
  EXPECT_EQ(json::to_text(*reserved),
            R"({"payment_uuid":"pay-1","amount_cents":123400,"reserved_until":"2025-06-15T15:05:00Z"})");
}

// The status decides the code: 409 gives "payment_taken" with a readable body and with an empty
// one. Each case has a till of its own, so no answer or request is carried over from the case
// before.
TEST(MpesaReservation, RefusalsByTheirStatus) {
  const struct {
    int status;
    const char* body;
    const char* code;
  } cases[] = {
      {404, R"({"error":"not_found","message":"no such payment"})", "payment_not_found"},
      {409, R"({"error_code":"already_reserved","message":"held by another till"})", "payment_taken"},
      {409, "", "payment_taken"},  // an unexpected answer with status 409
      {422, R"({"message":"bad uuid"})", "validation_failed"},
      {500, "", "server_error"},
  };
  for (const auto& c : cases) {
    SyncTill t;
    t.office.on("POST", kReserve, FakeResponse::json(c.status, c.body));
    auto reserved = screen_ops::reserve_mpesa_payment(*t.till, "pay-1");
    ASSERT_FALSE(reserved) << c.status;
    EXPECT_EQ(reserved.error().code(), c.code) << c.status;
  }
}

TEST(MpesaReservation, ReleaseSendsDeleteAndPassesFailuresOn) {
  SyncTill t;
  // Releasing uses the same path as reserving and differs only in the method, so the method of the
  // recorded request is checked too.
  t.office.on("DELETE", kReserve, FakeResponse::json(200, "{}"));
  ASSERT_TRUE(screen_ops::release_mpesa_payment(*t.till, "pay-1"));
  ASSERT_EQ(t.office.requests_to(kReserve).size(), 1u);
  EXPECT_EQ(t.office.requests_to(kReserve)[0].method, "DELETE");

  // A payment the back office no longer holds has no code of its own here.
  t.office.on("DELETE", kReserve, FakeResponse::json(404, R"({"error":"not_found"})"));
  // Reserving turns a 404 into "payment_not_found"; releasing passes on the general "not_found".
  auto gone = screen_ops::release_mpesa_payment(*t.till, "pay-1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), "not_found");
}

TEST(MpesaReservation, UnreachableBackOfficeIsOffline) {
  SyncTill t;
  // Port 1 on the machine itself normally has no listener, so the connection fails without any
  // outside network. Getting no answer is "offline", unlike an answer with status 500, which is
  // "server_error".
  t.exec("UPDATE device_state SET api_base_url = 'https://127.0.0.1:1/api/v1'");
  auto released = screen_ops::release_mpesa_payment(*t.till, "pay-1");
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().code(), "offline");
}

}  // namespace
}  // namespace mpesa_payments_test
