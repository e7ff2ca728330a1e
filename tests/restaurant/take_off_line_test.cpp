#include "restaurant/take_off_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "db/tab_lines.hpp"
#include "db/tab_tickets.hpp"
#include "restaurant/add_to_tab.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "restaurant/open_tab.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/later_ops_double.hpp"

namespace take_off_line_test {

using json = nlohmann::json;
using restaurant_ops::NewDish;
using testing_support::BillTill;

// The kitchen layer as the till registers it: VOID tickets for the stations "Grill" and "Bar", stored in the
// caller's transaction, and a record of what was printed and sent.
class KitchenRecorder : public testing_support::LaterOpsDouble, public restaurant_ops::KitchenTickets {
 public:
  std::optional<errors::PosError> void_failure;
  std::vector<std::string> voided;                   // "<line uuid>:<reason>"
  std::vector<std::vector<std::string>> sent;        // each print_and_send's tickets
  std::function<void()> on_send;

  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection&, const repo::restaurant::TabTicketRecord& ticket) override {
    TabTicket shown;
    shown.uuid = ticket.uuid;
    shown.kind = ticket.kind;
    return shown;
  }

  std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> void_tickets_for_lines(
      db::Connection& transaction, std::string_view sale_uuid, const TabLine& line, const std::vector<TabLine>&,
      const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms) override {
    voided.push_back(line.uuid + ":" + reason.value_or("-"));
    if (void_failure) return std::unexpected(*void_failure);
    std::vector<repo::restaurant::TabTicketRecord> made;
    for (const char* station : {"Grill", "Bar"}) {
      repo::restaurant::TabTicketRecord t;
      t.uuid = "void-" + std::to_string(++made_count_);
      t.sale_uuid = std::string(sale_uuid);
      t.kind = "void";
      t.station_name = station;
      t.sent_at = now_ms;
      t.sent_by_staff_uuid = std::string(staff_uuid);
      t.void_reason = reason;
      t.lines = {TicketLine{line.uuid, line.name, "1", std::nullopt, std::nullopt, std::nullopt}};
      auto stored = repo::restaurant::insert_tab_ticket(transaction, t);
      if (!stored) return std::unexpected(errors::PosError::from_db_error(stored.error()));
      made.push_back(std::move(t));
    }
    return made;
  }

  void print_and_send(till::Till&, const std::vector<std::string>& ticket_uuids) override {
    sent.push_back(ticket_uuids);
    if (on_send) on_send();
  }

 private:
  int made_count_ = 0;
};

// A bill holding a "Burger" with the options "Chips" and "Soda" (half a bottle, which carries a "Bottle"
// deposit), on a till whose kitchen layer records what it is asked.
class TakeOffLine : public ::testing::Test, public BillTill {
 protected:
  TakeOffLine() {
    add_item("item-burger", "Burger", 900, false);
    add_item("item-soda", "Soda bottle", 120, false);
    add_item("item-bottle", "Bottle", 10, false);
    exec("UPDATE catalogue_items SET is_deposit = 1 WHERE uuid = 'item-bottle';"
         "UPDATE catalogue_items SET deposit_item_uuid = 'item-bottle' WHERE uuid = 'item-soda';"
         "UPDATE catalogue_items SET modifier_groups = '[\"grp-sides\"]' WHERE uuid = 'item-burger';"
         "INSERT INTO modifier_groups (uuid, name, min_select, max_select, is_active, updated_seq) "
         "VALUES ('grp-sides', 'Sides', 0, 2, 1, 1);"
         "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, sort_order) "
         "VALUES ('mod-chips', 'grp-sides', 'Chips', 150, '1', 0);"
         "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, item_uuid, quantity_per_parent, sort_order) "
         "VALUES ('mod-soda', 'grp-sides', 'Soda', 100, 'item-soda', '0.5', 1);");
    testing_support::StaffRow head = testing_support::staff_row("head-1", "Mwangi Kamau");
    head.role = "waiter";
    head.permissions = {std::string(permission_text(Permission::PointsAward)),
                        std::string(permission_text(Permission::PosSentLinesVoid))};
    add_staff(head);

    plain_till = till;
    use_kitchen_layer(kitchen);
    head_session = open_session_of("head-1");

    auto opened = restaurant_ops::open_tab(*till, waiter_session, restaurant_ops::OpenTabInput{.order_type = "takeaway"});
    EXPECT_TRUE(opened.has_value());
    sale = opened ? opened->summary.sale_uuid : "";
    NewDish burger;
    burger.item_uuid = "item-burger";
    burger.options = {{"mod-chips", 1}, {"mod-soda", 1}};
    EXPECT_TRUE(restaurant_ops::add_to_tab(*till, waiter_session, sale, {burger}, false).has_value());
    const auto all = lines();
    EXPECT_EQ(all.size(), 4u);
    if (all.size() == 4) dish = all[0].uuid, chips = all[1].uuid, soda = all[2].uuid, bottle = all[3].uuid;
  }

  std::expected<TabView, errors::PosError> take_off(const std::string& line, std::optional<std::string> reason = {},
                                                    std::optional<auth::Approval> approval = {},
                                                    const auth::Session* who = nullptr) {
    return restaurant_ops::void_tab_line(*till, who ? *who : waiter_session, sale, line, reason, approval);
  }

  std::vector<TabLine> lines(const std::string& of = "") {
    auto conn = connection();
    return repo::restaurant::tab_lines(conn, of.empty() ? sale : of).value();
  }
  std::vector<std::string> line_uuids() {
    std::vector<std::string> out;
    for (const TabLine& l : lines()) out.push_back(l.uuid);
    return out;
  }
  std::vector<json> voided_payloads() { return payloads("tab.line_voided"); }
  std::string version() { return row("SELECT tab_version FROM tabs WHERE sale_uuid = '" + sale + "'"); }
  std::string state() {
    return row("SELECT group_concat(uuid, ',') FROM tab_lines") + "|" + version() + "|" +
           row("SELECT count(*) FROM outbox") + "|" + row("SELECT count(*) FROM audit_log") + "|" +
           row("SELECT count(*) FROM tab_tickets");
  }

  std::shared_ptr<KitchenRecorder> kitchen = std::make_shared<KitchenRecorder>();
  std::shared_ptr<till::Till> plain_till;
  auth::Session head_session;
  std::string sale, dish, chips, soda, bottle;
};

TEST_F(TakeOffLine, AnUnsentDishGoesWithItsOptionsAndDepositsWithoutRightOrTicket) {
  const auth::Approval approval = open_approval("approval-1", Permission::PosSentLinesVoid);
  ASSERT_EQ(version(), "2");

  auto view = take_off(dish, "  cold  ", approval);
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_TRUE(view->lines.empty());
  EXPECT_EQ(view->tab_version, 4);
  EXPECT_EQ(version(), "4");
  EXPECT_TRUE(lines().empty());

  const auto voided = voided_payloads();
  ASSERT_EQ(voided.size(), 2u);
  EXPECT_EQ(voided[0], (json{{"line_uuid", dish},
                             {"reason", "cold"},
                             {"voided_by_user_uuid", kWaiter},
                             {"approved_by_user_uuid", nullptr},
                             {"void_ticket", nullptr},
                             {"sale_uuid", sale},
                             {"tab_version_before", 2}}));
  EXPECT_EQ(voided[1], (json{{"line_uuid", bottle},
                             {"reason", "cold"},
                             {"voided_by_user_uuid", kWaiter},
                             {"approved_by_user_uuid", nullptr},
                             {"sale_uuid", sale},
                             {"tab_version_before", 3}}));
  EXPECT_TRUE(kitchen->voided.empty());
  EXPECT_EQ(kitchen->sent, (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(row("SELECT count(*) FROM audit_log"), "0");
  EXPECT_TRUE(approval_open("approval-1"));
  EXPECT_EQ(row("SELECT count(*) FROM used_approvals"), "0");
  EXPECT_EQ(event_kinds().back(), "tabs_changed");
}

TEST_F(TakeOffLine, AnOptionGoesAloneWithItsDepositButADepositOrAnotherBillsLineIsNotOnTheBill) {
  ASSERT_TRUE(take_off(soda).has_value());
  EXPECT_EQ(line_uuids(), (std::vector<std::string>{dish, chips}));
  const auto voided = voided_payloads();
  ASSERT_EQ(voided.size(), 2u);
  EXPECT_EQ(voided[0]["line_uuid"], soda);
  EXPECT_EQ(voided[1]["line_uuid"], bottle);

  store_bill("sale-other");
  store_line(BillTill::dish("other-line", "sale-other", 0, 500));
  exec("INSERT INTO tab_lines (uuid, sale_uuid, deposit_for_line_uuid, position, item_uuid, name, quantity, "
       "unit_price_cents, discount_cents, charged_cents, added_by_staff_uuid, added_at) "
       "SELECT 'deposit-2', '" + sale + "', '" + chips + "', 9, 'item-bottle', 'Bottle', '1', 10, 0, 10, 'waiter-1', 1");
  const std::string before = state();
  for (const std::string line : {"deposit-2", "other-line", "no-such-line"}) {
    auto refused = take_off(line);
    ASSERT_FALSE(refused.has_value()) << line;
    EXPECT_EQ(refused.error().code(), "line_not_on_tab") << line;
  }
  EXPECT_EQ(state(), before);
  EXPECT_EQ(lines("sale-other").size(), 1u);
}

TEST_F(TakeOffLine, ASentDishNeedsAReasonAndTheRightOrAManagersApproval) {
  exec("UPDATE tab_lines SET sent_at = 1714577600000 WHERE uuid IN ('" + dish + "', '" + chips + "', '" + soda + "')");
  const std::string before = state();
  const auth::Approval unrelated = open_approval("approval-other", Permission::PosTablesTransfer);
  struct Case {
    const char* what;
    std::optional<std::string> reason;
    std::optional<auth::Approval> approval;
    const char* error;
  };
  const Case cases[] = {
      {"no reason", std::nullopt, std::nullopt, "void_reason_needed"},
      {"a blank reason", "   ", std::nullopt, "void_reason_needed"},
      {"no right", "spilt", std::nullopt, "permission_required"},
      {"an approval of something else", "spilt", unrelated, "approval_invalid"},
  };
  for (const auto& c : cases) {
    auto refused = take_off(dish, c.reason, c.approval);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code(), c.error) << c.what;
    EXPECT_EQ(state(), before) << c.what;
  }
  EXPECT_TRUE(kitchen->voided.empty());
  EXPECT_TRUE(kitchen->sent.empty());

  // The kitchen layer failing to make the tickets leaves everything, the approval included.
  kitchen->void_failure = errors::PosError(errors::kinds::TicketNotFound{});
  const auth::Approval approval = open_approval("approval-1", Permission::PosSentLinesVoid);
  auto failed = take_off(dish, "spilt", approval);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "ticket_not_found");
  EXPECT_EQ(state(), before);
  EXPECT_TRUE(approval_open("approval-1"));
  EXPECT_TRUE(kitchen->sent.empty());
}

TEST_F(TakeOffLine, ASentDishLeavesVoidTicketsStampedPrintedAfterTheCommitAndAnAuditRow) {
  exec("UPDATE tab_lines SET sent_at = 1714577600000");
  struct Case {
    const char* what;
    bool holder;  // the head waiter, who holds the right; else the waiter with a manager's approval
    const char* voided_by;
    json approved_by;
  };
  const Case cases[] = {
      {"the right of the one signed in", true, "head-1", nullptr},
      {"a manager's approval", false, kWaiter, "manager-1"},
  };
  int round = 0;
  for (const auto& c : cases) {
    if (round++ > 0) {
      NewDish burger;
      burger.item_uuid = "item-burger";
      ASSERT_TRUE(restaurant_ops::add_to_tab(*till, waiter_session, sale, {burger}, false).has_value());
      exec("UPDATE tab_lines SET sent_at = 1714577600000");
      exec("DELETE FROM audit_log");
    }
    const std::string line = lines().front().uuid;
    std::optional<auth::Approval> approval;
    if (!c.holder) approval = open_approval("approval-" + std::to_string(round), Permission::PosSentLinesVoid);
    kitchen->sent.clear();
    std::string voided_when_sent;
    kitchen->on_send = [&] { voided_when_sent = row("SELECT count(*) FROM tab_tickets WHERE sent_entity_uuid IS NOT NULL"); };

    auto view = take_off(line, " spilt ", approval, c.holder ? &head_session : &waiter_session);
    ASSERT_TRUE(view.has_value()) << c.what << ": " << view.error().message();
    EXPECT_TRUE(lines().empty()) << c.what;
    ASSERT_EQ(kitchen->voided.size(), static_cast<std::size_t>(round)) << c.what;
    EXPECT_EQ(kitchen->voided.back(), line + ":spilt") << c.what;

    const json payload = voided_payloads().at(round == 1 ? 0 : 2);
    EXPECT_EQ(payload["line_uuid"], line) << c.what;
    EXPECT_EQ(payload["voided_by_user_uuid"], c.voided_by) << c.what;
    EXPECT_EQ(payload["approved_by_user_uuid"], c.approved_by) << c.what;
    const std::string first = "void-" + std::to_string(2 * round - 1);
    const std::string second = "void-" + std::to_string(2 * round);
    EXPECT_EQ(payload["void_ticket"]["uuid"], first) << c.what;
    EXPECT_EQ(payload["void_ticket"]["kind"], "void") << c.what;
    EXPECT_EQ(payload["void_ticket"]["station_name"], "Grill") << c.what;
    const std::string entity =
        row("SELECT entity_uuid FROM outbox WHERE kind = 'tab.line_voided' AND json_extract(payload, '$.line_uuid') = '" +
            line + "'");
    EXPECT_EQ(row("SELECT group_concat(sent_entity_uuid, ',') FROM tab_tickets WHERE uuid IN ('" + first + "', '" +
                  second + "')"),
              entity + "," + entity)
        << c.what;
    EXPECT_EQ(kitchen->sent, (std::vector<std::vector<std::string>>{{first, second}})) << c.what;
    EXPECT_EQ(voided_when_sent, std::to_string(2 * round)) << c.what;  // after the commit

    const json audit_detail = {{"sale_uuid", sale}, {"name", "Burger"}, {"reason", "spilt"}};
    EXPECT_EQ(row("SELECT staff_uuid, coalesce(approved_by_staff_uuid, '-'), subject_uuid, detail FROM audit_log "
                  "WHERE action = 'tab.sent_line_voided'"),
              std::string(c.voided_by) + "|" + (c.approved_by.is_null() ? "-" : c.approved_by.get<std::string>()) +
                  "|" + line + "|" + audit_detail.dump())
        << c.what;
    if (approval) {
      EXPECT_FALSE(approval_open(approval->approval_uuid)) << c.what;
      EXPECT_EQ(row("SELECT used_for FROM used_approvals WHERE approval_uuid = '" + approval->approval_uuid + "'"),
                line)
          << c.what;
    }
  }
}

TEST_F(TakeOffLine, WithoutAKitchenLayerOnlyUnsentLinesComeOff) {
  exec("UPDATE tab_lines SET sent_at = 1714577600000 WHERE uuid = '" + dish + "'");
  const auth::Session head = [&] {
    auto conn = connection();
    auto member = repo::people::staff_by_uuid(conn, "head-1");
    return auth_ops::open_session(*plain_till, **member, time_util::now_ms()).value();
  }();
  const std::string before = state();
  auto refused = restaurant_ops::void_tab_line(*plain_till, head, sale, dish, "spilt", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "not_found");
  EXPECT_EQ(state(), before);

  auto done = restaurant_ops::void_tab_line(*plain_till, head, sale, chips, std::nullopt, std::nullopt);
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

TEST_F(TakeOffLine, TakingOffTheFreeDishOfABirthdayTreatWithdrawsTheTreat) {
  exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, valid_from, valid_to, "
       "updated_seq, used_on_sale_uuid, used_at) VALUES ('grant-1', 'cust-1', 'free_item', 'Birthday treat', 10, "
       "'2024-05-01', '2024-05-07', 10, '" + sale + "', 5000)");
  exec("INSERT INTO tab_reservations (sale_uuid, birthday_grant_uuid, birthday_free_line_uuid) VALUES ('" + sale +
       "', 'grant-1', '" + dish + "')");
  const std::string held = "SELECT coalesce(g.used_on_sale_uuid, '-') || ':' || coalesce(r.birthday_grant_uuid, '-') "
                           "FROM birthday_grants g, tab_reservations r WHERE g.uuid = 'grant-1'";

  ASSERT_TRUE(take_off(chips).has_value());
  EXPECT_EQ(row(held), sale + ":grant-1");
  ASSERT_TRUE(take_off(dish).has_value());
  EXPECT_EQ(row(held), "-:-");
}

// The line is judged as the write transaction finds it: a change that lands while the call waits for the
// writer (the line sent, or moved to another bill by a split) decides the outcome.
TEST_F(TakeOffLine, TheLineIsJudgedAsTheWriteTransactionFindsIt) {
  store_bill("sale-split");
  struct Case {
    const char* what;
    std::string meanwhile;
    const char* error;
  };
  const Case cases[] = {
      {"sent meanwhile", "UPDATE tab_lines SET sent_at = 5 WHERE uuid = '" + dish + "'", "void_reason_needed"},
      {"moved by a split meanwhile", "UPDATE tab_lines SET sale_uuid = 'sale-split' WHERE uuid = '" + dish + "'",
       "line_not_on_tab"},
  };
  for (const auto& c : cases) {
    auto device = till->opened().value();
    std::future<std::expected<TabView, errors::PosError>> call;
    {
      auto writer = device->db.lock_writer();
      ASSERT_TRUE(writer.has_value());
      call = std::async(std::launch::async, [&] { return take_off(dish); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_TRUE(writer->connection().execute_batch(c.meanwhile).has_value());
    }
    auto refused = call.get();
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code(), c.error) << c.what;
    auto conn = connection();
    EXPECT_TRUE(repo::restaurant::tab_line(conn, dish).value().has_value()) << c.what;
    EXPECT_TRUE(payloads("tab.line_voided").empty()) << c.what;
    exec("UPDATE tab_lines SET sent_at = NULL, sale_uuid = '" + sale + "' WHERE uuid = '" + dish + "'");
  }
}

}  // namespace take_off_line_test
