/*
 * Checks how answers to the staff calls are decoded from body text alone, with no client or back
 * office. Tests give read a body and one of the api readers, and it hands both to api::decode.
 * Accepted bodies are compared as whole records; refused ones go through expect_refused, which
 * checks the error kind and the start of its detail. The tables pin down what is tolerated, such
 * as unknown fields, as well as what is not, such as duplicate fields.
 */
#include "sync/staff_calls.hpp"

#include <gtest/gtest.h>

#include <string>

namespace staff_calls_test {

namespace {

using api::StaffPinCheck;
using api::TabPaymentHold;
using Json = nlohmann::json;

// T appears only in the return type and cannot be deduced, so callers name it; Read follows from
// the reader passed in.
template <class T, class Read>
std::expected<T, api::ApiError> read(std::string_view body, Read read_record) {
  return api::decode<T>(body, read_record);
}

// Returns void, as ASSERT_TRUE requires. On another error kind that assertion leaves this function
// before the pointer from get is dereferenced.
void expect_decode_failure(const api::ApiError& error, std::string_view body, std::string_view detail) {
  ASSERT_TRUE(error.is<api::api_error::DecodeFailed>()) << body;
  EXPECT_TRUE(error.get<api::api_error::DecodeFailed>()->detail.starts_with(detail)) << body << ": " << error.message();
}

// The body is refused with DecodeFailed whose detail begins with the given text.
template <class T, class Read>
void expect_refused(std::string_view body, Read read_record, std::string_view detail) {
  const auto record = read<T>(body, read_record);
  ASSERT_FALSE(record.has_value()) << body;
  expect_decode_failure(record.error(), body, detail);
}

// staff is kept as the JSON that came, be it an array or an object with null members such as
// pin_hash. The unknown field attempts is ignored, valid may come after staff, and spaces around
// the object are accepted.
TEST(StaffPinCheckAnswer, ReadsValidAndStaff) {
  const struct {
    const char* body;
    StaffPinCheck check;
  } cases[] = {
      {R"({"valid":false})", {false, {}}},
      {R"({"valid":false,"staff":null})", {false, {}}},
      {R"({"staff":{"uuid":"s1","name":"Akinyi","pin_hash":null},"valid":true,"attempts":2})",
       {true, Json{{"uuid", "s1"}, {"name", "Akinyi"}, {"pin_hash", nullptr}}}},
      {R"( {"valid":true,"staff":[1,"x"]} )", {true, Json::array({1, "x"})}},
  };
  for (const auto& c : cases) {
    const auto check = read<StaffPinCheck>(c.body, api::read_staff_pin_check);
    ASSERT_TRUE(check.has_value()) << c.body << ": " << check.error().message();
    EXPECT_EQ(*check, c.check) << c.body;
  }
}

// Neither 1 nor the string "true" is turned into a boolean, and a repeated field is refused even
// when both values agree. In the wrapped answer data is just an unknown field, so the error is the
// missing top-level valid.
TEST(StaffPinCheckAnswer, RefusesAnswersWithoutATopLevelValid) {
  const struct {
    const char* body;
    const char* detail;
  } cases[] = {
      {R"({"staff":{"uuid":"s1"}})", "missing field `valid`"},
      {R"({"valid":null})", "invalid type: null, expected a boolean"},
      {R"({"valid":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"valid":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"valid":true,"valid":true})", "duplicate field `valid`"},
      {R"({"valid":true,"staff":{},"staff":{}})", "duplicate field `staff`"},
      {R"({"data":{"valid":true,"staff":{"uuid":"s1"}}})", "missing field `valid`"},
      {"null", "invalid type: null, expected struct StaffPinCheck"},
      {R"({"valid":true} {})", "trailing characters"},
  };
  for (const auto& c : cases) expect_refused<StaffPinCheck>(c.body, api::read_staff_pin_check, c.detail);
}

// Elements are not checked for shape: null and 7 come through next to the objects, each in its
// place.
TEST(OpenTabsAnswer, ReadsTheBillsInTheAnswersOrder) {
  const struct {
    const char* body;
    std::vector<Json> bills;
  } cases[] = {
      {R"({"data":[]})", {}},
      {R"({"data":[{"uuid":"t2"},{"uuid":"t1"},null,7],"next":null})",
       {Json{{"uuid", "t2"}}, Json{{"uuid", "t1"}}, Json(nullptr), Json(7)}},
  };
  for (const auto& c : cases) {
    const auto bills = read<std::vector<Json>>(c.body, api::read_open_tabs);
    ASSERT_TRUE(bills.has_value()) << c.body << ": " << bills.error().message();
    EXPECT_EQ(*bills, c.bills) << c.body;
  }
}

// A top-level array is read by position: its first element stands for data, so the error for the
// bare list of one bill complains of a map and not of the array. A bare null is refused one level
// higher, as the wrapper itself.
TEST(OpenTabsAnswer, RefusesAnythingButAListInData) {
  const struct {
    const char* body;
    const char* detail;
  } cases[] = {
      {R"({"data":null})", "invalid type: null, expected a sequence"},
      {R"({"data":{"uuid":"t1"}})", "invalid type: map, expected a sequence"},
      {R"({"bills":[]})", "missing field `data`"},
      {R"({"data":[],"data":[]})", "duplicate field `data`"},
      {R"([{"uuid":"t1"}])", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected struct DataWrapper"},
  };
  for (const auto& c : cases) expect_refused<std::vector<Json>>(c.body, api::read_open_tabs, c.detail);
}

// Only the presence of data matters; null, an object and a string are each returned unchanged.
TEST(ServerTabAnswer, ReadsAnyValueInDataNullIncluded) {
  const struct {
    const char* body;
    Json bill;
  } cases[] = {
      {R"({"data":null})", Json(nullptr)},
      {R"({"data":{"uuid":"t1","payment_hold":{"holder":"Till 2"}}})",
       Json{{"uuid", "t1"}, {"payment_hold", {{"holder", "Till 2"}}}}},
      {R"({"data":"closed"})", Json("closed")},
  };
  for (const auto& c : cases) {
    const auto bill = read<Json>(c.body, api::read_server_tab);
    ASSERT_TRUE(bill.has_value()) << c.body << ": " << bill.error().message();
    EXPECT_EQ(*bill, c.bill) << c.body;
  }
}

// Leaving data out is an error even though a null data is a value, so a bill sent without its
// wrapper is not mistaken for no bill.
TEST(ServerTabAnswer, RefusesAnAnswerWithoutData) {
  expect_refused<Json>(R"({"uuid":"t1"})", api::read_server_tab, "missing field `data`");
  expect_refused<Json>("null", api::read_server_tab, "invalid type: null, expected struct DataWrapper");
}

// expires_at is kept as text and not parsed as a time, which is why "soon" is accepted. The extra
// holder is ignored.
TEST(TabPaymentHoldAnswer, ReadsExpiresAtAndTheBillNullIncluded) {
  const struct {
    const char* body;
    TabPaymentHold hold;
  } cases[] = {
      {R"({"data":{"expires_at":"2026-03-14T09:35:00Z","bill":{"uuid":"t1"}}})",
       {"2026-03-14T09:35:00Z", Json{{"uuid", "t1"}}}},
      {R"({"data":{"bill":null,"expires_at":"soon","holder":"Till 2"}})", {"soon", Json(nullptr)}},
  };
  for (const auto& c : cases) {
    const auto hold = read<TabPaymentHold>(c.body, api::read_tab_payment_hold);
    ASSERT_TRUE(hold.has_value()) << c.body << ": " << hold.error().message();
    EXPECT_EQ(*hold, c.hold) << c.body;
  }
}

// bill may be null but has to be there, while expires_at has to be there and be a string. The
// detail shows the level that failed: a hold outside data is missing data, and a null data is
// refused as a TabPaymentHold.
TEST(TabPaymentHoldAnswer, RefusesAHoldWithoutExpiresAtOrBill) {
  const struct {
    const char* body;
    const char* detail;
  } cases[] = {
      {R"({"data":{"bill":{"uuid":"t1"}}})", "missing field `expires_at`"},
      {R"({"data":{"expires_at":"soon"}})", "missing field `bill`"},
      {R"({"data":{"expires_at":null,"bill":null}})", "invalid type: null, expected a string"},
      {R"({"data":{"expires_at":5,"bill":null}})", "invalid type: integer `5`, expected a string"},
      {R"({"data":{"expires_at":"a","bill":null,"bill":null}})", "duplicate field `bill`"},
      {R"({"expires_at":"soon","bill":null})", "missing field `data`"},
      {R"({"data":null})", "invalid type: null, expected struct TabPaymentHold"},
  };
  for (const auto& c : cases) expect_refused<TabPaymentHold>(c.body, api::read_tab_payment_hold, c.detail);
}

}  // namespace

}  // namespace staff_calls_test
