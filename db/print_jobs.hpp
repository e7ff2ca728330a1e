#pragma once
// The print queue. Printing operations queue rendered bytes here; the print worker takes the due jobs,
// sends them and records each outcome. Functions run on the caller's connection or transaction and
// never begin or end one.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace repo::print_jobs {

// One print_jobs row. kind: "receipt", "receipt_copy", "x_report", "z_report", "cash_event", "label",
// "test", "drawer" or "void_slip"; status: "queued", "printing", "printed" or "failed". Times are ms
// since 1970; no next attempt time means now.
struct PrintJob {
  std::string uuid;
  std::string kind;
  std::optional<std::string> source_uuid;
  std::string printer_id;  // may name a printer removed since
  std::vector<std::uint8_t> payload;
  std::string status;
  std::int64_t attempts = 0;
  std::optional<std::int64_t> first_attempt_at;
  std::optional<std::int64_t> next_attempt_at;
  std::optional<std::string> last_error;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> printed_at;

  bool operator==(const PrintJob&) const = default;
};

// A row of "SELECT * FROM print_jobs", every column read by name; a payload not stored as a BLOB fails.
std::expected<PrintJob, db::DbError> job_from_row(const db::Statement& stmt);

// A new "queued" job with no attempts.
std::expected<void, db::DbError> enqueue(db::Connection& conn, std::string_view uuid, std::string_view kind,
                                         const std::optional<std::string>& source_uuid, std::string_view printer_id,
                                         std::span<const std::uint8_t> payload, std::int64_t created_at);
std::expected<std::optional<PrintJob>, db::DbError> by_uuid(db::Connection& conn, std::string_view uuid);
// Queued jobs whose next attempt time has come, oldest first, at most `limit`.
std::expected<std::vector<PrintJob>, db::DbError> due(db::Connection& conn, std::int64_t now, std::uint32_t limit);
// Every job with that status, oldest first.
std::expected<std::vector<PrintJob>, db::DbError> with_status(db::Connection& conn, std::string_view status);

// The status moves below change the job whatever its status and succeed also when no job has the uuid.

// "printing"; counts the attempt and keeps the first attempt's time.
std::expected<void, db::DbError> mark_printing(db::Connection& conn, std::string_view uuid, std::int64_t now);
// "printed" at `now`, error cleared.
std::expected<void, db::DbError> mark_printed(db::Connection& conn, std::string_view uuid, std::int64_t now);
// Back to "queued", due at `next_attempt_at`.
std::expected<void, db::DbError> retry_later(db::Connection& conn, std::string_view uuid, std::string_view error,
                                             std::int64_t next_attempt_at);
std::expected<void, db::DbError> mark_failed(db::Connection& conn, std::string_view uuid, std::string_view error);
// Back to "queued" with new content, due at once; attempt times and error cleared, the attempt count and
// printed time kept.
std::expected<void, db::DbError> requeue(db::Connection& conn, std::string_view uuid, std::string_view kind,
                                         std::span<const std::uint8_t> payload);

// Jobs of that source that were printed or are being sent.
std::expected<std::int64_t, db::DbError> printed_count(db::Connection& conn, std::string_view source_uuid);

}  // namespace repo::print_jobs
