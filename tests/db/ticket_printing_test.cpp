/*
 * Checks the kitchen screen's side of ticket printing: claiming a ticket, supplying its print data
 * and marking it printed. Tickets are inserted and read with the restaurant queries on the same
 * table, so the tests also show that the two sets of functions agree, for example that supplied
 * print data puts a ticket on the due list. The claim columns are read by SQL.
 */
#include "db/ticket_printing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/rows.hpp"
#include "db/tab_tickets.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace ticket_printing_test {

namespace {

namespace ks = repo::kitchen_screen;
namespace rr = repo::restaurant;

// NOW is 600'000 after the sending time, so even the oldest claim used below, 60'001 before NOW,
// falls after the ticket was sent.
constexpr std::int64_t SENT_AT = 1'714'577'400'000;
constexpr std::int64_t NOW = SENT_AT + 600'000;
const std::vector<std::uint8_t> PRINT_DATA{0x1b, 0x40, 0x0a};

class KitchenClaims : public testing_support::TabsTest {
 protected:
  // Rendered by default; passing std::nullopt gives a ticket that still waits for its print data.
  void add_ticket(const std::string& uuid, std::optional<std::vector<std::uint8_t>> payload = PRINT_DATA) {
    rr::TabTicketRecord t;
    t.uuid = uuid;
    t.sale_uuid = "sale-1";
    t.kind = "order";
    t.business_date = "2024-05-01";
    t.sent_at = SENT_AT;
    t.payload = std::move(payload);
    auto r = rr::insert_tab_ticket(conn, t);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Expects the ticket to exist. If it does not, a failure is recorded and a default record
  // returned, so the caller can go on without a check.
  rr::TabTicketRecord read(const std::string& uuid) {
    auto t = rr::tab_ticket(conn, uuid);
    EXPECT_TRUE(t.has_value() && t->has_value()) << uuid;
    return t.value_or(std::nullopt).value_or(rr::TabTicketRecord{});
  }

  // (print_claim, print_claimed_at) as stored.
  using Claim = std::tuple<std::optional<std::string>, std::optional<std::int64_t>>;
  Claim print_claim(const std::string& uuid) {
    auto r = repo::query_one_row(
        conn, "SELECT print_claim, print_claimed_at FROM tab_tickets WHERE uuid = ?1",
        [](const db::Statement& s) { return db::read_row<std::optional<std::string>, std::optional<std::int64_t>>(s); },
        uuid);
    EXPECT_TRUE(r.has_value() && r->has_value()) << uuid;
    return r.value_or(std::nullopt).value_or(Claim{});
  }
};

TEST_F(KitchenClaims, APrintClaimIsLiveFor60000MsOnARenderedOpenTicket) {
  // The limit is inclusive: a claim aged exactly 60'000 ms still blocks a new one, and at 60'001
  // ms it can be taken over. The last three cases have no claim at all, so only the missing data,
  // the printing or the dismissal can refuse them.
  const struct {
    const char* name;
    std::optional<std::int64_t> claim_age;  // none: no claim
    bool payload;
    bool printed;
    bool dismissed;
    bool claimed;
  } cases[] = {
      {"unclaimed", std::nullopt, true, false, false, true},
      {"claimed 59999 ms ago", 59'999, true, false, false, false},
      {"claimed exactly 60000 ms ago", 60'000, true, false, false, false},
      {"claimed 60001 ms ago", 60'001, true, false, false, true},
      {"without print data", std::nullopt, false, false, false, false},
      {"printed", std::nullopt, true, true, false, false},
      {"dismissed", std::nullopt, true, false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "t-" + std::to_string(++n);
    add_ticket(uuid, c.payload ? std::optional(PRINT_DATA) : std::nullopt);
    if (c.claim_age) {
      // Places the old claim through the function under test, with a time in the past. This works
      // because the ticket has no claim yet.
      ASSERT_EQ(ks::claim_ticket_print(conn, uuid, "claim-old", NOW - *c.claim_age), true);
    }
    if (c.printed) {
      ASSERT_EQ(ks::mark_ticket_printed(conn, uuid, NOW - 5), true);
    }
    if (c.dismissed) {
      ASSERT_TRUE(rr::dismiss_ticket(conn, uuid, NOW - 5).has_value());
    }
    // Taken right before the attempt, so a refused claim can be shown to have changed neither the
    // holder nor the time.
    const auto before = print_claim(uuid);

    EXPECT_EQ(ks::claim_ticket_print(conn, uuid, "claim-new", NOW), c.claimed);
    EXPECT_EQ(print_claim(uuid), (c.claimed ? Claim{"claim-new", NOW} : before));
  }
  // An unknown ticket gives false like a refused one, not an error.
  EXPECT_EQ(ks::claim_ticket_print(conn, "t-none", "claim-new", NOW), false);
}

TEST_F(KitchenClaims, PrintDataMakesAnUnprintedTicketDueAndLeavesAPrintedOneAlone) {
  add_ticket("t-1", std::nullopt);
  // Stores the data and sets the next attempt to the given time, so the ticket is due at that same
  // moment.
  ASSERT_TRUE(ks::set_ticket_payload(conn, "t-1", PRINT_DATA, NOW).has_value());
  EXPECT_EQ(read("t-1").payload, PRINT_DATA);
  EXPECT_EQ(read("t-1").next_attempt_at, NOW);
  auto due = rr::tickets_due_for_print(conn, NOW);
  ASSERT_TRUE(due.has_value());
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ(due->front().uuid, "t-1");

  add_ticket("t-printed", std::nullopt);
  // Marking as printed works without a payload, so data can arrive for a ticket already printed.
  // The whole record must then stay the same, or the ticket might be printed again.
  ASSERT_EQ(ks::mark_ticket_printed(conn, "t-printed", NOW - 1), true);
  const rr::TabTicketRecord printed = read("t-printed");
  ASSERT_TRUE(ks::set_ticket_payload(conn, "t-printed", PRINT_DATA, NOW).has_value());
  EXPECT_EQ(read("t-printed"), printed);
  EXPECT_TRUE(ks::set_ticket_payload(conn, "t-none", PRINT_DATA, NOW).has_value());
}

TEST_F(KitchenClaims, MarkingPrintedTwiceKeepsTheFirstTime) {
  add_ticket("t-1");
  EXPECT_EQ(ks::mark_ticket_printed(conn, "t-1", NOW), true);
  // False tells the caller that the ticket was already marked; the later time NOW + 30 is dropped.
  EXPECT_EQ(ks::mark_ticket_printed(conn, "t-1", NOW + 30), false);
  EXPECT_EQ(read("t-1").printed_at, NOW);
  EXPECT_EQ(ks::mark_ticket_printed(conn, "t-none", NOW), false);
}

}  // namespace

}  // namespace ticket_printing_test
