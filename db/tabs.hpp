#pragma once
// Restaurant bills (table tabs) and the note of which sale line carries a paid bill's service charge
// (table sale_service_charge_lines). Writes run inside the caller's write transaction; the caller raises
// tab_version and queues the outbox mutations itself. The shared-bill columns of tabs are not read here.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

// One bill, stored under the uuid of the sale it becomes when paid. Fields in the column order that every
// statement here selects and binds; delivery_phone comes last although the table holds it earlier.
struct Tab {
  std::string sale_uuid;
  std::string receipt_number;
  std::int64_t receipt_counter = 0;
  std::string order_type;  // "dine_in", "takeaway" or "delivery"
  std::optional<std::string> dining_table_uuid;
  std::optional<std::int64_t> covers;
  std::optional<std::string> tab_name;
  std::optional<std::string> customer_uuid;
  std::string waiter_staff_uuid;
  std::string opened_by_staff_uuid;
  std::optional<std::string> delivery_address;
  std::optional<std::string> delivery_by_staff_uuid;
  std::int64_t opened_at = 0;
  std::optional<std::int64_t> bill_printed_at;
  std::int64_t tab_version = 0;
  // "open", "paid", "left_unpaid", "voided", "merged" or "closed_elsewhere"
  std::string status;
  std::optional<std::int64_t> closed_at;
  std::optional<std::string> closed_reason;
  std::optional<std::string> split_from_sale_uuid;
  std::optional<std::int64_t> age_confirmed_at;
  std::optional<std::string> age_confirmed_by_staff_uuid;
  std::optional<std::string> delivery_phone;

  bool operator==(const Tab&) const = default;
};

// Columns 0 to 21 of a row selecting the bill columns in field order.
std::expected<Tab, db::DbError> tab_from_row(const db::Statement& stmt);

// A second bill with the same sale_uuid or receipt_number is refused by the table's constraints.
std::expected<void, db::DbError> insert_tab(db::Connection& conn, const Tab& tab);
// Writes what may change while a bill lives; receipt number and counter, opener, opening time and split
// origin keep their stored values. A bill that is not stored changes nothing.
std::expected<void, db::DbError> update_tab(db::Connection& conn, const Tab& tab);
std::expected<std::optional<Tab>, db::DbError> tab(db::Connection& conn, std::string_view sale_uuid);
// Open bills by opened_at, then receipt_number.
std::expected<std::vector<Tab>, db::DbError> open_tabs(db::Connection& conn);
// Bills in every status.
std::expected<std::int64_t, db::DbError> count_tabs(db::Connection& conn);

// A paid bill's service-charge note; line_uuid is none when the bill had no service charge.
struct ServiceChargeLine {
  std::optional<std::string> line_uuid;

  bool operator==(const ServiceChargeLine&) const = default;
};

// Inserts the sale's note or replaces its line.
std::expected<void, db::DbError> set_service_charge_line(db::Connection& conn, std::string_view sale_uuid,
                                                         std::optional<std::string_view> line_uuid);
// None when nothing was recorded for the sale.
std::expected<std::optional<ServiceChargeLine>, db::DbError> service_charge_line(db::Connection& conn,
                                                                                 std::string_view sale_uuid);

}  // namespace repo::restaurant
