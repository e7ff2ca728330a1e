#pragma once
// What the return, exchange and deposit command tests put into a till's store: staff, catalogue items,
// an open shift with returns switched on, sales of this till and a receipt stored from another.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/sales.hpp"
#include "records/record_json.hpp"
#include "records/sale_record.hpp"
#include "records/staff_session.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/sales_fixture.hpp"

namespace returns_data {

inline constexpr std::string_view kVoid = "tenant.points.void";

inline void run(db::Connection& conn, std::string_view sql) {
  auto done = conn.execute_batch(std::string(sql));
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message();
}

inline void add_staff(db::Connection& conn, std::string_view uuid, std::string_view name,
                      const std::vector<std::string>& permissions) {
  testing_support::StaffRow row = testing_support::staff_row(std::string(uuid), std::string(name));
  row.permissions = permissions;
  testing_support::store_staff(conn, row);
}

struct Item {
  std::string uuid;
  std::string name;
  std::int64_t price_cents = 0;
  bool is_deposit = false;
  std::int64_t sort_order = 0;
  bool is_active = true;
};

inline void add_item(db::Connection& conn, const Item& item) {
  auto stored = conn.execute(
      "INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, tracks_stock, is_active, is_custom, "
      "sort_order, age_restricted, is_deposit, deposit_quantity, package_items, updated_seq, counts_as_visit, "
      "search_text) VALUES (?1, ?2, 'product', ?3, 'fixed', 0, ?4, 0, ?5, 0, ?6, 1, '[]', 1, 0, '')",
      item.uuid, item.name, item.price_cents, item.is_active, item.sort_order, item.is_deposit);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
}

// The shift testing_support::SHIFT_UUID open and the "returns" feature on.
inline void open_shop(db::Connection& conn) {
  testing_support::insert_shift(conn, testing_support::SHIFT_UUID);
  run(conn,
      R"(INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', '{"capabilities":["returns"]}', 1))");
}

inline void revoke_device(db::Connection& conn) { run(conn, "UPDATE device_state SET revoked_at = 1700000000000"); }

struct Line {
  std::string uuid;
  std::string name;
  std::int64_t quantity = 1000;  // thousandths
  std::int64_t net_cents = 0;
  std::optional<std::string> per_unit{};  // "kg" for a weighed line
  std::optional<std::string> deposit_for_line_uuid{};
};

struct Payment {
  pricing::PaymentMethod method;
  std::int64_t amount_cents = 0;
};

// A completed sale of this till under the open shift, the lines in their order.
inline SaleRecord sale(std::string_view uuid, std::string_view receipt_number, const std::vector<Line>& lines,
                       const std::vector<Payment>& payments) {
  SaleRecord out;
  SaleHeader& h = out.header;
  h.uuid = uuid;
  h.receipt_number = receipt_number;
  h.receipt_counter = 1;
  h.shift_uuid = testing_support::SHIFT_UUID;
  h.sold_by_staff_uuid = "staff-1";
  h.status = SaleStatus::Completed;
  h.prices_include_tax = true;
  h.created_at = 1'700'000'000'000;
  h.completed_at = h.created_at;
  std::int64_t position = 0;
  for (const Line& l : lines) {
    SaleLineRow row;
    row.uuid = l.uuid;
    row.sale_uuid = uuid;
    row.position = position++;
    row.item_uuid = "item-" + l.uuid;
    row.unit_factor_milli = 1000;
    row.name = l.name;
    row.item_kind = "product";
    row.quantity = {l.quantity};
    row.per_unit = l.per_unit;
    row.unit_price_cents = l.net_cents * 1000 / l.quantity;
    row.price_cents = row.unit_price_cents;
    row.charged_cents = l.net_cents;
    row.net_cents = l.net_cents;
    row.tracks_stock = true;
    row.stock_quantity = {l.quantity};
    row.deposit_for_line_uuid = l.deposit_for_line_uuid;
    out.lines.push_back(std::move(row));
    h.total_cents += l.net_cents;
  }
  h.subtotal_cents = h.total_cents;
  h.paid_cents = h.total_cents;
  std::int64_t i = 0;
  for (const Payment& p : payments) {
    SalePaymentRow row;
    row.uuid = std::string(uuid) + "-pay-" + std::to_string(i);
    row.sale_uuid = uuid;
    row.position = i++;
    row.method = p.method;
    row.amount_cents = p.amount_cents;
    row.created_at = h.created_at;
    out.payments.push_back(std::move(row));
  }
  if (payments.size() == 1) h.payment_method = payments.front().method;
  if (payments.size() > 1) h.payment_method = pricing::PaymentMethod{pricing::PaymentMethod::Mixed};
  return out;
}

inline void store(db::Connection& conn, const SaleRecord& sale) {
  auto done = repo::sales::insert_sale(conn, sale);
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

// A receipt of another till's sale, as the stored receipts keep it: one line of milk for 500.
inline void store_other_receipt(db::Connection& conn, std::string_view uuid, std::string_view receipt_number) {
  const nlohmann::json header{
      {"uuid", uuid}, {"receipt_number", receipt_number}, {"receipt_counter", 7}, {"device_seq", 2},
      {"shift_uuid", "other-shift"}, {"sold_by_staff_uuid", "staff-9"}, {"status", "completed"},
      {"subtotal_cents", 500}, {"offer_discount_cents", 0}, {"promotion_discount_cents", 0},
      {"staff_discount_cents", 0}, {"sale_discount_cents", 0}, {"reward_discount_cents", 0},
      {"prices_include_tax", true}, {"total_cents", 500}, {"paid_cents", 500}, {"change_cents", 0},
      {"points_spent", 0}, {"catalogue_seq_used", 1}, {"priced_offline", false}, {"created_at", 1700000000000}};
  const nlohmann::json line{
      {"uuid", "milk"}, {"sale_uuid", uuid}, {"position", 0}, {"unit_factor_milli", 1000}, {"name", "Milk"},
      {"quantity", 1}, {"unit_price_cents", 500}, {"price_cents", 500}, {"embedded_price", false},
      {"offer_discount_cents", 0}, {"promotion_discount_cents", 0}, {"staff_discount_cents", 0},
      {"reward_discount_cents", 0}, {"charged_cents", 500}, {"sale_discount_share_cents", 0}, {"net_cents", 500},
      {"tracks_stock", true}, {"stock_quantity", 1}, {"membership_covered", false}, {"added_by_reward", false},
      {"is_custom", false}};
  const nlohmann::json payload{{"header", header},
                               {"lines", {line}},
                               {"payments", nlohmann::json::array()},
                               {"redemptions", nlohmann::json::array()},
                               {"promotions", nlohmann::json::array()}};
  auto done = conn.execute(
      "INSERT INTO recent_receipts (sale_uuid, receipt_number, payload, fetched_at) VALUES (?1, ?2, ?3, 1)", uuid,
      receipt_number, payload.dump());
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

// The answer of one call: the result's JSON text, or the rejection (a plain text for an argument error, a
// {"code", "message", "detail"} object for a refusal of the core).
struct Answer {
  bool ok = false;
  std::string text;
  nlohmann::json value;
  // "ok", the refusal's code, or "argument" for an argument error.
  std::string code() const {
    if (ok) return "ok";
    if (value.is_object() && value.contains("code")) return value.at("code").get<std::string>();
    return "argument";
  }
};

// The shared command rig (an enrolled, bootstrapped till behind the command plugin) with the shift open,
// returns on, and two staff signed in: `manager` holds "tenant.points.void", `cashier` does not.
class ReturnsTill : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto conn = connection();
      open_shop(conn);
      add_staff(conn, "staff-1", "Wanjiru", {std::string(kVoid)});
      add_staff(conn, "staff-2", "Otieno", {});
    }
    manager = rig.session_record("staff-1", "cashier", {std::string(kVoid)}, "Wanjiru");
    cashier = rig.session_record("staff-2", "cashier", {}, "Otieno");
  }

  // Dispatches the command and waits for its answer.
  Answer call(std::string_view command, nlohmann::json args) {
    const std::string answer = rig.call(std::string(command), std::move(args));
    if (answer.starts_with("ok ")) return Answer{true, answer.substr(3), nlohmann::json::parse(answer.substr(3))};
    if (answer.starts_with("error ")) return Answer{false, answer.substr(6), nlohmann::json::parse(answer.substr(6))};
    ADD_FAILURE() << command << " gave no answer";
    return Answer{};
  }

  till::Till& till() { return rig.till(); }
  db::Connection connection() { return rig.connection(); }
  std::string row(const std::string& sql) { return rig.row(sql); }

  static nlohmann::json session_json(const auth::Session& session) { return json::to_value(session); }
  static nlohmann::json approval_json(const auth::Approval& approval) { return json::to_value(approval); }
  // A manager's approval of "tenant.points.void" by "manager-1", open in the till.
  auth::Approval approve(std::string uuid) {
    return testing_support::open_approval(till(), std::move(uuid), Permission::PointsVoid);
  }
  bool approval_open(std::string_view uuid) { return testing_support::approval_is_open(till(), uuid); }

  testing_support::CommandRig rig;
  auth::Session manager;
  auth::Session cashier;
};

}  // namespace returns_data
