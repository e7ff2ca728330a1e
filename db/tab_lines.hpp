#pragma once
// The lines of restaurant bills (table tab_lines): dishes, their option lines and deposit lines. Writes
// run inside the caller's write transaction. arrived_at is left to the applying of the back office's bills.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/decimal.hpp"
#include "records/tab_line.hpp"

namespace repo::restaurant {

// Columns 0 to 21 of a row selecting the line columns in field order. A stored quantity that does not
// read as a number reads as 1.
std::expected<TabLine, db::DbError> tab_line_from_row(const db::Statement& stmt);

// A duplicate uuid, or a sale_uuid that names no bill, is refused.
std::expected<void, db::DbError> insert_tab_line(db::Connection& conn, const TabLine& line);
// By position, then in the order the lines were inserted.
std::expected<std::vector<TabLine>, db::DbError> tab_lines(db::Connection& conn, std::string_view sale_uuid);
std::expected<std::optional<TabLine>, db::DbError> tab_line(db::Connection& conn, std::string_view line_uuid);
// One past the bill's highest position; 0 for a bill without lines.
std::expected<std::int64_t, db::DbError> next_line_position(db::Connection& conn, std::string_view sale_uuid);
std::expected<void, db::DbError> set_line_amounts(db::Connection& conn, std::string_view line_uuid,
                                                  pricing::Quantity quantity, std::int64_t discount_cents,
                                                  std::int64_t charged_cents);
std::expected<void, db::DbError> delete_tab_line(db::Connection& conn, const std::vector<std::string>& line_uuids);
// A line already sent keeps its first sent_at.
std::expected<void, db::DbError> mark_line_sent(db::Connection& conn, const std::vector<std::string>& line_uuids,
                                                std::int64_t sent_at);
// Appends the lines to the target bill in list order, after its existing lines. Every listed uuid takes
// a position, so one that matches no line leaves a gap.
std::expected<void, db::DbError> move_tab_line(db::Connection& conn, const std::vector<std::string>& line_uuids,
                                               std::string_view target_sale_uuid);

}  // namespace repo::restaurant
