// The booking commands of the host's stand through the headless driver: arrivals and no-shows, the waitlist's
// changes and walk-ins, their arguments read before the core, and a till whose core did not start.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/commands/driver_restaurant.hpp"
#include "tests/support/json_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_host_stand_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using testing_support::keys_of;

// Arguments written out key by key, so that a number keeps the text it is sent as (4e0, 2.0, 2^63).
using ArgsText = std::vector<std::pair<std::string, std::string>>;

// Values are pasted in as they stand, so each must already be JSON text, with a string carrying
// its own quotes; just the keys are quoted here. {{"n", "4e0"}} gives {"n":4e0}, and an empty list
// gives {}. A size above 1 means a member has been written after the brace, so a comma is due.
std::string object_text(const ArgsText& args) {
  std::string text = "{";
  for (const auto& [key, value] : args) {
    if (text.size() > 1) text += ',';
    text += Json(key).dump() + ':' + value;
  }
  return text + '}';
}

// The argument-error text naming `key`, or what was answered instead.
testing::AssertionResult refused_under(const Ordered& line, const std::string& command, const std::string& key) {
  // Only the start is compared, since the reason after the colon differs from case to case. The
  // text of missing_key starts the same way and passes too, so a test that must tell an absent key
  // from an unreadable one compares with missing_key instead.
  const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
  // An argument error is a plain string, while a refusal by the core is an object with a code. The
  // type check keeps the second from being read as text, which would throw.
  if (line.contains("error") && line["error"].is_string() && line["error"].get<std::string>().starts_with(prefix))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "wanted a refusal under `" << key << "`, got " << line.dump();
}

// The code of a command error, or the whole line.
std::string code_of(const Ordered& line) {
  // Falling back to the whole line makes a failed comparison print what was really answered. An
  // error object without a code gives an empty string.
  return line.contains("error") && line["error"].is_object() ? line["error"].value("code", std::string())
                                                             : line.dump();
}

// The full text, for exact comparison. The key stands in it twice: once as the argument at fault
// and once in the reason.
std::string missing_key(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

// The tests count from what the fixture starts with: one reservation, res-1, confirmed for a party
// of four, and one waitlist entry, wl-1. A change to that seed shifts the sizes and totals
// expected below.
class HostStand : public testing_support::RestaurantTill {
 protected:
  // For arguments whose exact spelling matters. A Json value would be printed afresh, so 4e0 would
  // go out as 4.0 and a repeated key would be lost.
  Ordered call_text(const std::string& command, const ArgsText& args) {
    return till.call_text(command, object_text(args));
  }
  std::string manager_text() const { return manager.dump(); }

  // Reads the row through the view, so a test sees what the till holds and not what a command
  // claimed. An unknown uuid records a failure without ending the test; the null returned then
  // matches none of the expected values.
  Ordered reservation(const std::string& uuid) {
    const Ordered view = till.ok("reservations_view");
    for (const auto& r : view["reservations"])
      if (r["uuid"] == uuid) return r;
    ADD_FAILURE() << "no reservation " << uuid;
    return {};
  }
  // Compared before and after a group of calls: an unchanged count shows that refusals queued
  // nothing, and each change that succeeds in these tests adds one.
  std::int64_t unsynced() { return till.ok("unsynced_record_count").get<std::int64_t>(); }
};

// Covers both layers that can turn a count down, first the reading of the argument and then the
// core, and after them the three ways of giving a count that is accepted: a number, null and no
// key.
TEST_F(HostStand, ArrivedCountIsAWholeNumberOrNoneAndTheCoreJudgesItsRange) {
  const std::int64_t now = testing_support::clock_ms();
  // A second booking comes from the branch by way of a sync. Its party of three differs from the
  // four of res-1, so a default taken from the wrong reservation would show.
  branch.add_change("reservation", {{"uuid", "res-2"}, {"reference", "R-1002"}, {"status", "confirmed"},
                                    {"source", "phone"}, {"local_date", testing_support::nairobi_date(now)},
                                    {"local_time", "20:00"}, {"starts_at", testing_support::utc_text(now)},
                                    {"party_size", 3}, {"guest_name", "Wanjiru"}});
  ASSERT_TRUE(till.ok("sync_now").is_object());
  // Taken after the sync, so that whatever the sync does to the count stays out of the comparison.
  const std::int64_t queued = unsynced();

  // 4.0 and 4e0 equal a whole number but are written as floating point, and that is enough to
  // refuse them. 9223372036854775808 is one past the largest signed 64-bit integer. 0 and -3 are
  // readable integers, so they get as far as the core and come back with its code.
  const struct {
    const char* count;  // as sent
    const char* refusal;  // empty: refused under "arrivedCount"
  } cases[] = {
      {"2.5", ""}, {"\"3\"", ""}, {"true", ""}, {"9223372036854775808", ""}, {"4.0", ""}, {"4e0", ""},
      {"[4]", ""}, {"0", "party_size_invalid"}, {"-3", "party_size_invalid"},
  };
  for (const auto& c : cases) {
    const Ordered line = call_text("mark_reservation_arrived", {{"session", manager_text()},
                                                                {"reservationUuid", "\"res-1\""},
                                                                {"arrivedCount", c.count}});
    if (*c.refusal == '\0') {
      EXPECT_TRUE(refused_under(line, "mark_reservation_arrived", "arrivedCount")) << c.count;
    } else {
      EXPECT_EQ(code_of(line), c.refusal) << c.count;
    }
  }
  // None of the nine attempts may leave a trace: the status, the count and the queue stand as
  // before.
  EXPECT_EQ(reservation("res-1")["status"], "confirmed");
  EXPECT_EQ(reservation("res-1")["arrived_count"], 0);
  EXPECT_EQ(unsynced(), queued);

  // Fewer than the party, then null: the whole party of four.
  const Ordered part = till.ok("mark_reservation_arrived",
                               {{"session", manager}, {"reservationUuid", "res-1"}, {"arrivedCount", 2}});
  // Two of four have come, so the status is the partial one and the booking can still be marked
  // again.
  EXPECT_EQ(part["uuid"], "res-1");
  EXPECT_EQ(part["status"], "partially_arrived");
  EXPECT_EQ(part["arrived_count"], 2);
  const Ordered whole = till.ok("mark_reservation_arrived",
                                {{"session", manager}, {"reservationUuid", "res-1"}, {"arrivedCount", nullptr}});
  // The second call sets the count and does not add to it: after 2 and then the whole party it
  // reads 4, not 6.
  EXPECT_EQ(whole["status"], "arrived");
  EXPECT_EQ(whole["arrived_count"], 4);
  // The answer must be the same row the view shows, member for member; ordered_json compares the
  // order of the keys as well.
  EXPECT_EQ(whole, reservation("res-1"));
  // No count at all: the party size.
  const Ordered absent = till.ok("mark_reservation_arrived", {{"session", manager}, {"reservationUuid", "res-2"}});
  EXPECT_EQ(absent["status"], "arrived");
  EXPECT_EQ(absent["arrived_count"], 3);
  // Three calls succeeded, two on res-1 and one on res-2, and each queued one record.
  EXPECT_EQ(unsynced(), queued + 3);
}

// Arguments are read in a fixed order, session before reservation, and the first that fails is the
// one named. Only when both can be read does the core look at the booking and the permission.
TEST_F(HostStand, ANoShowNamesTheFirstArgumentItCannotRead) {
  const std::string command = "mark_reservation_no_show";
  EXPECT_EQ(till.error(command, {{"reservationUuid", "res-1"}}), missing_key(command, "session"));
  EXPECT_EQ(till.error(command), missing_key(command, "session"));
  // Each round drops one key from a fresh copy of the manager's session, so seven sessions each
  // lack a single field. The error is filed under the argument `session`, and its reason must also
  // name the missing field.
  for (const char* key :
       {"session_uuid", "staff_uuid", "staff_name", "role", "permissions", "started_at", "signed_in_offline"}) {
    Json session = manager;
    session.erase(key);
    const Ordered line = till.call(command, {{"session", session}, {"reservationUuid", "res-1"}});
    EXPECT_TRUE(refused_under(line, command, "session")) << key;
    EXPECT_NE(line.dump().find(std::string("`") + key + "`"), std::string::npos) << line.dump();
  }
  // A number, null and an array are no text, so they are stopped before any lookup.
  for (const Json& uuid : {Json(42), Json(nullptr), Json::array({"res-1"})})
    EXPECT_TRUE(refused_under(till.call(command, {{"session", manager}, {"reservationUuid", uuid}}), command,
                              "reservationUuid"))
        << uuid;
  EXPECT_EQ(till.error(command, {{"session", manager}}), missing_key(command, "reservationUuid"));
  // Any text reaches the core, which judges it.
  EXPECT_EQ(till.refusal(command, {{"session", manager}, {"reservationUuid", "x"}}), "reservation_not_found");
  // The arrival command treats an unknown uuid the same way.
  EXPECT_EQ(till.refusal("mark_reservation_arrived", {{"session", manager}, {"reservationUuid", "x"}}),
            "reservation_not_found");
  // The waiter's session reads well and res-1 exists, so the permission is all that can stop this
  // call. The status checked next shows that it did.
  EXPECT_EQ(till.refusal(command, {{"session", waiter}, {"reservationUuid", "res-1"}}), "permission_required");
  EXPECT_EQ(reservation("res-1")["status"], "confirmed");

  const Ordered gone = till.ok(command, {{"session", manager}, {"reservationUuid", "res-1"}});
  EXPECT_EQ(gone["uuid"], "res-1");
  EXPECT_EQ(gone["status"], "no_show");
  EXPECT_EQ(gone, reservation("res-1"));
  // A no-show is final for this command: even the manager cannot mark the party as arrived
  // afterwards.
  EXPECT_EQ(till.refusal("mark_reservation_arrived", {{"session", manager}, {"reservationUuid", "res-1"}}),
            "reservation_cannot_change");
}

// Follows entries through adding, notice and removal on one list, so the later totals depend on
// the earlier steps: wl-1 is there from the start, three parties join and two leave.
TEST_F(HostStand, AWaitlistPartyIsReadBeforeTheCoreAndChangedByIt) {
  const std::int64_t queued = unsynced();
  // The party size must be present and written as an integer, a repeated key is refused rather
  // than letting the last one win, and the optional fields are checked for type too. The array
  // form takes values by position; the one with eight is refused, while seven are accepted further
  // down.
  const char* refused[] = {
      R"({"party_size":2.0,"name":"Amina"})", R"({"party_size":2e0,"name":"Amina"})",
      R"({"party_size":"2","name":"Amina"})", R"({"name":"Amina"})", R"({"party_size":null,"name":"Amina"})",
      R"({"party_size":9223372036854775808})", R"({"party_size":2,"name":12})",
      R"({"party_size":2,"quoted_wait_minutes":1.5})", R"({"party_size":2,"party_size":3,"name":"Amina"})",
      R"([])", R"([3,"Amina",null,null,null,null,null,null])", "null", R"("3")"};
  for (const char* input : refused)
    EXPECT_TRUE(refused_under(call_text("add_to_waitlist", {{"session", manager_text()}, {"input", input}}),
                              "add_to_waitlist", "input"))
        << input;
  EXPECT_EQ(till.ok("waitlist_view")["entries"].size(), 1u);
  EXPECT_EQ(unsynced(), queued);

  // Ranges and the guest's name are the core's.
  const struct {
    // [3] is a readable party of three without name or phone, so it passes the reading and the
    // core asks for a guest.
    Json input;
    const char* code;
  } judged[] = {
      {Json::array({3}), "waitlist_guest_missing"},
      {{{"party_size", 0}, {"name", "Amina"}}, "party_size_invalid"},
      {{{"party_size", 2}, {"name", "Amina"}, {"quoted_wait_minutes", -1}}, "waitlist_quote_invalid"},
  };
  for (const auto& c : judged)
    EXPECT_EQ(till.refusal("add_to_waitlist", {{"session", manager}, {"input", c.input}}), c.code) << c.input;

  // The short array form: size, then name. Positions left out count as not given, hence the null
  // quote.
  const Ordered three = till.ok("add_to_waitlist", {{"session", manager}, {"input", {3, "Wanjiru"}}});
  EXPECT_EQ(three["party_size"], 3);
  EXPECT_EQ(three["guest_name"], "Wanjiru");
  EXPECT_EQ(three["quoted_wait_minutes"], nullptr);
  // All seven positions: the quote is the fifth, the area the sixth and the notes the seventh.
  const Ordered full = till.ok(
      "add_to_waitlist", {{"session", manager}, {"input", {2, "Otieno", "0700000002", nullptr, 15, "Patio", "pram"}}});
  EXPECT_EQ(full["quoted_wait_minutes"], 15);
  EXPECT_EQ(full["area_preference"], "Patio");
  EXPECT_EQ(full["notes"], "pram");
  // A phone number without a name is enough to identify the guest, and the unknown key `occasion`
  // does not get the input refused.
  const Ordered extra = till.ok("add_to_waitlist", {{"session", manager},
                                                    {"input", {{"party_size", 4}, {"phone", "0700000003"},
                                                               {"occasion", "birthday"}}}});
  EXPECT_EQ(extra["phone"], "0700000003");
  EXPECT_EQ(unsynced(), queued + 3);

  // The notice.
  const std::string notify = "notify_waitlist_entry";
  EXPECT_EQ(till.error(notify, {{"waitlistEntryUuid", "wl-1"}}), missing_key(notify, "session"));
  EXPECT_TRUE(refused_under(till.call(notify, {{"session", manager}, {"waitlistEntryUuid", 42}}), notify,
                            "waitlistEntryUuid"));
  EXPECT_EQ(till.refusal(notify, {{"session", manager}, {"waitlistEntryUuid", "x"}}), "waitlist_entry_not_found");
  // Uses the uuid the till gave the new entry, so the entry must have been stored and not merely
  // answered.
  const Ordered told = till.ok(notify, {{"session", manager}, {"waitlistEntryUuid", three["uuid"]}});
  EXPECT_EQ(told["uuid"], three["uuid"]);
  EXPECT_EQ(told["notify_count"], 1);
  EXPECT_EQ(told["notice_waiting_to_send"], true);

  // Leaving the list: exactly one of the two words, or its object form.
  const std::string remove = "remove_from_waitlist";
  // Quoted by hand, because call_text sends the value as it stands.
  const std::string wl1 = "\"wl-1\"";
  for (const char* reason : {R"("Left")", R"(" left")", R"("left ")", R"("seated")", "1", "null",
                             R"({"left":1})", R"({"left":null,"removed":null})", R"(["left"])"})
    EXPECT_TRUE(refused_under(
        call_text(remove, {{"session", manager_text()}, {"waitlistEntryUuid", wl1}, {"reason", reason}}), remove,
        "reason"))
        << reason;
  EXPECT_EQ(till.error(remove, {{"session", manager}, {"waitlistEntryUuid", "wl-1"}}), missing_key(remove, "reason"));
  EXPECT_TRUE(refused_under(till.call(remove, {{"session", manager}, {"waitlistEntryUuid", 42}, {"reason", "left"}}),
                            remove, "waitlistEntryUuid"));
  EXPECT_EQ(till.refusal(remove, {{"session", manager}, {"waitlistEntryUuid", "x"}, {"reason", "left"}}),
            "waitlist_entry_not_found");
  // wl-1 and the three added parties. The one that was notified still counts as waiting, and none
  // of the refused removals took anybody off.
  EXPECT_EQ(till.ok("waitlist_view")["waiting"], 4);

  // The object form of the reason has the word as its single key with null as the value; the plain
  // word is used for the next removal.
  const Ordered left =
      till.ok(remove, {{"session", manager}, {"waitlistEntryUuid", "wl-1"}, {"reason", {{"left", nullptr}}}});
  EXPECT_EQ(left["uuid"], "wl-1");
  EXPECT_EQ(left["status"], "left");
  const Ordered removed =
      till.ok(remove, {{"session", manager}, {"waitlistEntryUuid", full["uuid"]}, {"reason", "removed"}});
  EXPECT_EQ(removed["status"], "removed");
  // Four were waiting and two have gone, one as left and one as removed.
  EXPECT_EQ(till.ok("waitlist_view")["waiting"], 2);
}

// Goes from inputs that cannot be read, through sizes the core refuses, to walk-ins without a bill
// and finally one with a bill at a table.
TEST_F(HostStand, AWalkInIsReadBeforeTheCoreAndAnswersItsReservationAndBill) {
  const std::int64_t queued = unsynced();
  // open_bill may be left out, but when given it must be a real boolean: null and "true" are both
  // refused. The array with ten values is one too long; nine are accepted below.
  const char* refused[] = {
      R"({"party_size":"2"})", R"({"party_size":2.5})", R"({"party_size":null})", R"({"party_size":2.0})",
      R"({"party_size":2e0})", R"({"party_size":9223372036854775808})", R"({"name":"Otieno"})",
      R"({"party_size":4,"open_bill":null})", R"({"party_size":4,"open_bill":"true"})",
      R"({"party_size":4,"name":12})", R"({"party_size":4,"allergies":["nuts"]})", R"([])",
      R"([2,null,null,null,null,null,null,null,false,null])", "null", "4"};
  for (const char* input : refused)
    EXPECT_TRUE(refused_under(call_text("record_walk_in", {{"session", manager_text()}, {"input", input}}),
                              "record_walk_in", "input"))
        << input;
  // The session is named first even when the input is wrong too.
  EXPECT_EQ(till.error("record_walk_in", {{"input", "x"}}), missing_key("record_walk_in", "session"));
  EXPECT_TRUE(refused_under(till.call("record_walk_in", {{"session", {{"staff_uuid", "x"}}}, {"input", "x"}}),
                            "record_walk_in", "session"));
  // Still just res-1, so no refused walk-in left a reservation behind.
  EXPECT_EQ(till.ok("reservations_view")["reservations"].size(), 1u);
  EXPECT_EQ(unsynced(), queued);
  EXPECT_EQ(till.refusal("record_walk_in", {{"session", manager}, {"input", {{"party_size", 0}}}}),
            "party_size_invalid");
  EXPECT_EQ(till.refusal("record_walk_in", {{"session", manager}, {"input", {{"party_size", -3}}}}),
            "party_size_invalid");

  const Ordered listed = till.ok("record_walk_in", {{"session", manager}, {"input", {{"party_size", 2}}}});
  // The answer has both keys even when no bill was asked for; the tab is then null rather than
  // absent.
  EXPECT_EQ(keys_of(listed), (std::vector<std::string>{"reservation", "tab"}));
  EXPECT_EQ(listed["reservation"]["party_size"], 2);
  EXPECT_EQ(listed["tab"], nullptr);
  const Ordered named = till.ok("record_walk_in", {{"session", manager},
                                                   {"input", {{"party_size", 4}, {"name", nullptr}, {"notes", "x"}}}});
  EXPECT_EQ(named["tab"], nullptr);
  // By position, the second value is the name, the seventh the allergies and the ninth whether to
  // open a bill. An explicit false gives a null tab, as leaving it out does.
  const Json nine_values = {3, "Otieno", nullptr, nullptr, nullptr, nullptr, "nuts", nullptr, false};
  const Ordered nine = till.ok("record_walk_in", {{"session", manager}, {"input", nine_values}});
  EXPECT_EQ(nine["reservation"]["guest_name"], "Otieno");
  EXPECT_EQ(nine["reservation"]["allergies"], "nuts");
  EXPECT_EQ(nine["tab"], nullptr);

  const Ordered seated = till.ok(
      "record_walk_in",
      {{"session", manager}, {"input", {{"party_size", 2}, {"dining_table_uuid", "table-1"}, {"open_bill", true}}}});
  EXPECT_EQ(keys_of(seated), (std::vector<std::string>{"reservation", "tab"}));
  // Ends the test here if there is no bill, as the lookups below need an object to read from.
  ASSERT_TRUE(seated["tab"].is_object()) << seated.dump();
  EXPECT_EQ(seated["tab"]["summary"]["dining_table_uuid"], "table-1");
  EXPECT_EQ(seated["tab"]["summary"]["covers"], 2);
  // The reservation and the bill must point at the same sale, which is what ties the seated party
  // to its tab.
  EXPECT_EQ(seated["reservation"]["sale_uuid"], seated["tab"]["summary"]["sale_uuid"]);
  // res-1 and the four walk-ins that succeeded: listed, named, nine and seated.
  EXPECT_EQ(till.ok("reservations_view")["reservations"].size(), 5u);
}

// A data folder naming a device whose secrets were never saved: the core does not start.
TEST(HostStandOnAFailedStart, EveryCommandAnswersTheStartUpError) {
  testing_support::TempDir folder;
  std::filesystem::create_directories(folder.path() / "data" / "till-1");
  std::ofstream(folder.path() / "data" / "current-device") << "till-1";
  testing_support::RestaurantDriver till(folder.path());
  // A failed start must not end the driver; it stays up to answer each command with the reason.
  ASSERT_TRUE(till.running());
  // Taken from a command without arguments and used as the measure for all the others.
  const Ordered start_error = till.error("reservations_view");
  ASSERT_TRUE(start_error.is_object()) << start_error.dump();
  ASSERT_TRUE(start_error.contains("code"));

  // Complete on purpose: with a field missing, the commands would answer an argument error and
  // never come to the start-up error.
  const Json session = {{"session_uuid", "s-1"}, {"staff_uuid", "staff-manager"}, {"staff_name", "Wanjiru Kamau"},
                        {"role", "manager"}, {"permissions", Json::array()}, {"started_at", 1},
                        {"signed_in_offline", false}};
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"mark_reservation_arrived", {{"session", session}, {"reservationUuid", "res-1"}, {"arrivedCount", 2}}},
      {"mark_reservation_no_show", {{"session", session}, {"reservationUuid", "res-1"}}},
      {"add_to_waitlist", {{"session", session}, {"input", {{"party_size", 2}, {"name", "Amina"}}}}},
      {"notify_waitlist_entry", {{"session", session}, {"waitlistEntryUuid", "wl-1"}}},
      {"remove_from_waitlist", {{"session", session}, {"waitlistEntryUuid", "wl-1"}, {"reason", "left"}}},
      {"record_walk_in", {{"session", session}, {"input", {{"party_size", 2}}}}},
  };
  // The whole error object is compared, not just its code.
  for (const auto& c : cases) EXPECT_EQ(till.error(c.command, c.args), start_error) << c.command;
  // Arguments are still read first.
  EXPECT_EQ(till.error("record_walk_in", {{"session", session}}), missing_key("record_walk_in", "input"));
  EXPECT_EQ(till.finish(), 0);
}

}  // namespace

}  // namespace driver_host_stand_test
