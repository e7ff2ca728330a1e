/*
 * Checks the store of kitchen tickets that screens poll for changes. Insert and update both take a
 * fresh sequence number and record it in a local setting; a poller asks for the tickets above the
 * last number it saw. The next number is one above the larger of the setting and the highest
 * stored seq, so it keeps rising after a purge or with a damaged setting. Other tests pin which
 * columns an update may write, which tickets the filters by station, bump time and line let
 * through, and how damaged JSON reads.
 */
#include "db/hub_tickets.hpp"

#include <gtest/gtest.h>

#include "db/local_settings.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"

namespace hub_tickets_test {

namespace {

namespace ks = repo::kitchen_screen;
using testing_support::dish;
using testing_support::sample_ticket;
using testing_support::SENT_AT;

// Keeps the order of the tickets, so comparing the result also checks the sorting of a query.
std::vector<std::string> uuids_of(const std::vector<HubTicket>& tickets) {
  std::vector<std::string> out;
  for (const auto& t : tickets) out.push_back(t.uuid);
  return out;
}

class HubTicketStore : public testing_support::KitchenTicketsTest {
 protected:
  // Gives the sequence number the store assigned. Numbers start at 1, so the -1 after a failure
  // matches no real one.
  std::int64_t insert(const HubTicket& t) {
    auto seq = ks::insert_hub_ticket(conn, t);
    EXPECT_TRUE(seq.has_value()) << seq.error().message();
    return seq.value_or(-1);
  }

  std::int64_t update(const HubTicket& t) {
    auto seq = ks::update_hub_ticket(conn, t);
    EXPECT_TRUE(seq.has_value()) << seq.error().message();
    return seq.value_or(-1);
  }

  HubTicket read(std::string_view uuid) {
    auto t = ks::hub_ticket(conn, uuid);
    EXPECT_TRUE(t.has_value()) << t.error().message();
    // The result is nested: the outer level says whether the read worked, the inner whether the
    // ticket exists. The outer one has to be tested first, since reaching into a failed result is
    // not allowed. The line below turns both cases into a default ticket so that the test can go
    // on.
    EXPECT_TRUE(t.has_value() && t->has_value()) << uuid;
    return t.value_or(std::nullopt).value_or(HubTicket{});
  }

  // Empty when the key is not stored, which is different from a stored empty text.
  std::optional<std::string> setting() {
    auto v = repo::local_settings::get(conn, ks::HUB_TICKETS_SEQ_SETTING);
    EXPECT_TRUE(v.has_value());
    return v.value_or(std::nullopt);
  }

  // Inserts a ticket bumped at `bumped_at`.
  void insert_bumped(std::string uuid, std::optional<std::int64_t> bumped_at, std::int64_t received_at = SENT_AT) {
    HubTicket t = sample_ticket(std::move(uuid), received_at);
    t.bumped_at = bumped_at;
    insert(t);
  }
};

// Fills the optional fields so that a column lost on the way to the store or back shows up. The
// ready, bumped, delivered and printed times differ from each other, so a swap among them shows
// too.
HubTicket full_ticket() {
  HubTicket t = sample_ticket("t-full");
  t.kind = "course";
  t.ticket_number = 12;
  t.course = 2;
  t.covers = 6;
  t.waiter_staff_uuid = "w-1";
  t.void_reason = "guest left";
  t.reprint_of_ticket_uuid = "t-0";
  // The quotes in the name make the stored JSON prove its escaping.
  HubTicketLine steak = dish("Steak \"medium\"", "line-7");
  steak.quantity = "1.5";
  steak.modifiers_text = "no salt";
  steak.note = "sauce aside";
  steak.seat = 3;
  steak.ready_at = SENT_AT + 5'000;
  steak.voided_at = SENT_AT + 6'000;
  steak.ready_by_done = true;
  // The second line keeps its defaults, which shows how absent values are written.
  t.lines = {steak, dish("Chapati")};
  t.ready_at = SENT_AT + 7'000;
  t.bumped_at = SENT_AT + 8'000;
  t.delivered_at = SENT_AT + 200;
  t.on_screen = false;
  t.print_device_uuid = "till-2";
  t.printed_at = SENT_AT + 9'000;
  t.sale_closed_at = SENT_AT + 10'000;
  t.alerts = {"Nut allergy", "VIP"};
  t.updated_by_device_uuid = "screen-1";
  t.updated_by_staff_name = "Juma";
  t.updated_at = SENT_AT + 10'000;
  return t;
}

TEST_F(HubTicketStore, InsertStoresEveryFieldWithCompactLinesAndAlertsAndReadsBack) {
  const HubTicket t = full_ticket();
  ASSERT_EQ(insert(t), 1);

  // The caller's ticket is not given its number; the stored copy differs from it in seq alone.
  HubTicket want = t;
  want.seq = 1;
  EXPECT_EQ(read("t-full"), want);
  // The text is compared exactly: no white space between tokens, a fixed order of keys, and absent
  // values written as null instead of left out. The time 1714577405000 is SENT_AT + 5000.
  EXPECT_EQ(stored_text("SELECT lines FROM hub_tickets WHERE uuid = ?1", "t-full"),
            R"([{"line_uuid":"line-7","name":"Steak \"medium\"","quantity":"1.5","modifiers_text":"no salt",)"
            R"("note":"sauce aside","seat":3,"ready_at":1714577405000,"voided_at":1714577406000,"ready_by_done":true},)"
            R"({"line_uuid":null,"name":"Chapati","quantity":"1","modifiers_text":null,"note":null,"seat":null,)"
            R"("ready_at":null,"voided_at":null,"ready_by_done":false}])");
  EXPECT_EQ(stored_text("SELECT alerts FROM hub_tickets WHERE uuid = ?1", "t-full"), R"(["Nut allergy","VIP"])");
  // Insert leaves this column NULL; set_reported_state is what fills it.
  EXPECT_EQ(stored_text("SELECT reported_state FROM hub_tickets WHERE uuid = ?1", "t-full"), std::nullopt);

  HubTicket bare = sample_ticket("t-bare");
  bare.lines.clear();
  bare.seq = 99;  // not used
  ASSERT_EQ(insert(bare), 2);
  // Empty lists are stored as an empty array, not as NULL.
  EXPECT_EQ(stored_text("SELECT lines FROM hub_tickets WHERE uuid = ?1", "t-bare"), "[]");
  EXPECT_EQ(stored_text("SELECT alerts FROM hub_tickets WHERE uuid = ?1", "t-bare"), "[]");

  auto missing = ks::hub_ticket(conn, "t-none");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(HubTicketStore, InsertingAStoredUuidFailsOnTheKey) {
  insert(sample_ticket("t-1"));
  // Insert does not replace a stored ticket. A caller that may see the same ticket twice has to
  // expect this error or use the update.
  auto again = ks::insert_hub_ticket(conn, sample_ticket("t-1"));
  ASSERT_FALSE(again.has_value());
  ASSERT_TRUE(again.error().is<db::dberr::Sqlite>());
  EXPECT_EQ(again.error().get<db::dberr::Sqlite>()->code, SQLITE_CONSTRAINT);
}

TEST_F(HubTicketStore, NextNumberIsAboveBothTheSettingAndTheHighestStoredSeq) {
  // With "17" and 12 the next number is 18, with "9" and 12 it is 13. "+17" reads as 17, but " 17"
  // is no number, so the table's 12 decides. A value one above the 64-bit maximum is ignored, not
  // cut down to the maximum. With -5 and an empty table the next number is 1, so the count never
  // starts below 0.
  const struct {
    const char* name;
    std::optional<std::string> setting;
    std::optional<std::int64_t> highest;  // none: empty table
    std::optional<std::int64_t> next;     // none: refused, nothing stored
  } cases[] = {
      {"nothing yet", std::nullopt, std::nullopt, 1},
      {"setting ahead", "17", 12, 18},
      {"table ahead", "9", 12, 13},
      {"setting not a number", "seventeen", 12, 13},
      {"negative setting, empty table", "-5", std::nullopt, 1},
      {"plus sign", "+17", 12, 18},
      {"empty setting", "", 12, 13},
      {"lone sign", "-", std::nullopt, 1},
      {"white space inside", " 17", 12, 13},
      {"beyond 64 bits", "9223372036854775808", 12, 13},
      {"setting at the 64-bit maximum", "9223372036854775807", 12, std::nullopt},
      {"stored seq at the 64-bit maximum", "9", INT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sources of the number must be cleared, because the inserts of the case before left a
    // ticket and a setting behind.
    exec("DELETE FROM hub_tickets");
    ASSERT_TRUE(repo::local_settings::remove(conn, ks::HUB_TICKETS_SEQ_SETTING).has_value());
    if (c.highest) {
      // This has to come before the case's own setting is written: insert stores its number in the
      // same setting and would overwrite it. The seq is then set by hand, since insert picks its
      // own.
      insert(sample_ticket("t-old"));
      exec("UPDATE hub_tickets SET seq = ?1", *c.highest);
    }
    if (c.setting) {
      ASSERT_TRUE(repo::local_settings::set(conn, ks::HUB_TICKETS_SEQ_SETTING, *c.setting, 1).has_value());
    }

    HubTicket t = sample_ticket("t-new");
    t.updated_at = SENT_AT + 777;
    // Past the maximum there is no next number. The insert must fail without a trace: the setting
    // stays as the case wrote it, and no ticket is added.
    if (!c.next) {
      auto refused = ks::insert_hub_ticket(conn, t);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().message(),
                "stored data is invalid: hub ticket sequence 9223372036854775807 has no next number");
      EXPECT_EQ(setting(), c.setting);
      EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tickets WHERE uuid = 't-new'"), 0);
      continue;
    }
    EXPECT_EQ(insert(t), *c.next);
    EXPECT_EQ(read("t-new").seq, *c.next);
    EXPECT_EQ(setting(), std::to_string(*c.next));
    // The setting is stamped with the ticket's updated_at, here SENT_AT + 777, not with the
    // current time.
    EXPECT_EQ(
        stored_text("SELECT CAST(updated_at AS TEXT) FROM local_settings WHERE key = ?1", ks::HUB_TICKETS_SEQ_SETTING),
        std::to_string(SENT_AT + 777));
  }
}

TEST_F(HubTicketStore, CurrentSequenceIsReadWithoutTakingANumber) {
  auto empty = ks::hub_ticket_seq(conn);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0);
  insert(sample_ticket("t-1"));
  insert(sample_ticket("t-2"));
  EXPECT_EQ(ks::hub_ticket_seq(conn), 2);
  EXPECT_EQ(ks::hub_ticket_seq(conn), 2);
  // The two reads before took no number, so this one gets 3. The argument 5 has no part in it.
  EXPECT_EQ(ks::next_hub_ticket_seq(conn, 5), 3);
}

TEST_F(HubTicketStore, NumberingGoesOnFromTheSettingAfterEveryTicketIsPurged) {
  insert_bumped("t-1", SENT_AT);
  insert_bumped("t-2", SENT_AT);
  insert_bumped("t-3", SENT_AT);
  // The purge empties the table, so the highest stored seq is gone and only the setting still
  // knows 3. Starting again at 1 would hide new tickets from a poller that has already seen 3.
  EXPECT_EQ(ks::purge_bumped_hub_tickets(conn, SENT_AT + 1), 3);
  EXPECT_EQ(insert(sample_ticket("t-4")), 4);
}

TEST_F(HubTicketStore, UpdateWritesTheChangingColumnsUnderANumberAboveEveryOther) {
  const HubTicket first = full_ticket();
  insert(first);
  insert(sample_ticket("t-other"));
  // Set before the update in order to show that the update leaves it alone.
  ASSERT_TRUE(ks::set_reported_state(conn, "t-full", "ready").has_value());

  // Also differs in columns that an update must not write, such as the station, the kind, the
  // waiter's name, the sending time and the alerts.
  HubTicket changed = sample_ticket("t-full", SENT_AT + 1);
  changed.from_device_uuid = "till-9";
  changed.sale_uuid = "sale-2";
  changed.station_uuid = "st-bar";
  changed.station_name = "Bar";
  changed.kind = "void";
  changed.place = "Table 9";
  changed.waiter_name = "Otieno";
  changed.sent_at = SENT_AT + 1;
  changed.lines = {dish("Tilapia", "line-8")};
  changed.ready_at = SENT_AT + 20'000;
  changed.delivered_at = SENT_AT + 21'000;
  changed.on_screen = true;
  changed.print_device_uuid = std::nullopt;
  changed.alerts = {"changed"};
  changed.updated_by_device_uuid = "screen-2";
  changed.updated_by_staff_name = "Wanjiru";
  changed.updated_at = SENT_AT + 22'000;
  ASSERT_EQ(update(changed), 3);

  // Starts from the ticket as inserted, so the lines that follow name what an update writes.
  // Fields that are empty in the new ticket, such as bumped_at and printed_at, are cleared and do
  // not keep their old value: a caller has to pass the complete ticket, not just its changes.
  HubTicket want = first;
  want.seq = 3;
  want.sale_uuid = "sale-2";
  want.place = "Table 9";
  want.lines = changed.lines;
  want.ready_at = changed.ready_at;
  want.bumped_at = std::nullopt;
  want.delivered_at = changed.delivered_at;
  want.on_screen = true;
  want.print_device_uuid = std::nullopt;
  want.printed_at = std::nullopt;
  want.sale_closed_at = std::nullopt;
  want.updated_by_device_uuid = "screen-2";
  want.updated_by_staff_name = "Wanjiru";
  want.updated_at = SENT_AT + 22'000;
  EXPECT_EQ(read("t-full"), want);
  EXPECT_EQ(ks::reported_state(conn, "t-full").value(), std::optional<std::string>("ready"));
  // The ticket moved from number 1 to 3 and left nothing at 1, so a poller gets it once, in its
  // latest state.
  EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tickets WHERE seq = 1"), 0);

  // The poll of changes sees only the updated ticket past the other one's number.
  auto changes = ks::select_hub_tickets(conn, ks::HubTicketSelect::ChangedSince, std::int64_t{2});
  ASSERT_TRUE(changes.has_value());
  EXPECT_EQ(uuids_of(*changes), std::vector<std::string>{"t-full"});

  // An unknown uuid changes nothing but uses up a number.
  EXPECT_EQ(update(sample_ticket("t-none")), 4);
  // Gaps in the numbering are therefore normal, and a returned number does not prove that a ticket
  // was changed.
  EXPECT_EQ(setting(), "4");
  EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tickets"), 2);
  EXPECT_EQ(insert(sample_ticket("t-next")), 5);
}

TEST_F(HubTicketStore, ScreenTicketsAreThoseOfTheStationsStillOnScreenSinceTheCursor) {
  const std::int64_t cut = SENT_AT + 50'000;
  insert_bumped("t-before-cursor", std::nullopt, SENT_AT + 1);  // seq 1
  insert_bumped("t-late", std::nullopt, SENT_AT + 9);           // seq 2
  insert_bumped("t-bumped-at-cut", cut, SENT_AT + 5);           // seq 3
  insert_bumped("t-bumped-before", cut - 1, SENT_AT + 5);       // seq 4
  insert_bumped("t-early", std::nullopt, SENT_AT + 5);          // seq 5
  HubTicket off = sample_ticket("t-off-screen", SENT_AT + 2);
  off.on_screen = false;
  insert(off);
  HubTicket bar = sample_ticket("t-bar", SENT_AT + 2);
  bar.station_uuid = "st-bar";
  insert(bar);
  HubTicket pastry = sample_ticket("t-pastry", SENT_AT + 3);
  pastry.station_uuid = "st-pastry";
  insert(pastry);

  // The cursor is exclusive, so seq 1 is left out. A ticket bumped exactly at the cut stays, one
  // bumped a millisecond earlier goes, and one never bumped stays. The result goes by the time of
  // receipt, not by seq: 't-pastry' at +3 comes before the two at +5, and 't-late' at +9 comes
  // last despite its seq of 2.
  auto got = ks::screen_tickets_since(conn, {"st-grill", "st-pastry"}, 1, cut);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(uuids_of(*got), (std::vector<std::string>{"t-pastry", "t-bumped-at-cut", "t-early", "t-late"}));

  // No stations means no tickets; an empty list is not read as every station.
  auto none = ks::screen_tickets_since(conn, {}, 0, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(HubTicketStore, PurgeDeletesOnlyTicketsBumpedBeforeTheCutOff) {
  const std::int64_t cut = SENT_AT + 50'000;
  insert_bumped("t-before", cut - 1);
  insert_bumped("t-at", cut);
  insert_bumped("t-never", std::nullopt);
  // The cut itself is not included, as in the screen query: with the same cut, a purge removes no
  // ticket that a screen would still be shown.
  EXPECT_EQ(ks::purge_bumped_hub_tickets(conn, cut), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tickets WHERE uuid = 't-before'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tickets"), 2);
  EXPECT_EQ(ks::purge_bumped_hub_tickets(conn, cut), 0);
}

TEST_F(HubTicketStore, LineSearchFindsOnlyTicketsWithALineOfThatUuid) {
  constexpr std::string_view LINE = "line-42";
  HubTicket in_note = sample_ticket("t-note", SENT_AT + 1);
  in_note.kind = "void";
  in_note.lines = {dish("Soup", "line-1")};
  // Here and in the next ticket the searched uuid stands in a note or a name. Both are voids, so
  // only a comparison with line_uuid itself can keep them out; a plain text search of the stored
  // lines would find them.
  in_note.lines[0].note = "same as line-42";
  HubTicket in_name = sample_ticket("t-name", SENT_AT + 2);
  in_name.kind = "void";
  in_name.lines = {dish("line-42 soup")};
  HubTicket later_void = sample_ticket("t-void-late", SENT_AT + 30);
  later_void.kind = "void";
  // The match is on the second line, so a search that looks at the first line alone would miss it.
  later_void.lines = {dish("Soup", "line-7"), dish("Stew", std::string(LINE))};
  // Inserted after the later void but received before it, which shows that the result follows
  // received_at and not the order of insertion.
  HubTicket earlier_void = later_void;
  earlier_void.uuid = "t-void-early";
  earlier_void.received_at = SENT_AT + 20;
  HubTicket order = sample_ticket("t-order", SENT_AT + 10);
  order.lines = {dish("Stew", std::string(LINE))};
  for (const auto& t : {in_note, in_name, later_void, earlier_void, order}) insert(t);

  auto voids = ks::hub_tickets_with_line(conn, ks::LineTicketKind::Void, LINE);
  ASSERT_TRUE(voids.has_value()) << voids.error().message();
  EXPECT_EQ(uuids_of(*voids), (std::vector<std::string>{"t-void-early", "t-void-late"}));
  auto others = ks::hub_tickets_with_line(conn, ks::LineTicketKind::NotVoid, LINE);
  ASSERT_TRUE(others.has_value());
  EXPECT_EQ(uuids_of(*others), std::vector<std::string>{"t-order"});

  // The order was received at +10, before both voids, but only voids count, so the answer is +20.
  EXPECT_EQ(ks::first_void_received_at(conn, LINE).value(), std::optional<std::int64_t>(SENT_AT + 20));
  HubTicket order_only = sample_ticket("t-order-2");
  order_only.lines = {dish("Rice", "line-5")};
  insert(order_only);
  // A line that is found only on a ticket that is not a void has no first void.
  EXPECT_EQ(ks::first_void_received_at(conn, "line-5").value(), std::optional<std::int64_t>());
}

TEST_F(HubTicketStore, ReportedStateIsKeptWithoutTouchingSeqOrUpdatedAt) {
  insert(sample_ticket("t-1"));
  EXPECT_EQ(ks::reported_state(conn, "t-1").value(), std::optional<std::string>());
  // A ticket without a reported state and a uuid without a ticket give the same empty answer.
  EXPECT_EQ(ks::reported_state(conn, "t-none").value(), std::optional<std::string>());

  ASSERT_TRUE(ks::set_reported_state(conn, "t-1", R"({"state":"ready"})").has_value());
  EXPECT_EQ(ks::reported_state(conn, "t-1").value(), std::optional<std::string>(R"({"state":"ready"})"));
  const HubTicket after = read("t-1");
  // As the number stays, storing a reported state does not make the ticket show up in the poll of
  // changes.
  EXPECT_EQ(after.seq, 1);
  EXPECT_EQ(after.updated_at, sample_ticket("t-1").updated_at);

  // Setting the state of an unknown ticket succeeds, writes nothing and creates no ticket.
  ASSERT_TRUE(ks::set_reported_state(conn, "t-none", "ready").has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM hub_tickets"), 1);
}

TEST_F(HubTicketStore, UnreadableAlertsReadAsNoneButUnreadableLinesFailTheWholeList) {
  insert(sample_ticket("t-1"));
  insert(sample_ticket("t-2"));
  exec("UPDATE hub_tickets SET alerts = 'not json' WHERE uuid = 't-1'");
  // Damaged alerts cost only the alerts; the rest of the ticket still reads.
  EXPECT_TRUE(read("t-1").alerts.empty());

  // The messages are compared in full, with the position. In the first text the colon is missed at
  // the fifth character, the x; in the second the missing field is noticed at the closing brace,
  // the sixteenth.
  const struct {
    const char* lines;
    const char* message;
  } cases[] = {
      {R"([{""x)", "stored data is invalid: expected `:` at line 1 column 5"},
      {R"([{"name":"Soup"}])", "stored data is invalid: missing field `quantity` at line 1 column 16"},
      {R"([]x)", "stored data is invalid: trailing characters at line 1 column 3"},
      {R"({"name":"Soup","quantity":"1"})",
       "stored data is invalid: invalid type: map, expected a sequence at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    exec("UPDATE hub_tickets SET lines = ?1 WHERE uuid = 't-2'", c.lines);
    // Sequence 0 asks for both tickets. The lines of 't-1' are intact, but one ticket with
    // unreadable lines fails the list instead of being skipped.
    auto list = ks::select_hub_tickets(conn, ks::HubTicketSelect::ChangedSince, std::int64_t{0});
    ASSERT_FALSE(list.has_value());
    ASSERT_TRUE(list.error().is<db::dberr::InvalidData>());
    EXPECT_EQ(list.error().message(), c.message);
  }
}

}  // namespace

}  // namespace hub_tickets_test
