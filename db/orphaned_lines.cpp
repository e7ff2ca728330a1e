/*
 * Tracks bill lines left without their bill in one table: recording inserts rows, listing groups
 * the open ones by bill, and resolving stamps them with a time. A row is open while its
 * resolved_at is NULL, and that column is what links the three functions. Lists of lines are
 * written one statement per line, and the first database error is returned at once.
 */
#include "db/orphaned_lines.hpp"

#include <algorithm>
#include <tuple>

#include "db/rows.hpp"

namespace repo::restaurant {

std::expected<void, db::DbError> record_orphaned_line(db::Connection& conn, std::string_view sale_uuid,
                                                      std::string_view mutation_uuid,
                                                      const std::vector<std::string>& line_uuids,
                                                      std::int64_t created_at) {
  for (const std::string& line : line_uuids)
    if (auto r = conn.run("INSERT INTO orphaned_lines (line_uuid, sale_uuid, mutation_uuid, created_at) "
                          "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (line_uuid) DO NOTHING",
                          line, sale_uuid, mutation_uuid, created_at);
        !r)
      return r;
  return {};
}

std::expected<std::vector<OrphanedLineGroup>, db::DbError> open_orphaned_lines(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT sale_uuid, mutation_uuid, line_uuid FROM orphaned_lines WHERE resolved_at IS NULL "
      "ORDER BY created_at, sale_uuid, rowid");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = db::collect_rows<std::string, std::string, std::string>(*stmt);
  if (!rows) return std::unexpected(rows.error());

  std::vector<OrphanedLineGroup> groups;
  for (auto& [sale_uuid, mutation_uuid, line_uuid] : *rows) {
    // A linear search by bill, because rows of one bill need not be adjacent. Sorted by
    // created_at, rows A(10), B(20), A(30) give the groups A and B, and the third row joins A.
    auto group = std::ranges::find(groups, sale_uuid, &OrphanedLineGroup::sale_uuid);
    if (group == groups.end()) {
      // The strings are moved out of the row here, so the continue below must keep the rest of the
      // loop from reading them.
      groups.push_back(OrphanedLineGroup{std::move(sale_uuid), {std::move(mutation_uuid)}, {std::move(line_uuid)}});
      continue;
    }
    if (std::ranges::find(group->mutation_uuids, mutation_uuid) == group->mutation_uuids.end())
      group->mutation_uuids.push_back(std::move(mutation_uuid));
    group->line_uuids.push_back(std::move(line_uuid));
  }
  return groups;
}

std::expected<std::uint64_t, db::DbError> resolve_orphaned_line(db::Connection& conn,
                                                                const std::vector<std::string>& line_uuids,
                                                                std::int64_t resolved_at) {
  std::uint64_t resolved = 0;
  for (const std::string& line : line_uuids) {
    // The resolved_at guard keeps the first time stamp and makes a uuid repeated in the list count
    // once.
    auto changed = conn.execute(
        "UPDATE orphaned_lines SET resolved_at = ?2 WHERE line_uuid = ?1 AND resolved_at IS NULL", line,
        resolved_at);
    if (!changed) return std::unexpected(changed.error());
    resolved += static_cast<std::uint64_t>(*changed);
  }
  return resolved;
}

}  // namespace repo::restaurant
