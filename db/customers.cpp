/*
 * Reads and writes customer rows on a connection the caller supplies. Both lookups select all
 * columns and pass the row to one mapper, which goes by column name, so the table's column order
 * does not matter. A customer made on the till is inserted first and marked later with the back
 * office's answer, which may take its row out of the phone lookup. Nothing here begins or commits
 * a transaction, and database errors go back to the caller.
 */
#include "db/customers.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::people {

namespace {

// REAL column: an integer value reads as a real.
std::expected<std::optional<double>, db::DbError> read_optional_real(const db::Statement& row,
                                                                     std::string_view name) {
  // A linear search by exact name; the first column that matches decides the result.
  for (int i = 0; i < row.column_count(); ++i) {
    if (row.column_name(i) != name) continue;
    switch (row.column_type(i)) {
      // NULL is a valid answer, no value, unlike a column that is absent, which is an error.
      case SQLITE_NULL:
        return std::optional<double>{};
      case SQLITE_FLOAT:
      // A multiplier stored as the integer 2 reads as 2.0; text or a blob is refused, not
      // converted.
      case SQLITE_INTEGER:
        return std::optional<double>(row.real(i));
      default:
        return std::unexpected(db::detail::wrong_column_type(row, i));
    }
  }
  return std::unexpected(db::DbError::access("no column named " + std::string(name)));
}

}  // namespace

std::expected<Customer, db::DbError> customer_from_row(const db::Statement& row) {
  Customer c;
  db::NamedColumns read(row);
  read.read("uuid", c.uuid);
  read.read("phone", c.phone);
  read.read("name", c.name);
  read.read("email", c.email);
  read.read("points_balance", c.points_balance);
  read.read("tier_name", c.tier_name);
  read.read("total_visits", c.total_visits);
  read.read("date_of_birth", c.date_of_birth);
  read.read("credit_enabled", c.credit_enabled);
  read.read("credit_limit_cents", c.credit_limit_cents);
  read.read("credit_balance_cents", c.credit_balance_cents);
  read.read("credit_available_cents", c.credit_available_cents);
  read.read("is_placeholder_phone", c.is_placeholder_phone);
  read.read("is_walk_in", c.is_walk_in);
  read.read("is_active", c.is_active);
  read.read("merged_into_uuid", c.merged_into_uuid);
  read.read("created_locally", c.created_locally);
  read.read("synced_at", c.synced_at);
  read.read("updated_seq", c.updated_seq);
  if (read.failure()) return std::unexpected(*read.failure());
  // Read apart from the other fields, and only once those have succeeded, so an earlier failure is
  // the one reported.
  auto multiplier = read_optional_real(row, "member_multiplier");
  if (!multiplier) return std::unexpected(multiplier.error());
  c.member_multiplier = *multiplier;
  return c;
}

std::expected<std::optional<Customer>, db::DbError> customer_by_uuid(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(conn, "SELECT * FROM customers WHERE uuid = ?1", customer_from_row, uuid);
}

std::expected<std::optional<Customer>, db::DbError> customer_by_phone(db::Connection& conn, std::string_view phone) {
  // created_locally sorts 0 before 1: of rows (created_locally 1, seq 0), (0, 40) and (0, 75), the
  // last is returned.
  return repo::query_one_row(conn,
                             "SELECT * FROM customers WHERE phone = ?1 AND is_active = 1 AND is_walk_in = 0 "
                             "ORDER BY created_locally, updated_seq DESC LIMIT 1",
                             customer_from_row, phone);
}

std::expected<void, db::DbError> insert_local_customer(db::Connection& conn, std::string_view uuid,
                                                       std::string_view phone,
                                                       const std::optional<std::string>& name) {
  auto r = conn.execute(
      "INSERT INTO customers (uuid, phone, name, points_balance, created_locally, updated_seq) "
      "VALUES (?1, ?2, ?3, 0, 1, 0)",
      uuid, phone, name);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, db::DbError> mark_customer_synced(db::Connection& conn, std::string_view till_uuid,
                                                      std::string_view server_uuid, std::int64_t synced_at) {
  // Parameter numbers differ between the branches: ?2 is the time in the first and the server's
  // uuid in the second. A merge sets its three columns in one statement, so the phone lookup stops
  // finding the row just as it gains its pointer; the uuid lookup still returns it.
  auto r = till_uuid == server_uuid
               ? conn.execute("UPDATE customers SET synced_at = ?2 WHERE uuid = ?1", till_uuid, synced_at)
               : conn.execute(
                     "UPDATE customers SET merged_into_uuid = ?2, is_active = 0, synced_at = ?3 WHERE uuid = ?1",
                     till_uuid, server_uuid, synced_at);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace repo::people
