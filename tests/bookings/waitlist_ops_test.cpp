/*
 * Exercises the waitlist operations for adding, telling, seating and removing a party against a
 * test till and its database. Each test calls an operation and then compares the returned value or
 * refusal with the stored row, the outbox messages and the raised events. Parties that the back
 * office sent are inserted with plain SQL, so the outbox holds nothing for them before the
 * operation runs. Tests with a case table either clear the tables or use a new uuid per case,
 * where the result depends on counts or on the entry's state.
 */
#include "bookings/waitlist_ops.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bookings/waitlist_views.hpp"
#include "db/customers.hpp"
#include "records/time_util.hpp"
#include "tests/bookings/seating_till.hpp"

namespace waitlist_ops_test {

namespace {

using json = nlohmann::json;
using waitlist_ops::WaitlistAddInput;
using waitlist_ops::WaitlistRemovalReason;
using waitlist_ops::WaitlistSeatInput;

// The default uuid for entries written by server_entry. A test that needs a second entry alongside
// it passes its own, such as "entry-2".
constexpr const char* kEntry = "0192f0a0-0000-7000-8000-0000000000e1";

// Joins the test framework's fixture to the seating till, so every test starts with a newly built
// till. The helpers turn rows, counts and refusals into strings, which lets one comparison cover
// several columns or a whole error.
class WaitlistOps : public ::testing::Test, public testing_support::SeatingTill {
 protected:
  // The time zone decides the clocks that appear in status words and refusals. The greeter holds
  // ReservationsManage and nothing else, which is what lets the permission test separate managing
  // the list from seating a party.
  WaitlistOps() {
    restaurant_settings(json::object(), {{"timezone", "Africa/Nairobi"}});
    greeter_session = session_with("greeter-1", {Permission::ReservationsManage});
  }

  // An entry as the back office sent it: a party of 5 waiting since a minute ago.
  void server_entry(const std::string& status = "waiting", std::int64_t notify_count = 0,
                    const std::string& uuid = kEntry) {
    // Writes the row directly instead of going through add_to_waitlist, so no waitlist.added
    // message is queued and later outbox counts start from zero. The entry is dated 60'000 ms
    // back. A failed ASSERT here leaves this helper but does not stop the calling test.
    auto conn = connection();
    ASSERT_TRUE(conn.execute("INSERT INTO waitlist_entries (uuid, status, source, guest_name, phone, party_size, "
                             "notes, notify_count, added_at, updated_seq) "
                             "VALUES (?1, ?2, 'staff', 'Achieng', '0711000111', 5, 'by the window', ?3, ?4, 10)",
                             uuid, status, notify_count, time_util::now_ms() - 60'000)
                    .has_value());
  }

  // Inserts a customer through the repository and, for a walk-in, sets is_walk_in with a second
  // statement, because the insert call takes no such argument.
  void customer(const std::string& uuid, const std::string& phone, std::optional<std::string> name,
                bool walk_in = false) {
    auto conn = connection();
    ASSERT_TRUE(repo::people::insert_local_customer(conn, uuid, phone, name).has_value());
    if (walk_in) { ASSERT_TRUE(conn.execute("UPDATE customers SET is_walk_in = 1 WHERE uuid = ?1", uuid).has_value()); }
  }

  // Flattens a result to "done", or to the error's JSON followed by " / " and its message. One
  // string comparison then checks the error code, its extra fields and the words the staff member
  // reads. It is a template because the operations return different value types.
  template <class T>
  static std::string refusal(const std::expected<T, errors::PosError>& result) {
    if (result) return "done";
    return result.error().serialize().dump() + " / " + result.error().message();
  }

  // Adds a party that is expected to be accepted. The error text after << is evaluated only when
  // the expectation fails, so error() is not touched on success. A failure yields a default view
  // and the test carries on, since ASSERT cannot be used in a function that returns a value.
  WaitlistEntryView added(const WaitlistAddInput& input) {
    auto v = waitlist_ops::add_to_waitlist(*till, host_session, input);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v.value_or(WaitlistEntryView{});
  }

  // Reads the chosen columns of one entry as a single string, with values separated by "|" and a
  // missing value shown as NULL, as in "Ali|NULL|NULL".
  std::string stored(const std::string& columns, const std::string& uuid) {
    return row("SELECT " + columns + " FROM waitlist_entries WHERE uuid = '" + uuid + "'");
  }

  // Returns the count as text. For the outbox it leaves out device.audit rows, so an audit record
  // written beside an operation does not change the number of messages a test expects.
  std::string count(const std::string& table) {
    return row("SELECT count(*) FROM " + table + (table == "outbox" ? " WHERE kind <> 'device.audit'" : ""));
  }

  // Used where the test needs someone who may manage the list but may not open a bill.
  auth::Session greeter_session;
};

// Accepted party sizes run from 1 to 200 and quoted waits from 0 to 600 minutes, with both ends
// included. No quote at all is also accepted. Each refused value sits outside one of these limits
// while the other input is valid, so the error can have only one cause.
TEST_F(WaitlistOps, PartySizeAndQuotedWaitAreCheckedBeforeAnythingIsStored) {
  struct Case {
    std::int64_t party_size;
    std::optional<std::int64_t> quote;
    std::string result;
  };
  const Case cases[] = {
      {0, std::nullopt, R"({"error":"party_size_invalid"} / type how many guests came)"},
      {201, std::nullopt, R"({"error":"party_size_invalid"} / type how many guests came)"},
      {-1, std::nullopt, R"({"error":"party_size_invalid"} / type how many guests came)"},
      {1, std::nullopt, "done"},
      {200, 600, "done"},
      {2, 601, R"({"error":"waitlist_quote_invalid"} / type a wait of up to 600 minutes)"},
      {2, -1, R"({"error":"waitlist_quote_invalid"} / type a wait of up to 600 minutes)"},
      {2, 0, "done"},
  };
  for (const auto& c : cases) {
    // The value -99 marks a case without a quote in the failure trace. It matches none of the
    // quotes in the table, where 0 and -1 are real inputs.
    SCOPED_TRACE(std::to_string(c.party_size) + " " + std::to_string(c.quote.value_or(-99)));
    // Emptying both tables makes the counts below belong to this case alone: one entry and one
    // message when accepted, none of either when refused.
    exec("DELETE FROM waitlist_entries; DELETE FROM outbox");
    auto v = waitlist_ops::add_to_waitlist(*till, host_session,
                                           {.party_size = c.party_size, .name = "Otieno", .quoted_wait_minutes = c.quote});
    EXPECT_EQ(refusal(v), c.result);
    const bool done = c.result == "done";
    EXPECT_EQ(count("waitlist_entries"), done ? "1" : "0");
    EXPECT_EQ(count("outbox"), done ? "1" : "0");
    if (done) {
      EXPECT_EQ(v->party_size, c.party_size);
      EXPECT_EQ(v->quoted_wait_minutes, c.quote);
    }
  }
}

// Spaces around a text are removed, and a text of spaces alone is stored as missing. Limits are 80
// characters for the name, 20 for the phone, 40 for the area and 255 for the notes. With no usable
// name, the phone becomes the guest name, as "0733444555" does in the third case.
TEST_F(WaitlistOps, TextsAreTrimmedAndCutByCharacterAndTheGuestNameFallsBackToThePhone) {
  // Each é takes two bytes in UTF-8, so this name is 100 characters but 200 bytes. The expected
  // substr(0, 160) is therefore 80 whole characters. A limit counted in bytes would give a
  // different length and could split a character in half.
  const std::string hundred_e = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  struct Case {
    std::optional<std::string> name, phone, area, notes;
    std::string guest_name;
    std::optional<std::string> stored_phone, stored_area, stored_notes;
  };
  const Case cases[] = {
      {"  Wanjiru  ", " 0722 ", "  ", std::nullopt, "Wanjiru", "0722", std::nullopt, std::nullopt},
      {hundred_e, std::string(25, '7'), std::string(50, 'a'), std::string(300, 'n'), hundred_e.substr(0, 160),
       std::string(20, '7'), std::string(40, 'a'), std::string(255, 'n')},
      {std::nullopt, "0733444555", std::nullopt, "quiet corner", "0733444555", "0733444555", std::nullopt,
       "quiet corner"},
      {"   ", "0733", std::nullopt, std::nullopt, "0733", "0733", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guest_name);
    const WaitlistEntryView v =
        added({.party_size = 2, .name = c.name, .phone = c.phone, .area_preference = c.area, .notes = c.notes});
    EXPECT_EQ(v.guest_name, c.guest_name);
    EXPECT_EQ(v.phone, c.stored_phone);
    EXPECT_EQ(v.area_preference, c.stored_area);
    EXPECT_EQ(v.notes, c.stored_notes);
  }
}

// A name made only of spaces does not identify a guest. The refusal must leave no entry, no
// message and no event, or other screens would refresh for a party that was never added.
TEST_F(WaitlistOps, APartyWithNeitherNameNorPhoneNorCustomerIsRefused) {
  const auto v = waitlist_ops::add_to_waitlist(*till, host_session, {.party_size = 2, .name = "  ", .phone = ""});
  EXPECT_EQ(refusal(v), R"({"error":"waitlist_guest_missing"} / type the guest's name or phone)");
  EXPECT_EQ(count("waitlist_entries"), "0");
  EXPECT_EQ(count("outbox"), "0");
  EXPECT_TRUE(event_kinds().empty());
}

// The stored row is filled in from the customer record, while the queued payload keeps to the
// typed name and phone. For "customer only" the row holds Mary Wambui and 0700111222, yet the
// payload has null for both and just the customer's uuid.
TEST_F(WaitlistOps, ACustomerGivesNameAndPhoneButThePayloadCarriesOnlyWhatWasTyped) {
  customer("cust-1", "0700111222", "Mary Wambui");
  customer("cust-blank", "0700333444", std::nullopt);
  customer("cust-walk-in", "0000000000", "Walk-in", /*walk_in=*/true);
  struct Case {
    const char* what;
    WaitlistAddInput input;
    std::string result;
    std::string stored;  // guest_name|customer_uuid|phone
    std::string depends_on;
  };
  // A typed phone beats the customer's own, and a customer without a name lends the phone as guest
  // name. The walk-in customer is dropped altogether: its uuid is neither stored nor sent, its
  // phone is not copied, and alone it does not identify a guest. An unknown customer is refused
  // even when a name was typed.
  const Case cases[] = {
      {"customer only", {.party_size = 2, .customer_uuid = "cust-1"}, "done", "Mary Wambui|cust-1|0700111222", "cust-1"},
      {"typed phone wins", {.party_size = 2, .phone = "0799", .customer_uuid = "cust-1"}, "done",
       "Mary Wambui|cust-1|0799", "cust-1"},
      {"nameless customer", {.party_size = 2, .customer_uuid = "cust-blank"}, "done", "0700333444|cust-blank|0700333444",
       "cust-blank"},
      {"walk-in customer and a name", {.party_size = 2, .name = "Ali", .customer_uuid = "cust-walk-in"}, "done",
       "Ali|NULL|NULL", "NULL"},
      {"walk-in customer alone", {.party_size = 2, .customer_uuid = "cust-walk-in"},
       R"({"error":"waitlist_guest_missing"} / type the guest's name or phone)", "", ""},
      {"unknown customer", {.party_size = 2, .name = "Ali", .customer_uuid = "cust-none"},
       R"({"error":"customer_not_found"} / customer not found)", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM waitlist_entries; DELETE FROM outbox");
    auto v = waitlist_ops::add_to_waitlist(*till, host_session, c.input);
    EXPECT_EQ(refusal(v), c.result);
    // A refused case has no view to read, so it must leave the loop body before v->uuid is used
    // below.
    if (!v) {
      EXPECT_EQ(count("waitlist_entries"), "0");
      EXPECT_EQ(count("outbox"), "0");
      continue;
    }
    EXPECT_EQ(stored("guest_name, customer_uuid, phone", v->uuid), c.stored);
    // The message names the customer it depends on, or NULL when no customer is linked. In the
    // walk-in case this has to be NULL, in line with the null customer_uuid in the payload.
    EXPECT_EQ(row("SELECT depends_on_entity_uuid FROM outbox WHERE kind = 'waitlist.added'"), c.depends_on);
    const auto payload = payloads("waitlist.added").at(0);
    EXPECT_EQ(payload["name"], c.input.name ? json(*c.input.name) : json(nullptr));
    EXPECT_EQ(payload["phone"], c.input.phone ? json(*c.input.phone) : json(nullptr));
    EXPECT_EQ(payload["customer_uuid"], c.depends_on == "NULL" ? json(nullptr) : json(c.depends_on));
  }
}

// Follows one accepted party through the view, the row, the outbox and the events. The payload is
// compared as exact text, so its keys must come in byte order and fields nobody typed must be
// present as null rather than left out.
TEST_F(WaitlistOps, AddingStoresAWaitingPartyQueuesItsKeysInByteOrderAndAnnouncesIt) {
  const WaitlistEntryView v = added({.party_size = 3, .name = "Wanjiru", .quoted_wait_minutes = 15, .notes = "pram"});
  EXPECT_EQ(v.status, "waiting");
  EXPECT_EQ(v.status_words, "Waiting");
  EXPECT_EQ(v.source, "till");
  EXPECT_EQ(v.notify_count, 0);
  EXPECT_TRUE(v.waiting_to_send);
  EXPECT_TRUE(v.can_notify && v.can_seat && v.can_remove);
  EXPECT_EQ(v.uuid.size(), 36u);
  // Character 14 of a uuid is its version digit, after eight characters, a dash, four characters
  // and another dash. A 7 there means a time-ordered uuid.
  EXPECT_EQ(v.uuid[14], '7');
  // The till keeps its own status and notice count in the local_ columns, and created_locally
  // marks an entry made here.
  EXPECT_EQ(stored("local_status, local_notify_count, created_locally", v.uuid), "waiting|0|1");
  EXPECT_EQ(row("SELECT kind, entity_uuid, depends_on_entity_uuid, actor_staff_uuid, payload FROM outbox "
                "WHERE kind <> 'device.audit'"),
            "waitlist.added|" + v.uuid + "|NULL|host-1|" +
                R"({"area_preference":null,"customer_uuid":null,"name":"Wanjiru","notes":"pram","party_size":3,)"
                R"("phone":null,"quoted_wait_minutes":15,"uuid":")" +
                v.uuid + R"("})");
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"reservations_changed", "tabs_changed"}));
}

// Calls check_notice directly with a chosen time, so the two-minute limit can be tested to the
// millisecond without waiting or changing the clock.
TEST_F(WaitlistOps, NoticeRulesCountUnsentNoticeAndTwoMinuteGap) {
  server_entry("notified", 1);
  auto conn = connection();
  auto entry = repo::waitlist::entry(conn, kEntry);
  // The lookup has two layers: the outer one tells whether the query worked, the inner one whether
  // a row was found. Both must hold before **entry is read.
  ASSERT_TRUE(entry && *entry);
  settings::Settings branch;
  branch.time_zone = "Africa/Nairobi";
  constexpr std::int64_t told = 1'714'581'730'000;  // 19:42:10 in Nairobi
  const std::string too_soon =
      R"({"error":"waitlist_notice_too_soon","ready_at":"19:44","told_at":"19:42"} / the guest was told at 19:42; )"
      "tell them again from 19:44";
  struct Case {
    std::int64_t count;
    std::optional<std::int64_t> notified_at;
    std::optional<std::int64_t> unsent;
    std::int64_t now;
    std::string result;
  };
  // At 119'999 ms after the last notice the guest may not be told again, and at 120'000 ms they
  // may. The clocks drop the seconds, so 19:42:10 plus two minutes reads 19:44. The unsent case is
  // ten minutes later, which rules out the gap as its cause. The last case has an unsent notice
  // too, yet reports the limit, so the limit of five is checked first.
  const Case cases[] = {
      {0, std::nullopt, std::nullopt, told, "done"},
      {1, told, std::nullopt, told + 119'999, too_soon},
      {1, told, std::nullopt, told + 120'000, "done"},
      {1, told, told, told + 600'000, R"({"error":"waitlist_notice_already_sent"} / Table ready was already sent and )"
                                      "has not reached Vorlek yet"},
      {4, told, std::nullopt, told + 120'000, "done"},
      {5, told, told, told + 600'000, R"({"error":"waitlist_notice_limit"} / the guest was already told five times)"},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps one case's count and time from leaking into the next.
    repo::waitlist::WaitlistEntry e = **entry;
    e.notify_count = c.count;
    e.notified_at = c.notified_at;
    EXPECT_EQ(refusal(waitlist_ops::check_notice(branch, e, c.unsent, c.now)), c.result) << c.count << " " << c.now;
  }
}

// Runs the same rules through notify_entry, moving the stored state forward step by step. The
// order matters: each step removes the reason for the refusal before it and so uncovers the next
// one.
TEST_F(WaitlistOps, TellingAPartyWaitsForTheLastNoticeToLeaveAndForTwoMinutes) {
  server_entry();
  auto first = waitlist_ops::notify_entry(*till, host_session, kEntry);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->status, "notified");
  EXPECT_EQ(first->notify_count, 1);
  EXPECT_EQ(first->status_words, "Table ready, told at " + *first->told_clock);
  EXPECT_TRUE(first->notice_waiting_to_send);
  // The notice has a uuid of its own and depends on the entry, so the trailing 1 is SQL's true for
  // the two being different.
  EXPECT_EQ(row("SELECT depends_on_entity_uuid, entity_uuid != depends_on_entity_uuid FROM outbox "
                "WHERE kind = 'waitlist.notified'"),
            std::string(kEntry) + "|1");
  EXPECT_EQ(payloads("waitlist.notified").at(0).dump(),
            R"({"notify_count":1,"waitlist_entry_uuid":")" + std::string(kEntry) + R"("})");

  // Two reasons apply here, since the first notice is unsent and also seconds old. The unsent one
  // is reported, which shows that it is checked before the gap.
  auto unsent = waitlist_ops::notify_entry(*till, host_session, kEntry);
  EXPECT_EQ(unsent ? "done" : unsent.error().code(), "waitlist_notice_already_sent");

  // Marking the message applied counts as sent, which leaves the two-minute gap as the remaining
  // obstacle.
  exec("UPDATE outbox SET status = 'applied'");
  auto early = waitlist_ops::notify_entry(*till, host_session, kEntry);
  EXPECT_EQ(early ? "done" : early.error().code(), "waitlist_notice_too_soon");

  // Moves the last notice back by 120'000 ms instead of waiting. The time is in local_notified_at
  // because this till gave the notice.
  exec("UPDATE waitlist_entries SET local_notified_at = local_notified_at - 120000");
  auto again = waitlist_ops::notify_entry(*till, host_session, kEntry);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // Four attempts left two messages, so the two refusals queued nothing.
  EXPECT_EQ(count("outbox"), "2");
}

// The limit of five applies to notices alone. A party that has used them all must still be able to
// get a table or leave the list, otherwise its entry would be stuck.
TEST_F(WaitlistOps, ASixthNoticeIsRefusedButThePartyCanStillBeSeatedOrRemoved) {
  server_entry("notified", 5);
  auto sixth = waitlist_ops::notify_entry(*till, host_session, kEntry);
  EXPECT_EQ(refusal(sixth), R"({"error":"waitlist_notice_limit"} / the guest was already told five times)");
  EXPECT_EQ(count("outbox"), "0");
  auto seated = waitlist_ops::seat_entry(*till, host_session, {.waitlist_entry_uuid = kEntry, .dining_table_uuid = "table-1"});
  EXPECT_TRUE(seated.has_value()) << seated.error().message();

  // The first entry is seated by now and can no longer change, so removal needs another entry in
  // the same state.
  server_entry("notified", 5, "entry-2");
  auto removed = waitlist_ops::remove_entry(*till, host_session, "entry-2", WaitlistRemovalReason::Left);
  EXPECT_TRUE(removed.has_value()) << removed.error().message();
}

// Both reasons end the entry, but each shows its own words. The notice count stays at 2 after the
// removal, and none of the three actions is offered any more.
TEST_F(WaitlistOps, RemovingShowsTheReasonAndASecondRemovalIsRefused) {
  struct Case {
    WaitlistRemovalReason reason;
    std::string words;
  };
  const Case cases[] = {{WaitlistRemovalReason::Left, "Left"}, {WaitlistRemovalReason::Removed, "Taken off the list"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    exec("DELETE FROM waitlist_entries; DELETE FROM outbox");
    server_entry("notified", 2);
    auto v = waitlist_ops::remove_entry(*till, host_session, kEntry, c.reason);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(v->status_words, c.words);
    EXPECT_EQ(v->notify_count, 2);
    EXPECT_FALSE(v->can_seat || v->can_remove || v->can_notify);
    const std::string reason(waitlist_ops::removal_reason_text(c.reason));
    EXPECT_EQ(payloads("waitlist.removed").at(0).dump(),
              R"({"reason":")" + reason + R"(","waitlist_entry_uuid":")" + kEntry + R"("})");

    // The second call gives Removed as its reason in both cases, yet the refusal must describe the
    // status left by the first call. For a party that left, it says "left".
    auto second = waitlist_ops::remove_entry(*till, host_session, kEntry, WaitlistRemovalReason::Removed);
    // Status words begin with a capital on their own but are lower case inside the refusal, so
    // "Taken off the list" becomes "taken off the list". The cast to unsigned char is needed
    // because tolower is undefined for negative values.
    std::string lower = c.words;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(refusal(second), R"({"error":"waitlist_cannot_change","status":")" + lower + R"("} / that party is )" +
                                   lower + " and cannot be changed here");
    EXPECT_EQ(count("outbox"), "1");
  }
}

// Every ended status refuses all three actions with the same code, and the status is reported in
// words, so no_show comes out as "no show".
TEST_F(WaitlistOps, OnlyWaitingOrToldPartiesChangeAndUnknownOnesAreNotFound) {
  struct Case {
    std::string status;
    std::string code_and_status;
  };
  const Case cases[] = {
      {"seated", "waitlist_cannot_change seated"},
      {"left", "waitlist_cannot_change left"},
      {"no_show", "waitlist_cannot_change no show"},
  };
  // Takes any result type, as telling, removing and seating do not all return the same one. The
  // status is added only when the error carries it, which the not-found error does not.
  const auto outcome = [](const auto& r) {
    if (r) return std::string("done");
    const json fields = r.error().serialize();
    return r.error().code() + (fields.contains("status") ? " " + fields["status"].get<std::string>() : "");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    exec("DELETE FROM waitlist_entries");
    server_entry(c.status);
    EXPECT_EQ(outcome(waitlist_ops::notify_entry(*till, host_session, kEntry)), c.code_and_status);
    EXPECT_EQ(outcome(waitlist_ops::remove_entry(*till, host_session, kEntry, WaitlistRemovalReason::Left)),
              c.code_and_status);
    EXPECT_EQ(outcome(waitlist_ops::seat_entry(*till, host_session,
                                               {.waitlist_entry_uuid = kEntry, .dining_table_uuid = "table-1"})),
              c.code_and_status);
  }
  EXPECT_EQ(outcome(waitlist_ops::notify_entry(*till, host_session, "entry-none")), "waitlist_entry_not_found");
  // The outbox is not cleared between cases, so a zero here covers every attempt above, including
  // the one for the unknown entry.
  EXPECT_EQ(count("outbox"), "0");
  EXPECT_EQ(count("tabs"), "0");
  EXPECT_TRUE(event_kinds().empty());
}

// Compares three sessions: one with a permission added to its copy, a waiter without it, and a
// greeter who may manage the list. Seating opens a bill, so it asks for PointsAward as well.
TEST_F(WaitlistOps, PermissionsComeFromTheLiveSessionAndSeatingAlsoNeedsPointsAward) {
  server_entry();
  // The waiter may open bills but not manage bookings, whatever the session handed in claims.
  auth::Session claimed = waiter_session;
  // Changes just the copy handed to the call. The refusal below shows that permissions carried in
  // that argument are not what decides.
  claimed.permissions.insert(std::string(permission_text(Permission::ReservationsManage)));
  const std::string needs_manage =
      R"({"error":"permission_required","permission":"tenant.reservations.manage"} / this needs ReservationsManage)";
  EXPECT_EQ(refusal(waitlist_ops::add_to_waitlist(*till, claimed, {.party_size = 2, .name = "Ali"})), needs_manage);
  EXPECT_EQ(refusal(waitlist_ops::notify_entry(*till, waiter_session, kEntry)), needs_manage);

  EXPECT_EQ(refusal(waitlist_ops::seat_entry(*till, greeter_session,
                                             {.waitlist_entry_uuid = kEntry, .dining_table_uuid = "table-1"})),
            R"({"error":"permission_required","permission":"tenant.points.award"} / this needs PointsAward)");
  EXPECT_EQ(count("outbox"), "0");
  // The greeter's calls end with the removal, because a removed party could no longer be told.
  EXPECT_EQ(refusal(waitlist_ops::add_to_waitlist(*till, greeter_session, {.party_size = 2, .name = "Ali"})), "done");
  EXPECT_EQ(refusal(waitlist_ops::notify_entry(*till, greeter_session, kEntry)), "done");
  EXPECT_EQ(refusal(waitlist_ops::remove_entry(*till, greeter_session, kEntry, WaitlistRemovalReason::Removed)),
            "done");
}

// Seating one party touches the bill, the entry, a new reservation and the link between bill and
// reservation. The test checks that all of them carry the same uuids and that the entry's view
// then shows the bill's table.
TEST_F(WaitlistOps, SeatingOpensTheBillThenQueuesTheSeatingAndRecordsAWalkIn) {
  server_entry("notified", 2);
  auto tab = waitlist_ops::seat_entry(*till, host_session, {.waitlist_entry_uuid = kEntry, .dining_table_uuid = "table-1"});
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  const std::string sale = tab->summary.sale_uuid;
  EXPECT_EQ(tab->summary.place, "Table T1");
  EXPECT_EQ(tab->summary.tab_name, "Achieng");
  ASSERT_TRUE(tab->reservation.has_value());

  // The bill's message has to come before the seating, whose payload refers to that bill by
  // sale_uuid.
  EXPECT_EQ(outbox_kinds(), (std::vector<std::string>{"tab.opened", "waitlist.seated"}));
  const std::string reservation = row("SELECT uuid FROM reservations");
  EXPECT_EQ(row("SELECT depends_on_entity_uuid FROM outbox WHERE kind = 'waitlist.seated'"), kEntry);
  EXPECT_EQ(payloads("waitlist.seated").at(0).dump(),
            R"({"reservation_uuid":")" + reservation + R"(","sale_uuid":")" + sale +
                R"(","table_uuids":["table-1"],"waitlist_entry_uuid":")" + kEntry + R"("})");
  // The reservation is built from the entry: the party of 5 becomes both the booked and the
  // arrived number, the notes become the special requests, and "Walk-in" takes the place of a
  // booking reference.
  EXPECT_EQ(row("SELECT reference, status, source, party_size, arrived_count, guest_name, phone, special_requests, "
                "table_uuids, sale_uuid, waitlist_entry_uuid, created_locally FROM reservations"),
            "Walk-in|seated|walk_in|5|5|Achieng|0711000111|by the window|[\"table-1\"]|" + sale + "|" + kEntry + "|1");
  // A walk-in paid nothing ahead, so the link holds a deposit of 0 and no birthday grant.
  EXPECT_EQ(row("SELECT reservation_uuid, deposit_cents, json_extract(header, '$.reference'), birthday_grant_uuid "
                "FROM tab_reservations WHERE sale_uuid = '" + sale + "'"),
            reservation + "|0|Walk-in|NULL");
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"reservations_changed", "tabs_changed"}));

  auto view = waitlist_ops::entry_view_by_uuid(*till, kEntry);
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(view->status_words, "Seated");
  EXPECT_EQ(view->notify_count, 2);
  EXPECT_EQ(view->reservation_uuid, reservation);
  EXPECT_EQ(view->sale_uuid, sale);
  EXPECT_EQ(view->place, "Table T1");
}

// Missing or zero covers fall back to the party size, and a missing or blank bill name to the
// guest's name. A typed name is trimmed and cut to 60 characters. The reservation records 5 guests
// in every case, even when the bill has 3 covers.
TEST_F(WaitlistOps, SeatingCoversAndBillNameFallBackToTheParty) {
  struct Case {
    std::optional<std::int64_t> covers;
    std::optional<std::string> tab_name;
    std::int64_t bill_covers;
    std::string bill_name;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 5, "Achieng"},
      {0, "   ", 5, "Achieng"},
      {3, "  Birthday table ", 3, "Birthday table"},
      {2, std::string(70, 'x'), 2, std::string(60, 'x')},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bill_covers);
    // A new uuid for each case lets the seated entries stay in the table, and the reservation can
    // be found by its own entry.
    const std::string uuid = "entry-" + std::to_string(n++);
    server_entry("waiting", 0, uuid);
    auto tab = waitlist_ops::seat_entry(
        *till, host_session,
        {.waitlist_entry_uuid = uuid, .dining_table_uuid = "table-1", .covers = c.covers, .tab_name = c.tab_name});
    ASSERT_TRUE(tab.has_value()) << tab.error().message();
    EXPECT_EQ(tab->summary.covers, c.bill_covers);
    EXPECT_EQ(tab->summary.tab_name, c.bill_name);
    EXPECT_EQ(row("SELECT party_size, arrived_count FROM reservations WHERE waitlist_entry_uuid = '" + uuid + "'"),
              "5|5");
    // Paying the bill frees table-1. Without this the next case would be refused because the table
    // is taken.
    exec("UPDATE tabs SET status = 'paid'");
  }
}

// A refused seating must not leave partial work behind, since it would otherwise write to several
// tables. The party stays on the list as it was and can be seated elsewhere.
TEST_F(WaitlistOps, SeatingAtATakenOrUnknownTableChangesNothing) {
  server_entry();
  store_bill("sale-there", "dine_in");
  // Puts the stored bill at table-1, which makes that table taken. It is also the one tab still
  // counted at the end.
  exec("UPDATE tabs SET dining_table_uuid = 'table-1'");
  const std::string before = stored("status, local_status, local_sale_uuid", kEntry);
  const auto code = [&](const std::string& table) {
    auto r = waitlist_ops::seat_entry(*till, host_session, {.waitlist_entry_uuid = kEntry, .dining_table_uuid = table});
    return r ? "done" : r.error().code();
  };
  EXPECT_EQ(code("table-1"), "table_taken");
  EXPECT_EQ(code("table-9"), "table_not_found");
  EXPECT_EQ(stored("status, local_status, local_sale_uuid", kEntry), before);
  EXPECT_EQ(count("reservations"), "0");
  EXPECT_EQ(count("tab_reservations"), "0");
  EXPECT_EQ(count("outbox"), "0");
  EXPECT_EQ(count("tabs"), "1");
  EXPECT_TRUE(event_kinds().empty());
}

}  // namespace

}  // namespace waitlist_ops_test
