/*
 * Pins the JSON bodies of the requests sent to a hub: reading with defaults, refusals with their
 * exact message, and writing. Optional keys may be missing or null, required ones may not. Written
 * text is read back and must give an equal request, and the value form from to_json must hold the
 * same content as the text.
 */
#include "records/hub_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace hub_requests_test {

namespace {

// Turns a result into plain text for the table of refusals. A body that is read by mistake shows
// up as "read" instead of stopping the test, so the remaining cases still run.
template <class T>
std::string read_failure(const std::expected<T, json::Error>& got) {
  return got ? "read" : got.error().message;
}

// A missing `line_uuids` and a null one both give none, but `[]` gives a list that is present and
// empty; the two must stay distinct. Unknown keys are skipped along with whatever is nested in
// them. value() throws if the read failed, so a refusal fails the test.
TEST(HubRequests, ActionBodiesReadWithNullOrAbsentAsNone) {
  using Lines = std::optional<std::vector<std::string>>;
  EXPECT_EQ(ReadyRequest::from_json_text(R"({"ready":true})").value(), ReadyRequest{.ready = true});
  EXPECT_EQ(ReadyRequest::from_json_text(R"({"line_uuids":null,"ready":false,"staff_name":null})").value(),
            ReadyRequest{});
  EXPECT_EQ(ReadyRequest::from_json_text(R"({"line_uuids":[],"ready":true,"other":[1,{}]})").value().line_uuids,
            Lines(std::vector<std::string>{}))
      << "an empty list is no null";
  EXPECT_EQ(ReadyRequest::from_json_text(R"( {"staff_uuid":"s-1","line_uuids":["a","b"],"ready":true} )").value(),
            (ReadyRequest{.line_uuids = Lines({"a", "b"}), .ready = true, .staff_uuid = "s-1"}));
  EXPECT_EQ(StaffRequest::from_json_text("{}").value(), StaffRequest{});
  EXPECT_EQ(StaffRequest::from_json_text(R"({"staff_name":"Juma","staff_uuid":null})").value(),
            StaffRequest{.staff_name = "Juma"});
  EXPECT_EQ(PrintInsteadRequest::from_json_text("{}").value(), PrintInsteadRequest{});
  EXPECT_EQ(PrintInsteadRequest::from_json_text(R"({"print_device_uuid":"till-b"})").value(),
            PrintInsteadRequest{"till-b"});
}

// The extra `seq` key in the entry is ignored, but the four known keys of a ticket are required.
// An empty ticket list is valid and equals a default request.
TEST(HubRequests, SyncBodiesNeedEveryKeyOfEachEntry) {
  EXPECT_EQ(TicketSyncRequest::from_json_text(
                R"({"tickets":[{"uuid":"t-1","sale_uuid":"s-2","place":"T4","sale_closed":true,"seq":3}]})")
                .value(),
            (TicketSyncRequest{{TicketSync{"t-1", "s-2", "T4", true}}}));
  EXPECT_EQ(TicketSyncRequest::from_json_text(R"({"tickets":[]})").value(), TicketSyncRequest{});
}

// A missing key inside an entry is placed at that entry's own closing brace, column 57, and not at
// the end of the body. `[1]` fails on its element rather than as a list, because an array is read
// by position and the first field of StaffRequest takes a string.
TEST(HubRequests, RefusalsNameTheKeyAndThePlace) {
  const struct {
    std::string what;
    std::string failure;
  } cases[] = {
      {read_failure(ReadyRequest::from_json_text("{}")), "missing field `ready` at line 1 column 2"},
      {read_failure(ReadyRequest::from_json_text(R"({"ready":true,"ready":false})")),
       "duplicate field `ready` at line 1 column 22"},
      {read_failure(ReadyRequest::from_json_text(R"({"ready":"yes"})")),
       "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
      {read_failure(ReadyRequest::from_json_text(R"({"ready":true} x)")), "trailing characters at line 1 column 16"},
      {read_failure(StaffRequest::from_json_text("[1]")),
       "invalid type: integer `1`, expected a string at line 1 column 2"},
      {read_failure(TicketSyncRequest::from_json_text("{}")), "missing field `tickets` at line 1 column 2"},
      {read_failure(TicketSyncRequest::from_json_text(
           R"({"tickets":[{"uuid":"t-1","sale_uuid":"s-1","place":null,"sale_closed":false}]})")),
       "invalid type: null, expected a string at line 1 column 56"},
      {read_failure(
           TicketSyncRequest::from_json_text(R"({"tickets":[{"uuid":"t-1","sale_uuid":"s-1","place":"T1"}]})")),
       "missing field `sale_closed` at line 1 column 57"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.what, c.failure);
}

// None is written as null, so the keys are present even in an empty request. Comparing text pins
// the key order, while comparing parsed values checks content only.
TEST(HubRequests, WrittenCompactInDeclaredOrderAndReadBack) {
  const ReadyRequest ready{.line_uuids = std::vector<std::string>{"l-1"}, .ready = true, .staff_name = "Juma"};
  EXPECT_EQ(ready.to_json_text(), R"({"line_uuids":["l-1"],"ready":true,"staff_name":"Juma","staff_uuid":null})");
  EXPECT_EQ(ReadyRequest::from_json_text(ready.to_json_text()).value(), ready);
  EXPECT_EQ(StaffRequest{}.to_json_text(), R"({"staff_name":null,"staff_uuid":null})");
  EXPECT_EQ(PrintInsteadRequest{}.to_json_text(), R"({"print_device_uuid":null})");
  const TicketSyncRequest sync{{TicketSync{"t-1", "s-1", "Takeaway", false}}};
  EXPECT_EQ(sync.to_json_text(),
            R"({"tickets":[{"uuid":"t-1","sale_uuid":"s-1","place":"Takeaway","sale_closed":false}]})");
  EXPECT_EQ(TicketSyncRequest::from_json_text(sync.to_json_text()).value(), sync);
  // As values for a request body: the same keys, none still as null.
  EXPECT_EQ(ready.to_json(), nlohmann::json::parse(ready.to_json_text()));
  EXPECT_EQ(StaffRequest{}.to_json(), nlohmann::json::parse(R"({"staff_name":null,"staff_uuid":null})"));
  EXPECT_EQ(sync.to_json(), nlohmann::json::parse(sync.to_json_text()));
}

}  // namespace

}  // namespace hub_requests_test
