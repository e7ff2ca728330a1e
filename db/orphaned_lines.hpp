#pragma once
// Bill lines that a refused change left without their bill (table orphaned_lines). A line has at most one
// row, ever, and rows are never deleted: a resolved line stays resolved. The operations of several
// statements rely on the caller's write transaction.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

// The open orphaned lines of one bill.
struct OrphanedLineGroup {
  std::string sale_uuid;
  std::vector<std::string> mutation_uuids;  // distinct, in the order first met
  std::vector<std::string> line_uuids;      // in row order

  bool operator==(const OrphanedLineGroup&) const = default;
};

// Records each line once: a line recorded before, open or resolved, keeps its row unchanged. The first
// failure ends the loop; the lines recorded before it stay in the caller's transaction.
std::expected<void, db::DbError> record_orphaned_line(db::Connection& conn, std::string_view sale_uuid,
                                                      std::string_view mutation_uuid,
                                                      const std::vector<std::string>& line_uuids,
                                                      std::int64_t created_at);
// One group per bill, in the order of the bill's earliest open row (by created_at, sale uuid, insertion).
std::expected<std::vector<OrphanedLineGroup>, db::DbError> open_orphaned_lines(db::Connection& conn);
// The number of lines this call resolved: a line already resolved, or never recorded, counts 0 and keeps
// its resolved_at.
std::expected<std::uint64_t, db::DbError> resolve_orphaned_line(db::Connection& conn,
                                                                const std::vector<std::string>& line_uuids,
                                                                std::int64_t resolved_at);

}  // namespace repo::restaurant
