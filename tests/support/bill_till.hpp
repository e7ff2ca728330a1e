#pragma once
// A restaurant till ready for bills: the selling till (enrolled, bootstrapped, receipt counter at 42, an open
// shift, items "item-soap" and "item-bread") with the "tables" feature, a floor plan with tables "table-1"
// (4 seats) and "table-2" (2 seats), and a waiter "waiter-1" (Achieng Otieno) who may take orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/tab_lines.hpp"
#include "db/tabs.hpp"
#include "records/permission.hpp"
#include "records/tab_line.hpp"
#include "tests/selling/sale_till.hpp"

namespace testing_support {

class BillTill : public SaleTill {
 public:
  static constexpr const char* kWaiter = "waiter-1";

  BillTill() {
    restaurant_settings(nlohmann::json::object());
    StaffRow waiter = staff_row(kWaiter, "Achieng Otieno");
    waiter.role = "waiter";
    waiter.permissions = {std::string(permission_text(Permission::PointsAward))};
    add_staff(waiter);
    waiter_session = open_session_of(kWaiter);
    exec("INSERT INTO floor_plans (uuid, name, width, height, sort_order, is_active, updated_seq) "
         "VALUES ('plan-1', 'Main hall', 800, 600, 0, 1, 1)");
    add_table("table-1", "T1", 4);
    add_table("table-2", "T2", 2);
  }

  // From here on the fixture works on a till core of the same device with `layer` as its kitchen layer; the
  // waiter signs in again there.
  void use_kitchen_layer(std::shared_ptr<till::LaterOps> layer) {
    auto with_layer = std::make_shared<till::Till>(till->config, std::move(layer));
    ASSERT_TRUE(with_layer->install_device(till->opened().value()).has_value());
    till = std::move(with_layer);
    listen_to(*till);
    waiter_session = open_session_of(kWaiter);
  }

  // Business settings with the "tables" feature (and service_charge when `restaurant` holds a percentage);
  // `restaurant` is the "restaurant" object, `extra` more top-level keys.
  void restaurant_settings(nlohmann::json restaurant, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json value = std::move(extra);
    value["capabilities"] = {"tables", "payment_method", "quantity_on_any_item", "service_charge"};
    value["restaurant"] = std::move(restaurant);
    tenant_settings(value);
  }

  void add_table(const std::string& uuid, const std::string& name, std::int64_t seats) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active, "
        "updated_seq) VALUES (?1, 'plan-1', ?2, ?3, 'square', 0, 0, 80, 80, 1, 1)",
        uuid, name, seats);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // A bill stored straight into the tabs table, open on no table.
  void store_bill(const std::string& sale_uuid, const std::string& order_type = "takeaway") {
    repo::restaurant::Tab t;
    t.sale_uuid = sale_uuid;
    t.receipt_number = "T1-" + sale_uuid;
    t.receipt_counter = 1;
    t.order_type = order_type;
    t.waiter_staff_uuid = kWaiter;
    t.opened_by_staff_uuid = kWaiter;
    t.opened_at = 1'714'577'400'000;
    t.tab_version = 1;
    t.status = "open";
    auto conn = connection();
    auto stored = repo::restaurant::insert_tab(conn, t);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // A dish line: `quantity` thousandths at `unit_price_cents`, charged the product.
  static TabLine dish(const std::string& uuid, const std::string& sale_uuid, std::int64_t position,
                      std::int64_t unit_price_cents, std::int64_t quantity = 1000) {
    TabLine l;
    l.uuid = uuid;
    l.sale_uuid = sale_uuid;
    l.position = position;
    l.name = "Dish " + uuid;
    l.quantity = pricing::Quantity{quantity};
    l.unit_price_cents = unit_price_cents;
    l.charged_cents = static_cast<std::int64_t>(static_cast<__int128>(unit_price_cents) * quantity / 1000);
    l.added_by_staff_uuid = kWaiter;
    l.added_at = 1'714'577'500'000;
    return l;
  }

  void store_line(const TabLine& line) {
    auto conn = connection();
    auto stored = repo::restaurant::insert_tab_line(conn, line);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // The outbox rows of a kind, payloads parsed, in device sequence order.
  std::vector<nlohmann::json> payloads(std::string_view kind) {
    auto conn = connection();
    auto stmt = conn.prepare("SELECT payload FROM outbox WHERE kind = ?1 ORDER BY device_seq");
    EXPECT_TRUE(stmt.has_value());
    std::vector<nlohmann::json> out;
    if (!stmt || !stmt->bind_all(kind)) return out;
    while (stmt->step().value_or(false)) out.push_back(nlohmann::json::parse(stmt->text(0)));
    return out;
  }

  auth::Session waiter_session;
};

}  // namespace testing_support
