/*
 * Answers two yes-or-no questions, each with one SELECT that adds a count over the outbox to a
 * count over the deferred mutations. Both pass through one helper, which runs the statement and
 * turns the sum into a bool, so a single row in either table is enough. A failed query comes back
 * as an error, never as false.
 */
#include "db/reservations_unsent.hpp"

#include <cstdint>

#include "db/rows.hpp"

namespace repo::reservations {

namespace {

template <class... A>
std::expected<bool, db::DbError> any(db::Connection& conn, std::string_view sql, const A&... args) {
  auto n = repo::query_one_row(
      conn, sql, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, args...);
  if (!n) return std::unexpected(n.error());
  // One outbox row and two deferred ones give 3, hence true; the 0 stands in only for a query
  // without rows.
  return n->value_or(0) > 0;
}

}  // namespace

// The CASEs keep a payload that is not JSON from failing the whole query.
// In both, the last status term is the status index's own condition; without it SQLite would not use the
// index.
std::expected<bool, db::DbError> has_unsent_work(db::Connection& conn, std::string_view uuid) {
  // ?1 appears four times but is bound once.
  return any(
      conn,
      "SELECT (SELECT count(*) FROM outbox WHERE superseded_by IS NULL "
      "AND (status IN ('pending', 'sending') OR (status = 'held' AND last_error_code = 'waiting_for_dependency')) "
      "AND (status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected') "
      "AND (entity_uuid = ?1 "
      "OR CASE WHEN json_valid(payload) THEN json_extract(payload, '$.birthday_grant_uuid') END = ?1)) "
      "+ (SELECT count(*) FROM deferred_mutations WHERE entity_uuid = ?1 "
      "OR CASE WHEN json_valid(payload) THEN json_extract(payload, '$.birthday_grant_uuid') END = ?1)",
      uuid);
}

// Here the row's own entity_uuid plays no part. A payload that is not JSON makes the CASE yield
// NULL, which equals nothing, so that row is not counted.
std::expected<bool, db::DbError> has_unsent_seating(db::Connection& conn, std::string_view sale_uuid) {
  return any(
      conn,
      "SELECT (SELECT count(*) FROM outbox WHERE superseded_by IS NULL "
      "AND kind IN ('reservation.seated', 'reservation.walk_in', 'waitlist.seated') "
      "AND (status IN ('pending', 'sending') OR (status = 'held' AND last_error_code = 'waiting_for_dependency')) "
      "AND (status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected') "
      "AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.sale_uuid') END = ?1) "
      "+ (SELECT count(*) FROM deferred_mutations "
      "WHERE kind IN ('reservation.seated', 'reservation.walk_in', 'waitlist.seated') "
      "AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.sale_uuid') END = ?1)",
      sale_uuid);
}

}  // namespace repo::reservations
