/*
 * Drives the staff PIN, open-tab and payment-hold calls through a client wired to a fake back
 * office, checking both the request sent and the meaning given to the answer. A test scripts the
 * answer first, makes the call, then reads the recorded request back. Request bodies are compared
 * as text, so key order and explicit nulls count, while answers are compared as decoded records or
 * by error kind. googletest builds a new fixture for each test, so scripted answers and recorded
 * requests do not carry over.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sync/staff_calls.hpp"
#include "tests/support/back_office_client.hpp"

namespace {

using testing_support::FakeBackOffice;
using testing_support::FakeResponse;
using Json = nlohmann::json;
namespace err = api::api_error;

constexpr std::string_view TAB_UUID = "0c7e2a44-9d1b-4f3a-b2e8-61f0d5c3a917";
// Initialised in the order written, so HOLD_PATH has to stay below TAB_PATH, whose value it
// extends.
const std::string TAB_PATH = "/api/v1/pos/tabs/" + std::string(TAB_UUID);
const std::string HOLD_PATH = TAB_PATH + "/payment-hold";
constexpr std::string_view PIN_PATH = "/api/v1/pos/staff/pin-check";

class StaffExchange : public ::testing::Test {
 protected:
  // The token given here is the one last_request_to expects after "Bearer", so the two have to
  // change together.
  void SetUp() override { client.emplace(testing_support::fake_office_client(office, "device-token-1", "VorlekTill/1.4.0 (linux)")); }

  // The last request to the path, checked for the headers every call sends.
  testing_support::RecordedRequest last_request_to(std::string_view path) {
    const auto requests = office.requests_to(path);
    EXPECT_FALSE(requests.empty()) << path;
    // ASSERT macros cannot be used in a function that returns a value, so a path with no request
    // is recorded as a failure above and an empty request is returned. Without this return, back()
    // would be called on an empty list.
    if (requests.empty()) return {};
    const auto& r = requests.back();
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer device-token-1");
    EXPECT_EQ(r.query, "");
    return r;
  }

  FakeBackOffice office;
  std::optional<api::ApiClient> client;
};

// The body is matched character for character: pin comes first, and it travels as a string, which
// keeps the leading zeros of 0042.
TEST_F(StaffExchange, PinCheckPostsPinBeforeStaffUuid) {
  office.on("POST", std::string(PIN_PATH),
            FakeResponse::json(200, R"({"valid":true,"staff":{"uuid":"s-1","name":"Akinyi"}})"));

  const auto check = api::check_staff_pin(*client, "s-1", "0042");
  ASSERT_TRUE(check.has_value()) << check.error().message();
  EXPECT_TRUE(check->record.valid);
  EXPECT_EQ(check->record.staff, (Json{{"uuid", "s-1"}, {"name", "Akinyi"}}));

  const auto request = last_request_to(PIN_PATH);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"pin":"0042","staff_uuid":"s-1"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
}

// An empty code marks an answer that must decode; otherwise code names the expected error. A wrong
// PIN is an ordinary 200 answer with valid false, whereas 401, 422 and a 200 body of the wrong
// shape are errors.
TEST_F(StaffExchange, PinCheckAnswersAndRefusals) {
  const struct {
    const char* name;
    int status;
    const char* body;
    std::string_view code;
  } cases[] = {
      {"wrong PIN", 200, R"({"valid":false})", {}},
      {"wrong PIN, staff null", 200, R"({"valid":false,"staff":null})", {}},
      {"wrapped in data", 200, R"({"data":{"valid":true}})", err::DecodeFailed::code},
      {"valid null", 200, R"({"valid":null})", err::DecodeFailed::code},
      {"empty answer", 200, "", err::DecodeFailed::code},
      {"PIN format refused", 422, R"({"message":"bad pin","errors":{"pin":["digits only"]}})",
       err::ValidationFailed::code},
      {"token refused", 401, "", err::Unauthenticated::code},
  };
  for (const auto& c : cases) {
    office.queue("POST", std::string(PIN_PATH), FakeResponse::json(c.status, c.body));
    const auto check = api::check_staff_pin(*client, "s-1", "0042");
    if (c.code.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(check.has_value()) << c.name << ": " << check.error().message();
      EXPECT_FALSE(check->record.valid) << c.name;
      EXPECT_FALSE(check->record.staff.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(check.has_value()) << c.name;
    EXPECT_EQ(check.error().code(), c.code) << c.name;
    // Error text must not repeat the PIN that was sent, whether the failure comes from decoding,
    // the 422 or the 401.
    EXPECT_EQ(check.error().message().find("0042"), std::string::npos) << c.name;
  }
}

TEST_F(StaffExchange, OpenTabsKeepsTheAnswersOrder) {
  office.on("GET", "/api/v1/pos/tabs/open", FakeResponse::json(200, R"({"data":[{"uuid":"t2"},{"uuid":"t1"}]})"));
  const auto bills = api::open_tabs(*client);
  ASSERT_TRUE(bills.has_value()) << bills.error().message();
  EXPECT_EQ(bills->record, (std::vector<Json>{Json{{"uuid", "t2"}}, Json{{"uuid", "t1"}}}));
  const auto request = last_request_to("/api/v1/pos/tabs/open");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.body, "");
}

// A null list is an error, so it cannot pass for having no open tabs.
TEST_F(StaffExchange, OpenTabsRefusesNullData) {
  office.on("GET", "/api/v1/pos/tabs/open", FakeResponse::json(200, R"({"data":null})"));
  const auto bills = api::open_tabs(*client);
  ASSERT_FALSE(bills.has_value());
  EXPECT_TRUE(bills.error().is<err::DecodeFailed>());
}

// Null in data is a successful answer here and gives a null record, unlike open_tabs, which
// refuses it.
TEST_F(StaffExchange, BillFetchUsesThePathWithoutPaymentHold) {
  office.on("GET", TAB_PATH, FakeResponse::json(200, R"({"data":null})"));
  const auto bill = api::server_tab(*client, TAB_UUID);
  ASSERT_TRUE(bill.has_value()) << bill.error().message();
  EXPECT_TRUE(bill->record.is_null());
  EXPECT_EQ(last_request_to(TAB_PATH).method, "GET");
  EXPECT_TRUE(office.requests_to(HOLD_PATH).empty());
}

// With no paying user, user_uuid is written as null rather than left out. Line uuids keep the
// caller's order, l-2 before l-1, and a hold without lines sends an empty list and a total of 0.
TEST_F(StaffExchange, HoldBodyListsLinesTotalAndPayingStaff) {
  office.on("POST", HOLD_PATH,
            FakeResponse::json(200, R"({"data":{"expires_at":"2026-03-14T09:35:00Z","bill":{"uuid":"t"}}})"));
  const std::vector<std::string> lines{"l-2", "l-1"};
  const struct {
    std::optional<std::string_view> user;
    const char* body;
  } cases[] = {
      {std::nullopt, R"({"line_uuids":["l-2","l-1"],"total_cents":4550,"user_uuid":null})"},
      {"u-7", R"({"line_uuids":["l-2","l-1"],"total_cents":4550,"user_uuid":"u-7"})"},
  };
  for (const auto& c : cases) {
    const auto hold = api::hold_tab_for_payment(*client, TAB_UUID, lines, 4550, c.user);
    ASSERT_TRUE(hold.has_value()) << hold.error().message();
    EXPECT_EQ(hold->record.expires_at, "2026-03-14T09:35:00Z");
    EXPECT_EQ(hold->record.bill, (Json{{"uuid", "t"}}));
    const auto request = last_request_to(HOLD_PATH);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  const auto none = api::hold_tab_for_payment(*client, TAB_UUID, {}, 0, std::nullopt);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(last_request_to(HOLD_PATH).body, R"({"line_uuids":[],"total_cents":0,"user_uuid":null})");
  // HOLD_PATH begins with TAB_PATH, so this check relies on requests_to matching the whole path
  // and not a prefix.
  EXPECT_TRUE(office.requests_to(TAB_PATH).empty());
}

// The body's error_code becomes conflict_code. A 409 that names no holder is still a Conflict,
// with holder left empty.
TEST_F(StaffExchange, HoldHeldElsewhereIsAConflictWithItsHolder) {
  const struct {
    const char* body;
    std::optional<std::string> holder;
  } cases[] = {
      {R"({"error_code":"tab_payment_in_progress","message":"held","holder":"Till 2"})", "Till 2"},
      {R"({"error_code":"tab_payment_in_progress","message":"held"})", std::nullopt},
  };
  for (const auto& c : cases) {
    office.queue("POST", HOLD_PATH, FakeResponse::json(409, c.body));
    const auto hold = api::hold_tab_for_payment(*client, TAB_UUID, {}, 100, std::nullopt);
    ASSERT_FALSE(hold.has_value()) << c.body;
    ASSERT_TRUE(hold.error().is<err::Conflict>()) << c.body << ": " << hold.error().message();
    const auto* conflict = hold.error().get<err::Conflict>();
    EXPECT_EQ(conflict->conflict_code, "tab_payment_in_progress");
    EXPECT_EQ(conflict->holder, c.holder);
  }
}

// The bodies lack expires_at, then bill, then everything. The null bill in the first is not what
// fails; the absent expires_at is.
TEST_F(StaffExchange, HoldAnswersWithoutExpiresAtOrBillFailToDecode) {
  for (const char* body : {R"({"data":{"bill":null}})", R"({"data":{"expires_at":"x"}})", ""}) {
    office.queue("POST", HOLD_PATH, FakeResponse::json(200, body));
    const auto hold = api::hold_tab_for_payment(*client, TAB_UUID, {}, 100, std::nullopt);
    ASSERT_FALSE(hold.has_value()) << body;
    EXPECT_TRUE(hold.error().is<err::DecodeFailed>()) << body;
  }
}

// A blank body counts as success here, with 204 or 200, though the PIN check refuses an empty 200.
// The bare word released has no quotes, so it is not JSON and fails. A 404 is passed on as
// NotFound, not treated as already released.
TEST_F(StaffExchange, ReleaseDeletesTheHoldAndTakesAnyJsonAnswer) {
  const struct {
    int status;
    const char* body;
    std::string_view code;
  } cases[] = {
      {204, "", {}},
      {200, "  ", {}},
      {200, R"({"released":true})", {}},
      {200, "released", err::DecodeFailed::code},
      {404, "", err::NotFound::code},
  };
  for (const auto& c : cases) {
    office.queue("DELETE", HOLD_PATH, FakeResponse::json(c.status, c.body));
    const auto released = api::release_tab_hold(*client, TAB_UUID);
    if (c.code.empty()) {
      EXPECT_TRUE(released.has_value()) << c.status << " '" << c.body << "': " << released.error().message();
    } else {
      ASSERT_FALSE(released.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(released.error().code(), c.code) << c.status << " " << c.body;
    }
    const auto request = last_request_to(HOLD_PATH);
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.body, "");
  }
}

}  // namespace
