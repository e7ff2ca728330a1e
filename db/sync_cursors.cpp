/*
 * Keeps one row per stream with the last sequence number, read by cursor and overwritten by
 * set_cursor.
 */
#include "db/sync_cursors.hpp"

#include "db/rows.hpp"

namespace repo::changes {

std::expected<std::optional<std::int64_t>, db::DbError> cursor(db::Connection& conn, std::string_view stream) {
  return repo::query_one_row(
      conn, "SELECT last_seq FROM sync_cursors WHERE stream = ?1",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, stream);
}

std::expected<void, db::DbError> set_cursor(db::Connection& conn, std::string_view stream, std::int64_t last_seq,
                                            std::int64_t now) {
  // The conflict clause relies on stream being unique. A second call replaces both values whatever
  // they were: 7 stored after 9 leaves 7.
  auto done = conn.execute(
      "INSERT INTO sync_cursors (stream, last_seq, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (stream) DO UPDATE SET last_seq = excluded.last_seq, updated_at = excluded.updated_at",
      stream, last_seq, now);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace repo::changes
