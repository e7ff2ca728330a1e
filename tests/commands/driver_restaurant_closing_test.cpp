// Reorganising, printing, closing and paying bills, orphaned dishes and sold-out marks through the headless
// driver, and one bill's road from a free table to its payment.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/commands/driver_restaurant.hpp"
#include "tests/support/json_keys.hpp"

namespace driver_restaurant_closing_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using testing_support::keys_of;

Json cash(std::int64_t cents) { return Json::array({{{"method", "cash"}, {"amount_cents", cents}}}); }

// Adds paying to the fixture. Each test gets its own back office, till and data folder, so receipt
// numbers start again and no bill is left over. SetUp opens no shift: a test that pays calls
// open_shift first.
class RestaurantClosing : public testing_support::RestaurantTill {
 protected:
  // Returns the whole answer line, so a test can expect either a payment or a refusal. A null
  // deposit_extra leaves the key out altogether; a test that wants to send null has to call
  // pay_tab itself. The approvals are empty, so this suits payments that need none.
  Ordered pay(const std::string& sale_uuid, Json tenders, bool age_confirmed, Json deposit_extra = nullptr) {
    Json args = {{"session", waiter},
                 {"saleUuid", sale_uuid},
                 {"tenders", std::move(tenders)},
                 {"approvals", Json::array()},
                 {"ageConfirmed", age_confirmed}};
    if (!deposit_extra.is_null()) args["depositExtra"] = std::move(deposit_extra);
    return till.call("pay_tab", args);
  }
  // Empty for a payment that went through and for a refusal given as a text, so comparing it with
  // a code fails the test instead of throwing.
  static std::string code_of(const Ordered& answer) {
    return answer.contains("error") && answer["error"].is_object() ? answer["error"].value("code", std::string())
                                                                   : std::string();
  }
};

TEST_F(RestaurantClosing, TheHeaderTableAndWaiterChangesAnswerTheBill) {
  EXPECT_EQ(till.ok("riders"), Ordered({{{"staff_uuid", "staff-rider"}, {"name", "Kiprono Rider"}}}));
  const std::string sale = open_bill({{"order_type", "dine_in"}, {"dining_table_uuid", "table-1"}});
  add(sale, {{{"item_uuid", "item-pilau"}}});
  // Null means leave as it is: the covers stay 4, as many as T1 has seats, although the bill was
  // opened without a number.
  const Json nothing = {{"covers", nullptr}, {"tab_name", nullptr}, {"delivery_phone", nullptr}};
  const Ordered same = till.ok("change_tab_details", {{"session", waiter}, {"saleUuid", sale}, {"details", nothing}});
  EXPECT_EQ(same["summary"]["covers"], 4);
  const Ordered named = till.ok("change_tab_details", {{"session", waiter},
                                                       {"saleUuid", sale},
                                                       {"details", {{"covers", 3}, {"tab_name", "  Birthday  "}}}});
  EXPECT_EQ(named["summary"]["covers"], 3);
  EXPECT_EQ(named["summary"]["tab_name"], "Birthday");
  // T2 has 2 seats and the bill 3 covers by now; the move is accepted all the same.
  const Ordered moved = till.ok("move_tab", {{"session", waiter}, {"saleUuid", sale}, {"tableUuid", "table-2"}});
  EXPECT_EQ(moved["summary"]["place"], "Table T2");

  const std::string takeaway = open_takeaway();
  add(takeaway, {{{"item_uuid", "item-juice"}}});
  const Ordered merged =
      till.ok("merge_tabs", {{"session", waiter}, {"intoSaleUuid", sale}, {"fromSaleUuid", takeaway}});
  EXPECT_EQ(merged["summary"]["sale_uuid"], sale);
  EXPECT_EQ(merged["lines"].size(), 2u);
  // The waiter holds no right for this. The refusal has to leave the bill open, or the manager's
  // call after it would fail.
  EXPECT_EQ(till.refusal("leave_tab_unpaid", {{"session", waiter}, {"saleUuid", sale}, {"reason", "Walked out"}}),
            "permission_required");
  EXPECT_EQ(till.ok("leave_tab_unpaid", {{"session", manager}, {"saleUuid", sale}, {"reason", "Walked out"}}), nullptr);

  ASSERT_TRUE(till.ok("sync_now").is_object());
  const auto types = received_types();
  // The change made of nulls is sent as well, so there are two.
  EXPECT_EQ(std::count(types.begin(), types.end(), "tab.details_changed"), 2);
  for (const char* kind : {"tab.moved", "tab.merged", "tab.left_unpaid"})
    EXPECT_EQ(std::count(types.begin(), types.end(), kind), 1) << kind;
}

TEST_F(RestaurantClosing, NothingAddedOrChangedStillTellsTheScreens) {
  const std::string sale = open_takeaway();
  const std::string line = last_line(add(sale, {{{"item_uuid", "item-pilau"}}}));
  const Ordered before = till.ok("tab", {{"session", waiter}, {"saleUuid", sale}});
  const Json bill = {{"session", waiter}, {"saleUuid", sale}, {"ageConfirmed", false}};
  Json no_dishes = bill;
  no_dishes["dishes"] = Json::array();
  Json no_change = bill;
  no_change["lineUuid"] = line;
  no_change["change"] = 0;
  const struct {
    const char* command;
    Json args;
  } cases[] = {{"add_to_tab", no_dishes}, {"change_tab_line_quantity", no_change}};
  for (const auto& c : cases) {
    // Events pile up over the calls, so those from opening and filling the bill, or from the case
    // before, could satisfy the check below.
    till.events.clear();
    EXPECT_EQ(till.ok(c.command, c.args), before) << c.command;
    // call() keeps the events that come before the answer, so the message has to be out by then.
    // The payload is searched as text, whatever its shape.
    EXPECT_TRUE(std::ranges::any_of(till.events, [](const Json& e) {
      return e["payload"].dump().find("tabs_changed") != std::string::npos;
    })) << c.command;
  }
}

// A group lists the line uuids that move to a bill of their own; lines in no group stay. Of
// burger, pilau and juice the last two are named, so the burger remains on the first bill.
TEST_F(RestaurantClosing, TwoGroupsSplitOffTwoBillsAfterTheSplitOne) {
  const std::string sale = open_bill({{"order_type", "dine_in"}, {"dining_table_uuid", "table-1"}});
  const Ordered view = add(sale, {burger_with_chips(), {{"item_uuid", "item-pilau"}}, {{"item_uuid", "item-juice"}}});
  const Ordered split = till.ok("split_tab", {{"session", waiter},
                                              {"saleUuid", sale},
                                              {"groups", {{view["lines"][1]["uuid"]}, {view["lines"][2]["uuid"]}}}});
  // The split bill comes first, then one new bill for each group in the order given.
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0]["summary"]["sale_uuid"], sale);
  EXPECT_EQ(split[0]["lines"].size(), 1u);
  EXPECT_EQ(split[1]["lines"][0]["name"], "Pilau");
  EXPECT_EQ(split[1]["split_from_sale_uuid"], sale);
  EXPECT_EQ(split[2]["lines"][0]["name"], "Juice");
  // The split bill is this till's first and took number 1, so the new ones get 2 and 3 in the
  // order of their groups.
  EXPECT_EQ(split[1]["summary"]["receipt_number"], "NRB1-000002");
  EXPECT_EQ(split[2]["summary"]["receipt_number"], "NRB1-000003");
  // No group at all reaches the core, which refuses it.
  EXPECT_EQ(till.refusal("split_tab", {{"session", waiter}, {"saleUuid", sale}, {"groups", Json::array()}}),
            "split_invalid");
}

// The session does not come from this till's sign_in and sale-1 was not opened on it, so a check
// of either made first would answer with another code.
TEST_F(RestaurantClosing, MergingABillIntoItselfIsRefusedBeforeTheSession) {
  EXPECT_EQ(till.refusal("merge_tabs", {{"session", testing_support::cashier_session()},
                                        {"intoSaleUuid", "sale-1"},
                                        {"fromSaleUuid", "sale-1"}}),
            "merge_into_itself");
}

TEST_F(RestaurantClosing, AManagersApprovalHandsTheBillOverOnce) {
  const std::string sale = open_takeaway();
  const Json args = {{"session", waiter}, {"saleUuid", sale}, {"waiterStaffUuid", "staff-manager"}};
  const Ordered refused = till.error("change_waiter", args);
  EXPECT_EQ(refused["code"], "permission_required");
  EXPECT_EQ(refused["detail"]["permission"], "tenant.pos.tables.transfer");
  Json approved = args;
  approved["approval"] = approval("tenant.pos.tables.transfer");
  EXPECT_EQ(till.ok("change_waiter", approved)["summary"]["waiter_staff_uuid"], "staff-manager");
  // An approval is spent by the command it allowed, so the identical arguments are refused the
  // second time.
  EXPECT_EQ(till.refusal("change_waiter", approved), "approval_invalid");
}

TEST_F(RestaurantClosing, TheGuestBillShowsEachGuestsShare) {
  const std::string sale = open_takeaway();
  add(sale, {{{"item_uuid", "item-pilau"}}});
  // The pilau costs 60000 cents. Without a number of guests there are no shares; otherwise the
  // number is held between 1 and 50: -4 counts as 1 guest who pays 60000, 3 guests pay 60000 / 3 =
  // 20000 each, and 60 count as 50 with 60000 / 50 = 1200 each.
  const struct {
    Json guests;
    std::vector<std::int64_t> shares;
  } cases[] = {{nullptr, {}}, {-4, {60000}}, {3, {20000, 20000, 20000}}, {60, std::vector<std::int64_t>(50, 1200)}};
  for (const auto& c : cases) {
    const Ordered printed = till.ok("print_bill", {{"session", waiter}, {"saleUuid", sale}, {"guests", c.guests}});
    ASSERT_TRUE(printed.is_object());
    EXPECT_EQ(keys_of(printed), (std::vector<std::string>{"tab", "preview", "print_job_uuid", "shares"}));
    EXPECT_EQ(printed["shares"], Ordered(c.shares)) << c.guests.dump();
    // Without a receipt printer nothing is queued and the preview is 48 characters wide.
    EXPECT_EQ(printed["print_job_uuid"], nullptr);
    EXPECT_NE(printed["tab"]["summary"]["bill_printed_at"], nullptr);
    std::size_t widest = 0;
    std::istringstream lines(printed["preview"].get<std::string>());
    for (std::string line; std::getline(lines, line);) widest = std::max(widest, line.size());
    // Exactly 48: some line fills the width and none goes over. size() counts bytes, which equals
    // characters as long as the preview is plain ASCII.
    EXPECT_EQ(widest, 48u);
  }
}

TEST_F(RestaurantClosing, AVoidOfASentBillNeedsTheRightAndAClosedBillStaysClosed) {
  const std::string sale = open_takeaway();
  add(sale, {{{"item_uuid", "item-pilau"}}});
  ASSERT_TRUE(till.ok("send_tab", {{"session", waiter}, {"saleUuid", sale}}).is_object());
  // Both the right and the reason are missing; the answer names the right, so that is checked
  // first.
  const Ordered refused = till.error("void_tab", {{"session", waiter}, {"saleUuid", sale}, {"reason", " "}});
  EXPECT_EQ(refused["code"], "permission_required");
  EXPECT_EQ(refused["detail"]["permission"], "tenant.pos.sent_lines.void");
  // With the right, a blank reason reaches the core and is refused there.
  EXPECT_EQ(till.refusal("void_tab", {{"session", manager}, {"saleUuid", sale}, {"reason", " "}}),
            "void_reason_needed");
  EXPECT_EQ(till.ok("void_tab", {{"session", manager}, {"saleUuid", sale}, {"reason", "Wrong table"}}), nullptr);
  // The manager's right and a proper reason are both given, so the refusal has to come from the
  // bill being closed.
  for (const char* close : {"void_tab", "leave_tab_unpaid"})
    EXPECT_EQ(till.refusal(close, {{"session", manager}, {"saleUuid", sale}, {"reason", "Again"}}), "tab_not_open")
        << close;
}

TEST_F(RestaurantClosing, WithoutSharedBillsTheHoldIsThisTillsOwnMark) {
  const std::string sale = open_takeaway();
  add(sale, {{{"item_uuid", "item-pilau"}}});
  // A held of false is no failure here: no hold is taken at the back office, but the answer still
  // carries the bill as it stands.
  const Ordered held = till.ok("hold_tab_for_payment", {{"session", waiter}, {"saleUuid", sale}});
  EXPECT_EQ(keys_of(held), (std::vector<std::string>{"held", "changed", "tab"}));
  EXPECT_EQ(held["held"], false);
  EXPECT_EQ(held["changed"], false);
  EXPECT_EQ(held["tab"]["summary"]["sale_uuid"], sale);
  EXPECT_EQ(till.ok("renew_tab_hold", {{"session", waiter}, {"saleUuid", sale}}), false);
  EXPECT_EQ(till.ok("release_tab_hold", {{"session", waiter}, {"saleUuid", sale}}), nullptr);
  EXPECT_TRUE(office.requests_to("/api/v1/pos/tabs/" + sale + "/payment-hold").empty());
}

TEST_F(RestaurantClosing, AReservationDepositAboveTheBillNeedsAChoice) {
  open_shift();
  const Ordered seated =
      till.ok("seat_reservation", {{"session", manager}, {"input", {{"reservation_uuid", "res-1"}}}});
  ASSERT_TRUE(seated.is_object());
  const std::string sale = seated["summary"]["sale_uuid"];
  // The request names no table; T3 comes from the reservation's table_uuids.
  EXPECT_EQ(seated["summary"]["dining_table_uuid"], "table-3");
  add(sale, {{{"item_uuid", "item-pilau"}}});
  // The deposit of 200000 covers the bill of 60000, so no tender is needed, and 200000 - 60000 =
  // 140000 is left over. Until depositExtra says what happens to it, the payment is refused and
  // the bill stays open.
  const Ordered refused = pay(sale, Json::array(), false);
  EXPECT_EQ(code_of(refused), "deposit_extra_needed");
  EXPECT_EQ(refused["error"]["detail"]["extra_cents"], 140000);
  // Sent directly because pay() drops a null: an explicit null counts as no choice, like a missing
  // key.
  EXPECT_EQ(till.refusal("pay_tab", {{"session", waiter},
                                     {"saleUuid", sale},
                                     {"tenders", Json::array()},
                                     {"approvals", Json::array()},
                                     {"ageConfirmed", false},
                                     {"depositExtra", nullptr}}),
            "deposit_extra_needed");
  const Ordered paid = pay(sale, Json::array(), false, "keep");
  ASSERT_TRUE(paid.contains("ok")) << paid.dump();
  EXPECT_EQ(paid["ok"]["total_cents"], 60000);
}

TEST_F(RestaurantClosing, ADrinkMadeForAdultsAfterItWasOrderedAsksForTheAge) {
  open_shift();
  const std::string sale = open_takeaway();
  add(sale, {{{"item_uuid", "item-juice"}}});
  // Comes after the juice is on the bill, so the dish was added without an age question. The
  // change gets sequence 10, above the 9 where the download ended, and sync_now takes it in.
  branch.add_change("catalogue_item", {{"uuid", "item-juice"}, {"name", "Juice"}, {"kind", "product"},
                                       {"price_cents", 20000}, {"age_restricted", true}, {"is_active", true}});
  ASSERT_TRUE(till.ok("sync_now").is_object());
  // The check goes by the catalogue at payment and not at ordering. The refusal leaves the bill
  // payable, so the same tender goes through once the age is confirmed.
  EXPECT_EQ(code_of(pay(sale, cash(20000), false)), "age_check_needed");
  EXPECT_TRUE(pay(sale, cash(20000), true).contains("ok"));
}

// The pay screen kept for a bill goes with its payment, as the page would clear it; another bill's stays.
TEST_F(RestaurantClosing, APaidBillsKeptPayScreenGoesWithThePayment) {
  open_shift();
  const Json kept_cash = {{"drafts", Json::array({{{"method", "cash"}, {"amount_cents", 20000}}})}};
  // One pass keeps the pay screen for the bill being paid, the other for a second open bill. The
  // first pass has to end with nothing kept, so the second starts clear.
  for (const bool other : {false, true}) {
    SCOPED_TRACE(other ? "another bill's kept" : "its own kept");
    const std::string sale = open_takeaway();
    add(sale, {{{"item_uuid", "item-juice"}}});
    const std::string kept_for = other ? open_takeaway() : sale;
    till.ok("save_bill_payment", {{"session", waiter}, {"saleUuid", kept_for}, {"payment", kept_cash}});
    ASSERT_TRUE(pay(sale, cash(20000), false).contains("ok"));
    // The command names no bill: it answers the kept pay screen, whichever bill it belongs to, or
    // null.
    const Ordered kept = till.ok("bill_payment");
    if (other) {
      EXPECT_EQ(kept.value("sale_uuid", ""), kept_for);
    } else {
      EXPECT_TRUE(kept.is_null()) << kept.dump();
    }
  }
}

TEST_F(RestaurantClosing, AnEmptyBillHasNoPrice) {
  const std::string sale = open_takeaway();
  // A bill without lines is refused and not priced at 0.
  EXPECT_EQ(till.refusal("price_tab", {{"session", waiter}, {"saleUuid", sale}}), "nothing_to_send");
  add(sale, {burger_with_chips()});
  const Ordered priced = till.ok("price_tab", {{"session", waiter}, {"saleUuid", sale}});
  // Burger 80000 + chips 5000 = 85000.
  EXPECT_EQ(priced["total_cents"], 85000);
}

TEST_F(RestaurantClosing, OrphanedDishesAreNamedOneByOne) {
  open_shift();
  const std::string sale = open_takeaway();
  add(sale, {{{"item_uuid", "item-pilau"}}});
  ASSERT_TRUE(pay(sale, cash(60000), false).contains("ok"));
  // An empty list does not stand for all lines; it is refused, so the lines to reopen have to be
  // named.
  EXPECT_EQ(till.refusal("reopen_lines_as_new_bill",
                         {{"session", waiter}, {"saleUuid", sale}, {"lineUuids", Json::array()}}),
            "line_not_on_tab");
  // Takes the bill as a whole and succeeds even when there is nothing to leave.
  EXPECT_EQ(till.ok("leave_orphaned_lines", {{"session", waiter}, {"saleUuid", sale}}), nullptr);
}

TEST_F(RestaurantClosing, ASoldOutMarkNamesAnItemOrAnOption) {
  // The variant exists, but a mark has to name its dish too; a variant alone is refused.
  const Json only_variant = {{"session", waiter}, {"variantUuid", "var-juice-large"}, {"until", "manual"}};
  EXPECT_EQ(till.refusal("mark_sold_out", only_variant), "line_not_on_tab");
  const Ordered variant = till.ok(
      "mark_sold_out",
      {{"session", waiter}, {"itemUuid", "item-juice"}, {"variantUuid", "var-juice-large"}, {"until", "manual"}});
  EXPECT_EQ(keys_of(variant), (std::vector<std::string>{"uuid", "item_uuid", "variant_uuid", "modifier_uuid", "name",
                                                        "until", "marked_at"}));
  // A mark of the whole dish replaces the variant's: the old mark is gone.
  const Ordered dish =
      till.ok("mark_sold_out", {{"session", waiter}, {"itemUuid", "item-juice"}, {"until", "end_of_day"}});
  // The dish gets a mark with a uuid of its own, not the variant's mark widened, so below the old
  // uuid is refused and the new one accepted.
  EXPECT_NE(dish["uuid"], variant["uuid"]);
  EXPECT_EQ(dish["variant_uuid"], nullptr);
  EXPECT_EQ(till.refusal("back_on", {{"session", waiter}, {"soldOutUuid", variant["uuid"]}}), "line_not_on_tab");
  EXPECT_EQ(till.ok("back_on", {{"session", waiter}, {"soldOutUuid", dish["uuid"]}}), nullptr);
  // Any uuid is marked; the catalogue does not hold it.
  EXPECT_EQ(till.ok("mark_sold_out", {{"session", waiter}, {"modifierUuid", "mod-gone"}, {"until", "manual"}})["name"],
            "Removed dish");
}

TEST_F(RestaurantClosing, ABillsRoadFromAFreeTableToItsPayment) {
  open_shift();
  const std::string sale = open_bill({{"order_type", "dine_in"}, {"dining_table_uuid", "table-1"}});
  // Salad fills the side that the burger requires at no charge and cheese adds 3000, so the bill
  // is 80000 + 0 + 3000 = 83000, the figure behind the shares, the amount due and the payment
  // below.
  const Json salad_and_cheese = {{{"modifier_uuid", "mod-salad"}}, {{"modifier_uuid", "mod-cheese"}}};
  add(sale, {{{"item_uuid", "item-burger"}, {"options", salad_and_cheese}}});
  const Ordered sent = till.ok("send_tab", {{"session", waiter}, {"saleUuid", sale}});
  // The burger belongs to one station, the grill, hence one ticket; its options stand in the order
  // given, separated by a line break.
  ASSERT_EQ(sent["tickets"].size(), 1u);
  EXPECT_EQ(sent["tickets"][0]["lines"][0]["modifiers_text"], "Salad\nCheese");
  EXPECT_EQ(till.ok("print_bill", {{"session", waiter}, {"saleUuid", sale}, {"guests", 2}})["shares"],
            Ordered({41500, 41500}));
  const Ordered held = till.ok("hold_tab_for_payment", {{"session", waiter}, {"saleUuid", sale}});
  EXPECT_EQ(held["tab"]["bill"]["due_cents"], 83000);
  const Ordered paid = pay(sale, {{{"method", "cash"}, {"amount_cents", 83000}, {"tendered_cents", 100000}}}, false);
  ASSERT_TRUE(paid.contains("ok")) << paid.dump();
  // 100000 handed over - 83000 due = 17000.
  EXPECT_EQ(paid["ok"]["change_cents"], 17000);
  const Ordered floor = till.ok("restaurant_view");
  // The first table is T1, where the bill stood: payment frees it.
  EXPECT_EQ(floor["floor_plans"][0]["tables"][0]["tab"], nullptr);
  EXPECT_EQ(floor["other_tabs"], Ordered::array());

  ASSERT_TRUE(till.ok("sync_now").is_object());
  std::vector<std::string> bill_changes;
  Json paid_payload;
  for (const Json& m : branch.received()) {
    const std::string type = m["type"];
    // Other changes, such as the shift's, may lie between these and are passed over, so the list
    // below is exact for the bill alone.
    if (!type.starts_with("tab.")) continue;
    bill_changes.push_back(type);
    if (type == "tab.paid") paid_payload = m["payload"];
  }
  // The order counts. Holding the bill for payment leaves no entry between the printing and the
  // payment.
  EXPECT_EQ(bill_changes, (std::vector<std::string>{"tab.opened", "tab.lines_added", "tab.lines_sent",
                                                    "tab.bill_printed", "tab.paid"}));
  EXPECT_EQ(paid_payload.value("sale_uuid", ""), sale);
  // The sale goes with the bill's payment: its cash tender.
  ASSERT_EQ(paid_payload["tenders"].size(), 1u) << paid_payload.dump();
  EXPECT_EQ(paid_payload["tenders"][0]["method"], "cash");
  // The part that pays the bill, not the 100000 the guest handed over.
  EXPECT_EQ(paid_payload["tenders"][0]["amount_cents"], 83000);
}

}  // namespace

}  // namespace driver_restaurant_closing_test
