/*
 * Runs four changes to an open bill against a till: moving it to a table, editing its details,
 * handing it to another waiter and naming its customer. Each test opens a bill through the
 * fixture, makes the change, then compares three traces of it: the returned view or error, the row
 * in tabs and the payload queued for sending. Refusals are checked by taking the bill's state
 * beforehand and expecting the same text afterwards. The bill's version ties the steps together: a
 * new bill is at 1 and each accepted change adds one, so a payload's version before the change
 * tells which step produced it.
 */
#include "restaurant/tab_details.hpp"

#include <gtest/gtest.h>

#include "restaurant/open_tab.hpp"
#include "tests/support/bill_till.hpp"

namespace tab_details_test {

using json = nlohmann::json;
using restaurant_ops::OpenTabInput;
using restaurant_ops::TabDetails;
using testing_support::BillTill;

// GoogleTest builds a new fixture for each test, so bills, staff and approvals made in one test
// are not there in the next.
class TabDetailsChange : public ::testing::Test, public BillTill {
 protected:
  // A failed open is recorded but does not stop the test; the empty uuid returned then makes the
  // later steps fail as well.
  std::string open(const OpenTabInput& input) {
    auto view = restaurant_ops::open_tab(*till, waiter_session, input);
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view ? view->summary.sale_uuid : "";
  }
  // Fills every delivery field, so a test can tell a detail that was kept from one that was never
  // set.
  std::string delivery_bill() {
    return open(OpenTabInput{.order_type = "delivery",
                             .tab_name = "Ann",
                             .delivery_address = "Ngong Road",
                             .delivery_phone = "0712345678",
                             .delivery_by_staff_uuid = "rider-1"});
  }

  // The bill's row and the outbox, as a failed change must leave them.
  std::string state(const std::string& sale) {
    // NULL columns read as '-', so a cleared field differs from an empty one. The version and the
    // outbox count are part of the text because a refusal that left the columns alone could still
    // have raised the version or queued a message.
    return row("SELECT order_type, coalesce(dining_table_uuid, '-'), coalesce(covers, '-'), coalesce(tab_name, '-'), "
               "waiter_staff_uuid, coalesce(customer_uuid, '-'), tab_version FROM tabs WHERE sale_uuid = '" +
               sale + "'") +
           "|" + row("SELECT count(*) FROM outbox");
  }

  // The last payload of the kind, without the frame's two keys, which are checked once.
  json own_payload(std::string_view kind, const std::string& sale, std::int64_t version_before) {
    // Works on a copy of the newest payload and removes the two frame keys after checking them, so
    // callers compare the remaining keys exactly and an unexpected extra key fails too. With no
    // payload it returns JSON null, because back() on an empty list is undefined.
    auto all = payloads(kind);
    EXPECT_FALSE(all.empty());
    if (all.empty()) return nullptr;
    json last = all.back();
    EXPECT_EQ(last["sale_uuid"], sale);
    EXPECT_EQ(last["tab_version_before"], version_before);
    last.erase("sale_uuid");
    last.erase("tab_version_before");
    return last;
  }
};

// The bill starts as a delivery without covers. The move changes its order type and table but
// leaves the address, phone and rider in the row, and does not invent a number of covers.
TEST_F(TabDetailsChange, MovingMakesADineInBillAtTheTableAndKeepsItsDeliveryDetails) {
  const std::string sale = delivery_bill();
  auto moved = restaurant_ops::move_tab(*till, waiter_session, sale, "table-2");
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(moved->summary.place, "Table T2");
  EXPECT_EQ(moved->summary.covers, std::nullopt);
  EXPECT_EQ(moved->delivery_address, "Ngong Road");
  EXPECT_EQ(moved->delivery_by_staff_uuid, "rider-1");
  EXPECT_EQ(moved->tab_version, 2);
  EXPECT_EQ(row("SELECT order_type, dining_table_uuid, delivery_phone FROM tabs WHERE sale_uuid = '" + sale + "'"),
            "dine_in|table-2|0712345678");
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma inside would split the macro's arguments.
  EXPECT_EQ(own_payload("tab.moved", sale, 1), (json{{"to_dining_table_uuid", "table-2"}}));
  EXPECT_EQ(event_kinds().back(), "tabs_changed");

  // To the table it stands at again: a new move all the same.
  ASSERT_TRUE(restaurant_ops::move_tab(*till, waiter_session, sale, "table-2").has_value());
  // The bill does not count as an obstacle to itself, and the repeated move is queued rather than
  // skipped.
  EXPECT_EQ(payloads("tab.moved").size(), 2u);
}

TEST_F(TabDetailsChange, ATableWithAnotherOpenBillOrNoTableRefusesTheMove) {
  const std::string sale = open(OpenTabInput{.order_type = "takeaway"});
  const std::string seated = open(OpenTabInput{.order_type = "dine_in", .dining_table_uuid = "table-1"});
  const std::string before = state(sale);
  struct Case {
    const char* table;
    json error;
  };
  // The whole serialized error is compared, so a taken table must also name the bill that holds
  // it.
  const Case cases[] = {
      {"table-1", {{"error", "table_taken"}, {"sale_uuid", seated}}},
      {"table-9", {{"error", "table_not_found"}}},
  };
  for (const auto& c : cases) {
    auto refused = restaurant_ops::move_tab(*till, waiter_session, sale, c.table);
    ASSERT_FALSE(refused.has_value()) << c.table;
    EXPECT_EQ(refused.error().serialize(), c.error) << c.table;
    EXPECT_EQ(state(sale), before) << c.table;
  }

  // The paid bill's row still points at table-1; its status alone changes here, and that is enough
  // to free the table.
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = '" + seated + "'");
  auto moved = restaurant_ops::move_tab(*till, waiter_session, sale, "table-1");
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
}

TEST_F(TabDetailsChange, DetailsAreClampedClippedAndDeliveryOnesKeptOnlyOnADeliveryBill) {
  // Seventy characters with a two-byte one in sixtieth place. The expected name keeps 59 letters
  // and the é, which is 60 characters but 61 bytes in UTF-8; a cut at 60 bytes would split the é.
  const std::string seventy = std::string(59, 'a') + "\u00e9" + std::string(10, 'b');
  struct Case {
    const char* what;
    bool delivery;
    TabDetails details;
    json payload;
    std::string row;  // covers, tab_name, delivery_address, delivery_phone, delivery_by_staff_uuid
  };
  // A field left unset has no key in the payload, while a blank text is sent as null and clears
  // the column. Covers are pulled into 0 to 999: -3 becomes 0 and 5000 becomes 999. On a takeaway
  // the delivery fields are dropped without an error.
  const Case cases[] = {
      {"covers below nothing", false, {.covers = -3}, {{"covers", 0}}, "0|-|-|-|-"},
      {"covers above the most", false, {.covers = 5000}, {{"covers", 999}}, "999|-|-|-|-"},
      {"a blank name", false, {.tab_name = "   "}, {{"tab_name", nullptr}}, "-|-|-|-|-"},
      {"a long name", false, {.tab_name = seventy}, {{"tab_name", std::string(59, 'a') + "\u00e9"}},
       "-|" + std::string(59, 'a') + "\u00e9|-|-|-"},
      {"delivery details on a takeaway", false, {.delivery_address = "Ngong Road", .delivery_phone = "0712"},
       json::object(), "-|-|-|-|-"},
      {"delivery details on a delivery", true,
       {.delivery_address = "  Kenyatta Avenue ", .delivery_phone = "   ", .delivery_by_staff_uuid = "rider-2"},
       {{"delivery_address", "Kenyatta Avenue"}, {"delivery_phone", nullptr}, {"delivery_by_user_uuid", "rider-2"}},
       "-|Ann|Kenyatta Avenue|-|rider-2"},
      {"nothing", true, {}, json::object(), "-|Ann|Ngong Road|0712345678|rider-1"},
  };
  for (const auto& c : cases) {
    const std::string sale = c.delivery ? delivery_bill() : open(OpenTabInput{.order_type = "takeaway"});
    auto changed = restaurant_ops::change_tab_details(*till, waiter_session, sale, c.details);
    ASSERT_TRUE(changed.has_value()) << c.what << ": " << changed.error().message();
    // Holds for the cases with an empty payload too: a change that alters nothing still raises the
    // version and is queued.
    EXPECT_EQ(changed->tab_version, 2) << c.what;
    EXPECT_EQ(own_payload("tab.details_changed", sale, 1), c.payload) << c.what;
    EXPECT_EQ(row("SELECT coalesce(covers, '-'), coalesce(tab_name, '-'), coalesce(delivery_address, '-'), "
                  "coalesce(delivery_phone, '-'), coalesce(delivery_by_staff_uuid, '-') FROM tabs WHERE sale_uuid = '" +
                  sale + "'"),
              c.row)
        << c.what;
  }
}

// One approval is carried through the whole test: it must survive the holder's own change and
// every refusal, and is spent by the last change.
TEST_F(TabDetailsChange, GivingTheBillToAnotherWaiterNeedsTheTransferRightOrAnApproval) {
  testing_support::StaffRow head = testing_support::staff_row("head-1", "Mwangi Kamau");
  head.permissions = {std::string(permission_text(Permission::PosTablesTransfer))};
  add_staff(head);
  testing_support::StaffRow gone = testing_support::staff_row("gone-1", "Baraka");
  gone.is_active = false;
  add_staff(gone);
  const auth::Session head_session = open_session_of("head-1");
  const std::string sale = open(OpenTabInput{.order_type = "takeaway"});
  const auth::Approval approval = open_approval("approval-1", Permission::PosTablesTransfer);

  // The right's holder leaves the approval unused.
  auto by_holder = restaurant_ops::change_waiter(*till, head_session, sale, "head-1", approval);
  ASSERT_TRUE(by_holder.has_value()) << by_holder.error().message();
  EXPECT_EQ(by_holder->summary.waiter_staff_uuid, "head-1");
  EXPECT_EQ(own_payload("tab.waiter_changed", sale, 1),
            (json{{"waiter_user_uuid", "head-1"}, {"changed_by_user_uuid", "head-1"}}));
  EXPECT_TRUE(approval_open("approval-1"));

  // Taken after the holder's change, so the bill is at version 2 here; the final change expects
  // that same number, which shows that no refusal in between raised it.
  const std::string before = state(sale);
  struct Case {
    const char* what;
    std::string waiter;
    std::optional<auth::Approval> approval;
    const char* error;
  };
  // The last two cases bring a valid approval, so it is the waiter that gets them refused, and the
  // approval must stay open for a later try.
  const Case cases[] = {
      {"no right, no approval", kWaiter, std::nullopt, "permission_required"},
      {"an unknown waiter", "nobody", approval, "unknown_staff"},
      {"a waiter no longer active", "gone-1", approval, "unknown_staff"},
  };
  for (const auto& c : cases) {
    auto refused = restaurant_ops::change_waiter(*till, waiter_session, sale, c.waiter, c.approval);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code(), c.error) << c.what;
    EXPECT_EQ(state(sale), before) << c.what;
    EXPECT_TRUE(approval_open("approval-1")) << c.what;
  }
  // This approval is marked as used for something else before it is presented, so the transfer
  // must be turned down although its permission fits.
  const auth::Approval spent = open_approval("approval-spent", Permission::PosTablesTransfer);
  exec("INSERT INTO used_approvals (approval_uuid, manager_staff_uuid, permission, used_for, used_at) "
       "VALUES ('approval-spent', 'manager-1', 'tenant.pos.tables.transfer', 'elsewhere', 1)");
  auto reused = restaurant_ops::change_waiter(*till, waiter_session, sale, kWaiter, spent);
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(reused.error().code(), "approval_invalid");
  EXPECT_EQ(state(sale), before);

  // The bill is paid as well as the right missing; the answer names the permission, so that check
  // comes before the one on the bill's status.
  store_bill("sale-paid");
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-paid'");
  EXPECT_EQ(restaurant_ops::change_waiter(*till, waiter_session, "sale-paid", kWaiter, std::nullopt).error().code(),
            "permission_required");

  auto approved = restaurant_ops::change_waiter(*till, waiter_session, sale, kWaiter, approval);
  ASSERT_TRUE(approved.has_value()) << approved.error().message();
  // The change is credited to the manager who approved it, not to the waiter whose session made
  // it.
  EXPECT_EQ(own_payload("tab.waiter_changed", sale, 2),
            (json{{"waiter_user_uuid", kWaiter}, {"changed_by_user_uuid", "manager-1"}}));
  EXPECT_FALSE(approval_open("approval-1"));
  EXPECT_EQ(row("SELECT used_for FROM used_approvals WHERE approval_uuid = 'approval-1'"), sale);
}

TEST_F(TabDetailsChange, TheCustomerIsNamedByUuidOrByPhoneWhileTheBackOfficeDoesNotKnowThem) {
  // cust-new and cust-synced were both created on the till and differ in synced_at: without it the
  // back office cannot resolve the uuid, so the payload must carry phone and name instead.
  exec("INSERT INTO customers (uuid, phone, name, points_balance, is_walk_in, created_locally, synced_at, "
       "updated_seq) VALUES "
       "('cust-server', '0700000001', 'Achieng', 0, 0, 0, NULL, 1), "
       "('cust-new', '0700000002', NULL, 0, 0, 1, NULL, 0), "
       "('cust-synced', '0700000003', 'Wanjiru', 0, 0, 1, 1700000000000, 0), "
       "('cust-walk-in', '0700000000', 'Walk-in', 0, 1, 0, NULL, 1)");
  const std::string sale = open(OpenTabInput{.order_type = "takeaway"});
  struct Case {
    std::optional<std::string> customer;
    json payload;
    const char* stored;
  };
  // The order matters, since all cases run on one bill. The walk-in customer is stored as no
  // customer, and cust-server is set again before the last case so that clearing has something to
  // remove.
  const Case cases[] = {
      {"cust-server", {{"customer_uuid", "cust-server"}}, "cust-server"},
      {"cust-new", {{"customer_uuid", nullptr}, {"customer_phone", "0700000002"}, {"customer_name", nullptr}},
       "cust-new"},
      {"cust-synced", {{"customer_uuid", "cust-synced"}}, "cust-synced"},
      {"cust-walk-in", {{"customer_uuid", nullptr}}, "-"},
      {"cust-server", {{"customer_uuid", "cust-server"}}, "cust-server"},
      {std::nullopt, {{"customer_uuid", nullptr}}, "-"},
  };
  // Counts along with the bill: six accepted changes take it from version 1 to 7, and each payload
  // must name the version it started from.
  std::int64_t before = 1;
  for (const auto& c : cases) {
    auto set = restaurant_ops::set_tab_customer(*till, waiter_session, sale, c.customer);
    ASSERT_TRUE(set.has_value()) << c.customer.value_or("none") << ": " << set.error().message();
    EXPECT_EQ(own_payload("tab.customer_set", sale, before++), c.payload) << c.customer.value_or("none");
    EXPECT_EQ(row("SELECT coalesce(customer_uuid, '-') FROM tabs WHERE sale_uuid = '" + sale + "'"), c.stored)
        << c.customer.value_or("none");
  }

  const std::string unchanged = state(sale);
  auto refused = restaurant_ops::set_tab_customer(*till, waiter_session, sale, std::string("cust-none"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "customer_not_found");
  EXPECT_EQ(state(sale), unchanged);
}

}  // namespace tab_details_test
