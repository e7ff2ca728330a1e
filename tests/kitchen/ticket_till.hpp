#pragma once
// A restaurant till whose kitchen layer shows and voids tickets through the kitchen operations, with
// kitchen stations, dishes routed to them and direct reads of the stored tickets. Stations print on this
// till ("till-1") unless given another device; a printer address comes from a fake network printer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "db/screen_delivery.hpp"
#include "db/tab_tickets.hpp"
#include "kitchen/print_ticket.hpp"
#include "kitchen/void_tickets.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/later_ops_double.hpp"
#include "till/start.hpp"

namespace testing_support {

// As the till registers the kitchen layer, for the bill operations that show or void tickets.
class KitchenLayer : public LaterOpsDouble, public restaurant_ops::KitchenTickets {
 public:
  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection& conn, const repo::restaurant::TabTicketRecord& ticket) override {
    auto shown = kitchen_ops::render_ticket(conn, ticket);
    if (!shown) return std::unexpected(shown.error());
    return std::optional<TabTicket>(std::move(*shown));
  }
  std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> void_tickets_for_lines(
      db::Connection& transaction, std::string_view sale_uuid, const TabLine& line, const std::vector<TabLine>& lines,
      const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms) override {
    return kitchen_ops::void_tickets_for_lines(transaction, sale_uuid, line, lines, reason, staff_uuid, now_ms);
  }
};

struct StationRow {
  std::string uuid{};
  std::string name{};
  std::string output = "print";
  std::optional<std::string> printer_address{};
  std::optional<std::string> print_from_device = "till-1";
  bool active = true;
  std::int64_t sort_order = 0;
  std::int64_t paper_width_mm = 80;
};

class TicketTill : public BillTill {
 public:
  // 2024-05-01 15:30 UTC.
  static constexpr std::int64_t kNow = 1'714'577'400'000;

  TicketTill() {
    use_kitchen_layer(layer);
    exec("INSERT INTO modifier_groups (uuid, name, min_select, max_select, is_active, updated_seq) "
         "VALUES ('grp-extras', 'Extras', 0, 5, 1, 1)");
    layer->deliver_answer = [](till::Till&, std::string_view) -> std::expected<void, errors::PosError> {
      return std::unexpected(errors::PosError(errors::kinds::HubNotSet{}));
    };
  }

  // The one-shot kitchen sends hold threads that must be joined before the till goes.
  ~TicketTill() { workers::shutdown(*till); }

  void add_station(const StationRow& s) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, paper_width_mm, copies, "
        "print_from_device_uuid, is_active, sort_order, updated_seq, ticket_output) "
        "VALUES (?1, ?2, 'network', ?3, ?4, 1, ?5, ?6, ?7, 1, ?8)",
        s.uuid, s.name, s.printer_address, s.paper_width_mm, s.print_from_device, s.active, s.sort_order, s.output);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // A catalogue dish routed to a station name (none: no station).
  // Stations "Grill" and "Bar" printed by another till and a switched-off "Pantry"; Burger goes to the grill,
  // Salad to the pantry, Chips nowhere; the options Extra cheese (its dish's station) and Milkshake (the bar).
  void add_grill_bar_and_pantry() {
    add_station({.uuid = "st-grill", .name = "Grill", .print_from_device = "till-2", .sort_order = 1});
    add_station({.uuid = "st-bar", .name = "Bar", .print_from_device = "till-2", .sort_order = 2});
    add_station({.uuid = "st-pantry", .name = "Pantry", .print_from_device = "till-2", .active = false});
    add_dish_item("item-burger", "Burger", "Grill");
    add_dish_item("item-salad", "Salad", "Pantry");
    add_dish_item("item-chips", "Chips", std::nullopt);
    add_option("mod-cheese", "Extra cheese", std::nullopt);
    add_option("mod-shake", "Milkshake", "Bar");
  }

  void add_dish_item(const std::string& uuid, const std::string& name, std::optional<std::string> station) {
    add_item(uuid, name, 500, false);
    auto conn = connection();
    ASSERT_TRUE(conn.execute("UPDATE catalogue_items SET kitchen_station_name = ?2 WHERE uuid = ?1", uuid, station)
                    .has_value());
  }

  // A dish option routed to a station name of its own (none: its dish's).
  void add_option(const std::string& uuid, const std::string& name, std::optional<std::string> station) {
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, kitchen_station_name) "
        "VALUES (?1, 'grp-extras', ?2, 100, '1', ?3)",
        uuid, name, station);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // An unsent dish line of the item, named as the item.
  TabLine order(const std::string& uuid, const std::string& sale_uuid, std::int64_t position,
                const std::string& item_uuid, const std::string& name, std::int64_t thousandths = 1000,
                std::optional<std::int64_t> course = std::nullopt) {
    TabLine l = dish(uuid, sale_uuid, position, 500, thousandths);
    l.item_uuid = item_uuid;
    l.name = name;
    l.course = course;
    store_line(l);
    return l;
  }

  // An option line of a dish.
  TabLine option_of(const TabLine& dish_line, const std::string& uuid, std::int64_t position,
                    const std::string& modifier_uuid, const std::string& name, std::int64_t thousandths = 1000) {
    TabLine l = dish(uuid, dish_line.sale_uuid, position, 100, thousandths);
    l.parent_line_uuid = dish_line.uuid;
    l.modifier_uuid = modifier_uuid;
    l.name = name;
    l.seat = 2;
    store_line(l);
    return l;
  }

  std::vector<repo::restaurant::TabTicketRecord> tickets(const std::string& sale_uuid) {
    auto conn = connection();
    auto stored = repo::restaurant::tab_tickets(conn, sale_uuid);
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(std::vector<repo::restaurant::TabTicketRecord>{});
  }

  std::optional<repo::kitchen_screen::TicketScreenState> screen(const std::string& ticket_uuid) {
    auto conn = connection();
    return repo::kitchen_screen::screen_state(conn, ticket_uuid).value_or(std::nullopt);
  }

  std::string business_date(std::int64_t at_ms) {
    auto conn = connection();
    auto settings = settings::Settings::load(conn);
    EXPECT_TRUE(settings.has_value());
    return settings ? restaurant_ops::business_date(*settings, at_ms) : "";
  }

  std::shared_ptr<KitchenLayer> layer = std::make_shared<KitchenLayer>();
};

}  // namespace testing_support
