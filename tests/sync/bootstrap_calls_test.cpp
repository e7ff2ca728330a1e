/*
 * Checks without a server how the bootstrap and changes requests are built and how their answers
 * are read. The request test compares the method, route, query and body of finished requests. The
 * record tests pass JSON text to read, which decodes it through by_table into the chosen type. For
 * refused input, failure wraps read and keeps just the error, so that one table can cover several
 * record types.
 */
#include "sync/bootstrap_calls.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace bootstrap_calls_test {

namespace {

using api::by_table;

// Path and query follow different encoding rules: a space is %20 in the entity but + in after, and
// ~ stays as it is in the path but becomes %7E in the query. The page limits 500, 501 and 750 show
// that the cap starts right above 500.
TEST(BootstrapRequests, RoutesAndQueriesAreBuiltAsTheBackOfficeReadsThem) {
  // The largest 64-bit value must reach the query with all its digits, without overflow or
  // rounding.
  const auto big = std::numeric_limits<std::int64_t>::max();
  // An absent after leaves the parameter out, while an empty string still writes "&after=". The
  // two rows keep these cases apart.
  const struct {
    const char* name;
    api::Request request;
    const char* route;
    const char* query;
  } cases[] = {
      {"summary", api::bootstrap_summary_request(), "/pos/bootstrap", ""},
      {"page limit 0", api::bootstrap_page_request("items", std::nullopt, 0), "/pos/bootstrap/items", "?limit=1"},
      {"page limit 500", api::bootstrap_page_request("items", std::nullopt, 500), "/pos/bootstrap/items",
       "?limit=500"},
      {"page limit 501", api::bootstrap_page_request("items", std::nullopt, 501), "/pos/bootstrap/items",
       "?limit=500"},
      {"page limit 750", api::bootstrap_page_request("items", std::nullopt, 750), "/pos/bootstrap/items",
       "?limit=500"},
      {"empty after", api::bootstrap_page_request("items", std::string(), 500), "/pos/bootstrap/items",
       "?limit=500&after="},
      {"after cursor", api::bootstrap_page_request("catalogue_items", std::string("c-41"), 7),
       "/pos/bootstrap/catalogue_items", "?limit=7&after=c-41"},
      {"after with & = and space", api::bootstrap_page_request("items", std::string("a&b=c d"), 500),
       "/pos/bootstrap/items", "?limit=500&after=a%26b%3Dc+d"},
      {"after with * and ~", api::bootstrap_page_request("items", std::string("*~"), 500), "/pos/bootstrap/items",
       "?limit=500&after=*%7E"},
      {"entity with / and ?", api::bootstrap_page_request("a/b?limit=9", std::nullopt, 500),
       "/pos/bootstrap/a%2Fb%3Flimit%3D9", "?limit=500"},
      {"entity with ~ and space", api::bootstrap_page_request("a~ b", std::nullopt, 500), "/pos/bootstrap/a~%20b",
       "?limit=500"},
      {"changes", api::changes_request(41, 1000), "/pos/changes", "?since=41&limit=1000"},
      {"changes limit 0", api::changes_request(0, 0), "/pos/changes", "?since=0&limit=1"},
      {"changes limit 5000", api::changes_request(0, 5000), "/pos/changes", "?since=0&limit=1000"},
      {"negative since", api::changes_request(-5, 1000), "/pos/changes", "?since=0&limit=1000"},
      {"lowest since", api::changes_request(std::numeric_limits<std::int64_t>::min(), 1), "/pos/changes",
       "?since=0&limit=1"},
      {"largest since", api::changes_request(big, 1000), "/pos/changes", "?since=9223372036854775807&limit=1000"},
  };
  for (const auto& c : cases) {
    // The name is added to any failure in this pass, which tells the rows apart although they
    // share the same checks.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request.method, api::Method::Get);
    EXPECT_EQ(c.request.route, c.route);
    EXPECT_EQ(c.request.query, c.query);
    // The parameters travel in the route and query, so these GET requests must carry no JSON body.
    EXPECT_FALSE(c.request.json_body.has_value());
  }
}

// T cannot be deduced from the text, so callers name the record type themselves.
template <class T>
std::expected<T, api::ApiError> read(std::string_view body) {
  return api::decode<T>(body, by_table);
}

// Members may come in any order and unknown ones such as "extra" are skipped, but the entities
// keep the order of the list. A count of 0 is an ordinary value.
TEST(BootstrapRecords, SummaryReadsEntitiesInOrder) {
  auto summary = read<api::BootstrapSummary>(
      R"({"entities":[{"count":3,"entity":"categories"},{"entity":"items","count":0,"extra":[1]}],"snapshot_seq":77})");
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  const api::BootstrapSummary expected{77, {{"categories", 3}, {"items", 0}}};
  EXPECT_EQ(*summary, expected);
}

// Records are kept as plain JSON values of whatever kind, so null, a string or an empty list
// inside the list is not an error here.
TEST(BootstrapRecords, PageKeepsRecordsOfEveryKindAsTheyCame) {
  auto page = read<api::BootstrapPage>(
      R"({"entity":"items","records":[{"uuid":"u1","price":12.5,"big":18446744073709551615},null,"x",-3,true,[]],)"
      R"("next_after":"u1","has_more":true,"served_by":"node-2"})");
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_EQ(page->entity, "items");
  // The size is asserted because the lines below index up to 5.
  ASSERT_EQ(page->records.size(), 6u);
  // 12.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(page->records[0]["price"].get<double>(), 12.5);
  // This number is 2^64 - 1, too large for a signed 64-bit integer. Kept as a double it would
  // round to 2^64, so it has to be stored as an unsigned integer.
  EXPECT_EQ(page->records[0]["big"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(page->records[1].is_null());
  EXPECT_EQ(page->records[2], "x");
  EXPECT_EQ(page->records[3], -3);
  EXPECT_EQ(page->records[4], true);
  EXPECT_TRUE(page->records[5].is_array());
  EXPECT_EQ(page->next_after, "u1");
  EXPECT_TRUE(page->has_more);
}

// A missing member and an explicit null give the same empty optional, so a caller cannot tell them
// apart afterwards. This holds for next_after, data and origin.
TEST(BootstrapRecords, OptionalMembersReadAbsentAndNullAsNone) {
  for (const char* body : {R"({"entity":"items","records":[],"has_more":false})",
                           R"({"entity":"items","records":[],"next_after":null,"has_more":false})"}) {
    auto page = read<api::BootstrapPage>(body);
    ASSERT_TRUE(page.has_value()) << body << ": " << page.error().message();
    EXPECT_EQ(page->next_after, std::nullopt) << body;
  }
  for (const char* body : {R"({"changes":[{"seq":1,"entity":"items","operation":"delete","key":"k"}],)"
                           R"("next_since":1,"has_more":false})",
                           R"({"changes":[{"seq":1,"entity":"items","operation":"delete","key":"k","data":null,)"
                           R"("origin":null}],"next_since":1,"has_more":false})"}) {
    auto page = read<api::ChangesPage>(body);
    ASSERT_TRUE(page.has_value()) << body << ": " << page.error().message();
    // Without this check, indexing the first change of an empty list would be undefined.
    ASSERT_EQ(page->changes.size(), 1u);
    EXPECT_EQ(page->changes[0].data, std::nullopt) << body;
    EXPECT_EQ(page->changes[0].origin, std::nullopt) << body;
  }
}

// The second change lists its members in another order than the first and leaves out origin and
// data, yet both are read by name into the same type.
TEST(BootstrapRecords, ChangesPageReadsEachChange) {
  auto page = read<api::ChangesPage>(
      R"({"has_more":true,"next_since":43,"changes":[)"
      R"({"seq":42,"entity":"items","operation":"upsert","key":"u1","origin":"web","data":{"name":"Chai"}},)"
      R"({"key":"u2","operation":"delete","entity":"items","seq":43}]})");
  ASSERT_TRUE(page.has_value()) << page.error().message();
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->next_since, 43);
  ASSERT_EQ(page->changes.size(), 2u);
  // The nested braces build the JSON object {"name":"Chai"}, not a list of two strings.
  const api::Change first{42, "items", "upsert", "u1", "web", json::Value{{"name", "Chai"}}};
  const api::Change second{43, "items", "delete", "u2", std::nullopt, std::nullopt};
  EXPECT_EQ(page->changes[0], first);
  EXPECT_EQ(page->changes[1], second);
}

// An empty list is a valid answer, unlike a missing or null one, which the table of faults below
// expects to be refused.
TEST(BootstrapRecords, EmptyListsAreValidAnswers) {
  EXPECT_TRUE(read<api::BootstrapSummary>(R"({"snapshot_seq":0,"entities":[]})").has_value());
  EXPECT_TRUE(read<api::BootstrapPage>(R"({"entity":"items","records":[],"has_more":false})").has_value());
  EXPECT_TRUE(read<api::ChangesPage>(R"({"changes":[],"next_since":0,"has_more":false})").has_value());
}

// The result type does not mention T, so failure for each record type has the same signature and
// can be stored in one table column. Input that is accepted gives std::nullopt.
template <class T>
std::optional<api::ApiError> failure(std::string_view body) {
  auto r = read<T>(body);
  if (r) return std::nullopt;
  return r.error();
}

// Each body is spoiled by one fault; the whole answer is refused with the reader's message.
TEST(BootstrapRecords, OneBadMemberSpoilsTheWholeAnswer) {
  // Numbers are judged by how they are written: 1e3 and 12.0 are refused although both are whole,
  // and 9223372036854775808 is one more than a signed 64-bit integer holds. A repeated member is
  // refused even when both values agree, and 1 is not taken for true.
  const struct {
    const char* name;
    // This pointer selects the record type for the row, so a body is decoded as the type whose
    // rules it breaks.
    std::optional<api::ApiError> (*read)(std::string_view);
    const char* body;
    // Most rows give just a fragment of the message, since the full text also carries a position.
    // The first row spells it out: the four letters of null end at column 4.
    const char* detail;
  } cases[] = {
      {"empty answer read as null", &failure<api::BootstrapSummary>, "null",
       "invalid type: null, expected struct BootstrapSummary at line 1 column 4"},
      {"summary without entities", &failure<api::BootstrapSummary>, R"({"snapshot_seq":1})",
       "missing field `entities`"},
      {"entities null", &failure<api::BootstrapSummary>, R"({"snapshot_seq":1,"entities":null})",
       "expected a sequence"},
      {"entity count of the wrong kind", &failure<api::BootstrapSummary>, R"({"snapshot_seq":1,"entities":[7]})",
       "expected struct BootstrapEntityCount"},
      {"count as a string", &failure<api::BootstrapSummary>,
       R"({"snapshot_seq":1,"entities":[{"entity":"items","count":"3"}]})", "expected i64"},
      {"snapshot_seq beyond 64 bits", &failure<api::BootstrapSummary>,
       R"({"snapshot_seq":9223372036854775808,"entities":[]})", "invalid value: integer `9223372036854775808`"},
      {"snapshot_seq with exponent", &failure<api::BootstrapSummary>, R"({"snapshot_seq":1e3,"entities":[]})",
       "invalid type: floating point `1e3`"},
      {"page of the wrong kind", &failure<api::BootstrapPage>, R"("items")", "expected struct BootstrapPage"},
      {"page without has_more", &failure<api::BootstrapPage>, R"({"entity":"items","records":[]})",
       "missing field `has_more`"},
      {"has_more null", &failure<api::BootstrapPage>, R"({"entity":"items","records":[],"has_more":null})",
       "expected a boolean"},
      {"has_more as a number", &failure<api::BootstrapPage>, R"({"entity":"items","records":[],"has_more":1})",
       "expected a boolean"},
      {"records not a list", &failure<api::BootstrapPage>, R"({"entity":"items","records":{},"has_more":false})",
       "expected a sequence"},
      {"page member twice", &failure<api::BootstrapPage>,
       R"({"entity":"items","records":[],"has_more":false,"entity":"items"})", "duplicate field `entity`"},
      {"trailing characters", &failure<api::BootstrapPage>, R"({"entity":"items","records":[],"has_more":false} x)",
       "trailing characters"},
      {"changes page of the wrong kind", &failure<api::ChangesPage>, "5",
       "invalid type: integer `5`, expected struct ChangesPage"},
      {"change without key", &failure<api::ChangesPage>,
       R"({"changes":[{"seq":1,"entity":"items","operation":"delete","key":"k"},)"
       R"({"seq":2,"entity":"items","operation":"delete"}],"next_since":2,"has_more":false})",
       "missing field `key`"},
      {"change of the wrong kind", &failure<api::ChangesPage>, R"({"changes":[true],"next_since":2,"has_more":false})",
       "expected struct Change"},
      {"seq 12.0", &failure<api::ChangesPage>,
       R"({"changes":[{"seq":12.0,"entity":"items","operation":"delete","key":"k"}],"next_since":2,"has_more":false})",
       "invalid type: floating point `12.0`"},
      {"seq as a string", &failure<api::ChangesPage>,
       R"({"changes":[{"seq":"12","entity":"items","operation":"delete","key":"k"}],"next_since":2,"has_more":false})",
       "invalid type: string \"12\", expected i64"},
      {"change member twice", &failure<api::ChangesPage>,
       R"({"changes":[{"seq":1,"seq":1,"entity":"items","operation":"delete","key":"k"}],"next_since":2,)"
       R"("has_more":false})",
       "duplicate field `seq`"},
      {"next_since null", &failure<api::ChangesPage>, R"({"changes":[],"next_since":null,"has_more":false})",
       "expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = c.read(c.body);
    // An accepted body stops the test here, before the empty optional is used below.
    ASSERT_TRUE(error.has_value());
    ASSERT_TRUE(error->is<api::api_error::DecodeFailed>()) << error->message();
    // The fixed opening comes from the error type and the rest from the reader, so they are
    // checked separately.
    EXPECT_TRUE(error->message().starts_with("the response could not be read: ")) << error->message();
    EXPECT_NE(error->message().find(c.detail), std::string::npos) << error->message();
    // Each refusal must also say where reading stopped, including the rows whose fragment leaves
    // the position out.
    EXPECT_NE(error->message().find(" at line "), std::string::npos) << error->message();
  }
}

}  // namespace

}  // namespace bootstrap_calls_test
