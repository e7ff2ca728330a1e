/*
 * Lists the newest refused or held outbox records, each with a readable subject where one can be
 * found. sync_problems first reads all rows of the outbox query, then looks up the subjects on the
 * same connection, inside one read call. A failing outbox query fails the whole list, whereas a
 * failing subject lookup only leaves that subject empty.
 */
#include "till/sync_problems.hpp"

#include <sqlite3.h>

#include <utility>

#include "sync/api_client.hpp"

namespace screen_ops {

namespace {

// The last status term is the status index's own condition; without it SQLite would not use the index.
constexpr std::string_view kProblemsSql =
    "SELECT mutation_uuid, kind, entity_uuid, last_error_code, last_error_message, status, "
    "COALESCE(applied_at, created_at) FROM outbox "
    "WHERE status IN ('rejected', 'held') AND superseded_by IS NULL "
    "AND (status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected') "
    "ORDER BY device_seq DESC LIMIT 100";

// Picks the table by the record's kind and puts a fixed word before the text found: a
// sale.recorded whose sale has receipt number A-17 becomes "Sale A-17". A kind not listed here, or
// an entity without a matching row, gives no subject.
std::optional<std::string> subject_of(db::Connection& conn, std::string_view kind, std::string_view entity) {
  auto prefixed = [&](std::string_view prefix, std::string_view sql) -> std::optional<std::string> {
    auto text = lookup_text(conn, sql, entity);
    if (!text) return std::nullopt;
    return std::string(prefix) + *text;
  };
  if (kind == "sale.recorded" || kind == "sale.voided")
    return prefixed("Sale ", "SELECT receipt_number FROM sales WHERE uuid = ?1");
  if (kind == "return.recorded") return prefixed("Return ", "SELECT receipt_number FROM sale_returns WHERE uuid = ?1");
  // A customer without a name is shown by phone number; with neither, the value is NULL and there
  // is no subject.
  if (kind == "customer.created" || kind == "customer.updated")
    return prefixed("Customer ", "SELECT COALESCE(name, phone) FROM customers WHERE uuid = ?1");
  if (kind == "deposit.refunded")
    return prefixed("Deposit refund ", "SELECT item_name FROM deposit_refunds WHERE uuid = ?1");
  // All shift and cash records share this fixed word, so no query is run for them.
  if (kind == "shift.opened" || kind == "shift.closed" || kind == "cash_event.recorded") return "Shift";
  return std::nullopt;
}

std::optional<std::string> optional_text(const db::Statement& stmt, int column) {
  if (stmt.is_null(column)) return std::nullopt;
  return stmt.text(column);
}

}  // namespace

// The SQL must use ?1 for the key and return the wanted text as its first column.
std::optional<std::string> lookup_text(db::Connection& conn, std::string_view sql, std::string_view key) {
  auto stmt = conn.prepare(sql);
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  // The type is checked before reading, so NULL or the number 7 gives none instead of a converted
  // text.
  if (!row || !*row || stmt->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return stmt->text(0);
}

std::expected<std::vector<SyncProblem>, errors::PosError> sync_problems(till::Till& till) {
  auto device = till.opened();
  if (!device) return std::unexpected(std::move(device.error()));
  return (*device)->db.read([](db::Connection& conn) -> std::expected<std::vector<SyncProblem>, errors::PosError> {
    auto from_db = [](db::DbError e) { return std::unexpected(errors::PosError::from_db_error(std::move(e))); };
    // The entity's uuid is needed only for the subject lookup, so it travels beside the problem
    // and stays out of the answer.
    struct Row {
      SyncProblem problem;
      std::string entity_uuid;
    };
    std::vector<Row> rows;
    auto stmt = conn.prepare(kProblemsSql);
    if (!stmt) return from_db(std::move(stmt.error()));
    for (;;) {
      auto more = stmt->step();
      if (!more) return from_db(std::move(more.error()));
      if (!*more) break;
      Row row;
      row.problem.mutation_uuid = stmt->text(0);
      row.problem.kind = stmt->text(1);
      row.entity_uuid = stmt->text(2);
      row.problem.error_code = optional_text(*stmt, 3);
      // The message is masked here, before it leaves the database layer; a NULL message stays
      // absent.
      if (auto message = optional_text(*stmt, 4)) row.problem.message = api::redact_digits(*message);
      row.problem.status = stmt->text(5);
      row.problem.at = stmt->integer(6);
      rows.push_back(std::move(row));
    }
    // The outbox query is finished before the subject queries run on the same connection.
    stmt->reset();
    std::vector<SyncProblem> problems;
    problems.reserve(rows.size());
    for (auto& row : rows) {
      row.problem.subject = subject_of(conn, row.problem.kind, row.entity_uuid);
      problems.push_back(std::move(row.problem));
    }
    return problems;
  });
}

}  // namespace screen_ops
