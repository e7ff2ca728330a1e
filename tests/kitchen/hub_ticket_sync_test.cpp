/*
 * Sends TicketSync entries to hub_apply_sync on a hub that already holds tickets, then compares
 * the returned list with the rows read back from the store. The tests pin down which fields an
 * entry can change, whose tickets it can touch, how many one request applies and that a pending
 * migration refuses the whole call. The time is passed in as an argument, so expected close and
 * update times are exact.
 */
#include "kitchen/hub_ticket_sync.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/kitchen/hub_till.hpp"
#include "tests/support/kitchen_tickets_fixture.hpp"

namespace hub_ticket_sync_test {

namespace {

using testing_support::HubTill;
using testing_support::NOW;

// The defaults match what HubTill::post stores (place "T1", bill "sale-1", still open), so an
// entry built from a uuid alone asks for no change and a test spells out only the field it varies.
TicketSync entry(std::string uuid, std::string place = "T1", std::string sale_uuid = "sale-1", bool closed = false) {
  return TicketSync{std::move(uuid), std::move(sale_uuid), std::move(place), closed};
}

class HubSync : public HubTill {
 protected:
  // now_ms defaults to one minute after the NOW used by store(), so an update can be told apart
  // from the storing. A refused sync marks the test failed and gives an empty list.
  std::vector<HubTicket> sync(std::vector<TicketSync> entries, std::int64_t now_ms = NOW + 60'000,
                              const std::string& device = kSender) {
    auto got = kitchen_screen::hub_apply_sync(*till, device, TicketSyncRequest{std::move(entries)}, now_ms);
    EXPECT_TRUE(got.has_value()) << got.error().message();
    return got.value_or(std::vector<HubTicket>{});
  }
};

TEST_F(HubSync, AnEntryChangesTheTicketOnlyWhereItDiffers) {
  const std::int64_t at = NOW + 60'000;
  // The sent uuid stays empty here because the loop gives each case a fresh ticket, "t-1" to
  // "t-7". Places are trimmed before they are compared, so "  T1 " equals "T1"; a blank place
  // keeps the stored one, even when the bill changes in the same entry; and 81 characters are cut
  // to 80.
  const struct {
    const char* what;
    TicketSync sent;
    bool changed;
    std::string place;
    std::string sale_uuid;
    std::optional<std::int64_t> closed_at;
  } cases[] = {
      {"the same", entry(""), false, "T1", "sale-1", std::nullopt},
      {"moved", entry("", "T2"), true, "T2", "sale-1", std::nullopt},
      {"the same place spaced", entry("", "  T1 "), false, "T1", "sale-1", std::nullopt},
      {"a blank place", entry("", " "), false, "T1", "sale-1", std::nullopt},
      {"merged, place blank", entry("", "", "sale-2"), true, "T1", "sale-2", std::nullopt},
      {"paid", entry("", "T1", "sale-1", true), true, "T1", "sale-1", at},
      {"a long place", entry("", std::string(81, 'p')), true, std::string(80, 'p'), "sale-1", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    TicketSync sent = c.sent;
    sent.uuid = "t-" + std::to_string(++n);
    const HubTicket before = store(post(sent.uuid));

    const std::vector<HubTicket> changed = sync({sent}, at);

    const HubTicket after = hub(sent.uuid);
    EXPECT_EQ(changed.size(), c.changed ? 1u : 0u) << c.what;
    if (!c.changed) {
      EXPECT_EQ(after, before) << c.what;
      continue;
    }
    EXPECT_EQ(changed[0], after) << c.what;
    // The raised seq is what brings the ticket into hub_states_since for a reader that has already
    // seen the older number.
    EXPECT_GT(after.seq, before.seq) << c.what;
    EXPECT_EQ(after.place, c.place) << c.what;
    EXPECT_EQ(after.sale_uuid, c.sale_uuid) << c.what;
    EXPECT_EQ(after.sale_closed_at, c.closed_at) << c.what;
    EXPECT_EQ(after.updated_at, at) << c.what;
    EXPECT_EQ(after.updated_by_device_uuid, "till-a") << c.what;
  }
}

TEST_F(HubSync, AMovedBillIsTakenOnceAndShowsInTheStatesPoll) {
  const std::int64_t seq = store(post("t-1")).seq;

  EXPECT_EQ(HubTill::uuids_of(sync({entry("t-1", "T2")})), std::vector<std::string>{"t-1"});
  // The second, identical entry finds "T2" already stored, so resending a sync has no further
  // effect and returns nothing.
  EXPECT_TRUE(sync({entry("t-1", "T2")}).empty());

  const TicketChanges states = kitchen_screen::hub_states_since(*till, seq).value();
  ASSERT_EQ(HubTill::uuids_of(states.tickets), std::vector<std::string>{"t-1"});
  EXPECT_EQ(states.tickets[0].place, "T2");
  EXPECT_TRUE(reports().empty()) << "not reported to the back office";
}

TEST_F(HubSync, AClosedBillKeepsTheHubsFirstCloseTimeUntilItIsReopened) {
  store(post("t-1"));

  sync({entry("t-1", "T1", "sale-1", true)}, NOW + 1000);
  // A repeated close at NOW + 1000 ms later is no change, so the time stays at NOW + 1000. Only
  // the entry with closed false below clears it.
  EXPECT_TRUE(sync({entry("t-1", "T1", "sale-1", true)}, NOW + 2000).empty());
  EXPECT_EQ(hub("t-1").sale_closed_at, NOW + 1000);

  sync({entry("t-1", "T1", "sale-1", false)}, NOW + 3000);
  EXPECT_EQ(hub("t-1").sale_closed_at, std::nullopt);
}

TEST_F(HubSync, OnlyTheSendersOwnTicketsChangeAndComeBackInRequestOrder) {
  store(post("t-1"));
  store(post("t-2"));
  // Stored under "till-b" while sync() sends as "till-a", which makes this ticket foreign to the
  // sender.
  ASSERT_TRUE(kitchen_screen::hub_store_ticket(*till, "till-b", post("t-b"), NOW).has_value());
  const HubTicket others = hub("t-b");

  // The unknown "t-none" and the foreign "t-b" are passed over without failing the request. The
  // other two are applied in the order sent, so "t-2" gets the lower seq although it was stored
  // after "t-1".
  const std::vector<HubTicket> changed =
      sync({entry("t-2", "T2"), entry("t-none", "T2"), entry("t-b", "T2"), entry("t-1", "T2")});

  EXPECT_EQ(HubTill::uuids_of(changed), (std::vector<std::string>{"t-2", "t-1"}));
  EXPECT_LT(changed[0].seq, changed[1].seq);
  EXPECT_EQ(hub("t-b"), others);
}

TEST_F(HubSync, OneRequestChangesAtMostTheFirst500Tickets) {
  std::vector<TicketSync> entries;
  {
    auto conn = connection();
    ASSERT_TRUE(conn.execute_batch("BEGIN").has_value());
    // Tickets "t-0" to "t-499" fill the limit of 500 and "t-500" is the one left over. Each is
    // stored at "T1" under the sender's uuid, so every entry would be a real change and only the
    // limit can hold one back. One transaction around the inserts spares a commit for each row.
    for (int i = 0; i < 501; ++i) {
      HubTicket t = testing_support::sample_ticket("t-" + std::to_string(i));
      t.from_device_uuid = kSender;
      t.place = "T1";
      ASSERT_TRUE(repo::kitchen_screen::insert_hub_ticket(conn, t).has_value());
      entries.push_back(entry(t.uuid, "T2"));
    }
    ASSERT_TRUE(conn.execute_batch("COMMIT").has_value());
  }

  EXPECT_EQ(sync(entries).size(), 500u);
  EXPECT_EQ(hub("t-499").place, "T2");
  EXPECT_EQ(hub("t-500").place, "T1");
}

TEST_F(HubSync, AWaitingStoreRefusesTheSync) {
  store(post("t-1"));
  till->opened().value()->migration_pending = true;
  EXPECT_EQ(failure(kitchen_screen::hub_apply_sync(*till, kSender, {{entry("t-1", "T2")}}, NOW)), "migration_pending");
  till->opened().value()->migration_pending = false;
  EXPECT_EQ(hub("t-1").place, "T1");
}

}  // namespace

}  // namespace hub_ticket_sync_test
