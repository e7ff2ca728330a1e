/*
 * Checks that the till tells the hub when the bill of a delivered ticket moves, merges, closes or
 * reopens. Tests record in ticket_screen_states what the hub was last told, change the bill with
 * SQL and run a sync, which posts only the differences and, on success, records them as told. The
 * requests that went out and the recorded state are both compared, since a wrong record would
 * cause repeated or lost updates. Most tests use a fake hub with a fixed answer; the last one runs
 * against a hub store.
 */
#include "kitchen/ticket_place_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/hub_tickets.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/hub_ticket_sync.hpp"
#include "records/hub_requests.hpp"
#include "tests/kitchen/hub_linked_till.hpp"

namespace ticket_place_sync_test {

namespace {

using namespace std::chrono_literals;
using testing_support::FakeResponse;
using testing_support::NOW;

TicketSync entry(std::string uuid, std::string sale_uuid, std::string place, bool closed = false) {
  return TicketSync{std::move(uuid), std::move(sale_uuid), std::move(place), closed};
}

// Every sync in this fixture runs at the fixed time NOW, so a ticket's age is exactly the sent_ago
// it was stored with.
class PlaceSync : public testing_support::HubLinkedTill {
 protected:
  // A hub that takes every sync; without it the hub's store answers (hub mode).
  void answer_syncs() { hub.on("POST", "/hub/v1/tickets/sync", FakeResponse::json(200, R"({"tickets":[]})")); }

  // An open bill at table T1 (sale_uuid "Table T1") or takeaway.
  void bill_at_table(const std::string& sale_uuid, const std::string& table_uuid = "table-1") {
    store_bill(sale_uuid, "dine_in");
    exec("UPDATE tabs SET dining_table_uuid = '" + table_uuid + "' WHERE sale_uuid = '" + sale_uuid + "'");
  }

  // A screen ticket of the bill, sent `sent_ago` ms before NOW and delivered with what the hub was told.
  void delivered_ticket(const std::string& uuid, const std::string& sale_uuid, const std::string& told_place,
                        bool told_closed = false, std::int64_t sent_ago = 60'000) {
    // The told place is independent of the bill's real table. Passing one that differs, such as
    // "Table T9" for a bill at "Table T1", creates a change for the next sync to find.
    auto t = ticket(uuid, std::nullopt);
    t.sale_uuid = sale_uuid;
    t.sent_at = NOW - sent_ago;
    store_ticket(t);
    delivered(uuid, told_place, sale_uuid, told_closed);
  }

  std::expected<void, errors::PosError> sync() { return kitchen_screen::sync_ticket_changes(*till, *device, NOW); }

  // A failed ASSERT leaves only this helper, so the calling test continues with its own checks.
  void sync_ok() {
    const auto synced = sync();
    ASSERT_TRUE(synced.has_value()) << synced.error().message();
  }

  // The entries of each sync request so far, sorted by ticket uuid.
  std::vector<std::vector<TicketSync>> sent() {
    // The list covers the whole test so far and is not reset by reading it. Requests that the hub
    // answered with an error are in it too. Sorting within a request keeps the comparisons
    // independent of the order in which the till lists its tickets.
    std::vector<std::vector<TicketSync>> out;
    for (const auto& request : accepted("/hub/v1/tickets/sync")) {
      auto read = TicketSyncRequest::from_json_text(request.body);
      EXPECT_TRUE(read.has_value()) << request.body;
      // An unreadable body fails the test and is then left out, so that the other requests can
      // still be compared.
      if (!read) continue;
      std::sort(read->tickets.begin(), read->tickets.end(),
                [](const TicketSync& a, const TicketSync& b) { return a.uuid < b.uuid; });
      out.push_back(std::move(read->tickets));
    }
    return out;
  }

  // The columns come back joined by bars, for example "Table T2|sale-1|0" for an open bill.
  std::string told(const std::string& ticket_uuid) {
    return row("SELECT sent_place, sent_sale_uuid, sent_closed FROM ticket_screen_states WHERE ticket_uuid = '" +
               ticket_uuid + "'");
  }
};

TEST_F(PlaceSync, ABillMovedToAnotherTableIsSentOnce) {
  answer_syncs();
  bill_at_table("sale-1");
  delivered_ticket("t-1", "sale-1", "Table T1");
  delivered_ticket("t-2", "sale-1", "Table T1");
  // The told place already matches the table, so the first sync must send nothing; otherwise the
  // later count would include this request.
  sync_ok();
  EXPECT_TRUE(sent().empty());

  exec("UPDATE tabs SET dining_table_uuid = 'table-2' WHERE sale_uuid = 'sale-1'");
  sync_ok();
  // The second sync after the move finds the new place already recorded and stays silent, which is
  // why one request with both tickets is expected.
  sync_ok();
  const std::vector<std::vector<TicketSync>> expected{
      {entry("t-1", "sale-1", "Table T2"), entry("t-2", "sale-1", "Table T2")}};
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(told("t-1"), "Table T2|sale-1|0");
}

TEST_F(PlaceSync, AnEntryCarriesTheBillTheTicketIsOnNow) {
  answer_syncs();
  // An empty expected entry means that the ticket must not appear in the request. A paid or voided
  // bill counts as closed, and going from closed to open is a change just like the opposite. A
  // different bill alone is also enough, even at the same table.
  const struct {
    const char* ticket;
    const char* told_place;
    bool told_closed;
    const char* now_on;  // the bill the ticket row carries now
    const char* status;  // of that bill
    std::optional<TicketSync> expected;
  } cases[] = {
      {"t-same", "Table T1", false, "sale-same", "open", std::nullopt},
      {"t-merged", "Table T1", false, "sale-kept", "open", entry("t-merged", "sale-kept", "Table T1")},
      {"t-paid", "Table T1", false, "sale-paid", "paid", entry("t-paid", "sale-paid", "Table T1", true)},
      {"t-paid-again", "Table T1", true, "sale-paid-again", "paid", std::nullopt},
      {"t-reopened", "Table T1", true, "sale-reopened", "open", entry("t-reopened", "sale-reopened", "Table T1")},
      {"t-voided", "Table T1", false, "sale-voided", "voided", entry("t-voided", "sale-voided", "Table T1", true)},
  };
  for (const auto& c : cases) {
    bill_at_table(c.now_on);
    exec(std::string("UPDATE tabs SET status = '") + c.status + "' WHERE sale_uuid = '" + c.now_on + "'");
    // Told with the bill the ticket was posted on: the merged ticket left "sale-gone" for "sale-kept".
    const std::string told_sale = std::string(c.ticket) == "t-merged" ? "sale-gone" : c.now_on;
    delivered_ticket(c.ticket, c.now_on, c.told_place, c.told_closed);
    auto conn = connection();
    // Replaces what the delivery recorded. It matters for "t-merged", which must have been told
    // "sale-gone" while its row now carries "sale-kept"; the other cases get the same values
    // again.
    ASSERT_TRUE(repo::kitchen_screen::record_sent_place(conn, c.ticket, c.told_place, told_sale, c.told_closed));
  }
  // A ticket whose bill is gone from this till is left alone.
  delivered_ticket("t-no-bill", "sale-nowhere", "Table T9");
  // No bill row exists for "sale-nowhere", so there is no current place to compare with. The odd
  // place set here must survive the sync, which shows the record was not touched.
  exec("UPDATE ticket_screen_states SET sent_place = 'Table T8' WHERE ticket_uuid = 't-no-bill'");

  sync_ok();
  std::vector<TicketSync> expected;
  for (const auto& c : cases) {
    if (c.expected) expected.push_back(*c.expected);
  }
  std::sort(expected.begin(), expected.end(), [](const TicketSync& a, const TicketSync& b) { return a.uuid < b.uuid; });
  // All changes travel together in a single request.
  EXPECT_EQ(sent(), std::vector<std::vector<TicketSync>>{expected});
  EXPECT_EQ(told("t-paid"), "Table T1|sale-paid|1");
  EXPECT_EQ(told("t-reopened"), "Table T1|sale-reopened|0");
  EXPECT_EQ(told("t-no-bill"), "Table T8|sale-nowhere|0");
}

TEST_F(PlaceSync, TicketsSentUpTo24HoursAgoAreCompared) {
  answer_syncs();
  bill_at_table("sale-1");
  // The limit itself is included: a ticket exactly as old as the window is synced, one a
  // millisecond older is not. Both were told the wrong table, so age is the only difference.
  delivered_ticket("t-day", "sale-1", "Table T9", false, kitchen_screen::kPlaceSyncWindowMs);
  delivered_ticket("t-older", "sale-1", "Table T9", false, kitchen_screen::kPlaceSyncWindowMs + 1);
  sync_ok();
  EXPECT_EQ(sent(), (std::vector<std::vector<TicketSync>>{{entry("t-day", "sale-1", "Table T1")}}));
  EXPECT_EQ(told("t-older"), "Table T9|sale-1|0");
}

TEST_F(PlaceSync, NothingChangedAsksNothingOfAnUnreachableHub) {
  answer_syncs();
  bill_at_table("sale-1");
  delivered_ticket("t-1", "sale-1", "Table T1");
  exec("UPDATE branch_devices SET payload = json_set(payload, '$.hub_address', '" + testing_support::refused_address() +
       "')");
  // The success of this call is the proof that no connection was tried: the address refuses
  // connections, and an attempt would return hub_unreachable as the second sync does.
  sync_ok();
  EXPECT_TRUE(hub.calls().empty());

  exec("UPDATE tabs SET dining_table_uuid = 'table-2'");
  const auto unreachable = sync();
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().code(), "hub_unreachable");
  // The old place stays on record after the failure, so the move still counts as a change next
  // time.
  EXPECT_EQ(told("t-1"), "Table T1|sale-1|0");
}

TEST_F(PlaceSync, ARefusedRequestRecordsNothingAndTheNextSendsTheSameAgain) {
  answer_syncs();
  bill_at_table("sale-1");
  delivered_ticket("t-1", "sale-1", "Table T1");
  exec("UPDATE tabs SET dining_table_uuid = 'table-2'");
  // The queued answer is used once, before the standing one: the first sync gets this 503, the
  // next the normal 200.
  hub.queue("POST", "/hub/v1/tickets/sync",
            FakeResponse::json(503, R"({"error_code":"database_busy","message":"the hub is busy"})"));
  const auto refused = sync();
  ASSERT_FALSE(refused.has_value());
  // The error code is taken from the body of the hub's answer.
  EXPECT_EQ(refused.error().code(), "database_busy");
  EXPECT_EQ(told("t-1"), "Table T1|sale-1|0");

  sync_ok();
  const std::vector<TicketSync> moved{entry("t-1", "sale-1", "Table T2")};
  // The refused request is listed as well, so two identical entries show that the change was sent
  // again unaltered.
  EXPECT_EQ(sent(), (std::vector<std::vector<TicketSync>>{moved, moved}));
  EXPECT_EQ(told("t-1"), "Table T2|sale-1|0");
}

// The hub applies the first 500 entries of a request; the till sends no more, and the rest next time.
TEST_F(PlaceSync, AtMost500TicketsGoInOneRequestTheRestWithTheNext) {
  answer_syncs();
  bill_at_table("sale-1");
  {
    auto conn = connection();
    // One transaction spares a separate commit for each of the 1503 writes.
    ASSERT_TRUE(conn.execute_batch("BEGIN").has_value());
    for (int i = 0; i < 501; ++i) {
      // Starting at 1000 gives every uuid four digits, from "t-1000" to "t-1500".
      auto t = ticket("t-" + std::to_string(1000 + i), std::nullopt);
      ASSERT_TRUE(repo::restaurant::insert_tab_ticket(conn, t).has_value());
      ASSERT_TRUE(repo::kitchen_screen::queue_ticket(conn, t.uuid, "screen", NOW).has_value());
      ASSERT_TRUE(repo::kitchen_screen::record_sent_place(conn, t.uuid, "Table T9", "sale-1", false).has_value());
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT").has_value());
  }
  sync_ok();
  sync_ok();
  // The first sync carries 500 tickets and the second the remaining one. The third must find
  // nothing, which the count of two requests confirms.
  sync_ok();
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), kitchen_screen::kMostSyncEntries);
  EXPECT_EQ(requests[1].size(), 1u);
  EXPECT_EQ(row("SELECT COUNT(*) FROM ticket_screen_states WHERE sent_place = 'Table T1'"), "501");
}

TEST_F(PlaceSync, TheHubTakesTheMoveAndTheCloseOfItsTicket) {
  // Uses the hub's own store and sets no fixed answer, so the sync's effect on the hub's ticket
  // can be read back.
  hub_store();
  bill_at_table("sale-1");
  store_ticket(ticket("t-1", std::nullopt));
  {
    auto conn = connection();
    auto post = kitchen_screen::hub_ticket_post(conn, "t-1", false);
    // Two things are checked: that building the post did not fail, and that there was something to
    // post.
    ASSERT_TRUE(post && *post);
    auto client = kitchen_screen::hub_client(*till, *device);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(kitchen_screen::post_ticket((*post)->to_json(), 5s, std::move(*client)).has_value());
  }
  // The ticket was posted directly, so what the hub knows is recorded by hand here; the sync
  // compares against this record.
  delivered("t-1", "Table T1", "sale-1");
  // Each call reads the hub's store again, so the values kept in posted and moved are snapshots
  // from before and after the sync.
  const auto hub_ticket = [&] {
    auto conn = hub_store().connection();
    auto read = repo::kitchen_screen::hub_ticket(conn, "t-1");
    EXPECT_TRUE(read && *read);
    return read && *read ? **read : HubTicket{};
  };
  const HubTicket posted = hub_ticket();
  EXPECT_EQ(posted.place, "Table T1");

  // Table and status change together, so one sync has to bring both to the hub.
  exec("UPDATE tabs SET dining_table_uuid = 'table-2', status = 'paid'");
  sync_ok();
  const HubTicket moved = hub_ticket();
  EXPECT_EQ(moved.place, "Table T2");
  EXPECT_TRUE(moved.sale_closed_at.has_value());
  // An applied change must raise the sequence number above that of the first post.
  EXPECT_GT(moved.seq, posted.seq);
  EXPECT_EQ(moved.updated_by_device_uuid, "till-1");

  exec("UPDATE tabs SET status = 'open'");
  sync_ok();
  // Reopening the bill clears the closing time on the hub's ticket again.
  EXPECT_EQ(hub_ticket().sale_closed_at, std::nullopt);
}

}  // namespace

}  // namespace ticket_place_sync_test
