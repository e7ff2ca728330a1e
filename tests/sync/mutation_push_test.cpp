/*
 * Checks, without a network, the parts that a push of mutations is made of: the request body and
 * route, the reading of verdicts, the text written for a client's time, and the rule for which
 * refusals merely wait for another record. Body tests compare exact text, so spacing and member
 * order count. Time tests change the TZ variable of the whole process through a fixture that puts
 * it back, so they must not run beside threads that read the zone.
 */
#include "sync/mutation_push.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "sync/table_reader.hpp"

namespace mutation_push_test {

namespace {

// Only catalogue_seq and payload vary. Two mutations made here share the uuid m-1, which the body
// builder accepts without complaint.
api::MutationEnvelope sale(std::optional<std::int64_t> catalogue_seq, json::Value payload) {
  return api::MutationEnvelope{"m-1", 7, "sale.recorded", "staff-1", "2023-11-15T01:13:20+03:00", catalogue_seq,
                               std::move(payload)};
}

TEST(MutationBody, IsCompactWithEveryObjectSortedByName) {
  // The payload as stored: b before a, an inner object out of order, white space.
  const auto payload = json::Value::parse(R"({ "b": 1, "a": {"z": [ {"y": 1, "x": "é"} ], "m": null} })");
  // A default json::Value is null, so the second mutation shows catalogue_seq and payload both
  // written as null and not dropped. Sorting also reaches objects inside arrays: {"y":1,"x":"é"}
  // becomes {"x":"é","y":1}, and é is not escaped.
  const std::vector<api::MutationEnvelope> batch{sale(12, payload), sale(std::nullopt, json::Value())};
  EXPECT_EQ(api::mutations_body(batch),
            R"({"mutations":[)"
            R"({"actor_user_uuid":"staff-1","catalogue_seq":12,"client_created_at":"2023-11-15T01:13:20+03:00",)"
            R"("device_seq":7,"payload":{"a":{"m":null,"z":[{"x":"é","y":1}]},"b":1},"type":"sale.recorded",)"
            R"("uuid":"m-1"},)"
            R"({"actor_user_uuid":"staff-1","catalogue_seq":null,"client_created_at":"2023-11-15T01:13:20+03:00",)"
            R"("device_seq":7,"payload":null,"type":"sale.recorded","uuid":"m-1"}]})");
}

TEST(MutationBody, PostGoesToMutationsWithTheBodyAndNoQuery) {
  // An empty batch still gives a mutations member with an empty list, not null.
  EXPECT_EQ(api::mutations_body({}), R"({"mutations":[]})");
  const std::vector<api::MutationEnvelope> batch{sale(1, json::Value::object())};
  const auto request = api::push_request(batch);
  EXPECT_EQ(request.method, api::Method::Post);
  EXPECT_EQ(request.route, "/pos/mutations");
  EXPECT_EQ(request.query, "");
  EXPECT_EQ(request.json_body, api::mutations_body(batch));
}

std::expected<api::ResultsWrapper, api::ApiError> read(std::string_view body) {
  return api::decode<api::ResultsWrapper>(body, api::by_table);
}

TEST(MutationVerdicts, AreReadInTheAnswersOrderWithDefaults) {
  // The first verdict gives result as null, the second gives error_code, message and errors as
  // null, and these end as absent just like members left out. The first has no warnings and gets
  // an empty list. The unknown members later and served are skipped.
  auto answer = read(
      R"({"results":[)"
      R"({"uuid":"m-2","status":"rejected","error_code":"price_changed","message":"old price",)"
      R"("errors":{"lines":["gone"]},"duplicate":false,"result":null,"later":{"x":1}},)"
      R"({"status":"applied","uuid":"m-1","duplicate":true,"result":{"receipt":"R-1"},"warnings":["low_stock"],)"
      R"("error_code":null,"message":null,"errors":null}],"served":"node-1"})");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  ASSERT_EQ(answer->results.size(), 2u);
  const api::MutationResult rejected{"m-2", "rejected", false, std::nullopt, "price_changed", "old price",
                                     json::Value{{"lines", {"gone"}}}, {}};
  const api::MutationResult applied{"m-1", "applied", true, json::Value{{"receipt", "R-1"}}, std::nullopt,
                                    std::nullopt, std::nullopt, {"low_stock"}};
  EXPECT_EQ(answer->results[0], rejected);
  EXPECT_EQ(answer->results[1], applied);
}

TEST(MutationVerdicts, MinimalVerdictAndEmptyListRead) {
  auto empty = read(R"({"results":[]})");
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_TRUE(empty->results.empty());

  // Only uuid and status are required. The status is kept as plain text, so a word such as queued
  // gets through the reader unchanged.
  auto minimal = read(R"({"results":[{"uuid":"m-1","status":"queued"}]})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().message();
  const api::MutationResult expected{"m-1", "queued", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     {}};
  EXPECT_EQ(minimal->results.at(0), expected);
}

TEST(MutationVerdicts, OneUnreadableVerdictRefusesTheWholeAnswer) {
  // duplicate and warnings may be left out but must not be null, unlike error_code, message,
  // errors and result, which the test with defaults reads as null. A repeated member is an error;
  // neither the first nor the last value wins.
  const struct {
    const char* name;
    const char* body;
    const char* detail;
  } cases[] = {
      {"empty body read as null", "null", "invalid type: null, expected struct ResultsWrapper"},
      {"no results", R"({"verdicts":[]})", "missing field `results`"},
      {"results null", R"({"results":null})", "invalid type: null, expected a sequence"},
      {"verdict not an object", R"({"results":["m-1"]})", "expected struct MutationResult"},
      {"verdict without status", R"({"results":[{"uuid":"m-1","status":"applied"},{"uuid":"m-2"}]})",
       "missing field `status`"},
      {"verdict without uuid", R"({"results":[{"status":"applied"}]})", "missing field `uuid`"},
      {"warnings null", R"({"results":[{"uuid":"m-1","status":"applied","warnings":null}]})",
       "invalid type: null, expected a sequence"},
      {"warning not a string", R"({"results":[{"uuid":"m-1","status":"applied","warnings":[1]}]})",
       "expected a string"},
      {"duplicate null", R"({"results":[{"uuid":"m-1","status":"applied","duplicate":null}]})",
       "invalid type: null, expected a boolean"},
      {"duplicate as a string", R"({"results":[{"uuid":"m-1","status":"applied","duplicate":"true"}]})",
       "expected a boolean"},
      {"error_code a number", R"({"results":[{"uuid":"m-1","status":"rejected","error_code":5}]})",
       "expected a string"},
      {"member twice", R"({"results":[{"uuid":"m-1","status":"applied","status":"rejected"}]})",
       "duplicate field `status`"},
      {"results twice", R"({"results":[],"results":[]})", "duplicate field `results`"},
      {"trailing characters", R"({"results":[]}})", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = read(c.body);
    ASSERT_FALSE(answer.has_value());
    ASSERT_TRUE(answer.error().is<api::api_error::DecodeFailed>());
    // The detail may stand anywhere in the message, so the position after it is not pinned.
    EXPECT_NE(answer.error().message().find(c.detail), std::string::npos) << answer.error().message();
  }
}

// Sets the process's zone for one test and puts the old one back.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string, because the pointer from getenv may no longer hold once
    // setenv changes the variable.
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  void TearDown() override {
    // An empty saved_ means TZ was not set before. It is then removed, since setting it to an
    // empty text is not the same as having no TZ.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps the zone it worked out, so it must be told to read TZ again after either
    // branch.
    tzset();
  }
  static void use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, ClientTimeIsLocalWholeSecondsWithTheOffset) {
  constexpr std::int64_t NOV_14_2023 = 1'700'000'000'123;  // 22:13:20.123 UTC
  // Milliseconds are rounded down to the second, also before 1970: -1 gives 23:59:59 and -1001
  // gives 23:59:58, where cutting towards zero would give one second later. In the two made-up
  // zones a plus in TZ means west, so +0:00:30 is an offset of -30 seconds and is written -00:01.
  // Years past 9999 get a plus sign and a fifth digit, and years before 0 a minus sign.
  const struct {
    const char* zone;
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {"Africa/Nairobi", NOV_14_2023, "2023-11-15T01:13:20+03:00"},
      {"UTC", NOV_14_2023, "2023-11-14T22:13:20+00:00"},
      {"UTC", -1, "1969-12-31T23:59:59+00:00"},
      {"UTC", -1000, "1969-12-31T23:59:59+00:00"},
      {"UTC", -1001, "1969-12-31T23:59:58+00:00"},
      {"Africa/Nairobi", -1, "1970-01-01T02:59:59+03:00"},
      {"America/New_York", NOV_14_2023, "2023-11-14T17:13:20-05:00"},
      // Daylight saving by the rules of that year.
      {"America/New_York", 1'689'372'800'000, "2023-07-14T18:13:20-04:00"},
      {"Asia/Kolkata", NOV_14_2023, "2023-11-15T03:43:20+05:30"},
      // Local mean time before zones: +2:27:16 is written to the nearest minute.
      {"Africa/Nairobi", -2'000'000'000'000, "1906-08-16T22:53:56+02:27"},
      // Half a minute of offset rounds up, less rounds down to zero.
      {"<-0000>+0:00:30", 0, "1969-12-31T23:59:30-00:01"},
      {"<+0000>-0:00:29", 0, "1970-01-01T00:00:29+00:00"},
      {"UTC", 253'402'300'800'000, "+10000-01-01T00:00:00+00:00"},
      {"UTC", -62'167'219'200'001, "-0001-12-31T23:59:59+00:00"},
      {"UTC", -62'167'219'200'000, "0000-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.ms));
    use(c.zone);
    EXPECT_EQ(api::client_time_text(c.ms), c.text);
  }
}

TEST(DependencyWait, RefusalsThatOnlyWaitForAnotherRecord) {
  const auto errors = [](const char* text) { return std::optional<json::Value>(json::Value::parse(text)); };
  // The four not_found codes wait on the code alone, compared with case. validation_failed waits
  // only when errors is an object in which sale_uuid, pos_shift_uuid, shift_uuid or customer_uuid
  // holds a list with a string containing "not on the server" in any mix of case. In [7,"is Not On
  // The Server yet"] the number is passed over and the text matches. A sale_uuid list without the
  // words does not end the search, as customer_uuid is still looked at.
  const struct {
    const char* name;
    const char* code;
    std::optional<json::Value> errors;
    bool waits;
  } cases[] = {
      {"customer not found", "customer_not_found", std::nullopt, true},
      {"sale not found", "sale_not_found", std::nullopt, true},
      {"shift not found", "shift_not_found", std::nullopt, true},
      {"ticket not found", "ticket_not_found", errors(R"("anything")"), true},
      {"case matters", "Sale_not_found", std::nullopt, false},
      {"validation without errors", "validation_failed", std::nullopt, false},
      {"validation with null errors", "validation_failed", errors("null"), false},
      {"errors not an object", "validation_failed", errors(R"(["not on the server"])"), false},
      {"sale uuid not on the server, mixed case", "validation_failed",
       errors(R"({"sale_uuid":[7,"is Not On The Server yet"]})"), true},
      {"pos shift uuid", "validation_failed", errors(R"({"pos_shift_uuid":["not on the server"]})"), true},
      {"shift uuid", "validation_failed", errors(R"({"shift_uuid":["NOT ON THE SERVER"]})"), true},
      {"customer uuid after an unrelated list", "validation_failed",
       errors(R"({"sale_uuid":["is wrong"],"customer_uuid":["customer not on the server"]})"), true},
      {"plain string, not a list", "validation_failed", errors(R"({"sale_uuid":"not on the server"})"), false},
      {"name not looked at", "validation_failed", errors(R"({"tab_uuid":["not on the server"]})"), false},
      {"other words only", "validation_failed", errors(R"({"sale_uuid":["not on server"]})"), false},
      {"other code with the text", "rejected", errors(R"({"sale_uuid":["not on the server"]})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api::rejection_waits_for_dependency(c.code, c.errors), c.waits);
  }
}

}  // namespace

}  // namespace mutation_push_test
