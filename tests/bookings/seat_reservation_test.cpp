/*
 * Seats booked parties and checks what is left behind: the bill, its link to the booking, the set
 * menu's lines, the queued mutations and the events, or a refusal. The seating tests write a
 * booking straight into the database, call seat_reservation through a helper for success or one
 * for the serialized error, then read the tables and the outbox back. Rounds of a table-driven
 * test share one till, so every loop deletes the earlier booking before writing the next. The last
 * fixture goes past seating and calls put_package_lines on a stored bill, to check line uuids,
 * positions and repeated calls.
 */
#include "bookings/seat_reservation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/tabs.hpp"
#include "restaurant/package_lines.hpp"
#include "tests/bookings/seating_till.hpp"

namespace seat_reservation_test {

namespace {

using json = nlohmann::json;
using reservation_ops::SeatReservationInput;
using testing_support::SeatingTill;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Quantity is in whole units here, while the bill keeps thousandths. The discount comes off the
// line once, not off each unit: 3 at 150000 with a discount of 50000 is charged 450000 - 50000 =
// 400000.
PackageLine package_line(std::string uuid, std::string item, std::string name, std::int64_t quantity,
                         std::int64_t unit_price, std::int64_t discount = 0) {
  return PackageLine{std::move(uuid), std::move(item), std::nullopt, std::move(name), quantity, unit_price, discount,
                     std::nullopt};
}

// The head count equals the party of 4 that booking() writes. The package's name matters too: it
// is what an error shows for a missing item whose line has a blank name.
ReservationPackage set_menu(std::vector<PackageLine> lines) {
  ReservationPackage package;
  package.name = "Set menu";
  package.head_count = 4;
  package.lines = std::move(lines);
  return package;
}

class SeatReservation : public ::testing::Test, public SeatingTill {
 protected:
  // Package lines carry the back office's discounts, which the bill prices only where discounts are on.
  SeatReservation() {
    tenant_settings({{"capabilities", {"tables", "payment_method", "quantity_on_any_item", "discounts"}},
                     {"restaurant", json::object()}});
  }

  // A failure is recorded without ending the test, and the caller goes on with an empty TabView.
  // gtest evaluates the streamed message only when the expectation fails, so error() is not called
  // on a view that holds a value.
  TabView seat(const SeatReservationInput& input) {
    auto view = reservation_ops::seat_reservation(*till, host_session, input);
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view.value_or(TabView{});
  }

  // The error as the frontend gets it.
  json refusal(const SeatReservationInput& input, const auth::Session* as = nullptr) {
    // With no session given the host acts, who holds both permissions that seating needs.
    auto view = reservation_ops::seat_reservation(*till, as ? *as : host_session, input);
    EXPECT_FALSE(view.has_value());
    // A seating that went through comes back as the string "seated". No expected error object
    // equals it, so the caller's comparison fails as well and shows what happened.
    return view ? json("seated") : view.error().serialize();
  }
};

TEST_F(SeatReservation, OpensTheBillLinksTheBookingAndQueuesInOrder) {
  booking("res-1", "partially_arrived", {"table-2", "table-1"});
  exec("UPDATE reservations SET arrived_count = 2, deposit_paid_cents = 30000, deposit_on_bill_cents = 50000, "
       "occasion = 'birthday', allergies = 'nuts' WHERE uuid = 'res-1'");
  set_package("res-1", set_menu({package_line("L1", "item-bread", "Mandazi", 3, 150000, 50000)}));

  const TabView view = seat({.reservation_uuid = "res-1"});
  const std::string& sale = view.summary.sale_uuid;
  EXPECT_EQ(view.summary.dining_table_uuid, "table-2");  // the first of its tables
  EXPECT_EQ(view.summary.covers, 4);
  EXPECT_EQ(view.summary.tab_name, "Wanjiru");
  // Fatal on purpose: the expectations below index the first line.
  ASSERT_EQ(view.lines.size(), 1u);
  EXPECT_EQ(view.lines[0].uuid, reservation_ops::package_line_uuid("L1", sale));
  EXPECT_EQ(view.lines[0].name, "Mandazi");
  EXPECT_EQ(view.lines[0].quantity, "3");  // 3000 thousandths, shown short
  EXPECT_EQ(view.lines[0].unit_price_cents, 150000);
  EXPECT_EQ(view.lines[0].charged_cents, 400000);

  EXPECT_EQ(outbox_kinds(), (std::vector<std::string>{"tab.opened", "reservation.seated", "tab.lines_added"}));
  // The seating names the sale as the entity it depends on, and the sale's own tab.opened stands
  // before it in the queue. The entity is the booking, not the bill, and the actor is the staff
  // member of the session.
  EXPECT_EQ(row("SELECT entity_uuid, depends_on_entity_uuid, actor_staff_uuid FROM outbox "
                "WHERE kind = 'reservation.seated'"),
            "res-1|" + sale + "|" + kHost);
  EXPECT_EQ(payloads("reservation.seated")[0].dump(), R"({"reservation_uuid":"res-1","sale_uuid":")" + sale + "\"}");
  const json added = payloads("tab.lines_added")[0];
  // Comparing text works because json keeps object keys sorted. The queued quantity is the plain
  // 3, not the 3000 thousandths of the bill, and the line carries the same uuid that the view
  // shows.
  EXPECT_EQ(added["lines"].dump(),
            R"([{"discount_cents":50000,"modifiers":[],"note":null,"quantity":3,"service_uuid":"item-bread",)"
            R"("unit_price_cents":150000,"uuid":")" + view.lines[0].uuid + R"(","variant_uuid":null}])");
  // With nothing age restricted the key is left out altogether, not sent as null.
  EXPECT_FALSE(added.contains("age_confirmed_at"));

  // The deposit carried is the larger one; the header keeps the one paid, keys in byte order.
  EXPECT_EQ(row("SELECT reservation_uuid, deposit_cents, header FROM tab_reservations"),
            "res-1|50000|" R"({"allergies":"nuts","birthday":false,"deposit_cents":30000,"occasion":"birthday",)"
            R"("occasion_label":null,"party_size":4,"reference":"R-100","special_requests":null,"uuid":"res-1"})");
  // Two guests had arrived before, yet local_arrived_count is 4: seating counts the whole party as
  // present. The server's own status column stays partially_arrived, and the till's state lives in
  // the local columns beside it.
  EXPECT_EQ(row("SELECT status, local_status, local_arrived_count, local_sale_uuid, package_lines_sale_uuid "
                "FROM reservations"),
            "partially_arrived|seated|4|" + sale + "|" + sale);
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"reservations_changed", "tabs_changed"}));
}

TEST_F(SeatReservation, OnlyAnOpenBookingWithoutABillIsSeated) {
  struct Case {
    const char* status;
    const char* sale;
    json error;  // null: seated
  };
  // The status in a refusal is a readable phrase and not the stored value, so pending_payment
  // answers "waiting for deposit". The four statuses with a null error are the ones a party can be
  // seated from.
  const Case cases[] = {
      {"arrived", nullptr, nullptr},
      {"partially_arrived", nullptr, nullptr},
      {"confirmed", nullptr, nullptr},
      {"reconfirmed", nullptr, nullptr},
      {"requested", nullptr, {{"error", "reservation_cannot_change"}, {"status", "waiting for approval"}}},
      {"pending_payment", nullptr, {{"error", "reservation_cannot_change"}, {"status", "waiting for deposit"}}},
      {"completed", nullptr, {{"error", "reservation_cannot_change"}, {"status", "finished"}}},
      {"cancelled", nullptr, {{"error", "reservation_cannot_change"}, {"status", "cancelled"}}},
      {"declined", nullptr, {{"error", "reservation_cannot_change"}, {"status", "declined"}}},
      {"no_show", nullptr, {{"error", "reservation_cannot_change"}, {"status", "did not come"}}},
      {"expired", nullptr, {{"error", "reservation_cannot_change"}, {"status", "not paid in time"}}},
      // A bill answers before the status does.
      {"seated", "sale-elsewhere", {{"error", "reservation_already_seated"}, {"sale_uuid", "sale-elsewhere"}}},
      {"completed", "sale-elsewhere", {{"error", "reservation_already_seated"}, {"sale_uuid", "sale-elsewhere"}}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM reservations; DELETE FROM tab_reservations; DELETE FROM tab_lines; DELETE FROM tabs; "
         "DELETE FROM outbox");
    booking("res-1", c.status);
    // No WHERE is needed, as the booking just written is the only row.
    if (c.sale) exec(std::string("UPDATE reservations SET sale_uuid = '") + c.sale + "'");
    if (c.error.is_null()) {
      EXPECT_EQ(seat({.reservation_uuid = "res-1"}).summary.dining_table_uuid, "table-1") << c.status;
      continue;
    }
    EXPECT_EQ(refusal({.reservation_uuid = "res-1"}), c.error) << c.status;
    EXPECT_EQ(row("SELECT count(*) FROM tabs"), "0") << c.status;
  }
  // The loop's last booking is still in the table, so this answer depends on the uuid and not on
  // the table being empty.
  EXPECT_EQ(refusal({.reservation_uuid = "res-unknown"}), (json{{"error", "reservation_not_found"}}));
}

// A value in the input wins over the booking's, but only if it says something. Covers of 0 is a
// real answer and is kept, while a tab name made of spaces counts as none and falls back to the
// guest's name.
TEST_F(SeatReservation, TakesTheTableCoversAndNameGivenOrTheBookingsOwn) {
  struct Case {
    std::vector<std::string> tables;
    SeatReservationInput input;
    std::optional<std::string> table;  // none: refused with table_not_found
    std::optional<std::int64_t> covers;
    std::optional<std::string> name;
  };
  // With a space at each end the name given has 72 characters. It is trimmed to 70 first and cut
  // to 60 after that, so the result is 60 letters and not a space with 59.
  const std::string seventy(70, 'n');
  const Case cases[] = {
      {{"table-1"}, {.reservation_uuid = "res-1"}, "table-1", 4, "Wanjiru"},
      {{"table-1"}, {.reservation_uuid = "res-1", .dining_table_uuid = "table-2", .covers = 0}, "table-2", 0,
       "Wanjiru"},
      {{}, {.reservation_uuid = "res-1", .dining_table_uuid = "table-2", .tab_name = "   "}, "table-2", 4,
       "Wanjiru"},
      {{"table-1"}, {.reservation_uuid = "res-1", .covers = 6, .tab_name = " " + seventy + " "}, "table-1", 6,
       std::string(60, 'n')},
      {{}, {.reservation_uuid = "res-1"}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM reservations; DELETE FROM tab_reservations; DELETE FROM tabs; DELETE FROM outbox");
    booking("res-1", "arrived", c.tables);
    // Neither the booking nor the input names a table here, so there is nowhere to open a bill.
    if (!c.table) {
      EXPECT_EQ(refusal(c.input), (json{{"error", "table_not_found"}})) << c.input.tab_name.value_or("-");
      expect_nothing_written();
      continue;
    }
    const TabView view = seat(c.input);
    EXPECT_EQ(view.summary.dining_table_uuid, c.table) << c.input.tab_name.value_or("-");
    EXPECT_EQ(view.summary.covers, c.covers) << c.input.tab_name.value_or("-");
    EXPECT_EQ(view.summary.tab_name, c.name) << c.input.tab_name.value_or("-");
  }
}

TEST_F(SeatReservation, PutsThePackageOnlyWhereTheTillPlacesIt) {
  struct Case {
    const char* what;
    bool lines_on_bill;
    bool empty;
    bool placed_before;
    bool shared_bills;
    bool lines_added;
  };
  // Each row after the first turns on a single condition that is enough to keep the lines off. The
  // party is still seated in all of them: the bill opens and the first two mutations are queued as
  // usual.
  const Case cases[] = {
      {"package to place", false, false, false, false, true},
      {"placed by the back office", true, false, false, false, false},
      {"no lines", false, true, false, false, false},
      {"already on a bill", false, false, true, false, false},
      {"shared bills", false, false, false, true, false},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM reservations; DELETE FROM tab_reservations; DELETE FROM tab_lines; DELETE FROM tabs; "
         "DELETE FROM outbox; DELETE FROM branches");
    booking("res-1");
    ReservationPackage package = set_menu({package_line("pl-1", "item-bread", "", 4, 25000)});
    package.lines_on_bill = c.lines_on_bill;
    if (c.empty) package.lines.clear();
    set_package("res-1", package);
    // A sale uuid in this column marks the package as placed already, whichever bill that was.
    if (c.placed_before) exec("UPDATE reservations SET package_lines_sale_uuid = 'sale-before'");
    if (c.shared_bills) {
      exec("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq, shared_bills) "
           "VALUES ('branch-1', 'Westlands', 0, 1, 1, 1)");
    }
    const TabView view = seat({.reservation_uuid = "res-1"});
    std::vector<std::string> kinds = {"tab.opened", "reservation.seated"};
    if (c.lines_added) kinds.push_back("tab.lines_added");
    EXPECT_EQ(outbox_kinds(), kinds) << c.what;
    EXPECT_EQ(view.lines.size(), c.lines_added ? 1u : 0u) << c.what;
    if (c.lines_added) {
      EXPECT_EQ(view.lines[0].name, "Bread") << c.what;  // a blank name takes the item's
    }
  }
}

TEST_F(SeatReservation, AMissingPackageItemFailsTheWholeSeating) {
  struct Case {
    const char* line_name;
    const char* named;
  };
  // The first package line names an item the till has and could be charged alone, but one missing
  // item refuses the seating as a whole. The error names the missing line, and a line name of two
  // spaces gives way to the package's name, "Set menu".
  const Case cases[] = {{"Pilau", "Pilau"}, {"  ", "Set menu"}};
  for (const auto& c : cases) {
    // Only the booking needs clearing, because a refused round leaves no bill, link or mutation
    // behind.
    exec("DELETE FROM reservations");
    booking("res-1");
    set_package("res-1", set_menu({package_line("pl-1", "item-bread", "Bread", 1, 100),
                                   package_line("pl-2", "item-gone", c.line_name, 1, 100)}));
    EXPECT_EQ(refusal({.reservation_uuid = "res-1"}), (json{{"error", "package_item_missing"}, {"name", c.named}}));
    expect_nothing_written();
  }
}

TEST_F(SeatReservation, AgeRestrictedPackageLinesNeedTheHostsConfirmation) {
  add_item("item-beer", "Tusker", 30000, false, true);
  booking("res-1");
  set_package("res-1", set_menu({package_line("pl-1", "item-beer", "Beer", 4, 30000)}));
  EXPECT_EQ(refusal({.reservation_uuid = "res-1"}), (json{{"error", "age_check_needed"}}));
  expect_nothing_written();
  EXPECT_TRUE(events().empty());

  // The same booking is seated on the second try, which works only because the refusal did not
  // mark it as seated.
  const TabView view = seat({.reservation_uuid = "res-1", .age_confirmed = true});
  EXPECT_TRUE(view.age_confirmed);
  EXPECT_EQ(row("SELECT age_confirmed_by_staff_uuid FROM tabs"), kHost);
  const json added = payloads("tab.lines_added")[0];
  EXPECT_EQ(added["age_confirmed_by_user_uuid"], kHost);
  EXPECT_EQ(added["age_confirmed_through"], "self");
  EXPECT_TRUE(added["age_confirmed_at"].get<std::string>().ends_with("Z"));

  // Confirmed with nothing restricted on the bill: no confirmation recorded.
  booking("res-2", "arrived", {"table-2"});
  // The package line uuid pl-1 is used a second time without a clash, because the uuid on the bill
  // is derived from the package line and the sale together.
  set_package("res-2", set_menu({package_line("pl-1", "item-bread", "Bread", 1, 100)}));
  EXPECT_FALSE(seat({.reservation_uuid = "res-2", .age_confirmed = true}).age_confirmed);
  EXPECT_FALSE(payloads("tab.lines_added")[1].contains("age_confirmed_at"));
}

TEST_F(SeatReservation, PackageAmountsThatOverflowOrPassTheBoundAreNotCharged) {
  // Overflow refuses the seating, Unreadable seats the party with no set menu lines, and Charged
  // puts the line on the bill.
  enum class Outcome { Overflow, Unreadable, Charged };
  struct Case {
    std::int64_t quantity;
    std::int64_t unit_price;
    std::int64_t discount;
    Outcome outcome;
    std::int64_t charged = 0;
  };
  // The first quantity, 9223372036854776, fits as units but not as thousandths: times 1000 it is
  // 193 above kMax. The next three leave the 64-bit range as plain amounts: 3 times half of kMax
  // is about one and a half times kMax, kMin + 10 - 11 is one below kMin, and -5 - kMax is four
  // below it.
  const Case cases[] = {
      {kMax / 1000 + 1, 1, 0, Outcome::Overflow},  // thousandths
      // Amounts beyond any sum: the stored package reads as none, so no set menu goes on the bill.
      {3, kMax / 2, 0, Outcome::Unreadable},
      {1, kMin + 10, 11, Outcome::Unreadable},
      {1, -5, kMax, Outcome::Unreadable},
      {3, 150000, 50000, Outcome::Charged, 400000},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM reservations; DELETE FROM tab_reservations; DELETE FROM tab_lines; DELETE FROM tabs; "
         "DELETE FROM outbox");
    booking("res-1");
    set_package("res-1", set_menu({package_line("pl-1", "item-bread", "Bread", c.quantity, c.unit_price, c.discount)}));
    const std::string shown = std::to_string(c.quantity) + " x " + std::to_string(c.unit_price) + " - " +
                              std::to_string(c.discount);
    switch (c.outcome) {
      case Outcome::Overflow:
        EXPECT_EQ(refusal({.reservation_uuid = "res-1"}), (json{{"error", "pricing"}, {"code", "overflow"}})) << shown;
        EXPECT_EQ(row("SELECT count(*) FROM tabs"), "0") << shown;
        break;
      case Outcome::Unreadable:
        // The helper itself expects success, so this also checks that an unreadable package does
        // not stop the party from being seated.
        seat({.reservation_uuid = "res-1"});
        EXPECT_EQ(row("SELECT count(*) FROM tab_lines"), "0") << shown;
        break;
      case Outcome::Charged:
        seat({.reservation_uuid = "res-1"});
        EXPECT_EQ(row("SELECT charged_cents FROM tab_lines"), std::to_string(c.charged)) << shown;
        break;
    }
  }
}

TEST_F(SeatReservation, NeedsBothBookingAndOrderPermissions) {
  booking("res-1");
  // Each session holds one of the two permissions, and the error names the one it lacks. The right
  // to take orders is PointsAward, with the text tenant.points.award.
  const auth::Session orders_only = session_with("staff-orders", {Permission::PointsAward});
  const auth::Session bookings_only = session_with("staff-bookings", {Permission::ReservationsManage});
  EXPECT_EQ(refusal({.reservation_uuid = "res-1"}, &orders_only),
            (json{{"error", "permission_required"}, {"permission", "tenant.reservations.manage"}}));
  EXPECT_EQ(refusal({.reservation_uuid = "res-1"}, &bookings_only),
            (json{{"error", "permission_required"}, {"permission", "tenant.points.award"}}));
  expect_nothing_written();
  EXPECT_TRUE(events().empty());
}

// A stored bill, so the sale uuid (and with it the lines' uuids) is known.
class PutPackageLines : public SeatReservation {
 protected:
  static constexpr const char* kSale = "0190f3a2-1c2d-7e4f-9a0b-1c2d3e4f5a6b";

  // The read has two layers: it can fail, or it can succeed and find no bill. Both are tested
  // before the double dereference, and an empty Tab stands in otherwise.
  repo::restaurant::Tab bill() {
    store_bill(kSale, "dine_in");
    auto conn = connection();
    auto tab = repo::restaurant::tab(conn, kSale);
    EXPECT_TRUE(tab && *tab);
    return tab && *tab ? **tab : repo::restaurant::Tab{};
  }

  void put(repo::restaurant::Tab& tab, const std::vector<reservation_ops::PreparedPackageLine>& lines) {
    auto conn = connection();
    auto put = reservation_ops::put_package_lines(conn, kHost, tab, "res-1", lines, 1'714'577'600'000);
    ASSERT_TRUE(put.has_value()) << put.error().message();
  }
};

TEST_F(PutPackageLines, DerivesTheLineUuidsAndPutsThePackageOnceAfterTheBillsLines) {
  booking("res-1");
  repo::restaurant::Tab tab = bill();
  // The bill's own line holds position 0, so the package's lines must follow at 1 and 2.
  store_line(dish("line-own", kSale, 0, 5000));
  const std::vector<reservation_ops::PreparedPackageLine> lines = {
      {package_line("L1", "item-bread", "Bread", 2, 100), "Bread", false},
      {package_line("L2", "item-soap", "Soap", 1, 300), "Soap", false},
  };
  // The first call places both lines. A full repeat and a repeat with only the second line must
  // add nothing, neither rows nor a mutation.
  put(tab, lines);
  put(tab, lines);
  put(tab, {lines[1]});

  // L1's uuid is written out, so a change in how line uuids are derived fails here. L2's
  // expectation calls the function itself and would follow such a change unnoticed.
  EXPECT_EQ(row("SELECT group_concat(uuid || ':' || position, ' ') FROM (SELECT * FROM tab_lines ORDER BY position)"),
            "line-own:0 1e9ca6f7-8ee5-5c29-94bf-3d3d6ec126e5:1 " + reservation_ops::package_line_uuid("L2", kSale) +
                ":2");
  EXPECT_EQ(outbox_kinds(), std::vector<std::string>{"tab.lines_added"});
  EXPECT_EQ(row("SELECT package_lines_sale_uuid FROM reservations"), kSale);
}

}  // namespace

}  // namespace seat_reservation_test
