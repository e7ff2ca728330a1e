/*
 * Runs reservation_ops::record_walk_in on the till of the SeatingTill fixture and compares what it
 * returns, stores, queues and announces. The first test is a table of inputs, the second follows a
 * party without a bill and the permission a bill needs, and the third a bill opened together with
 * the walk-in. Results are read back by SQL from reservations, tabs, tab_reservations and outbox,
 * and the recorded events show which changes were announced. Order matters in several checks,
 * because the bill must be queued before the reservation that names it.
 */
#include "bookings/walk_ins.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/bookings/seating_till.hpp"

namespace walk_ins_test {

namespace {

using json = nlohmann::json;
using reservation_ops::WalkInInput;
using testing_support::SeatingTill;

class WalkIns : public ::testing::Test, public SeatingTill {
 protected:
  // GoogleTest builds the fixture anew for each test. The customer with is_walk_in 1 is accepted
  // as input but left out of the stored and sent reservation, while the one with 0 is kept.
  WalkIns() {
    exec("INSERT INTO customers (uuid, phone, name, points_balance, is_walk_in, updated_seq) VALUES "
         "('cust-known', '0700000001', 'Achieng', 0, 0, 1), ('cust-walk-in', '0700000000', 'Walk-in', 0, 1, 1)");
  }
};

TEST_F(WalkIns, RecordsThePartyAsTypedAndSendsItCleaned) {
  const std::string hundred(100, 'n');
  // A case fills either error or the pair stored and sent. In the refused cases stored is empty
  // and sent is null, and neither is looked at.
  struct Case {
    const char* what;
    WalkInInput input;
    json error;          // null: recorded
    std::string stored;  // status|guest_name|phone|allergies|table_uuids|customer_uuid|has a bill
    json sent;           // payload keys checked; "sale_uuid" true stands for the new bill's
  };
  // Stored and sent values differ on purpose. Names are cut to 80 characters and phones to 20, in
  // the row and in the payload alike, but allergies of " nuts " stay as typed in the row and go
  // out as "nuts". A blank name is stored as "Walk-in" and sent as null. Party sizes 1 and 200 are
  // the accepted ends, with 0 and 201 just outside. A table alone leaves the party arrived, and
  // only a bill makes it seated.
  const Case cases[] = {
      {"party of 0", {.party_size = 0}, {{"error", "party_size_invalid"}}, "", nullptr},
      {"party of -1", {.party_size = -1}, {{"error", "party_size_invalid"}}, "", nullptr},
      {"party of 201", {.party_size = 201}, {{"error", "party_size_invalid"}}, "", nullptr},
      {"party of 1", {.party_size = 1}, nullptr, "arrived|Walk-in|none|none|[]|none|0", {{"party_size", 1}}},
      {"party of 200", {.party_size = 200}, nullptr, "arrived|Walk-in|none|none|[]|none|0", {{"party_size", 200}}},
      {"only a size",
       {.party_size = 2},
       nullptr,
       "arrived|Walk-in|none|none|[]|none|0",
       {{"name", nullptr}, {"phone", nullptr}, {"customer_uuid", nullptr}, {"table_uuids", nullptr},
        {"sale_uuid", nullptr}, {"occasion", nullptr}, {"allergies", nullptr}, {"special_requests", nullptr}}},
      {"long name", {.party_size = 2, .name = hundred}, nullptr,
       "arrived|" + std::string(80, 'n') + "|none|none|[]|none|0", {{"name", std::string(80, 'n')}}},
      {"blank name", {.party_size = 2, .name = "   "}, nullptr, "arrived|Walk-in|none|none|[]|none|0",
       {{"name", nullptr}}},
      {"phone with blanks", {.party_size = 2, .phone = "  0712 345 678 "}, nullptr,
       "arrived|Walk-in|0712 345 678|none|[]|none|0", {{"phone", "0712 345 678"}}},
      {"long phone", {.party_size = 2, .phone = "0712345678901234567890123"}, nullptr,
       "arrived|Walk-in|07123456789012345678|none|[]|none|0", {{"phone", "07123456789012345678"}}},
      {"allergies with blanks", {.party_size = 2, .allergies = " nuts ", .special_requests = "  "}, nullptr,
       "arrived|Walk-in|none| nuts |[]|none|0", {{"allergies", "nuts"}, {"special_requests", nullptr}}},
      {"allergies of blanks", {.party_size = 2, .occasion = "Date ", .allergies = "   "}, nullptr,
       "arrived|Walk-in|none|   |[]|none|0", {{"allergies", nullptr}, {"occasion", "Date "}}},
      {"bill without a table", {.party_size = 2, .open_bill = true}, {{"error", "table_not_found"}}, "", nullptr},
      {"table without a bill", {.party_size = 2, .dining_table_uuid = "table-1"}, nullptr,
       R"(arrived|Walk-in|none|none|["table-1"]|none|0)", {{"table_uuids", {"table-1"}}, {"sale_uuid", nullptr}}},
      {"bill at a table",
       {.party_size = 3, .name = "Otieno", .dining_table_uuid = "table-1", .open_bill = true},
       nullptr,
       R"(seated|Otieno|none|none|["table-1"]|none|1)",
       {{"table_uuids", {"table-1"}}, {"sale_uuid", true}, {"name", "Otieno"}}},
      {"bill at a taken table", {.party_size = 2, .dining_table_uuid = "table-2", .open_bill = true},
       {{"error", "table_taken"}, {"sale_uuid", "sale-open"}}, "", nullptr},
      {"known customer", {.party_size = 2, .customer_uuid = "cust-known"}, nullptr,
       "arrived|Walk-in|none|none|[]|cust-known|0", {{"customer_uuid", "cust-known"}}},
      {"walk-in customer record", {.party_size = 2, .customer_uuid = "cust-walk-in"}, nullptr,
       "arrived|Walk-in|none|none|[]|none|0", {{"customer_uuid", nullptr}}},
      {"unknown customer", {.party_size = 2, .customer_uuid = "cust-nobody", .open_bill = false},
       {{"error", "customer_not_found"}}, "", nullptr},
  };
  for (const auto& c : cases) {
    // The cases share one till, so the rows of the previous case go first. Customers stay, because
    // the later cases look them up.
    exec("DELETE FROM reservations; DELETE FROM tab_reservations; DELETE FROM tabs; DELETE FROM outbox");
    store_bill("sale-open", "dine_in");
    // No WHERE is needed, as tabs holds just the bill stored on the line above. It makes table-2
    // the taken table.
    exec("UPDATE tabs SET dining_table_uuid = 'table-2'");
    // Events are not cleared between cases, so the checks below look only at what was added after
    // this count.
    const auto before = events().size();

    auto outcome = reservation_ops::record_walk_in(*till, host_session, c.input);
    if (!c.error.is_null()) {
      // An unexpected success is turned into the text "recorded", so the comparison fails with a
      // readable message and error() is not called on a result that holds a value.
      EXPECT_EQ(outcome ? json("recorded") : outcome.error().serialize(), c.error) << c.what;
      EXPECT_EQ(row("SELECT count(*) FROM reservations"), "0") << c.what;
      // The one bill is sale-open from the setup, so a refusal must not have opened a second.
      EXPECT_EQ(row("SELECT count(*) FROM tabs"), "1") << c.what;
      EXPECT_EQ(outbox_kinds(), std::vector<std::string>{}) << c.what;
      EXPECT_EQ(events().size(), before) << c.what;
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << c.what << ": " << outcome.error().message();
    EXPECT_EQ(row("SELECT status, guest_name, ifnull(phone, 'none'), ifnull(allergies, 'none'), table_uuids, "
                  "ifnull(customer_uuid, 'none'), sale_uuid IS NOT NULL FROM reservations"),
              c.stored)
        << c.what;
    // The outbox was emptied for this case, so the first payload is the one just queued. With none
    // queued, at(0) throws and the test fails.
    const json sent = payloads("reservation.walk_in").at(0);
    for (const auto& [key, value] : c.sent.items()) {
      // Only a JSON boolean matches here. A party_size of 1 is a number, does not equal true, and
      // goes to the plain comparison.
      if (value == true) {
        ASSERT_TRUE(outcome->tab.has_value()) << c.what;
        EXPECT_EQ(sent[key], outcome->tab->summary.sale_uuid) << c.what;
      } else {
        // The payload is const, so looking up a key does not add it. A key expected to be null
        // therefore has to be present in the payload with an explicit null.
        EXPECT_EQ(sent[key], value) << c.what << ": " << key;
      }
    }
    EXPECT_EQ(sent["uuid"], outcome->reservation.uuid) << c.what;
    EXPECT_EQ(outcome->tab.has_value(), c.input.open_bill) << c.what;
    const std::vector<std::string> kinds = event_kinds();
    // Both events are expected in this order even when no bill was opened.
    EXPECT_EQ(std::vector<std::string>(kinds.begin() + static_cast<std::ptrdiff_t>(before), kinds.end()),
              (std::vector<std::string>{"reservations_changed", "tabs_changed"}))
        << c.what;
  }
}

TEST_F(WalkIns, APartyWithoutABillIsOnTheDaysListToBeSeated) {
  // This session holds only the permission to manage reservations, which is enough for the first
  // call and too little for the second.
  const auth::Session bookings_only = session_with("staff-bookings", {Permission::ReservationsManage});
  auto outcome = reservation_ops::record_walk_in(*till, bookings_only,
                                                 {.party_size = 2, .dining_table_uuid = "table-1"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  const ReservationView& view = outcome->reservation;
  EXPECT_EQ(view.reference, "Walk-in");
  EXPECT_EQ(view.source, "walk_in");
  EXPECT_EQ(view.status, "arrived");
  EXPECT_EQ(view.day, "today");
  // The whole party counts as arrived at once, so the count equals the party_size of 2.
  EXPECT_EQ(view.arrived_count, 2);
  EXPECT_TRUE(view.can_seat);
  EXPECT_TRUE(view.waiting_to_send);
  // The comparison of starts_at with local_changed_at yields 1 when both are the same moment, so
  // the visit starts when it is recorded.
  EXPECT_EQ(row("SELECT created_locally, local_status, local_arrived_count, starts_at = local_changed_at "
                "FROM reservations"),
            "1|arrived|2|1");
  // Without a bill nothing has to be sent first, so the dependency is null. The actor is the staff
  // member of the session passed in.
  EXPECT_EQ(row("SELECT entity_uuid, depends_on_entity_uuid IS NULL, actor_staff_uuid FROM outbox"),
            view.uuid + "|1|staff-bookings");

  // A bill needs the permission to take orders.
  auto refused = reservation_ops::record_walk_in(*till, bookings_only,
                                                 {.party_size = 2, .dining_table_uuid = "table-2", .open_bill = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().serialize(),
            (json{{"error", "permission_required"}, {"permission", "tenant.points.award"}}));
}

TEST_F(WalkIns, ABillOpensFirstAndCarriesTheWalkInsHeader) {
  auto outcome = reservation_ops::record_walk_in(
      *till, host_session, {.party_size = 3, .customer_uuid = "cust-walk-in", .dining_table_uuid = "table-1",
                            .allergies = "shellfish", .open_bill = true});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  ASSERT_TRUE(outcome->tab.has_value());
  const std::string sale = outcome->tab->summary.sale_uuid;
  // The covers of the bill come from the party_size of 3.
  EXPECT_EQ(outcome->tab->summary.covers, 3);
  // The walk-in customer record is dropped for the bill as well, so the tab has no customer.
  EXPECT_EQ(outcome->tab->customer, std::nullopt);
  EXPECT_EQ(outcome->reservation.sale_uuid, sale);
  EXPECT_EQ(outcome->reservation.status, "seated");

  EXPECT_EQ(outbox_kinds(), (std::vector<std::string>{"tab.opened", "reservation.walk_in"}));
  // The reservation names the sale, so its outbox entry depends on that of the bill.
  EXPECT_EQ(row("SELECT depends_on_entity_uuid FROM outbox WHERE kind = 'reservation.walk_in'"), sale);
  const json header = json::parse(row("SELECT header FROM tab_reservations WHERE sale_uuid = '" + sale + "'"));
  // The test opens a single bill, so the table has one row and needs no filter.
  EXPECT_EQ(row("SELECT reservation_uuid, deposit_cents FROM tab_reservations"), outcome->reservation.uuid + "|0");
  EXPECT_EQ(header["reference"], "Walk-in");
  EXPECT_EQ(header["deposit_cents"], 0);
  EXPECT_EQ(header["allergies"], "shellfish");
  // The full list is compared here, without a starting count, because this is the test's only
  // operation.
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"reservations_changed", "tabs_changed"}));
}

}  // namespace

}  // namespace walk_ins_test
