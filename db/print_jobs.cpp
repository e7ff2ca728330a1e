/*
 * Runs one SQL statement per call against print_jobs, with the status column deciding what may
 * happen to a job next. enqueue inserts a job as queued, due picks it up, mark_printing takes it
 * out of the queue, and mark_printed, retry_later or mark_failed records how the attempt ended.
 * requeue sends a job round again with new content. The functions that return jobs build them
 * through job_from_row, so a change to the columns is made there. Nothing is held in memory
 * between calls.
 */
#include "db/print_jobs.hpp"

#include "db/named_columns.hpp"

namespace repo::print_jobs {

std::expected<PrintJob, db::DbError> job_from_row(const db::Statement& stmt) {
  PrintJob j;
  db::NamedColumns c(stmt);
  c.read("uuid", j.uuid);
  c.read("kind", j.kind);
  c.read("source_uuid", j.source_uuid);
  c.read("printer_id", j.printer_id);
  c.read("payload", j.payload);
  c.read("status", j.status);
  c.read("attempts", j.attempts);
  c.read("first_attempt_at", j.first_attempt_at);
  c.read("next_attempt_at", j.next_attempt_at);
  c.read("last_error", j.last_error);
  c.read("created_at", j.created_at);
  c.read("printed_at", j.printed_at);
  // The reads above are not checked one by one. The failure is asked for once here, before j is
  // returned, so a partly filled job never reaches the caller.
  if (c.failure()) return std::unexpected(*c.failure());
  return j;
}

std::expected<void, db::DbError> enqueue(db::Connection& conn, std::string_view uuid, std::string_view kind,
                                         const std::optional<std::string>& source_uuid, std::string_view printer_id,
                                         std::span<const std::uint8_t> payload, std::int64_t created_at) {
  // The attempt count and the other times are not named here, so a new row takes the table's
  // defaults for them.
  return conn.run("INSERT INTO print_jobs (uuid, kind, source_uuid, printer_id, payload, status, created_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 'queued', ?6)",
                uuid, kind, source_uuid, printer_id, db::Blob{payload}, created_at);
}

std::expected<std::optional<PrintJob>, db::DbError> by_uuid(db::Connection& conn, std::string_view uuid) {
  return query_one_row(conn, "SELECT * FROM print_jobs WHERE uuid = ?1", job_from_row, uuid);
}

std::expected<std::vector<PrintJob>, db::DbError> due(db::Connection& conn, std::int64_t now, std::uint32_t limit) {
  // The IS NULL test is needed because NULL <= ?1 is not true in SQL, so a job without a next
  // attempt time would never be picked. With now = 1000, a job set for 1000 is due and one set for
  // 1001 is not. Widening limit to 64 bits keeps large values positive, since SQLite takes a
  // negative LIMIT as no limit.
  return query_rows(conn,
                    "SELECT * FROM print_jobs WHERE status = 'queued' "
                    "AND (next_attempt_at IS NULL OR next_attempt_at <= ?1) ORDER BY created_at LIMIT ?2",
                    job_from_row, now, static_cast<std::int64_t>(limit));
}

std::expected<std::vector<PrintJob>, db::DbError> with_status(db::Connection& conn, std::string_view status) {
  return query_rows(conn, "SELECT * FROM print_jobs WHERE status = ?1 ORDER BY created_at", job_from_row, status);
}

std::expected<void, db::DbError> mark_printing(db::Connection& conn, std::string_view uuid, std::int64_t now) {
  // COALESCE writes the time only while the column is NULL: attempts at 1000 and 5000 leave
  // first_attempt_at at 1000 and add 2 to attempts. From here due no longer returns the job, so
  // one left in this status stays there until another status move changes it.
  return conn.run("UPDATE print_jobs SET status = 'printing', attempts = attempts + 1, "
                "first_attempt_at = COALESCE(first_attempt_at, ?2) WHERE uuid = ?1",
                uuid, now);
}

std::expected<void, db::DbError> mark_printed(db::Connection& conn, std::string_view uuid, std::int64_t now) {
  // next_attempt_at may keep an old value, which has no effect because due looks only at queued
  // rows.
  return conn.run("UPDATE print_jobs SET status = 'printed', printed_at = ?2, last_error = NULL WHERE uuid = ?1", uuid,
                now);
}

std::expected<void, db::DbError> retry_later(db::Connection& conn, std::string_view uuid, std::string_view error,
                                             std::int64_t next_attempt_at) {
  // attempts is left alone because mark_printing has already counted this try.
  return conn.run("UPDATE print_jobs SET status = 'queued', last_error = ?2, next_attempt_at = ?3 WHERE uuid = ?1", uuid,
                error, next_attempt_at);
}

std::expected<void, db::DbError> mark_failed(db::Connection& conn, std::string_view uuid, std::string_view error) {
  return conn.run("UPDATE print_jobs SET status = 'failed', last_error = ?2 WHERE uuid = ?1", uuid, error);
}

std::expected<void, db::DbError> requeue(db::Connection& conn, std::string_view uuid, std::string_view kind,
                                         std::span<const std::uint8_t> payload) {
  // Clearing first_attempt_at lets the next mark_printing record a new first time. The count runs
  // on, so a job requeued after 3 attempts shows 4 once it is sent again.
  return conn.run("UPDATE print_jobs SET status = 'queued', kind = ?2, payload = ?3, next_attempt_at = NULL, "
                "first_attempt_at = NULL, last_error = NULL WHERE uuid = ?1",
                uuid, kind, db::Blob{payload});
}

std::expected<std::int64_t, db::DbError> printed_count(db::Connection& conn, std::string_view source_uuid) {
  // A source with one job printed, one printing and one failed gives 2. A printed job that was
  // requeued is not counted again until mark_printing moves it on.
  auto n = query_one_row(
      conn, "SELECT COUNT(*) FROM print_jobs WHERE source_uuid = ?1 AND status IN ('printed', 'printing')",
      [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, source_uuid);
  if (!n) return std::unexpected(n.error());
  // COUNT(*) yields a row even when nothing matches, so the 0 only covers the optional that
  // query_one_row returns.
  return n->value_or(0);
}

}  // namespace repo::print_jobs
