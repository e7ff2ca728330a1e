#pragma once
// Customers (table customers): rows from the back office and rows made on this till, which keep created_locally
// until the back office accepts them or merges them into another customer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

struct Customer {
  std::string uuid;
  std::string phone;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::int64_t points_balance = 0;
  std::optional<std::string> tier_name;
  std::optional<std::int64_t> total_visits;
  std::optional<std::string> date_of_birth;
  std::optional<double> member_multiplier;
  bool credit_enabled = false;
  std::optional<std::int64_t> credit_limit_cents;
  std::optional<std::int64_t> credit_balance_cents;
  std::optional<std::int64_t> credit_available_cents;
  bool is_placeholder_phone = false;
  bool is_walk_in = false;
  bool is_active = true;
  std::optional<std::string> merged_into_uuid;
  bool created_locally = false;
  std::optional<std::int64_t> synced_at;  // milliseconds since 1970
  std::int64_t updated_seq = 0;

  bool operator==(const Customer&) const = default;
};

namespace repo::people {

// Maps a row of "SELECT * FROM customers" by column name.
std::expected<Customer, db::DbError> customer_from_row(const db::Statement& row);

// Whatever the row's is_active, is_walk_in or merged_into_uuid.
std::expected<std::optional<Customer>, db::DbError> customer_by_uuid(db::Connection& conn, std::string_view uuid);

// The active, non-walk-in customer with exactly this phone text: a server row before one made on the till, then the
// highest updated_seq.
std::expected<std::optional<Customer>, db::DbError> customer_by_phone(db::Connection& conn, std::string_view phone);

// A customer made on this till: no points, created_locally, updated_seq 0; the rest takes the table's defaults.
std::expected<void, db::DbError> insert_local_customer(db::Connection& conn, std::string_view uuid,
                                                       std::string_view phone,
                                                       const std::optional<std::string>& name);

// The back office's answer for a customer made on the till: the same uuid accepted it; another uuid means it was
// merged into that customer, so the till's row is switched off and points there. An unknown uuid changes nothing.
std::expected<void, db::DbError> mark_customer_synced(db::Connection& conn, std::string_view till_uuid,
                                                      std::string_view server_uuid, std::int64_t synced_at);

}  // namespace repo::people
