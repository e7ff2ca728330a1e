/*
 * Keeps ready notices keyed by ticket line, from being added to being seen or removed. A notice
 * starts with seen_at NULL, which is what unseen_ready_notices selects on; mark_notice_seen hides
 * it but keeps the row, and remove_ready_notice deletes it.
 */
#include "db/ready_notices.hpp"

#include <utility>

#include "db/named_columns.hpp"
#include "db/rows.hpp"

namespace repo::kitchen_screen {

std::expected<bool, db::DbError> add_ready_notice(db::Connection& conn, const ReadyNotice& n) {
  auto added = conn.execute(
      "INSERT INTO ready_notices (line_uuid, ticket_uuid, sale_uuid, waiter_staff_uuid, place, dish, created_at, "
      "seen_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL) ON CONFLICT (line_uuid) DO NOTHING",
      n.line_uuid, n.ticket_uuid, n.sale_uuid, n.waiter_staff_uuid, n.place, n.dish, n.created_at);
  if (!added) return std::unexpected(added.error());
  // The conflict clause changes 0 rows, which gives false. A notice already seen blocks a new one
  // for its line too, until remove_ready_notice deletes it.
  return *added == 1;
}

std::expected<std::vector<ReadyNotice>, db::DbError> unseen_ready_notices(db::Connection& conn,
                                                                          std::string_view waiter_staff_uuid) {
  return repo::query_rows(
      conn,
      "SELECT line_uuid, ticket_uuid, sale_uuid, waiter_staff_uuid, place, dish, created_at FROM ready_notices "
      "WHERE waiter_staff_uuid = ?1 AND seen_at IS NULL ORDER BY created_at",
      [](const db::Statement& s) -> std::expected<ReadyNotice, db::DbError> {
        using Text = std::string;
        // The types and the names below follow the SELECT order. Six columns are plain text, so
        // swapping two of them would still compile and put values in the wrong fields.
        auto row = db::read_row<Text, Text, Text, Text, Text, Text, std::int64_t>(s);
        if (!row) return std::unexpected(row.error());
        auto& [line, ticket, sale, waiter, place, dish, created_at] = *row;
        return ReadyNotice{std::move(line),  std::move(ticket), std::move(sale), std::move(waiter),
                           std::move(place), std::move(dish),   created_at};
      },
      waiter_staff_uuid);
}

std::expected<void, db::DbError> remove_ready_notice(db::Connection& conn, const std::vector<std::string>& line_uuids) {
  // An empty list succeeds without running a statement. After a failure, the lines already deleted
  // stay deleted unless the caller's transaction is rolled back.
  for (const std::string& line : line_uuids)
    if (auto r = conn.run("DELETE FROM ready_notices WHERE line_uuid = ?1", line); !r) return r;
  return {};
}

std::expected<void, db::DbError> mark_notice_seen(db::Connection& conn, const std::vector<std::string>& line_uuids,
                                                  std::int64_t seen_at) {
  // Lines without a notice update no row and are passed over. As with removal, updates made before
  // a failure stand unless the caller rolls back.
  for (const std::string& line : line_uuids)
    if (auto r = conn.run("UPDATE ready_notices SET seen_at = ?2 WHERE line_uuid = ?1", line, seen_at); !r) return r;
  return {};
}

}  // namespace repo::kitchen_screen
