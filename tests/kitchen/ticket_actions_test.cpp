/*
 * Runs the reprint, retry and dismiss calls of kitchen_ops against a till's database and checks
 * the rows, outbox entries and events they leave. A test makes tickets with make_ticket, bends
 * them with raw SQL into the state it needs, calls the action and reads the outcome back through
 * stored, row, payloads or screen. Refusals are proved by comparing state() strings from before
 * and after the call, so the first one has to be taken once the setup is finished. The station a
 * ticket is made on decides whether paper, a screen or both are involved.
 */
#include "kitchen/ticket_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/local_changes.hpp"
#include "kitchen/create_ticket.hpp"
#include "restaurant/ticket_json.hpp"
#include "tests/kitchen/ticket_till.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_network_printer.hpp"

namespace ticket_actions_test {

using json = nlohmann::json;
using repo::restaurant::TabTicketRecord;
using testing_support::StationRow;
using testing_support::TicketTill;

// An open bill "sale-1" of the waiter; station "Grill" printed by another till, "Pass" shown on a kitchen
// screen only; a head waiter "head-1" who may void sent dishes.
class TicketActions : public ::testing::Test, public TicketTill {
 protected:
  // Staff are stored before open_session_of looks them up, and the bill comes last so that
  // "sale-1" exists when tickets refer to it. The Grill is bound to "till-2", which lets most
  // tests use it without a printer of their own.
  TicketActions() {
    add_station({.uuid = "st-grill", .name = "Grill", .print_from_device = "till-2", .sort_order = 1});
    add_station({.uuid = "st-pass", .name = "Pass", .output = "screen", .sort_order = 2});
    testing_support::StaffRow head = testing_support::staff_row("head-1", "Mwangi Kamau");
    head.role = "waiter";
    // The right to dismiss comes from this explicit grant, not from the role: waiter_session is
    // refused for lack of it in the dismissal test below.
    head.permissions = {std::string(permission_text(Permission::PosSentLinesVoid))};
    add_staff(head);
    head_session = open_session_of("head-1");
    store_bill("sale-1");
  }

  // Calls create_ticket directly in one write transaction, without sending anything to a screen or
  // printer. The station must already have been added, since the lookup result is dereferenced
  // unchecked. The sale need not exist: a ticket for "sale-gone" is made the same way.
  TabTicketRecord make_ticket(const std::string& station_uuid, const std::string& kind = "order",
                              std::optional<std::int64_t> course = std::nullopt,
                              const std::string& sale = "sale-1") {
    auto device = till->opened().value();
    auto made = device->db.write([&](db::Connection& conn) {
      auto station = repo::restaurant::kitchen_station(conn, station_uuid);
      return kitchen_ops::create_ticket(
          conn, sale, kind, **station, course,
          {TicketLine{"line-1", "Burger", "2", "Extra cheese", "no onions", 1}}, kWaiter, kNow,
          std::nullopt, kind == "void" ? std::optional<std::string>("cold") : std::nullopt);
    });
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and an empty record handed back.
    EXPECT_TRUE(made.has_value()) << made.error().message();
    return made.value_or(TabTicketRecord{});
  }

  // Reads the row afresh, so tests compare what was written and not what an action returned. A
  // missing ticket makes value() throw, which fails the test.
  TabTicketRecord stored(const std::string& ticket_uuid) {
    auto conn = connection();
    return repo::restaurant::tab_ticket(conn, ticket_uuid).value().value();
  }

  // What a refused action must leave alone.
  std::string state() {
    // The ifnull calls matter: in SQL a NULL joined with || makes the whole text NULL, and
    // group_concat skips NULLs. A ticket not dismissed with next_attempt_at 5 therefore shows as
    // "-5" instead of dropping out.
    return row("SELECT count(*) FROM tab_tickets") + "|" + row("SELECT count(*) FROM outbox") + "|" +
           row("SELECT group_concat(ifnull(dismissed_at, '-') || ifnull(next_attempt_at, '-'), ',') FROM tab_tickets") +
           "|" + row("SELECT group_concat(state, ',') FROM ticket_screen_states") + "|" +
           row("SELECT tab_version FROM tabs WHERE sale_uuid = 'sale-1'");
  }

  auth::Session head_session;
};

TEST_F(TicketActions, AReprintOnAnOpenBillIsANewNumberedTicketReportedWithoutANewVersion) {
  // The source takes number 1, hence the 2 expected for the reprint. Course 2 is set so that the
  // copying of the course can be seen.
  const TabTicketRecord source = make_ticket("st-grill", "course", 2);
  auto shown = kitchen_ops::reprint_ticket(*till, head_session, source.uuid, kNow + 1000);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_EQ(shown->kind, "reprint");
  EXPECT_EQ(shown->ticket_number, 2);
  EXPECT_EQ(shown->course, 2);
  EXPECT_EQ(shown->sent_at, kNow + 1000);
  EXPECT_EQ(shown->lines, source.lines);

  const TabTicketRecord made = stored(shown->uuid);
  EXPECT_EQ(made.reprint_of_ticket_uuid, source.uuid);
  EXPECT_EQ(made.station_uuid, "st-grill");
  EXPECT_EQ(made.sent_by_staff_uuid, "head-1");
  // The source row has to stay exactly as it was; the link between the two is held by the reprint
  // alone.
  EXPECT_EQ(stored(source.uuid), source);
  EXPECT_EQ(row("SELECT tab_version FROM tabs WHERE sale_uuid = 'sale-1'"), "0");

  const auto queued = payloads("tab.ticket_reprinted");
  ASSERT_EQ(queued.size(), 1u);
  TabTicketRecord as_made = made;
  // The reported ticket does not carry the uuid of its own outbox entity, and its kind is left out
  // because the event already says it is a reprint. Both are taken off the stored record before
  // comparing, and the link to the source is added by hand.
  as_made.sent_entity_uuid.reset();
  json ticket = kitchen_ops::ticket_json(as_made);
  ticket.erase("kind");
  ticket["reprint_of_ticket_uuid"] = source.uuid;
  EXPECT_EQ(queued[0], (json{{"ticket", ticket}, {"sale_uuid", "sale-1"}, {"tab_version_before", 0}}));
  // The ticket row remembers which outbox entity reported it, which ties the two together.
  EXPECT_EQ(made.sent_entity_uuid, row("SELECT entity_uuid FROM outbox WHERE kind = 'tab.ticket_reprinted'"));
  EXPECT_EQ(event_kinds().back(), "tabs_changed");
}

TEST_F(TicketActions, APaidBillsReprintIsMadeButNotReported) {
  const TabTicketRecord source = make_ticket("st-grill");
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-1'");
  auto shown = kitchen_ops::reprint_ticket(*till, head_session, source.uuid, kNow);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_EQ(shown->kind, "reprint");
  EXPECT_FALSE(stored(shown->uuid).sent_entity_uuid.has_value());
  EXPECT_TRUE(payloads("tab.ticket_reprinted").empty());
  // The version ends at 1 here, while the reprint on an open bill above leaves it at 0.
  EXPECT_EQ(row("SELECT tab_version FROM tabs WHERE sale_uuid = 'sale-1'"), "1");
}

TEST_F(TicketActions, AReprintOfAReprintPointsToTheTicketItReprints) {
  const TabTicketRecord source = make_ticket("st-grill");
  auto first = kitchen_ops::reprint_ticket(*till, head_session, source.uuid, kNow);
  ASSERT_TRUE(first.has_value());
  auto second = kitchen_ops::reprint_ticket(*till, head_session, first->uuid, kNow);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // The chain is kept link by link: the second reprint names the first, not the original. Numbers
  // run on through it as 1, 2, 3.
  EXPECT_EQ(stored(second->uuid).reprint_of_ticket_uuid, first->uuid);
  EXPECT_EQ(second->ticket_number, 3);
}

TEST_F(TicketActions, AReprintFindsTheStationByUuidElseTheActiveOneOfItsName) {
  struct Case {
    const char* what;
    std::vector<StationRow> stations;  // the ticket is made on the first
    std::string change;                // run after the ticket is made
    // Empty when no station can be found and the reprint must be refused.
    std::optional<std::string> station;
  };
  // A uuid match wins even if that station is switched off. By name, spaces and letter case do not
  // count, so " two " stands in for "Two". Where both "Three" and "THREE" match, the one with
  // sort_order 0 is taken over the one with 5. A switched-off station is not accepted by name, so
  // "Four" ends in a refusal.
  const Case cases[] = {
      {"switched off",
       {{.uuid = "st-1", .name = "One", .print_from_device = "till-2", .active = false}},
       "",
       "st-1"},
      {"row gone",
       {{.uuid = "st-2", .name = "Two", .print_from_device = "till-2"},
        {.uuid = "st-2b", .name = " two ", .print_from_device = "till-2"}},
       "DELETE FROM kitchen_stations WHERE uuid = 'st-2'",
       "st-2b"},
      {"no uuid on the ticket",
       {{.uuid = "st-3", .name = "Three", .print_from_device = "till-2", .sort_order = 5},
        {.uuid = "st-3b", .name = "THREE", .print_from_device = "till-2", .sort_order = 0}},
       "UPDATE tab_tickets SET station_uuid = NULL WHERE station_uuid = 'st-3'",
       "st-3b"},
      {"no such station",
       {{.uuid = "st-4", .name = "Four", .print_from_device = "till-2"},
        {.uuid = "st-4b", .name = "Four", .print_from_device = "till-2", .active = false}},
       "DELETE FROM kitchen_stations WHERE uuid = 'st-4'",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Stations of earlier cases stay in the till, which is why each case uses a name of its own; a
    // shared one could be matched across cases.
    for (const StationRow& s : c.stations) add_station(s);
    const TabTicketRecord source = make_ticket(c.stations.front().uuid);
    if (!c.change.empty()) exec(c.change);
    // Taken after make_ticket, which itself adds a ticket to the count.
    const std::string before = state();
    auto shown = kitchen_ops::reprint_ticket(*till, head_session, source.uuid, kNow);
    if (!c.station) {
      ASSERT_FALSE(shown.has_value()) << c.what;
      EXPECT_EQ(shown.error().code(), "ticket_not_found") << c.what;
      EXPECT_EQ(state(), before) << c.what;
      continue;
    }
    ASSERT_TRUE(shown.has_value()) << c.what << ": " << shown.error().message();
    EXPECT_EQ(stored(shown->uuid).station_uuid, c.station) << c.what;
  }
}

TEST_F(TicketActions, ARefusedReprintWritesNothing) {
  const TabTicketRecord voided = make_ticket("st-grill", "void");
  // A bill with no row at all is refused, unlike a paid one, whose reprint is still made.
  const TabTicketRecord orphan = make_ticket("st-grill", "order", std::nullopt, "sale-gone");
  struct Case {
    std::string ticket;
    const char* error;
  };
  const Case cases[] = {
      {"no-such-ticket", "ticket_not_found"},
      {voided.uuid, "void_not_reprinted"},
      {orphan.uuid, "tab_not_open"},
  };
  // One snapshot serves all cases because none may write; a stray write shows up at the case that
  // made it.
  const std::string before = state();
  for (const Case& c : cases) {
    auto refused = kitchen_ops::reprint_ticket(*till, head_session, c.ticket, kNow);
    ASSERT_FALSE(refused.has_value()) << c.error;
    EXPECT_EQ(refused.error().code(), c.error);
    EXPECT_EQ(state(), before) << c.error;
  }
}

TEST_F(TicketActions, AReprintIsPrintedAtOnce) {
  testing_support::FakeNetworkPrinter printer;
  // With no print_from_device the station is printed by this till itself.
  add_station({.uuid = "st-here", .name = "Here", .printer_address = printer.address(), .print_from_device = {}});
  const TabTicketRecord source = make_ticket("st-here");
  // Marks the source as printed with no attempt due, so the single connection counted below can
  // only be the reprint.
  exec("UPDATE tab_tickets SET printed_at = 1, next_attempt_at = NULL");
  auto shown = kitchen_ops::reprint_ticket(*till, head_session, source.uuid, kNow);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  // The attempt happens inside the call: the returned ticket already carries its outcome.
  EXPECT_EQ(shown->print_attempts, 1);
  EXPECT_TRUE(shown->printed_at.has_value());
  EXPECT_EQ(printer.connections(1).size(), 1u);
}

TEST_F(TicketActions, RetryingAWaitingOrFailedScreenDeliveryOnlyQueuesItAgain) {
  // Both states must end alike, including a waiting row that another attempt has claimed.
  for (const char* from : {"not_shown", "waiting"}) {
    const TabTicketRecord ticket = make_ticket("st-pass");
    // Every delivery column gets a value that the retry has to overwrite or clear, otherwise a
    // forgotten one would go unnoticed.
    exec("UPDATE ticket_screen_states SET state = '" + std::string(from) +
         "', attempts = 3, last_error = 'the hub refused', next_attempt_at = NULL, claim = 'c', claimed_at = 5 "
         "WHERE ticket_uuid = '" + ticket.uuid + "'");
    exec("UPDATE tab_tickets SET print_attempts = 2, print_error = 'jam' WHERE uuid = '" + ticket.uuid + "'");

    auto shown = kitchen_ops::retry_ticket(*till, ticket.uuid, kNow + 7);
    ASSERT_TRUE(shown.has_value()) << from << ": " << shown.error().message();
    const auto queued = screen(ticket.uuid);
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->state, "waiting") << from;
    EXPECT_EQ(queued->attempts, 0) << from;
    EXPECT_FALSE(queued->last_error.has_value()) << from;
    EXPECT_FALSE(queued->claim.has_value()) << from;
    EXPECT_EQ(queued->next_attempt_at, kNow + 7) << from;
    // The print columns stay at 2 attempts and "jam": while the screen delivery is outstanding, a
    // retry concerns the screen alone.
    EXPECT_EQ(stored(ticket.uuid).print_attempts, 2) << from;
    EXPECT_EQ(stored(ticket.uuid).print_error, "jam") << from;
    // The hand-over happens in the background, so it is polled for. The list is copied once per
    // poll so that both iterators compared belong to the same list.
    EXPECT_TRUE(testing_support::eventually([&] {
      const auto handed = layer->delivered();
      return std::ranges::find(handed, ticket.uuid) != handed.end();
    })) << from << ": handed to the one-shot send";
  }
}

TEST_F(TicketActions, RetryingOtherwiseClearsThePrintFailureAndPrintsNow) {
  testing_support::FakeNetworkPrinter printer;
  add_station({.uuid = "st-here", .name = "Here", .printer_address = printer.address(), .print_from_device = {}});
  // Nothing is expected to answer at this printer, which makes the attempt fail.
  add_station({.uuid = "st-dead", .name = "Dead", .printer_address = "127.0.0.1:1", .print_from_device = {}});
  add_station({.uuid = "st-both", .name = "Both", .output = "both", .printer_address = printer.address(),
               .print_from_device = {}});
  struct Case {
    const char* what;
    const char* station;
    std::int64_t attempts;
    bool printed;
    std::optional<std::int64_t> next_attempt_at;
    bool printing;
  };
  // The attempts start at 3 and are cleared to 0, so one new try gives 1 and a ticket with nothing
  // to print stays at 0. A failed try is scheduled again 5000 ms later and still counts as
  // printing.
  const Case cases[] = {
      // A screen-only ticket already shown has nothing to print: it is not scheduled for ever.
      {"shown on a screen only", "st-pass", 0, false, std::nullopt, false},
      {"printer answers", "st-here", 1, true, std::nullopt, false},
      {"printer down", "st-dead", 1, false, kNow + 5000, true},
      {"shown and printed by this till", "st-both", 1, true, std::nullopt, false},
  };
  std::size_t prints = 0;
  for (const Case& c : cases) {
    const TabTicketRecord ticket = make_ticket(c.station);
    exec("UPDATE tab_tickets SET print_attempts = 3, print_error = 'jam', next_attempt_at = NULL WHERE uuid = '" +
         ticket.uuid + "'");
    // The screen part must be shown already, or the retry would take the screen path of the test
    // above and leave the print failure alone.
    exec("UPDATE ticket_screen_states SET state = 'shown' WHERE ticket_uuid = '" + ticket.uuid + "'");

    auto shown = kitchen_ops::retry_ticket(*till, ticket.uuid, kNow);
    ASSERT_TRUE(shown.has_value()) << c.what << ": " << shown.error().message();
    const TabTicketRecord after = stored(ticket.uuid);
    EXPECT_EQ(after.print_attempts, c.attempts) << c.what;
    EXPECT_EQ(after.printed_at.has_value(), c.printed) << c.what;
    // An error may remain only where a print was tried and failed: with 0 attempts the old "jam"
    // has to be gone too.
    EXPECT_EQ(after.print_error.has_value(), c.attempts > 0 && !c.printed) << c.what;
    EXPECT_EQ(after.next_attempt_at, c.next_attempt_at) << c.what;
    EXPECT_EQ(shown->printing, c.printing) << c.what;
    EXPECT_EQ(shown->print_attempts, c.attempts) << c.what;
    if (const auto queued = screen(ticket.uuid)) {
      EXPECT_EQ(queued->state, "shown") << c.what;
    }
    if (c.printed) ++prints;
  }
  // Both printing stations share one printer, so the two successful cases add up to 2 connections.
  EXPECT_EQ(printer.connections(prints).size(), prints);
}

TEST_F(TicketActions, RetryingAnUnknownTicketWritesNothing) {
  // Gives the snapshot a ticket that a misdirected retry could change.
  make_ticket("st-grill");
  const std::string before = state();
  auto refused = kitchen_ops::retry_ticket(*till, "no-such-ticket", kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "ticket_not_found");
  EXPECT_EQ(state(), before);
}

TEST_F(TicketActions, DismissingTwiceMovesTheTimeAndReportsEachTime) {
  const TabTicketRecord ticket = make_ticket("st-grill");
  // Sets a pending print attempt so that the first dismissal has something to cancel.
  exec("UPDATE tab_tickets SET next_attempt_at = 5 WHERE uuid = '" + ticket.uuid + "'");
  // The second pass meets a ticket already dismissed, which is neither refused nor skipped: the
  // later time replaces the earlier one and a second report is queued.
  for (const std::int64_t at : {kNow, kNow + 60'000}) {
    auto dismissed = kitchen_ops::dismiss_ticket(*till, head_session, ticket.uuid, std::nullopt, at);
    ASSERT_TRUE(dismissed.has_value()) << dismissed.error().message();
    EXPECT_EQ(stored(ticket.uuid).dismissed_at, at);
    EXPECT_FALSE(stored(ticket.uuid).next_attempt_at.has_value());
    EXPECT_EQ(event_kinds().back(), "tabs_changed");
  }
  const auto reported = payloads("order_ticket.updated");
  ASSERT_EQ(reported.size(), 2u);
  // The column holds milliseconds, the report the same moment as RFC 3339 text.
  EXPECT_EQ(reported[0]["dismissed_at"], selling::rfc3339_from_ms(kNow));
  EXPECT_EQ(reported[1]["dismissed_at"], selling::rfc3339_from_ms(kNow + 60'000));
  EXPECT_EQ(reported[1]["ticket_uuid"], ticket.uuid);
  EXPECT_EQ(row("SELECT group_concat(actor_staff_uuid, ',') FROM outbox WHERE kind = 'order_ticket.updated'"),
            "head-1,head-1");
}

TEST_F(TicketActions, ADismissalNeedsTheRightOrAManagersApproval) {
  const TabTicketRecord ticket = make_ticket("st-grill");
  const auth::Approval approval = open_approval("approval-1", Permission::PosSentLinesVoid);
  const auth::Approval other = open_approval("approval-2", Permission::PosTablesTransfer);
  struct Case {
    const char* what;
    std::string ticket;
    std::optional<auth::Approval> approval;
    const char* error;  // nullptr: dismissed
  };
  // The order matters: "approval-1" is offered first for an unknown ticket and must survive that
  // refusal, because the last case spends it.
  const Case cases[] = {
      {"no right", ticket.uuid, std::nullopt, "permission_required"},
      {"approval of something else", ticket.uuid, other, "approval_invalid"},
      {"unknown ticket", "no-such-ticket", approval, "ticket_not_found"},
      {"manager's approval", ticket.uuid, approval, nullptr},
  };
  for (const Case& c : cases) {
    const std::string before = state();
    auto done = kitchen_ops::dismiss_ticket(*till, waiter_session, c.ticket, c.approval, kNow);
    if (c.error) {
      ASSERT_FALSE(done.has_value()) << c.what;
      EXPECT_EQ(done.error().code(), c.error) << c.what;
      EXPECT_EQ(state(), before) << c.what;
      // A refusal must not use up the approval, even when the approval itself was fitting.
      EXPECT_TRUE(approval_open("approval-1")) << c.what;
      continue;
    }
    ASSERT_TRUE(done.has_value()) << c.what << ": " << done.error().message();
    EXPECT_EQ(stored(ticket.uuid).dismissed_at, kNow);
    // The approval is recorded against the ticket it was spent on and cannot stay open afterwards.
    EXPECT_EQ(row("SELECT used_for FROM used_approvals WHERE approval_uuid = 'approval-1'"), ticket.uuid);
    EXPECT_FALSE(approval_open("approval-1"));
  }
}

}  // namespace ticket_actions_test
