// Two tills of one branch sharing a bill through the back office: real stores, real sync passes, and a back
// office that keeps the shared bills.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "restaurant/add_to_tab.hpp"
#include "restaurant/open_tab.hpp"
#include "restaurant/orphaned_line_ops.hpp"
#include "restaurant/pay_tab.hpp"
#include "restaurant/payment_holds.hpp"
#include "restaurant/reconcile_tabs.hpp"
#include "restaurant/resolve_conflict.hpp"
#include "restaurant/void_tab.hpp"
#include "till/sync_glue.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/shared_bills_model.hpp"

namespace two_tills_test {

using json = nlohmann::json;
using testing_support::BillTill;
using testing_support::FakeBackOffice;
using testing_support::SharedBillsModel;

struct Identity {
  std::string uuid;
  std::string name;
  std::string code;
  std::string receipt_prefix;
  std::string token;
};

// One till of the branch, enrolled against the shared back office with a token of its own.
class BranchTill : public BillTill {
 public:
  BranchTill(FakeBackOffice& office, SharedBillsModel& model, const Identity& who) : who_(who) {
    {
      auto conn = connection();
      EXPECT_TRUE(conn.execute("UPDATE device_state SET api_base_url = ?1, device_uuid = ?2, device_name = ?3, "
                               "device_code = ?4, receipt_prefix = ?5",
                               office.base_url(), who.uuid, who.name, who.code, who.receipt_prefix)
                      .has_value());
    }
    secrets::DeviceSecrets saved;
    saved.database_key = testing_support::test_key();
    saved.access_token = secure::String(who.token);
    EXPECT_TRUE((*till->opened())->secrets->save(saved).has_value());
    exec("INSERT OR REPLACE INTO branches (uuid, name, code, is_hq, is_active, updated_seq, shared_bills) "
         "VALUES ('branch-1', 'Main', 'NRB', 1, 1, 1, 1)");
    model.enrol(who.token, json{{"uuid", who.uuid},
                                {"tenant_id", 1},
                                {"name", who.name},
                                {"code", who.code},
                                {"kind", "till"},
                                {"branch_uuid", "branch-1"},
                                {"receipt_prefix", who.receipt_prefix},
                                {"settings", nullptr},
                                {"wipe_requested", false},
                                {"next_receipt_counter", nullptr},
                                {"last_device_seq", nullptr},
                                {"branch_lan_secret", nullptr},
                                {"tls_fingerprint", nullptr},
                                {"runs_store_hub", false},
                                {"hub_address", nullptr},
                                {"updated_at", nullptr}});
  }

  // A sync pass, then the reconciliation the bill rebuild runs after it.
  void sync() {
    const auto pass = sync_glue::sync_now(*till);
    ASSERT_TRUE(pass.has_value()) << who_.name << ": " << pass.error().message();
    const auto reconciled = shared_bills::reconcile_tabs(*till, **till->opened());
    ASSERT_TRUE(reconciled.has_value()) << who_.name << ": " << reconciled.error().message();
  }

  std::string add(const std::string& sale_uuid, const std::string& item_uuid) {
    restaurant_ops::NewDish dish;
    dish.item_uuid = item_uuid;
    const auto view = restaurant_ops::add_to_tab(*till, waiter_session, sale_uuid, {dish}, false);
    EXPECT_TRUE(view.has_value()) << who_.name << ": " << view.error().message();
    return view && !view->lines.empty() ? view->lines.back().uuid : std::string();
  }

  std::expected<shared_bills::HoldOutcome, errors::PosError> hold(const std::string& sale_uuid) {
    return shared_bills::hold_tab_for_payment(*till, waiter_session, sale_uuid);
  }

  std::vector<std::string> dish_names(const std::string& sale_uuid) {
    auto conn = connection();
    const auto lines = repo::restaurant::tab_lines(conn, sale_uuid);
    EXPECT_TRUE(lines.has_value());
    std::vector<std::string> out;
    for (const auto& line : lines.value_or(std::vector<TabLine>{})) out.push_back(line.name);
    return out;
  }

  std::string bill_state(const std::string& sale_uuid) {
    return row("SELECT status, closed_reason, server_version, conflict_kind FROM tabs WHERE sale_uuid = '" +
               sale_uuid + "'");
  }

  std::vector<json> events_of(std::string_view kind) {
    std::vector<json> out;
    for (const auto& e : events())
      if (e.kind() == kind) out.push_back(json::parse(e.to_text()));
    return out;
  }

 private:
  Identity who_;
};

class TwoTills : public ::testing::Test {
 protected:
  // A opens a bill on table 1 with a bread and pushes it; B pulls it.
  void share_bill() {
    const auto view = restaurant_ops::open_tab(*a.till, a.waiter_session,
                                               {.order_type = "dine_in", .dining_table_uuid = "table-1"});
    ASSERT_TRUE(view.has_value()) << view.error().message();
    sale = view->summary.sale_uuid;
    a.add(sale, "item-bread");
    ASSERT_NO_FATAL_FAILURE(a.sync());
    ASSERT_NO_FATAL_FAILURE(b.sync());
  }

  std::size_t hold_requests(std::string_view method, std::string_view token) {
    std::size_t n = 0;
    for (const auto& r : office.requests_to("/api/v1/pos/tabs/" + sale + "/payment-hold"))
      n += r.method == method && r.header("Authorization") == "Bearer " + std::string(token);
    return n;
  }

  FakeBackOffice office;
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  SharedBillsModel model{office};
  BranchTill a{office, model, {"till-1", "Front till", "T01", "NRB", "token-a"}};
  BranchTill b{office, model, {"till-2", "Back till", "T02", "NRC", "token-b"}};
  std::string sale;
};

TEST_F(TwoTills, ABillOpenedOnOneTillReachesTheOther) {
  ASSERT_NO_FATAL_FAILURE(share_bill());
  EXPECT_EQ(model.bill(sale).at("tab_version"), 2);
  EXPECT_EQ(a.row("SELECT count(*) FROM outbox WHERE kind LIKE 'tab.%' AND status <> 'applied'"), "0");
  EXPECT_EQ(a.bill_state(sale), "open|NULL|2|NULL");
  EXPECT_EQ(b.bill_state(sale), "open|NULL|2|NULL");
  EXPECT_EQ(b.row("SELECT receipt_number, dining_table_uuid, waiter_staff_uuid FROM tabs WHERE sale_uuid = '" + sale +
                  "'"),
            a.row("SELECT receipt_number, dining_table_uuid, waiter_staff_uuid FROM tabs WHERE sale_uuid = '" + sale +
                  "'"));
  EXPECT_EQ(b.dish_names(sale), (std::vector<std::string>{"Bread"}));
  EXPECT_EQ(b.row("SELECT count(*) FROM outbox WHERE kind LIKE 'tab.%'"), "0");
}

TEST_F(TwoTills, WhileOneTillHoldsTheBillTheOtherCannotUntilItLetsGo) {
  ASSERT_NO_FATAL_FAILURE(share_bill());
  const auto held = b.hold(sale);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_TRUE(held->held);
  EXPECT_EQ(model.holder(sale), "Back till");

  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto refused = a.hold(sale);
    ASSERT_FALSE(refused.has_value()) << attempt;
    EXPECT_EQ(refused.error().code(), "tab_payment_in_progress");
    EXPECT_EQ(refused.error().message(), "this bill is being paid on Back till");
    EXPECT_EQ(a.row("SELECT paying_since IS NULL FROM tabs WHERE sale_uuid = '" + sale + "'"), "1");
  }

  ASSERT_TRUE(shared_bills::release_tab_hold(*b.till, b.waiter_session, sale).has_value());
  EXPECT_EQ(model.holder(sale), std::nullopt);
  const auto granted = a.hold(sale);
  ASSERT_TRUE(granted.has_value()) << granted.error().message();
  EXPECT_TRUE(granted->held);
  EXPECT_FALSE(granted->changed);
  EXPECT_EQ(model.holder(sale), "Front till");
}

TEST_F(TwoTills, ADishAddedOnTheOtherTillMakesTheHoldAnswerChanged) {
  ASSERT_NO_FATAL_FAILURE(share_bill());
  b.add(sale, "item-soap");
  ASSERT_NO_FATAL_FAILURE(b.sync());
  EXPECT_EQ(a.dish_names(sale), (std::vector<std::string>{"Bread"}));

  const auto outcome = a.hold(sale);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_FALSE(outcome->held);
  EXPECT_TRUE(outcome->changed);
  EXPECT_EQ(outcome->tab.summary.total_cents, 550);
  EXPECT_EQ(a.dish_names(sale), (std::vector<std::string>{"Bread", "Soap"}));
  EXPECT_EQ(hold_requests("DELETE", "token-a"), 1u);
  EXPECT_EQ(model.holder(sale), std::nullopt);
  EXPECT_EQ(a.bill_state(sale), "open|NULL|3|NULL");
}

TEST_F(TwoTills, AVoidOverTakenByTheOtherTillBecomesAConflictSettledEitherWay) {
  ASSERT_NO_FATAL_FAILURE(share_bill());
  // Each round: B adds a dish and sends it, then A voids the bill as it last knew it.
  const auto overtaken_void = [&] {
    b.add(sale, "item-soap");
    ASSERT_NO_FATAL_FAILURE(b.sync());
    ASSERT_TRUE(restaurant_ops::void_tab(*a.till, a.waiter_session, sale, "Guests left", std::nullopt).has_value());
    ASSERT_NO_FATAL_FAILURE(a.sync());
  };

  ASSERT_NO_FATAL_FAILURE(overtaken_void());
  EXPECT_EQ(model.bill(sale).at("status"), "in_progress");
  EXPECT_EQ(a.bill_state(sale), "open|NULL|3|tab.voided");
  EXPECT_EQ(a.dish_names(sale), (std::vector<std::string>{"Bread", "Soap"}));
  auto conflicts = a.events_of("tab_conflict");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].at("kind"), "tab.voided");
  EXPECT_EQ(conflicts[0].at("server_bill").at("total_cents"), 550);

  const auto kept = shared_bills::resolve_tab_conflict(*a.till, a.waiter_session, sale,
                                                       shared_bills::ConflictChoice::KeepBill, std::nullopt);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(a.bill_state(sale), "open|NULL|3|NULL");
  ASSERT_NO_FATAL_FAILURE(a.sync());
  EXPECT_EQ(model.bill(sale).at("status"), "in_progress");
  EXPECT_EQ(a.events_of("tab_conflict").size(), 1u);

  ASSERT_NO_FATAL_FAILURE(overtaken_void());
  EXPECT_EQ(a.bill_state(sale), "open|NULL|4|tab.voided");
  EXPECT_EQ(a.events_of("tab_conflict").size(), 2u);

  const auto sent = shared_bills::resolve_tab_conflict(*a.till, a.waiter_session, sale,
                                                       shared_bills::ConflictChoice::SendAgain, std::nullopt);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  ASSERT_NO_FATAL_FAILURE(a.sync());
  EXPECT_EQ(model.bill(sale).at("status"), "voided");
  EXPECT_EQ(a.bill_state(sale), "voided|Guests left|5|NULL");
  EXPECT_EQ(a.row("SELECT count(*) FROM outbox WHERE kind = 'tab.voided' AND status = 'rejected' AND superseded_by IS NULL"),
            "0");

  ASSERT_NO_FATAL_FAILURE(b.sync());
  EXPECT_EQ(b.bill_state(sale), "closed_elsewhere|voided|5|NULL");
  const auto closes = b.events_of("tab_closed_elsewhere");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].at("reason"), "voided");
}

TEST_F(TwoTills, DishesAddedAfterTheOtherTillPaidAreOrphanedAndReopenedAsANewBill) {
  ASSERT_NO_FATAL_FAILURE(share_bill());
  const auto held = b.hold(sale);
  ASSERT_TRUE(held.has_value() && held->held);
  const auto paid = restaurant_ops::pay_tab(*b.till, b.session, sale,
                                            {pricing::Tender::make(pricing::PaymentMethod::Cash,
                                                                   held->tab.summary.total_cents, std::nullopt)},
                                            {}, false, std::nullopt);
  ASSERT_TRUE(paid.has_value()) << paid.error().message();
  ASSERT_NO_FATAL_FAILURE(b.sync());
  EXPECT_EQ(model.bill(sale).at("status"), "collected");

  const std::string late = a.add(sale, "item-soap");
  ASSERT_NO_FATAL_FAILURE(a.sync());
  EXPECT_EQ(a.bill_state(sale), "closed_elsewhere|paid_elsewhere|3|NULL");
  EXPECT_EQ(a.row("SELECT sale_uuid, line_uuid, resolved_at IS NULL FROM orphaned_lines"), sale + "|" + late + "|1");
  const auto orphaned = a.events_of("lines_orphaned");
  ASSERT_EQ(orphaned.size(), 1u);
  EXPECT_EQ(orphaned[0].at("line_uuids"), json::array({late}));
  EXPECT_EQ(model.bill(sale).at("lines").size(), 1u);

  const auto reopened = shared_bills::reopen_lines_as_new_bill(*a.till, a.waiter_session, sale, {late});
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  const std::string fresh = reopened->summary.sale_uuid;
  EXPECT_NE(fresh, sale);
  ASSERT_NO_FATAL_FAILURE(a.sync());
  const json copy = model.bill(fresh);
  ASSERT_FALSE(copy.is_null());
  EXPECT_EQ(copy.at("status"), "in_progress");
  ASSERT_EQ(copy.at("lines").size(), 1u);
  EXPECT_EQ(copy.at("lines")[0].at("uuid"), late);
  EXPECT_EQ(a.row("SELECT count(*) FROM outbox WHERE status = 'rejected' AND superseded_by IS NULL"), "0");

  ASSERT_NO_FATAL_FAILURE(b.sync());
  EXPECT_EQ(b.bill_state(fresh), "open|NULL|2|NULL");
  EXPECT_EQ(b.dish_names(fresh), (std::vector<std::string>{"Soap"}));
}

}  // namespace two_tills_test
