#include "restaurant/void_tab.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/tab_reservations.hpp"
#include "db/tab_tickets.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/later_ops_double.hpp"

namespace void_tab_test {

using json = nlohmann::json;
using testing_support::BillTill;

// The kitchen layer: stores one VOID ticket per dish and records what is printed and sent, with what a
// reader saw of the ticket at that moment.
class KitchenDouble : public testing_support::LaterOpsDouble, public restaurant_ops::KitchenTickets {
 public:
  struct VoidCall {
    std::string dish;
    std::size_t lines = 0;
    std::string reason;
    std::string staff;
    bool operator==(const VoidCall&) const = default;
  };
  std::vector<VoidCall> void_calls;
  std::vector<std::vector<std::string>> sent;
  std::vector<std::string> seen_when_sent;  // "<bill status>|<ticket's sent entity>" read on a reader

  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection&, const repo::restaurant::TabTicketRecord&) override {
    return std::unexpected(errors::PosError(errors::kinds::TicketNotFound{}));
  }

  std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> void_tickets_for_lines(
      db::Connection& conn, std::string_view sale_uuid, const TabLine& dish, const std::vector<TabLine>& lines,
      const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms) override {
    void_calls.push_back({dish.uuid, lines.size(), reason.value_or("(none)"), std::string(staff_uuid)});
    repo::restaurant::TabTicketRecord ticket;
    ticket.uuid = "void-" + dish.uuid;
    ticket.sale_uuid = sale_uuid;
    ticket.kind = "void";
    ticket.station_name = "Grill";
    ticket.ticket_number = 7;
    ticket.sent_at = now_ms;
    ticket.sent_by_staff_uuid = std::string(staff_uuid);
    ticket.void_reason = reason;
    TicketLine line;
    line.line_uuid = dish.uuid;
    line.name = dish.name;
    line.quantity = "-1.000";
    ticket.lines = {line};
    auto stored = repo::restaurant::insert_tab_ticket(conn, ticket);
    if (!stored) return std::unexpected(errors::PosError::from_db_error(stored.error()));
    return std::vector{ticket};
  }

  void print_and_send(till::Till& till, const std::vector<std::string>& ticket_uuids) override {
    sent.push_back(ticket_uuids);
    for (const auto& uuid : ticket_uuids) {
      auto seen = till.opened().value()->db.read([&](db::Connection& conn) -> std::expected<std::string, errors::PosError> {
        auto ticket = repo::restaurant::tab_ticket(conn, uuid);
        auto tab = repo::restaurant::tab(conn, "sale-1");
        if (!ticket || !*ticket || !tab || !*tab) return std::string("missing");
        return (**tab).status + "|" + (**ticket).sent_entity_uuid.value_or("none");
      });
      seen_when_sent.push_back(seen.value_or("failed"));
    }
  }
};

class VoidTab : public ::testing::Test, public BillTill {
 protected:
  static constexpr const char* kHeadWaiter = "head-1";

  VoidTab() {
    use_kitchen_layer(kitchen);
    testing_support::StaffRow head = testing_support::staff_row(kHeadWaiter, "Baraka");
    head.permissions = {"tenant.pos.sent_lines.void", "tenant.pos.tabs.left_unpaid"};
    add_staff(head);
    head_session = open_session_of(kHeadWaiter);
    store_bill("sale-1");
    exec("UPDATE tabs SET server_version = 1");  // the back office confirmed version 1
  }

  // A dish sent to the kitchen with two options, a bottle deposit, and a dish not sent yet.
  void sent_dish_with_options() {
    TabLine main = dish("d", "sale-1", 0, 500);
    main.sent_at = 1000;
    TabLine first = dish("o1", "sale-1", 1, 50);
    first.parent_line_uuid = "d";
    first.sent_at = 1000;
    TabLine second = dish("o2", "sale-1", 2, 50);
    second.parent_line_uuid = "d";
    second.sent_at = 1000;
    TabLine bottle = dish("b", "sale-1", 3, 30);
    bottle.deposit_for_line_uuid = "d";
    bottle.sent_at = 1000;
    for (const TabLine& l : {main, first, second, bottle, dish("later", "sale-1", 4, 200)}) store_line(l);
  }

  void seated_with_package() {
    exec("INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, guest_name, "
         "updated_seq, package_lines_sale_uuid) VALUES ('res-1', 'R-1', 'seated', 'phone', '2024-03-10', '19:00', 2, "
         "'Amina', 1, 'sale-1')");
  }

  std::string status() { return row("SELECT status, tab_version FROM tabs"); }

  std::shared_ptr<KitchenDouble> kitchen = std::make_shared<KitchenDouble>();
  auth::Session head_session;
};

TEST_F(VoidTab, NothingSentNeedsNoRightAndMakesNoTickets) {
  store_line(dish("d", "sale-1", 0, 500));
  ASSERT_TRUE(restaurant_ops::void_tab(*till, waiter_session, "sale-1", "  Wrong order ", std::nullopt).has_value());
  EXPECT_EQ(row("SELECT status, tab_version, closed_at IS NOT NULL, closed_reason FROM tabs"),
            "voided|2|1|Wrong order");
  const auto payloads = this->payloads("tab.voided");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["approved_by_user_uuid"], kWaiter);
  EXPECT_EQ(payloads[0]["reason"], "Wrong order");
  EXPECT_FALSE(payloads[0].contains("void_tickets"));
  EXPECT_TRUE(kitchen->void_calls.empty());
  EXPECT_EQ(kitchen->sent, (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(row("SELECT action, staff_uuid, approved_by_staff_uuid IS NULL, subject_uuid FROM audit_log"),
            std::string("tab.voided|") + kWaiter + "|1|sale-1");
  EXPECT_EQ(std::ranges::count(event_kinds(), "tabs_changed"), 1);
}

TEST_F(VoidTab, SentDishesNeedTheRightAndGetVoidTicketsPrintedAndSentAfterTheCommit) {
  sent_dish_with_options();
  auto refused = restaurant_ops::void_tab(*till, waiter_session, "sale-1", "Cold", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");
  EXPECT_EQ(refused.error().message(), "this needs PosSentLinesVoid");
  EXPECT_EQ(status(), "open|1");

  seated_with_package();
  const auth::Approval approval = open_approval("approval-1", Permission::PosSentLinesVoid);
  ASSERT_TRUE(restaurant_ops::void_tab(*till, waiter_session, "sale-1", "Cold", approval).has_value());
  EXPECT_EQ(status(), "voided|2");
  EXPECT_EQ(kitchen->void_calls, (std::vector<KitchenDouble::VoidCall>{{"d", 5, "Cold", kWaiter}}));
  EXPECT_FALSE(approval_open("approval-1"));
  EXPECT_EQ(row("SELECT count(*) FROM used_approvals"), "1");

  const auto payloads = this->payloads("tab.voided");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["approved_by_user_uuid"], kManager);
  ASSERT_EQ(payloads[0]["void_tickets"].size(), 1u);
  EXPECT_EQ(payloads[0]["void_tickets"][0]["uuid"], "void-d");
  EXPECT_EQ(payloads[0]["void_tickets"][0]["kind"], "void");
  const std::string entity = row("SELECT entity_uuid FROM outbox WHERE kind = 'tab.voided'");
  EXPECT_EQ(row("SELECT sent_entity_uuid FROM tab_tickets WHERE uuid = 'void-d'"), entity);
  EXPECT_EQ(kitchen->sent, (std::vector<std::vector<std::string>>{{"void-d"}}));
  EXPECT_EQ(kitchen->seen_when_sent, (std::vector<std::string>{"voided|" + entity}));
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM audit_log WHERE action = 'tab.voided'"), kManager);
  EXPECT_EQ(row("SELECT package_lines_sale_uuid IS NULL FROM reservations"), "1");
}

TEST_F(VoidTab, ALineSentWhileTheVoidWaitedForTheWriterStillNeedsTheRight) {
  store_line(dish("d", "sale-1", 0, 500));
  auto device = till->opened().value();
  std::expected<void, errors::PosError> result;
  std::thread voiding;
  {
    auto writer = device->db.lock_writer();
    ASSERT_TRUE(writer.has_value());
    voiding = std::thread([&] { result = restaurant_ops::void_tab(*till, waiter_session, "sale-1", "Cold", std::nullopt); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(writer->connection().execute("UPDATE tab_lines SET sent_at = 1000").has_value());
  }
  voiding.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "permission_required");
  EXPECT_EQ(status(), "open|1");
}

TEST_F(VoidTab, ALongReasonIsCutInTheRowAndPayloadAndKeptWholeInTheAudit) {
  std::string reason;
  for (int i = 0; i < 300; ++i) reason += "\xC3\xBC";  // ü: two bytes, one character
  std::string cut;
  for (int i = 0; i < 255; ++i) cut += "\xC3\xBC";
  ASSERT_TRUE(restaurant_ops::void_tab(*till, waiter_session, "sale-1", " " + reason + "\n", std::nullopt).has_value());
  EXPECT_EQ(row("SELECT closed_reason FROM tabs"), cut);
  EXPECT_EQ(payloads("tab.voided")[0]["reason"], cut);
  const json detail = json::parse(row("SELECT detail FROM audit_log WHERE action = 'tab.voided'"));
  EXPECT_EQ(detail["reason"], reason);
  EXPECT_EQ(detail["receipt_number"], "T1-sale-1");
}

TEST_F(VoidTab, ABlankReasonIsRefusedOnBothCommandsEvenWithTheRight) {
  sent_dish_with_options();
  auto voided = restaurant_ops::void_tab(*till, head_session, "sale-1", " \t ", std::nullopt);
  ASSERT_FALSE(voided.has_value());
  EXPECT_EQ(voided.error().code(), "void_reason_needed");
  auto left = restaurant_ops::leave_tab_unpaid(*till, head_session, "sale-1", "", std::nullopt);
  ASSERT_FALSE(left.has_value());
  EXPECT_EQ(left.error().code(), "void_reason_needed");
  EXPECT_EQ(status(), "open|1");
  EXPECT_EQ(row("SELECT count(*) FROM audit_log"), "0");
}

TEST_F(VoidTab, LeavingUnpaidAlwaysNeedsItsRightAndKeepsTicketsAndPackage) {
  sent_dish_with_options();
  exec("UPDATE tab_lines SET sent_at = NULL");
  auto refused = restaurant_ops::leave_tab_unpaid(*till, waiter_session, "sale-1", "Ran off", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "this needs PosTabsLeftUnpaid");

  exec("UPDATE tab_lines SET sent_at = 1000");
  seated_with_package();
  const auth::Approval unused = open_approval("approval-2", Permission::PosTabsLeftUnpaid);
  ASSERT_TRUE(restaurant_ops::leave_tab_unpaid(*till, head_session, "sale-1", "Ran off", unused).has_value());
  EXPECT_EQ(row("SELECT status, tab_version, closed_reason FROM tabs"), "left_unpaid|2|Ran off");
  EXPECT_TRUE(kitchen->void_calls.empty());
  EXPECT_TRUE(approval_open("approval-2"));
  const auto payloads = this->payloads("tab.left_unpaid");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["approved_by_user_uuid"], kHeadWaiter);
  EXPECT_EQ(row("SELECT action FROM audit_log"), "tab.left_unpaid");
  EXPECT_EQ(row("SELECT package_lines_sale_uuid FROM reservations"), "sale-1");
}

TEST_F(VoidTab, ABillThatIsNotOpenIsRefused) {
  for (const char* closed : {"paid", "voided", "merged"}) {
    exec(std::string("UPDATE tabs SET status = '") + closed + "'");
    auto refused = restaurant_ops::void_tab(*till, waiter_session, "sale-1", "Cold", std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), "tab_not_open") << closed;
    auto left = restaurant_ops::leave_tab_unpaid(*till, head_session, "sale-1", "Cold", std::nullopt);
    ASSERT_FALSE(left.has_value());
    EXPECT_EQ(left.error().code(), "tab_not_open") << closed;
  }
}

// The plain restaurant till has no kitchen tickets layer.
class VoidTabWithoutKitchen : public ::testing::Test, public BillTill {};

TEST_F(VoidTabWithoutKitchen, SentDishesCannotBeVoidedWithoutTheKitchenLayer) {
  store_bill("sale-1");
  TabLine sent = dish("d", "sale-1", 0, 500);
  sent.sent_at = 1000;
  store_line(sent);
  const auth::Approval approval = open_approval("approval-1", Permission::PosSentLinesVoid);
  auto refused = restaurant_ops::void_tab(*till, waiter_session, "sale-1", "Cold", approval);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "not_found");
  EXPECT_EQ(row("SELECT status FROM tabs"), "open");
  EXPECT_TRUE(approval_open("approval-1"));
  EXPECT_EQ(row("SELECT count(*) FROM used_approvals"), "0");

  exec("UPDATE tab_lines SET sent_at = NULL");
  EXPECT_TRUE(restaurant_ops::void_tab(*till, waiter_session, "sale-1", "Cold", std::nullopt).has_value());
  EXPECT_EQ(row("SELECT status FROM tabs"), "voided");
}

}  // namespace void_tab_test
