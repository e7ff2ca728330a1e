/*
 * Sends the M-Pesa list, reserve and release calls through a real ApiClient to a fake back office
 * and checks both directions: the request that arrives and the value or error that comes back. The
 * fixture ties one client to one office, each test scripts the office's answers before it calls,
 * and only_request then inspects what was sent. List and reserve insist on the exact shape of the
 * answer, while release accepts any JSON or none.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sync/mpesa_calls.hpp"
#include "tests/support/back_office_client.hpp"

namespace {

using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
namespace err = api::api_error;

constexpr std::string_view PAYMENT_UUID = "5b0f5a0e-1c2d-4e6f-8a9b-0c1d2e3f4a5b";
// The string_view is turned into a string first because the two cannot be joined with + directly.
const std::string RESERVE_PATH = "/api/v1/pos/mpesa/payments/" + std::string(PAYMENT_UUID) + "/reserve";

// GoogleTest builds a new fixture for each test, so requests and scripted answers do not carry
// over from one to the next.
class MpesaExchange : public ::testing::Test {
 protected:
  void SetUp() override { client.emplace(testing_support::fake_office_client(office, "device-token-1", "VorlekTill/1.4.0 (linux)")); }

  // The one request the office got, checked for the headers every call sends.
  testing_support::RecordedRequest only_request() {
    const auto requests = office.requests();
    EXPECT_EQ(requests.size(), 1u);
    // ASSERT macros cannot be used in a function that returns a value, and the EXPECT above does
    // not stop it, so this return keeps front() off an empty list.
    if (requests.empty()) return {};
    const auto& r = requests.front();
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer device-token-1");
    EXPECT_EQ(r.query, "");
    // Holds for the POST of a reservation too: the path alone says which payment is meant.
    EXPECT_EQ(r.body, "");
    return r;
  }

  // Declared before the client, so it is destroyed after it and outlives the client built on it.
  FakeBackOffice office;
  std::optional<api::ApiClient> client;
};

// The payments are neither sorted nor filtered: p2 stays ahead of p1, and the negative amount
// comes through as sent. The first payment has no msisdn_masked, which is allowed. The sequence
// header arrives as a number next to the record.
TEST_F(MpesaExchange, ListsThePaymentsInTheAnswersOrderWithTheServerHeaders) {
  auto answer = FakeResponse::json(
      200, R"({"data":[{"uuid":"p2","trans_id":"T2","amount_cents":300,"status":"unclaimed"},)"
           R"({"uuid":"p1","trans_id":"T1","amount_cents":-5,"status":"claimed","msisdn_masked":"2547***123"}]})");
  answer.headers.emplace_back("X-Pos-Latest-Seq", "88");
  office.on("GET", "/api/v1/pos/mpesa/payments", answer);

  const auto list = api::mpesa_payments(*client);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->record.size(), 2u);
  EXPECT_EQ(list->record[0].uuid, "p2");
  EXPECT_EQ(list->record[1].uuid, "p1");
  EXPECT_EQ(list->record[1].amount_cents, -5);
  EXPECT_EQ(list->record[1].msisdn_masked, "2547***123");
  EXPECT_EQ(list->headers.latest_seq, 88);

  const auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/v1/pos/mpesa/payments");
}

TEST_F(MpesaExchange, EmptyOrUnreadableListAnswersFailToDecode) {
  // The last body has a payment with a uuid and nothing else: one incomplete payment makes the
  // whole list fail instead of being left out.
  for (const char* body : {"", "  ", R"({"data":null})", R"({"data":[{"uuid":"p"}]})"}) {
    office.queue("GET", "/api/v1/pos/mpesa/payments", FakeResponse::json(200, body));
    const auto list = api::mpesa_payments(*client);
    ASSERT_FALSE(list.has_value()) << body;
    EXPECT_TRUE(list.error().is<err::DecodeFailed>()) << body << ": " << list.error().message();
  }
}

// reserved_until stands beside "data" in the answer, not inside it, so the record mirrors the
// whole body. The time is kept as the text the server sent.
TEST_F(MpesaExchange, ReservesByPostingToThePaymentsPath) {
  office.on("POST", RESERVE_PATH,
            FakeResponse::json(200, R"({"data":{"uuid":"5b0f5a0e-1c2d-4e6f-8a9b-0c1d2e3f4a5b","trans_id":"T",)"
                                    R"("amount_cents":125000,"status":"reserved"},"reserved_until":"2026-03-14T09:35:00Z"})"));

  const auto reservation = api::reserve_mpesa_payment(*client, PAYMENT_UUID);
  ASSERT_TRUE(reservation.has_value()) << reservation.error().message();
  EXPECT_EQ(reservation->record.data.amount_cents, 125000);
  EXPECT_EQ(reservation->record.reserved_until, "2026-03-14T09:35:00Z");

  const auto request = only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, RESERVE_PATH);
}

// The space becomes %20, the slash %2F and the question mark %3F. Unescaped, the slash would add a
// path segment and the question mark would start a query.
TEST_F(MpesaExchange, WritesTheUuidAsOnePathSegment) {
  office.on("DELETE", "/api/v1/pos/mpesa/payments/a%20b%2Fc%3F/reserve", FakeResponse::json(204, ""));
  const auto released = api::release_mpesa_payment(*client, "a b/c?");
  ASSERT_TRUE(released.has_value()) << released.error().message();
  EXPECT_EQ(only_request().target, "/api/v1/pos/mpesa/payments/a%20b%2Fc%3F/reserve");
}

// A 409 is a Conflict only when its JSON body names a code, which is then kept as conflict_code.
// Without one, or with a body that is not JSON, it is an UnexpectedResponse that keeps the status.
TEST_F(MpesaExchange, RefusedReservationsKeepTheirKind) {
  const struct {
    const char* name;
    int status;
    const char* body;
    std::string_view code;
  } cases[] = {
      {"gone", 404, R"({"message":"no such payment"})", err::NotFound::code},
      {"held by another till", 409, R"({"error_code":"payment_reserved","message":"held"})", err::Conflict::code},
      {"409 without a code", 409, R"({"message":"already taken"})", err::UnexpectedResponse::code},
      {"409 not JSON", 409, "taken", err::UnexpectedResponse::code},
      {"server failure", 503, "", err::ServerError::code},
  };
  std::vector<api::ApiError> errors;
  for (const auto& c : cases) {
    office.queue("POST", RESERVE_PATH, FakeResponse::json(c.status, c.body));
    const auto reservation = api::reserve_mpesa_payment(*client, PAYMENT_UUID);
    // Stopping the test here also protects the lookups after the loop, which need an error stored
    // for every case.
    ASSERT_FALSE(reservation.has_value()) << c.name;
    EXPECT_EQ(reservation.error().code(), c.code) << c.name;
    errors.push_back(reservation.error());
  }
  // The indexes follow the order of the cases above: 1 is the reservation held by another till, 2
  // the 409 without a code. Inserting a case before them shifts both.
  ASSERT_TRUE(errors[1].is<err::Conflict>());
  EXPECT_EQ(errors[1].get<err::Conflict>()->conflict_code, "payment_reserved");
  ASSERT_TRUE(errors[2].is<err::UnexpectedResponse>());
  EXPECT_EQ(errors[2].get<err::UnexpectedResponse>()->status, 409);
}

TEST_F(MpesaExchange, ReservationAnswersOfAnotherShapeFailToDecode) {
  // One body wraps the answer in a second "data", another lacks reserved_until. Both are valid
  // JSON, and neither may pass as a reservation.
  const char* bodies[] = {
      "",
      R"({"data":{"data":{"uuid":"u","trans_id":"T","amount_cents":1,"status":"s"},"reserved_until":"x"}})",
      R"({"data":{"uuid":"u","trans_id":"T","amount_cents":1,"status":"s"}})",
  };
  for (const char* body : bodies) {
    office.queue("POST", RESERVE_PATH, FakeResponse::json(200, body));
    const auto reservation = api::reserve_mpesa_payment(*client, PAYMENT_UUID);
    ASSERT_FALSE(reservation.has_value()) << body;
    EXPECT_TRUE(reservation.error().is<err::DecodeFailed>()) << body;
  }
}

// Release has nothing to read from the answer, so a body of white space counts as none and any
// single JSON value will do, with 202 and 204 accepted like 200.
TEST_F(MpesaExchange, ReleaseTakesAnyJsonAnswerOrNone) {
  const struct {
    int status;
    const char* body;
  } cases[] = {{204, ""}, {200, ""}, {200, " \n\t "}, {200, "null"}, {200, R"({"released":true})"}, {202, "[1,2]"}};
  for (const auto& c : cases) {
    office.queue("DELETE", RESERVE_PATH, FakeResponse::json(c.status, c.body));
    const auto released = api::release_mpesa_payment(*client, PAYMENT_UUID);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(released.has_value()) << c.status << " '" << c.body << "': " << released.error().message();
  }
  const auto requests = office.requests_to(RESERVE_PATH);
  // One request for each case: a release is sent once and not repeated.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "DELETE");
    EXPECT_EQ(r.body, "");
  }
}

// The body has to be one JSON document, so "{} {}" fails on what follows the first. For 404 and
// 401 the status alone settles the kind, even with no body. The 409 here names its code under
// "error", where the reservation test uses "error_code"; both lead to Conflict.
TEST_F(MpesaExchange, ReleaseRefusalsAndNonJsonAnswersFail) {
  const struct {
    int status;
    const char* body;
    std::string_view code;
  } cases[] = {
      {200, "released", err::DecodeFailed::code},
      {200, "{} {}", err::DecodeFailed::code},
      {404, "", err::NotFound::code},
      {409, R"({"error":"not_reserved"})", err::Conflict::code},
      {401, "", err::Unauthenticated::code},
  };
  for (const auto& c : cases) {
    office.queue("DELETE", RESERVE_PATH, FakeResponse::json(c.status, c.body));
    const auto released = api::release_mpesa_payment(*client, PAYMENT_UUID);
    ASSERT_FALSE(released.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(released.error().code(), c.code) << c.status << " " << c.body;
  }
}

}  // namespace
