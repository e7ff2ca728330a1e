/*
 * Checks kitchen ticket records against exact JSON text, exact error messages and records built by
 * hand. Posts are written with sorted keys and read back from text, hub lines are read both from a
 * parsed value and from stored text, state lines from text, and tickets and poll answers from
 * parsed values. Builder functions supply a bare record, holding what is required, and a full one,
 * and the tables compare against them by equality. A position follows the message when text is
 * read, since a parsed value no longer knows where its parts stood.
 */
#include "records/kitchen_tickets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kitchen_tickets_test {

namespace {

using Json = nlohmann::json;

// ---- Posting a ticket -------------------------------------------------------------------------------

TicketLine dish(std::string name, std::string quantity) {
  // Leaves line_uuid, modifiers_text, note and seat at their defaults, which the written text
  // shows as null.
  TicketLine line;
  line.name = std::move(name);
  line.quantity = std::move(quantity);
  return line;
}

// Sets just the members whose keys must be present. The sparse text further down is compared with
// this record, so a further member set here would have to be added to that text and to the
// expected output too.
HubTicketPost bare_post() {
  HubTicketPost post;
  post.uuid = "t-1";
  post.sale_uuid = "s-1";
  post.station_uuid = "st-1";
  post.station_name = "Grill";
  post.kind = "order";
  post.place = "Table 4";
  post.waiter_name = "Amina";
  post.sent_at = 1700000000000;
  post.lines = {dish("Chips", "2")};
  return post;
}

// Gives a value to each member that bare_post leaves alone. The dish name mixes quotes with
// accented letters, so the output must escape the first and keep the second as UTF-8, and seat -1
// needs a signed number. The second line stays bare to put set and null members side by side.
HubTicketPost full_post() {
  HubTicketPost post = bare_post();
  post.kind = "reprint";
  post.ticket_number = 12;
  post.course = 2;
  post.covers = 6;
  post.waiter_staff_uuid = "w-1";
  post.void_reason = "guest left";
  post.reprint_of_ticket_uuid = "t-0";
  post.needs_screen = true;
  post.print_device_uuid = "d-9";
  post.alerts = {"Nut allergy", "Birthday"};
  TicketLine steak = dish("Crème \"brûlée\"", "1.5");
  steak.line_uuid = "l-1";
  steak.modifiers_text = "no sugar";
  steak.note = "slow";
  steak.seat = -1;
  post.lines = {steak, dish("Chips", "2")};
  return post;
}

TEST(HubTicketPost, WritesEveryKeyInByteOrderWithNullsForNone) {
  // nlohmann::json keeps object keys in a sorted map, so the text follows byte order at both
  // levels, whatever order to_json fills them in. Members without a value are written as null, not
  // left out, and an empty alert list as `[]`.
  const struct {
    HubTicketPost post;
    std::string_view text;
  } cases[] = {
      {bare_post(),
       R"({"alerts":[],"course":null,"covers":null,"kind":"order",)"
       R"("lines":[{"line_uuid":null,"modifiers_text":null,"name":"Chips","note":null,"quantity":"2","seat":null}],)"
       R"("needs_screen":false,"place":"Table 4","print_device_uuid":null,"reprint_of_ticket_uuid":null,)"
       R"("sale_uuid":"s-1","sent_at":1700000000000,"station_name":"Grill","station_uuid":"st-1",)"
       R"("ticket_number":null,"uuid":"t-1","void_reason":null,"waiter_name":"Amina","waiter_staff_uuid":null})"},
      {full_post(),
       R"({"alerts":["Nut allergy","Birthday"],"course":2,"covers":6,"kind":"reprint",)"
       R"("lines":[{"line_uuid":"l-1","modifiers_text":"no sugar","name":"Crème \"brûlée\"","note":"slow",)"
       R"("quantity":"1.5","seat":-1},)"
       R"({"line_uuid":null,"modifiers_text":null,"name":"Chips","note":null,"quantity":"2","seat":null}],)"
       R"("needs_screen":true,"place":"Table 4","print_device_uuid":"d-9","reprint_of_ticket_uuid":"t-0",)"
       R"("sale_uuid":"s-1","sent_at":1700000000000,"station_name":"Grill","station_uuid":"st-1",)"
       R"("ticket_number":12,"uuid":"t-1","void_reason":"guest left","waiter_name":"Amina",)"
       R"("waiter_staff_uuid":"w-1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.post.to_json().dump(), c.text);
}

TEST(HubTicketPost, ReadsWhatItWritesAndTheOptionalKeysAbsent) {
  for (const HubTicketPost& post : {bare_post(), full_post()}) {
    const auto read = HubTicketPost::from_json_text(post.to_json().dump());
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, post);
  }
  // Leaves out `alerts`, `needs_screen` and the keys that may be null, both on the post and on its
  // line, and adds an unknown key holding an array. The result must equal bare_post, so absent
  // means the same as null, empty or false.
  const auto sparse = HubTicketPost::from_json_text(
      R"({"uuid":"t-1","sale_uuid":"s-1","station_uuid":"st-1","station_name":"Grill","kind":"order",)"
      R"("place":"Table 4","waiter_name":"Amina","sent_at":1700000000000,"extra":[1],)"
      R"("lines":[{"name":"Chips","quantity":"2"}]})");
  ASSERT_TRUE(sparse.has_value()) << sparse.error().message;
  EXPECT_EQ(*sparse, bare_post());
}

TEST(HubTicketPost, ARequiredKeyMissingOrAKeyGivenTwiceIsRefused) {
  // A missing key can be known only when the object ends, so it is reported at the closing brace,
  // column 143. A repeated key is refused as soon as it is met, at column 21, before the other
  // keys missing from that text can matter.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"uuid":"t-1","sale_uuid":"s-1","station_uuid":"st-1","station_name":"Grill","kind":"order",)"
       R"("place":"Table 4","waiter_name":"Amina","lines":[]})",
       "missing field `sent_at` at line 1 column 143"},
      {R"({"uuid":"t-1","uuid":"t-2"})", "duplicate field `uuid` at line 1 column 21"},
  };
  for (const auto& c : cases) {
    const auto read = HubTicketPost::from_json_text(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.message);
  }
}

TEST(TicketLine, LinesFieldJoinsThePostBeingBuiltInLineOrder) {
  const struct {
    std::vector<TicketLine> lines;
    std::string_view text;
  } cases[] = {
      {{}, R"({"kind":"order","lines":[]})"},
      {{dish("Soup", "1"), dish("Bread", "0.25")},
       R"({"kind":"order","lines":[)"
       R"({"line_uuid":null,"modifiers_text":null,"name":"Soup","note":null,"quantity":"1","seat":null},)"
       R"({"line_uuid":null,"modifiers_text":null,"name":"Bread","note":null,"quantity":"0.25","seat":null}]})"},
  };
  for (const auto& c : cases) {
    // The inner pair becomes a key and its value, so the object starts as `{"kind":"order"}`.
    // write_lines_field must add to it without disturbing what is there, and must write an empty
    // list as `[]` instead of dropping the key.
    Json post = {{"kind", "order"}};
    TicketLine::write_lines_field(post, c.lines);
    EXPECT_EQ(post.dump(), c.text);
  }
}

// ---- Ticket lines -----------------------------------------------------------------------------------

HubTicketLine hub_line(std::string name, std::string quantity) {
  // The members not set here stay null in the written text, apart from ready_by_done, which is
  // false.
  HubTicketLine line;
  line.name = std::move(name);
  line.quantity = std::move(quantity);
  return line;
}

// Describes the same line as full_hub_line_text below. The two must change together, because tests
// read that text and expect this record, and write this record and expect that text.
HubTicketLine full_hub_line() {
  HubTicketLine line = hub_line("Steak", "1.5");
  line.line_uuid = "l-1";
  line.modifiers_text = "rare";
  line.note = "no salt";
  line.seat = 3;
  line.ready_at = 1700000001000;
  line.voided_at = 1700000002000;
  line.ready_by_done = true;
  return line;
}

// Used both as input and as expected output, so the keys must stand in the order to_json_text
// writes them. That order is not sorted: `seat` comes before `ready_at`.
constexpr std::string_view full_hub_line_text =
    R"({"line_uuid":"l-1","name":"Steak","quantity":"1.5","modifiers_text":"rare","note":"no salt","seat":3,)"
    R"("ready_at":1700000001000,"voided_at":1700000002000,"ready_by_done":true})";

// The hub link reads a parsed value, the store reads the stored text: both give the same lines.
struct BothReads {
  std::expected<std::vector<HubTicketLine>, json::Error> value;
  std::expected<std::vector<HubTicketLine>, json::Error> text;
};

// Json::parse throws on malformed text, so this helper suits well-formed JSON. Texts with trailing
// characters or a cut-off list are given straight to from_json_text in a later test.
BothReads read_lines(std::string_view text) {
  return {HubTicketLine::list_from_json(Json::parse(text)), HubTicketLine::from_json_text(text)};
}

TEST(HubTicketLine, ReadsFullAndSparseLinesFromValuesAndStoredText) {
  HubTicketLine seated = hub_line("Soup", "1");
  seated.seat = 2;
  HubTicketLine with_uuid = hub_line("Soup", "1");
  with_uuid.line_uuid = "l-2";
  // Needs a name of its own because the table holds string_views: a temporary string would be gone
  // before the loop reads it.
  const std::string full_list = "[" + std::string(full_hub_line_text) + "]";
  // A line may also be an array of values in declared order, and it may stop early once the
  // required ones are there: `["l-2","Soup","1"]` has three of nine and the rest take their
  // defaults. In the last case the sixth value, 2, is the seat. Nested content under an unknown
  // key such as `station` is skipped.
  const struct {
    std::string_view json;
    std::vector<HubTicketLine> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"name":"Soup","quantity":"1"}])", {hub_line("Soup", "1")}},
      {full_list, {full_hub_line()}},
      {R"([{"ready_by_done":true,"voided_at":1700000002000,"ready_at":1700000001000,"seat":3,"note":"no salt",)"
       R"("modifiers_text":"rare","quantity":"1.5","name":"Steak","line_uuid":"l-1"}])",
       {full_hub_line()}},
      {R"([{"line_uuid":null,"name":"Soup","quantity":"1","modifiers_text":null,"note":null,"seat":null,)"
       R"("ready_at":null,"voided_at":null,"ready_by_done":false}])",
       {hub_line("Soup", "1")}},
      {R"([{"name":"Soup","station":{"uuid":"st-1","names":["a",1.5]},"quantity":"1","seat":2}])", {seated}},
      {R"( [ ["l-2","Soup","1"] , ["l-1","Steak","1.5","rare","no salt",3,1700000001000,1700000002000,true] ] )",
       {with_uuid, full_hub_line()}},
      {R"([[null,"Soup","1",null,null,2]])", {seated}},
  };
  for (const auto& c : cases) {
    auto got = read_lines(c.json);
    ASSERT_TRUE(got.value.has_value()) << c.json << ": " << got.value.error().message;
    ASSERT_TRUE(got.text.has_value()) << c.json << ": " << got.text.error().message;
    EXPECT_EQ(*got.value, c.want) << c.json;
    EXPECT_EQ(*got.text, c.want) << c.json;
  }
  // Comparing with hub_line cannot catch a changed default, since both sides would take it from
  // the same struct. Here false is checked directly, for both readers.
  auto sparse = read_lines(R"([{"name":"Soup","quantity":"1"}])");
  ASSERT_TRUE(sparse.value.has_value() && sparse.text.has_value());
  EXPECT_FALSE(sparse.value->front().ready_by_done);
  EXPECT_FALSE(sparse.text->front().ready_by_done);
}

TEST(HubTicketLine, OneBadLineRefusesTheListWithTheSameMessagePositionedOnlyInText) {
  // The message is shared and the position is kept apart, because the value reader must give the
  // first without the second. In the third case the first line is complete and the second lacks
  // `quantity`; no partial list comes back, and the text reader points to the second line's
  // closing brace, column 48.
  const struct {
    std::string_view json;
    std::string_view message;
    std::string_view at;  // added by the stored-text reader
  } cases[] = {
      {R"([{"name":"Soup"}])", "missing field `quantity`", " at line 1 column 16"},
      {R"([{"quantity":"1"}])", "missing field `name`", " at line 1 column 17"},
      {R"([{"name":"Soup","quantity":"1"},{"name":"Bread"}])", "missing field `quantity`", " at line 1 column 48"},
      {R"([{"name":"Soup","quantity":1}])", "invalid type: integer `1`, expected a string", " at line 1 column 28"},
      {R"([{"name":null,"quantity":"1"}])", "invalid type: null, expected a string", " at line 1 column 13"},
      {R"([{"name":"Soup","quantity":"1","seat":"3"}])", "invalid type: string \"3\", expected i64",
       " at line 1 column 41"},
      {R"([{"name":"Soup","quantity":"1","seat":2.5}])", "invalid type: floating point `2.5`, expected i64",
       " at line 1 column 41"},
      {R"([{"name":"Soup","quantity":"1","voided_at":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64", " at line 1 column 62"},
      {R"([{"name":"Soup","quantity":"1","ready_by_done":null}])", "invalid type: null, expected a boolean",
       " at line 1 column 51"},
      {R"([{"name":"Soup","quantity":"1","line_uuid":7}])", "invalid type: integer `7`, expected a string",
       " at line 1 column 44"},
      {R"([[null,"Soup"]])", "invalid length 2, expected struct HubTicketLine with 9 elements",
       " at line 1 column 14"},
      {R"(["Soup"])", "invalid type: string \"Soup\", expected struct HubTicketLine", " at line 1 column 7"},
      {R"({"name":"Soup","quantity":"1"})", "invalid type: map, expected a sequence", " at line 1 column 1"},
      {"null", "invalid type: null, expected a sequence", " at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto got = read_lines(c.json);
    ASSERT_FALSE(got.value.has_value()) << c.json;
    // Both readers must refuse the input; one accepting what the other rejects would let the same
    // lines be valid on one path and not on the other.
    ASSERT_FALSE(got.text.has_value()) << c.json;
    EXPECT_EQ(got.value.error().message, c.message) << c.json;
    EXPECT_EQ(got.text.error().message, std::string(c.message) + std::string(c.at)) << c.json;
  }
}

TEST(HubTicketLine, LineArrayLongerThanNineValuesIsRefused) {
  // Holds ten values where a line has nine. The value reader and the text reader word this
  // differently, so the messages are compared one by one here instead of joining the table above.
  // The column, 51, is the bracket that closes the inner array.
  constexpr std::string_view json = R"([[null,"Soup","1",null,null,null,null,null,false,0]])";
  auto got = read_lines(json);
  ASSERT_FALSE(got.value.has_value());
  ASSERT_FALSE(got.text.has_value());
  EXPECT_EQ(got.value.error().message, "invalid length 10, expected fewer elements in array");
  EXPECT_EQ(got.text.error().message, "invalid length 10, expected 9 elements in sequence at line 1 column 51");
}

TEST(HubTicketLine, RepeatedKeyCountsLastOnTheHubLinkButIsRefusedInStoredText) {
  // Json::parse keeps the last value of a repeated key, so the value reader sees just "Stew" and
  // has nothing to refuse. The text reader meets both keys itself and stops at the second, at
  // column 38.
  constexpr std::string_view json = R"([{"name":"Soup","quantity":"1","name":"Stew"}])";
  auto got = read_lines(json);
  ASSERT_TRUE(got.value.has_value()) << got.value.error().message;
  EXPECT_EQ(*got.value, std::vector<HubTicketLine>{hub_line("Stew", "1")});
  ASSERT_FALSE(got.text.has_value());
  EXPECT_EQ(got.text.error().message, "duplicate field `name` at line 1 column 38");
}

// The text reader quotes numbers as written; a parsed value has lost that.
TEST(HubTicketLine, StoredTextRefusesExponentsAndAnythingButWhiteSpaceAfterTheList) {
  // Reading the list is not enough: from_json_text must also find the end of the input, so a
  // second list or an extra bracket is refused. `1e3` is a whole number, yet the exponent makes it
  // floating point, and the message repeats it as written.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"([{"name":"Soup","quantity":"1"}] x)", "trailing characters at line 1 column 34"},
      {R"([][])", "trailing characters at line 1 column 3"},
      {R"([{"name":"Soup","quantity":"1"}]])", "trailing characters at line 1 column 33"},
      {R"([{"name":"Soup","quantity":"1","ready_at":1e3}])",
       "invalid type: floating point `1e3`, expected i64 at line 1 column 45"},
      {R"([{"name":"Soup","quantity":"1"})", "EOF while parsing a list at line 1 column 31"},
  };
  for (const auto& c : cases) {
    auto got = HubTicketLine::from_json_text(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }
  // White space is allowed on both sides of the list: space, newline, carriage return and tab.
  auto spaced = HubTicketLine::from_json_text(" \n[]\r\n\t ");
  ASSERT_TRUE(spaced.has_value()) << spaced.error().message;
  EXPECT_TRUE(spaced->empty());
}

TEST(HubTicketLine, StoredTextHasNineKeysInDeclaredOrderAndReadsBack) {
  // All nine keys are written even when they hold null or false, so a stored line has the same
  // shape whatever is set. The name with a tab and quotes checks that text is escaped on writing
  // and restored on reading.
  const struct {
    std::vector<HubTicketLine> lines;
    std::string text;
  } cases[] = {
      {{}, "[]"},
      {{hub_line("Soup", "1")},
       R"([{"line_uuid":null,"name":"Soup","quantity":"1","modifiers_text":null,"note":null,"seat":null,)"
       R"("ready_at":null,"voided_at":null,"ready_by_done":false}])"},
      {{full_hub_line(), hub_line("Tab\t\"x\"", "0.25")},
       "[" + std::string(full_hub_line_text) +
           R"(,{"line_uuid":null,"name":"Tab\t\"x\"","quantity":"0.25","modifiers_text":null,"note":null,)"
           R"("seat":null,"ready_at":null,"voided_at":null,"ready_by_done":false}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HubTicketLine::to_json_text(c.lines), c.text);
    auto back = HubTicketLine::from_json_text(c.text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.lines);
  }
}

// ---- Kitchen state lines ---------------------------------------------------------------------------

KitchenStateLine state_line(std::string name, std::string quantity) {
  // line_uuid, ready_at and voided_at keep their defaults and are written as null.
  KitchenStateLine line;
  line.name = std::move(name);
  line.quantity = std::move(quantity);
  return line;
}

// Shares its values with full_hub_line for the five members that both types have. The test that
// reads stored hub lines as state lines relies on this match.
KitchenStateLine full_state_line() {
  KitchenStateLine line = state_line("Steak", "1.5");
  line.line_uuid = "l-1";
  line.ready_at = 1700000001000;
  line.voided_at = 1700000002000;
  return line;
}

TEST(KitchenStateLine, StoredTextHasFiveKeysInDeclaredOrderAndReadsBack) {
  // Puts the two ends of the signed 64-bit range in the time members. A detour through double
  // would lose the upper one, 9223372036854775807, which has no exact double value.
  KitchenStateLine extremes = state_line("Tab\t\"x\"", "0.25");
  extremes.ready_at = std::numeric_limits<std::int64_t>::min();
  extremes.voided_at = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::vector<KitchenStateLine> lines;
    std::string_view text;
  } cases[] = {
      {{}, "[]"},
      {{state_line("Soup", "1")}, R"([{"line_uuid":null,"name":"Soup","quantity":"1","ready_at":null,"voided_at":null}])"},
      {{full_state_line(), extremes},
       R"([{"line_uuid":"l-1","name":"Steak","quantity":"1.5","ready_at":1700000001000,"voided_at":1700000002000},)"
       R"({"line_uuid":null,"name":"Tab\t\"x\"","quantity":"0.25","ready_at":-9223372036854775808,)"
       R"("voided_at":9223372036854775807}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KitchenStateLine::to_json_text(c.lines), c.text);
    auto back = KitchenStateLine::from_json_text(c.text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.lines);
  }
}

TEST(KitchenStateLine, ReadsKeysInAnyOrderSkippingOthersSoAStoredHubLineReads) {
  // Text written for hub lines must stay readable as state lines. `modifiers_text`, `note`, `seat`
  // and `ready_by_done` are unknown to this type and are skipped, so renaming a shared key in just
  // one of the two types would break this.
  const std::string hub_lines = HubTicketLine::to_json_text({full_hub_line(), hub_line("Soup", "1")});
  // Unknown keys may even repeat: `extra` comes twice in one case and is still skipped, as the
  // duplicate check covers declared fields. The array form lists all five values, with null for
  // those not set.
  const struct {
    std::string json;
    std::vector<KitchenStateLine> want;
  } cases[] = {
      {R"([{"name":"Soup","quantity":"1"}])", {state_line("Soup", "1")}},
      {R"([{"voided_at":1700000002000,"ready_at":1700000001000,"quantity":"1.5","name":"Steak","line_uuid":"l-1"}])",
       {full_state_line()}},
      {hub_lines, {full_state_line(), state_line("Soup", "1")}},
      {R"([{"name":"Soup","extra":{"a":[1,{"b":null}]},"extra":2,"quantity":"1"}])", {state_line("Soup", "1")}},
      {R"( [ ["l-1","Steak","1.5",1700000001000,1700000002000] , [null,"Soup","1",null,null] ] )",
       {full_state_line(), state_line("Soup", "1")}},
  };
  for (const auto& c : cases) {
    auto got = KitchenStateLine::from_json_text(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(KitchenStateLine, OneBadLineRefusesTheList) {
  // Unlike a hub line, a state line given as an array may not stop early: four of five values are
  // refused although the one left out, voided_at, may be null. Six are refused as well, with a
  // different message. The object form is looser and lets the nullable keys be absent.
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"([{"name":"Soup"}])", "missing field `quantity` at line 1 column 16"},
      {R"([{"quantity":"1","ready_at":5}])", "missing field `name` at line 1 column 30"},
      {R"([{"name":"Soup","quantity":"1","name":"Stew"}])", "duplicate field `name` at line 1 column 38"},
      {R"([["l-1","Steak","1.5",1700000001000]])",
       "invalid length 4, expected struct KitchenStateLine with 5 elements at line 1 column 36"},
      {R"([[null,"Soup","1",null,null,null]])", "invalid length 6, expected 5 elements in sequence at line 1 column 33"},
      {R"(["Soup"])", "invalid type: string \"Soup\", expected struct KitchenStateLine at line 1 column 7"},
      {R"([{"name":"Soup","quantity":1}])", "invalid type: integer `1`, expected a string at line 1 column 28"},
      {R"([{"name":"Soup","quantity":"1","line_uuid":7}])",
       "invalid type: integer `7`, expected a string at line 1 column 44"},
      {R"([{"name":"Soup","quantity":"1","ready_at":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 61"},
      {R"([{"name":"Soup","quantity":"1","voided_at":1.5}])",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 46"},
      {R"([{"name":"Soup","quantity":"1"}] x)", "trailing characters at line 1 column 34"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto got = KitchenStateLine::from_json_text(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// ---- Hub tickets ------------------------------------------------------------------------------------

constexpr std::string_view required_ticket_keys[] = {
    "uuid",  "seq",         "from_device_uuid", "sale_uuid", "station_uuid", "station_name", "kind",
    "place", "waiter_name", "sent_at",          "received_at", "lines",      "updated_at",
};

// Contains exactly the 13 keys listed in required_ticket_keys, so removing any one of them must
// make the ticket unreadable. Callers receive their own value and may change it freely.
Json bare_ticket_value() {
  return Json::parse(R"({"uuid":"t-1","seq":41,"from_device_uuid":"d-1","sale_uuid":"s-1","station_uuid":"st-1",)"
                     R"("station_name":"Grill","kind":"order","place":"Table 4","waiter_name":"Amina",)"
                     R"("sent_at":1700000000000,"received_at":1700000000100,"lines":[{"name":"Soup","quantity":"1"}],)"
                     R"("updated_at":1700000000100})");
}

// Must match bare_ticket_value and bare_ticket_array member for member. What is not set here, such
// as on_screen and alerts, comes from the struct's defaults, and the readers must arrive at the
// same values.
HubTicket bare_ticket() {
  HubTicket t;
  t.uuid = "t-1";
  t.seq = 41;
  t.from_device_uuid = "d-1";
  t.sale_uuid = "s-1";
  t.station_uuid = "st-1";
  t.station_name = "Grill";
  t.kind = "order";
  t.place = "Table 4";
  t.waiter_name = "Amina";
  t.sent_at = 1700000000000;
  t.received_at = 1700000000100;
  t.lines = {hub_line("Soup", "1")};
  t.updated_at = 1700000000100;
  return t;
}

// Overrides bare_ticket so that the optional members hold values and on_screen differs from its
// default of true. The largest 64-bit seq would not survive a conversion to double, so equality
// also proves that the number is read as an integer.
HubTicket full_ticket() {
  HubTicket t = bare_ticket();
  t.kind = "course";
  t.ticket_number = 12;
  t.course = 2;
  t.covers = 6;
  t.waiter_staff_uuid = "w-1";
  t.void_reason = "guest left";
  t.reprint_of_ticket_uuid = "t-0";
  t.lines = {full_hub_line(), hub_line("Soup", "1")};
  t.ready_at = 1700000003000;
  t.bumped_at = 1700000004000;
  t.delivered_at = 1700000005000;
  t.on_screen = false;
  t.print_device_uuid = "d-9";
  t.printed_at = 1700000006000;
  t.sale_closed_at = 1700000007000;
  t.alerts = {"Nut allergy"};
  t.updated_by_device_uuid = "d-2";
  t.updated_by_staff_name = "Juma";
  t.updated_at = 1700000008000;
  t.seq = std::numeric_limits<std::int64_t>::max();
  return t;
}

// Lists all 29 values by position, with null where bare_ticket has none. Here on_screen must be
// written as true and alerts as `[]`, because an array has no way to leave out a value in the
// middle.
Json bare_ticket_array() {
  return Json::parse(
      R"(["t-1",41,"d-1","s-1","st-1","Grill","order",null,null,"Table 4",null,"Amina",null,null,null,)"
      R"(1700000000000,1700000000100,[{"name":"Soup","quantity":"1"}],null,null,null,true,null,null,null,[],)"
      R"(null,null,1700000000100])");
}

TEST(HubTicket, ReadsObjectsWithDefaultsAndTheArrayOfAll29Values) {
  // Gives the `+` chains below a std::string to work with, as string_view has no such operator
  // before C++26.
  const std::string line = std::string(full_hub_line_text);
  const std::string full_object =
      R"({"uuid":"t-1","seq":9223372036854775807,"from_device_uuid":"d-1","sale_uuid":"s-1","station_uuid":"st-1",)"
      R"("station_name":"Grill","kind":"course","ticket_number":12,"course":2,"place":"Table 4","covers":6,)"
      R"("waiter_name":"Amina","waiter_staff_uuid":"w-1","void_reason":"guest left","reprint_of_ticket_uuid":"t-0",)"
      R"("sent_at":1700000000000,"received_at":1700000000100,"lines":[)" +
      line + R"(,{"name":"Soup","quantity":"1"}],)"
             R"("ready_at":1700000003000,"bumped_at":1700000004000,"delivered_at":1700000005000,"on_screen":false,)"
             R"("print_device_uuid":"d-9","printed_at":1700000006000,"sale_closed_at":1700000007000,)"
             R"("alerts":["Nut allergy"],"updated_by_device_uuid":"d-2","updated_by_staff_name":"Juma",)"
             R"("updated_at":1700000008000,"screen_online":true})";
  // Carries the same ticket as full_object, without key names. Its second line is itself a short
  // array, `[null,"Soup","1"]`, so the shorter form allowed for lines also holds inside a ticket
  // whose own array must be complete.
  const std::string full_array =
      R"(["t-1",9223372036854775807,"d-1","s-1","st-1","Grill","course",12,2,"Table 4",6,"Amina","w-1",)"
      R"("guest left","t-0",1700000000000,1700000000100,[)" +
      line + R"(,[null,"Soup","1"]],1700000003000,1700000004000,1700000005000,false,"d-9",1700000006000,)"
             R"(1700000007000,["Nut allergy"],"d-2","Juma",1700000008000])";

  // Covers the 14 keys that accept null. Together with the 13 required ones, on_screen and alerts,
  // they make up the 29 fields; those last two may be absent but not null.
  Json with_nulls = bare_ticket_value();
  for (const char* key : {"ticket_number", "course", "covers", "waiter_staff_uuid", "void_reason",
                          "reprint_of_ticket_uuid", "ready_at", "bumped_at", "delivered_at", "print_device_uuid",
                          "printed_at", "sale_closed_at", "updated_by_device_uuid", "updated_by_staff_name"})
    with_nulls[key] = nullptr;
  Json numbered = bare_ticket_value();
  numbered["ticket_number"] = 3;
  HubTicket numbered_ticket = bare_ticket();
  numbered_ticket.ticket_number = 3;

  // Different shapes must give equal tickets: keys absent, keys null, an object with the unknown
  // `screen_online`, and arrays. The last case cuts the opening brace off a dumped ticket with
  // substr(1) and puts `"uuid":"x"` in front, so the real uuid comes second.
  const struct {
    Json value;
    HubTicket want;
  } cases[] = {
      {bare_ticket_value(), bare_ticket()},
      {with_nulls, bare_ticket()},
      {numbered, numbered_ticket},
      {Json::parse(full_object), full_ticket()},
      {Json::parse(full_array), full_ticket()},
      {bare_ticket_array(), bare_ticket()},
      // Parsed text: the later of a repeated key counts.
      {Json::parse(R"({"uuid":"x",)" + bare_ticket_value().dump().substr(1)), bare_ticket()},
  };
  for (const auto& c : cases) {
    auto got = HubTicket::from_json(c.value);
    ASSERT_TRUE(got.has_value()) << c.value.dump() << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.value.dump();
  }
  // Missing keys: shown on screen, no alerts.
  auto bare = HubTicket::from_json(bare_ticket_value());
  ASSERT_TRUE(bare.has_value());
  // Checked directly, because the comparison with bare_ticket takes its on_screen from the same
  // struct default and would still pass if that changed.
  EXPECT_TRUE(bare->on_screen);
  EXPECT_TRUE(bare->alerts.empty());
}

TEST(HubTicket, EachRequiredKeyMissingRefusesTheTicket) {
  for (std::string_view key : required_ticket_keys) {
    // Built anew on each pass, so that exactly one key is missing and the message can name it.
    Json value = bare_ticket_value();
    value.erase(std::string(key));
    auto got = HubTicket::from_json(value);
    ASSERT_FALSE(got.has_value()) << key;
    EXPECT_EQ(got.error().message, "missing field `" + std::string(key) + "`");
  }
}

TEST(HubTicket, RefusesWrongTypesAndLengths) {
  // Returns a bare ticket with one key replaced or added. The rest stays valid, so an error can
  // come from that key alone.
  const auto with = [](std::string_view key, Json v) {
    Json value = bare_ticket_value();
    value[std::string(key)] = std::move(v);
    return value;
  };
  // Dropping the last value, updated_at, leaves 28, and adding one to a full array gives 30, so
  // both neighbours of the right length are tried.
  Json short_array = bare_ticket_array();
  short_array.erase(short_array.size() - 1);
  Json long_array = bare_ticket_array();
  long_array.push_back(0);
  // A parsed value has lost the spelling of its numbers: `17e11` became a double and is quoted as
  // `1700000000000.0`. `3.0` is refused for its type although it is whole, and 9223372036854775808
  // for its range, being one above the largest signed value. A bad line deep in `lines` gives the
  // line's own message for the whole ticket.
  const struct {
    Json value;
    std::string_view message;
  } cases[] = {
      {with("on_screen", nullptr), "invalid type: null, expected a boolean"},
      {with("alerts", nullptr), "invalid type: null, expected a sequence"},
      {with("alerts", Json::array({"ok", 1})), "invalid type: integer `1`, expected a string"},
      {with("ticket_number", Json::parse("3.0")), "invalid type: floating point `3.0`, expected i64"},
      {with("ticket_number", "3"), "invalid type: string \"3\", expected i64"},
      {with("seq", Json::parse("9223372036854775808")), "invalid value: integer `9223372036854775808`, expected i64"},
      {with("seq", nullptr), "invalid type: null, expected i64"},
      {with("sent_at", Json::parse("17e11")), "invalid type: floating point `1700000000000.0`, expected i64"},
      {with("kind", nullptr), "invalid type: null, expected a string"},
      {with("lines", nullptr), "invalid type: null, expected a sequence"},
      {with("lines", Json::parse(R"([{"name":"Soup","quantity":"1"},{"name":"Stew"}])")), "missing field `quantity`"},
      {with("lines", Json::parse(R"([{"name":"Soup","quantity":"1","seat":"3"}])")),
       "invalid type: string \"3\", expected i64"},
      {short_array, "invalid length 28, expected struct HubTicket with 29 elements"},
      {long_array, "invalid length 30, expected fewer elements in array"},
      {Json::array(), "invalid length 0, expected struct HubTicket with 29 elements"},
      {"t-1", "invalid type: string \"t-1\", expected struct HubTicket"},
      {nullptr, "invalid type: null, expected struct HubTicket"},
  };
  for (const auto& c : cases) {
    auto got = HubTicket::from_json(c.value);
    ASSERT_FALSE(got.has_value()) << c.value.dump();
    EXPECT_EQ(got.error().message, c.message) << c.value.dump();
  }
}

TEST(HubTicket, LinesFieldIsTheStoredLineListUnderItsKey) {
  const struct {
    std::vector<HubTicketLine> lines;
    std::string text;
  } cases[] = {
      {{}, R"({"seq":41,"lines":[]})"},
      {{full_hub_line(), hub_line("Soup", "1")},
       R"({"seq":41,"lines":[)" + std::string(full_hub_line_text) +
           R"(,{"line_uuid":null,"name":"Soup","quantity":"1","modifiers_text":null,"note":null,"seat":null,)"
           R"("ready_at":null,"voided_at":null,"ready_by_done":false}]})"},
  };
  for (const auto& c : cases) {
    // write_lines_field appends to unfinished text. The caller supplies the comma before the key
    // and the closing brace after the list; the method adds neither.
    std::string ticket = R"({"seq":41,)";
    HubTicket::write_lines_field(ticket, c.lines);
    ticket += '}';
    EXPECT_EQ(ticket, c.text);
    // Parsing and dumping again sorts the keys, so the lines must also read back in an order other
    // than the stored one. Comparing with an expected is true only when it holds a value.
    EXPECT_EQ(HubTicketLine::from_json_text(Json::parse(ticket)["lines"].dump()), c.lines);
  }
}

// ---- Poll answers -----------------------------------------------------------------------------------

TEST(TicketChanges, ReadsItsTwoKeysAndIgnoresTheRestOfTheAnswer) {
  const std::string ticket = bare_ticket_value().dump();
  // The other keys of an answer, `now` and `stations`, are ignored, and `tickets` may come before
  // `seq`. As an array, the answer is seq followed by tickets. The last case holds the same ticket
  // twice and both are kept, so nothing is merged by uuid while reading.
  const struct {
    std::string json;
    TicketChanges want;
  } cases[] = {
      {R"({"seq":7,"tickets":[]})", {7, {}}},
      {R"({"now":1700000009000,"stations":["st-1"],"tickets":[)" + ticket + R"(],"seq":41})", {41, {bare_ticket()}}},
      {R"([41,[)" + ticket + "," + ticket + "]]", {41, {bare_ticket(), bare_ticket()}}},
  };
  for (const auto& c : cases) {
    auto got = TicketChanges::from_json(Json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(TicketChanges, OneBadTicketRefusesTheWholeAnswer) {
  // Lacks one required key and is placed after a good ticket in the table. The good one must not
  // be returned on its own: the caller gets either the complete answer or an error.
  Json no_update = bare_ticket_value();
  no_update.erase("updated_at");
  const std::string good = bare_ticket_value().dump();
  // Messages from inside a ticket come through unchanged and do not tell which ticket failed. An
  // array must have exactly two values: `[7]` is too short and `[7,[],0]` too long, each with its
  // own message.
  const struct {
    std::string json;
    std::string_view message;
  } cases[] = {
      {R"({"tickets":[]})", "missing field `seq`"},
      {R"({"seq":7,"now":1})", "missing field `tickets`"},
      {R"({"seq":7,"tickets":null})", "invalid type: null, expected a sequence"},
      {R"({"seq":"7","tickets":[]})", "invalid type: string \"7\", expected i64"},
      {R"({"seq":7.5,"tickets":[]})", "invalid type: floating point `7.5`, expected i64"},
      {R"({"seq":7,"tickets":[)" + good + "," + no_update.dump() + "]}", "missing field `updated_at`"},
      {R"({"seq":7,"tickets":[5]})", "invalid type: integer `5`, expected struct HubTicket"},
      {"[7]", "invalid length 1, expected struct TicketChanges with 2 elements"},
      {"[7,[],0]", "invalid length 3, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct TicketChanges"},
  };
  for (const auto& c : cases) {
    auto got = TicketChanges::from_json(Json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

}  // namespace

}  // namespace kitchen_tickets_test
