#pragma once
// Loyalty points and credit already used on this till that the back office may not know of yet.
// Only completed sales count; voided ones never do.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace repo::sales {

// Points the customer spent on sales not yet accepted by the back office.
std::expected<std::int64_t, db::DbError> unsynced_points_spent(db::Connection& conn, std::string_view customer_uuid);

// Points spent on sales made strictly after `since` (milliseconds since 1970), by every customer.
std::expected<std::int64_t, db::DbError> points_spent_since(db::Connection& conn, std::int64_t since);

// Cents paid on credit or account on unsynced sales, of the given customer or of all when none is given.
std::expected<std::int64_t, db::DbError> unsynced_credit_cents(db::Connection& conn,
                                                               const std::optional<std::string>& customer_uuid);

// Cents paid on credit or account on sales made strictly after `since`, by every customer.
std::expected<std::int64_t, db::DbError> credit_cents_since(db::Connection& conn, std::int64_t since);

}  // namespace repo::sales
