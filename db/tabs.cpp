/*
 * Maps bills between the tabs table and Tab values with fixed SQL text, one statement per call on
 * the caller's connection. Both bill reads hand their rows to tab_from_row, which goes by column
 * position, so the select lists, its type list and the fields of Tab have to change together. The
 * service-charge note sits in a table of its own, keyed by sale, and its read keeps a missing note
 * apart from a note without a line.
 */
#include "db/tabs.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::restaurant {

std::expected<Tab, db::DbError> tab_from_row(const db::Statement& stmt) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  using Int = std::int64_t;
  using MaybeInt = std::optional<std::int64_t>;
  // One type per selected column, 0 to 21, with a Maybe type where the column may be NULL.
  // Neighbours often share a type: waiter and opened_by (columns 8 and 9) are both Text, so
  // swapping them in a select list would still compile and fill the wrong fields.
  auto row =
      db::read_row<Text, Text, Int, Text, MaybeText, MaybeInt, MaybeText, MaybeText, Text, Text, MaybeText, MaybeText,
                   Int, MaybeInt, Int, Text, MaybeInt, MaybeText, MaybeText, MaybeInt, MaybeText, MaybeText>(stmt);
  if (!row) return std::unexpected(row.error());
  // The names are references into row, so the moves below empty it; row must not be read after
  // them.
  auto& [sale_uuid, receipt_number, receipt_counter, order_type, dining_table_uuid, covers, tab_name, customer_uuid,
         waiter, opened_by, delivery_address, delivery_by, opened_at, bill_printed_at, tab_version, status, closed_at,
         closed_reason, split_from, age_confirmed_at, age_confirmed_by, delivery_phone] = *row;
  // Filled by position, so the order has to be the declaration order of Tab. A field added at the
  // end of Tab but left out here would compile and keep its default.
  return Tab{std::move(sale_uuid),
             std::move(receipt_number),
             receipt_counter,
             std::move(order_type),
             std::move(dining_table_uuid),
             covers,
             std::move(tab_name),
             std::move(customer_uuid),
             std::move(waiter),
             std::move(opened_by),
             std::move(delivery_address),
             std::move(delivery_by),
             opened_at,
             bill_printed_at,
             tab_version,
             std::move(status),
             closed_at,
             std::move(closed_reason),
             std::move(split_from),
             age_confirmed_at,
             std::move(age_confirmed_by),
             std::move(delivery_phone)};
}

std::expected<void, db::DbError> insert_tab(db::Connection& conn, const Tab& t) {
  // The arguments follow the placeholders ?1 to ?22 by position, so a new column needs its name,
  // its placeholder and its argument at the same place in all three lists.
  return conn.run(
      "INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, dining_table_uuid, covers, "
      "tab_name, customer_uuid, waiter_staff_uuid, opened_by_staff_uuid, delivery_address, delivery_by_staff_uuid, "
      "opened_at, bill_printed_at, tab_version, status, closed_at, closed_reason, split_from_sale_uuid, "
      "age_confirmed_at, age_confirmed_by_staff_uuid, delivery_phone) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)",
      t.sale_uuid, t.receipt_number, t.receipt_counter, t.order_type, t.dining_table_uuid, t.covers, t.tab_name,
      t.customer_uuid, t.waiter_staff_uuid, t.opened_by_staff_uuid, t.delivery_address, t.delivery_by_staff_uuid,
      t.opened_at, t.bill_printed_at, t.tab_version, t.status, t.closed_at, t.closed_reason, t.split_from_sale_uuid,
      t.age_confirmed_at, t.age_confirmed_by_staff_uuid, t.delivery_phone);
}

std::expected<void, db::DbError> update_tab(db::Connection& conn, const Tab& t) {
  // The numbers are not those of the insert, because the fixed columns are left out:
  // delivery_address is ?11 there and ?8 here. ?1 is the key, although it stands last in the text.
  // Every listed column is written, so an optional left empty in t erases the stored value; pass a
  // complete bill, not just the changed fields. tab_version is stored as given, without comparing
  // it to the stored one.
  return conn.run(
      "UPDATE tabs SET order_type = ?2, dining_table_uuid = ?3, covers = ?4, tab_name = ?5, customer_uuid = ?6, "
      "waiter_staff_uuid = ?7, delivery_address = ?8, delivery_by_staff_uuid = ?9, bill_printed_at = ?10, "
      "tab_version = ?11, status = ?12, closed_at = ?13, closed_reason = ?14, age_confirmed_at = ?15, "
      "age_confirmed_by_staff_uuid = ?16, delivery_phone = ?17 WHERE sale_uuid = ?1",
      t.sale_uuid, t.order_type, t.dining_table_uuid, t.covers, t.tab_name, t.customer_uuid, t.waiter_staff_uuid,
      t.delivery_address, t.delivery_by_staff_uuid, t.bill_printed_at, t.tab_version, t.status, t.closed_at,
      t.closed_reason, t.age_confirmed_at, t.age_confirmed_by_staff_uuid, t.delivery_phone);
}

std::expected<std::optional<Tab>, db::DbError> tab(db::Connection& conn, std::string_view sale_uuid) {
  // A bill in any status is found, and an unknown uuid gives an empty optional, not an error.
  return repo::query_one_row(
      conn,
      "SELECT sale_uuid, receipt_number, receipt_counter, order_type, dining_table_uuid, covers, tab_name, "
      "customer_uuid, waiter_staff_uuid, opened_by_staff_uuid, delivery_address, delivery_by_staff_uuid, opened_at, "
      "bill_printed_at, tab_version, status, closed_at, closed_reason, split_from_sale_uuid, age_confirmed_at, "
      "age_confirmed_by_staff_uuid, delivery_phone FROM tabs WHERE sale_uuid = ?1",
      tab_from_row, sale_uuid);
}

std::expected<std::vector<Tab>, db::DbError> open_tabs(db::Connection& conn) {
  // Receipt numbers are unique, so as second sort key they give bills opened at the same moment a
  // fixed order from call to call.
  return repo::query_rows(
      conn,
      "SELECT sale_uuid, receipt_number, receipt_counter, order_type, dining_table_uuid, covers, tab_name, "
      "customer_uuid, waiter_staff_uuid, opened_by_staff_uuid, delivery_address, delivery_by_staff_uuid, opened_at, "
      "bill_printed_at, tab_version, status, closed_at, closed_reason, split_from_sale_uuid, age_confirmed_at, "
      "age_confirmed_by_staff_uuid, delivery_phone FROM tabs WHERE status = 'open' "
      "ORDER BY opened_at, receipt_number",
      tab_from_row);
}

std::expected<std::int64_t, db::DbError> count_tabs(db::Connection& conn) {
  auto n = repo::query_one_row(conn, "SELECT count(*) FROM tabs",
                               [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  if (!n) return std::unexpected(n.error());
  // count(*) gives a row even for an empty table, so the 0 here only covers the optional that
  // query_one_row returns.
  return n->value_or(0);
}

std::expected<void, db::DbError> set_service_charge_line(db::Connection& conn, std::string_view sale_uuid,
                                                         std::optional<std::string_view> line_uuid) {
  // The conflict on sale_uuid keeps one note per sale. Recording a line and then none leaves one
  // row with a NULL line_uuid; the row stays, because its presence says that the note was taken.
  return conn.run(
      "INSERT INTO sale_service_charge_lines (sale_uuid, line_uuid) VALUES (?1, ?2) "
      "ON CONFLICT (sale_uuid) DO UPDATE SET line_uuid = excluded.line_uuid",
      sale_uuid, line_uuid);
}

std::expected<std::optional<ServiceChargeLine>, db::DbError> service_charge_line(db::Connection& conn,
                                                                                 std::string_view sale_uuid) {
  return repo::query_one_row(
      conn, "SELECT line_uuid FROM sale_service_charge_lines WHERE sale_uuid = ?1",
      [](const db::Statement& s) -> std::expected<ServiceChargeLine, db::DbError> {
        // The column is read as optional because NULL is a valid note. A row with NULL gives a
        // ServiceChargeLine without a line; no row at all leaves the outer optional empty.
        auto line = db::read_column<std::optional<std::string>>(s, 0);
        if (!line) return std::unexpected(line.error());
        return ServiceChargeLine{std::move(*line)};
      },
      sale_uuid);
}

}  // namespace repo::restaurant
