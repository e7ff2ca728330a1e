// The restaurant, table booking and kitchen ticket commands' arguments through the headless driver: each
// read in its order before the core is taken, on a till whose core did not start and on a working one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/commands/driver_restaurant.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_restaurant_arguments_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using testing_support::cashier_session;

// A command with arguments in which nothing is missing or malformed, and the key its reader asks
// for first. The tests erase first_key from args and expect the refusal to name it, so it must be
// the key read first and not just one that is required.
struct WholeCall {
  const char* command;
  const char* first_key;  // "" for a command without arguments
  Json args;
};

// Adds the session and the bill to a command's own arguments, replacing either key if `more`
// already has it. A Json object sorts its keys, so the order they are set in here says nothing
// about the order in which the driver reads them.
Json bill(Json more = Json::object()) {
  more["session"] = cashier_session();
  more["saleUuid"] = "sale-1";
  return more;
}

Json with_session(Json more) {
  more["session"] = cashier_session();
  return more;
}

// Every command of these screens with arguments it reads whole.
std::vector<WholeCall> whole_calls() {
  // The uuids need the right form, not a record behind them: one test stops at the start-up error
  // and the others at the erased key. Optional keys may be left out, as set_tab_customer leaves
  // out customerUuid. The commands with "" are skipped by the tests on the first key but still
  // have to answer the start-up error.
  return {
      {"restaurant_view", "", Json::object()},
      {"tab", "session", bill()},
      {"refresh_tab", "session", bill()},
      {"keep_bills_fresh", "", Json::object()},
      {"open_tab", "session", with_session({{"input", {{"order_type", "takeaway"}}}})},
      {"change_tab_details", "session", bill({{"details", Json::object()}})},
      {"riders", "", Json::object()},
      {"add_to_tab", "session", bill({{"dishes", Json::array()}, {"ageConfirmed", false}})},
      {"dish_options", "itemUuid", {{"itemUuid", "item-burger"}}},
      {"change_tab_line_quantity", "session", bill({{"lineUuid", "line-1"}, {"change", 1}, {"ageConfirmed", false}})},
      {"void_tab_line", "session", bill({{"lineUuid", "line-1"}})},
      {"send_tab", "session", bill()},
      {"move_tab", "session", bill({{"tableUuid", "table-2"}})},
      {"merge_tabs", "session", with_session({{"intoSaleUuid", "sale-1"}, {"fromSaleUuid", "sale-2"}})},
      {"split_tab", "session", bill({{"groups", {{"line-1"}}}})},
      {"change_waiter", "session", bill({{"waiterStaffUuid", "staff-waiter"}})},
      {"set_tab_customer", "session", bill()},
      {"print_bill", "session", bill()},
      {"void_tab", "session", bill({{"reason", "Guests left"}})},
      {"leave_tab_unpaid", "session", bill({{"reason", "Guests left"}})},
      {"hold_tab_for_payment", "session", bill()},
      {"renew_tab_hold", "session", bill()},
      {"release_tab_hold", "session", bill()},
      {"pay_tab", "session", bill({{"tenders", Json::array()}, {"approvals", Json::array()}, {"ageConfirmed", false}})},
      {"price_tab", "session", bill()},
      {"resolve_tab_conflict", "session", bill({{"choice", "keep_bill"}})},
      {"leave_orphaned_lines", "session", bill()},
      {"reopen_lines_as_new_bill", "session", bill({{"lineUuids", Json::array()}})},
      {"mark_sold_out", "session", with_session({{"itemUuid", "item-juice"}, {"until", "manual"}})},
      {"back_on", "session", with_session({{"soldOutUuid", "mark-1"}})},
      {"retry_ticket", "ticketUuid", {{"ticketUuid", "ticket-1"}}},
      {"dismiss_ticket", "session", with_session({{"ticketUuid", "ticket-1"}})},
      {"reprint_ticket", "session", with_session({{"ticketUuid", "ticket-1"}})},
      {"reservations_view", "", Json::object()},
      {"waitlist_view", "", Json::object()},
      {"seat_reservation", "session", with_session({{"input", {{"reservation_uuid", "res-1"}}}})},
      {"seat_waitlist_entry", "session",
       with_session({{"input", {{"waitlist_entry_uuid", "wl-1"}, {"dining_table_uuid", "table-2"}}}})},
  };
}

// The whole text of the refusal, compared for equality and not in part. For "tab" and "session" it
// is: invalid args `session` for command `tab`: command tab missing required key session.
std::string missing_key(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

// Refused as arguments: the key named, and a part of the reader's reason.
struct Refusal {
  const char* command;
  const char* key;
  Json args;
  // Has to occur somewhere in the refusal, so it may leave out what the reader writes around it.
  const char* reason;
};

// Each row is wrong in one argument, which is the one the refusal has to name. Numbers are not
// converted from text or rounded, variant names match letter by letter, and null does not count as
// a list or a boolean: `options` may be left out of a dish but not sent as null. In the last row
// the group "a" is a text where a list of lines is expected.
std::vector<Refusal> refusals() {
  // A well-formed tender, so that pay_tab is refused for the key under test and not for its
  // tenders.
  const Json cash = {{{"method", "cash"}, {"amount_cents", 100}}};
  return {
      {"change_tab_line_quantity", "change", bill({{"lineUuid", "l"}, {"change", 1.5}, {"ageConfirmed", false}}),
       "invalid type: floating point `1.5`, expected i64"},
      {"print_bill", "guests", bill({{"guests", "2"}}), "invalid type: string \"2\", expected i64"},
      {"print_bill", "guests", bill({{"guests", 2.5}}), "invalid type: floating point `2.5`, expected i64"},
      {"pay_tab", "depositExtra",
       bill({{"tenders", cash}, {"approvals", Json::array()}, {"ageConfirmed", false}, {"depositExtra", "Refund"}}),
       "unknown variant `Refund`, expected `refund` or `keep`"},
      {"resolve_tab_conflict", "choice", bill({{"choice", "Keep_bill"}}),
       "unknown variant `Keep_bill`, expected `send_again` or `keep_bill`"},
      {"resolve_tab_conflict", "choice", bill({{"choice", "keep bill"}}),
       "unknown variant `keep bill`, expected `send_again` or `keep_bill`"},
      {"mark_sold_out", "until", with_session({{"itemUuid", "item-juice"}, {"until", "End_of_day"}}),
       "unknown variant `End_of_day`, expected `end_of_day` or `manual`"},
      {"open_tab", "input", with_session({{"input", {{"order_type", "Takeaway"}}}}),
       "unknown variant `Takeaway`, expected one of `dine_in`, `takeaway`, `delivery`"},
      {"add_to_tab", "dishes",
       bill({{"dishes", {{{"item_uuid", "item-burger"}, {"options", nullptr}}}}, {"ageConfirmed", false}}),
       "invalid type: null, expected a sequence"},
      {"add_to_tab", "ageConfirmed", bill({{"dishes", Json::array()}}), "missing required key ageConfirmed"},
      {"add_to_tab", "ageConfirmed", bill({{"dishes", Json::array()}, {"ageConfirmed", nullptr}}),
       "invalid type: null, expected a boolean"},
      {"change_tab_line_quantity", "ageConfirmed", bill({{"lineUuid", "l"}, {"change", 1}}),
       "missing required key ageConfirmed"},
      {"change_tab_line_quantity", "ageConfirmed", bill({{"lineUuid", "l"}, {"change", 1}, {"ageConfirmed", nullptr}}),
       "invalid type: null, expected a boolean"},
      {"pay_tab", "ageConfirmed", bill({{"tenders", cash}, {"approvals", Json::array()}}),
       "missing required key ageConfirmed"},
      {"pay_tab", "ageConfirmed", bill({{"tenders", cash}, {"approvals", Json::array()}, {"ageConfirmed", nullptr}}),
       "invalid type: null, expected a boolean"},
      {"pay_tab", "approvals", bill({{"tenders", cash}, {"ageConfirmed", false}}), "missing required key approvals"},
      {"split_tab", "groups", bill({{"groups", Json::object()}}), "invalid type: map, expected a sequence"},
      {"split_tab", "groups", bill({{"groups", {"a"}}}), "invalid type: string \"a\", expected a sequence"},
  };
}

// A data folder whose current device has no saved secrets: the core does not start.
class FailedCore : public ::testing::Test {
 protected:
  // Names "Front till" as the current device and leaves its folder empty, so the start finds a
  // device without its secrets. The temporary stream closes at the end of its statement, which
  // puts the whole name in the file before a test sends a command.
  FailedCore() {
    std::filesystem::create_directories(folder.path() / "data" / "Front till");
    std::ofstream(folder.path() / "data" / "current-device") << "Front till";
  }

  testing_support::TempDir folder;
  testing_support::RestaurantDriver till{folder.path()};
};

// Takes the start-up error from `state` and expects the identical object from every command in the
// list. Arguments are read first, so a row with a missing or malformed key would answer with a
// text here and fail the comparison.
TEST_F(FailedCore, EveryCommandAnswersTheStartUpErrorToWholeArguments) {
  const Ordered startup = till.error("state");
  ASSERT_TRUE(startup.is_object());
  // Settles which error is compared below; without it the loop would also pass on some other error
  // that all the commands share.
  ASSERT_EQ(startup.value("code", ""), "must_set_up_again");
  for (const WholeCall& c : whole_calls()) EXPECT_EQ(till.error(c.command, c.args), startup) << c.command;
  EXPECT_EQ(till.finish(), 0);
}

// The core is down, so a driver that took it before reading the arguments would answer the
// start-up error object and not this text.
TEST_F(FailedCore, AMissingFirstKeyIsRefusedAsAnArgument) {
  for (const WholeCall& c : whole_calls()) {
    if (*c.first_key == '\0') continue;
    Json args = c.args;
    args.erase(c.first_key);
    EXPECT_EQ(till.error(c.command, args), missing_key(c.command, c.first_key)) << c.command;
  }
  EXPECT_EQ(till.finish(), 0);
}

// error() gives a text for an argument refusal and an object for a command error, so the type of
// the answer tells which stage refused.
TEST_F(FailedCore, ArgumentsOfTheWrongFormAreRefusedBeforeTheCore) {
  for (const Refusal& r : refusals()) {
    const Ordered rejected = till.error(r.command, r.args);
    ASSERT_TRUE(rejected.is_string()) << r.command << " " << r.key << ": " << rejected.dump();
    const std::string text = rejected.get<std::string>();
    const std::string prefix = "invalid args `" + std::string(r.key) + "` for command `" + r.command + "`: ";
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_NE(text.find(r.reason), std::string::npos) << text;
  }
  // Read from its text, the record refuses a key given twice.
  const Ordered twice = till.call_text(
      "open_tab", R"({"session":)" + cashier_session().dump() +
                      R"(,"input":{"order_type":"takeaway","order_type":"dine_in"}})");
  // call_text hands back the whole answer line, not just the rejection as error() does. It is
  // needed because a Json object holds a key once, so the second order_type would be lost before
  // it was sent.
  ASSERT_TRUE(twice["error"].is_string()) << twice.dump();
  EXPECT_NE(twice["error"].get<std::string>().find("duplicate field `order_type`"), std::string::npos)
      << twice.dump();
  EXPECT_EQ(till.finish(), 0);
}

class WorkingCore : public testing_support::RestaurantTill {};

// The same calls and the same texts as with the failed core, so the refusal does not depend on the
// state of the core.
TEST_F(WorkingCore, AMissingFirstKeyIsRefusedAsAnArgument) {
  for (const WholeCall& c : whole_calls()) {
    if (*c.first_key == '\0') continue;
    Json args = c.args;
    args.erase(c.first_key);
    EXPECT_EQ(till.error(c.command, args), missing_key(c.command, c.first_key)) << c.command;
  }
}

TEST_F(WorkingCore, OptionalArgumentsLeftOutCountAsNone) {
  const std::string sale = open_takeaway();
  // A dish of only its item: one portion of course 1 at no seat, without options or note.
  const Ordered added = add(sale, {{{"item_uuid", "item-pilau"}}});
  ASSERT_EQ(added["lines"].size(), 1u);
  const Ordered& line = added["lines"][0];
  EXPECT_EQ(line["quantity"], "1");
  // Course 1 shows as null and not as 1, and as no later course waits, held_courses is empty too.
  EXPECT_EQ(line["course"], nullptr);
  EXPECT_EQ(line["seat"], nullptr);
  EXPECT_EQ(line["note"], nullptr);
  EXPECT_EQ(line["options"], Ordered::array());
  EXPECT_EQ(added["held_courses"], Ordered::array());
  EXPECT_EQ(added["unsent_now"], 1);

  // No "approval": an unsent line needs none. No "customerUuid": the bill has no customer.
  EXPECT_EQ(till.ok("set_tab_customer", {{"session", waiter}, {"saleUuid", sale}, {"customerUuid", "cust-1"}})
                ["customer"]["customer_uuid"],
            "cust-1");
  // Leaving the key out clears the customer rather than keeping the old one; cust-1 is set first
  // so that the null shows a change.
  EXPECT_EQ(till.ok("set_tab_customer", {{"session", waiter}, {"saleUuid", sale}})["customer"], nullptr);
  const Ordered voided =
      till.ok("void_tab_line", {{"session", waiter}, {"saleUuid", sale}, {"lineUuid", last_line(added)}});
  // Voiding the last line leaves an open bill without lines, which change_waiter below can still
  // hand over.
  EXPECT_EQ(voided["lines"], Ordered::array());
  // The manager holds the right to hand bills over: no approval is read.
  EXPECT_EQ(till.ok("change_waiter", {{"session", manager}, {"saleUuid", sale}, {"waiterStaffUuid", "staff-manager"}})
                ["summary"]["waiter_staff_uuid"],
            "staff-manager");
}

}  // namespace

}  // namespace driver_restaurant_arguments_test
