#pragma once
// Completed sales: the sales row with its lines, payments, redemptions and promotions.
// Writes run inside the caller's write transaction; nothing here begins or commits.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "records/decimal.hpp"
#include "records/sale_record.hpp"

namespace repo::sales {

// Stored texts of the sale and tender statuses.
std::string_view sale_status_text(SaleStatus status);
std::string_view tender_status_text(TenderStatus status);

// A stored quantity column; text that is not a quantity is invalid data
// "quantity <text>: <reason>".
std::expected<pricing::Quantity, db::DbError> parse_quantity(std::string_view text);

// Header first, then the lines, payments, redemptions and promotions in list order. The void, sync and
// server-answer columns are left NULL whatever the record holds.
std::expected<void, db::DbError> insert_sale(db::Connection& conn, const SaleRecord& sale);

// By uuid or receipt number; the parts are read by the stored header's uuid. None when no sale matches.
// An unknown stored status, payment method, tender status or quantity is invalid data.
std::expected<std::optional<SaleRecord>, db::DbError> load_sale(db::Connection& conn, std::string_view key);

// Marks the sale voided without looking at its current status.
std::expected<void, db::DbError> void_sale(db::Connection& conn, std::string_view sale_uuid, std::int64_t voided_at,
                                           std::string_view void_reason, std::string_view voided_by_staff_uuid);

// Records the back office's acceptance. Absent answers keep the stored values; a customer only fills an
// empty customer column, it never replaces one.
std::expected<void, db::DbError> mark_sale_synced(db::Connection& conn, std::string_view sale_uuid,
                                                  std::int64_t synced_at, std::optional<std::int64_t> points_awarded,
                                                  const std::optional<std::string>& customer_uuid,
                                                  const std::optional<std::string>& server_receipt_code,
                                                  const std::optional<std::string>& server_receipt_url);

// Whether a sale line with this uuid is stored.
std::expected<bool, db::DbError> line_exists(db::Connection& conn, std::string_view line_uuid);
// Those of the uuids that a stored sale line has, with a read per sixteen of them.
std::expected<std::set<std::string, std::less<>>, db::DbError> stored_lines(db::Connection& conn,
                                                                             std::span<const std::string> line_uuids);

// The stored receipt payload of a sale that is not in the sales tables, by sale uuid or receipt number.
// None when there is no row or its payload is not JSON.
std::expected<std::optional<nlohmann::json>, db::DbError> recent_receipt(db::Connection& conn, std::string_view key);

}  // namespace repo::sales
