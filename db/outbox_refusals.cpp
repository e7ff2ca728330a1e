#include "db/outbox_refusals.hpp"

#include "db/rows.hpp"
#include "db/sql_text.hpp"

namespace repo::outbox {

namespace {

// ?2 is the leave-out-reprints flag.
constexpr std::string_view BILL_KINDS =
    "((kind LIKE 'tab.%' AND (?2 = 0 OR kind != 'tab.ticket_reprinted')) OR kind = 'birthday_grant.redeemed')";
// The CASE keeps a payload that is not JSON from failing the whole count.
constexpr std::string_view NAMES_BILL =
    "(CASE WHEN json_valid(payload) THEN json_extract(payload, '$.sale_uuid') END = ?1 "
    "OR CASE WHEN json_valid(payload) THEN json_extract(payload, '$.from_sale_uuid') END = ?1 "
    "OR (kind = 'tab.opened' AND CASE WHEN json_valid(payload) THEN json_extract(payload, '$.uuid') END = ?1))";
constexpr std::string_view COUNT_OUTBOX =
    "SELECT (SELECT count(*) FROM outbox WHERE superseded_by IS NULL "
    "AND (status IN ('pending', 'sending') OR (status = 'held' AND last_error_code = 'waiting_for_dependency')) "
    "AND ";
constexpr std::string_view AND = " AND ";
constexpr std::string_view COUNT_DEFERRED = ") + (SELECT count(*) FROM deferred_mutations WHERE ";
constexpr std::string_view CLOSE = ")";

using CountUnsentForSale =
    db::SqlText<COUNT_OUTBOX, BILL_KINDS, AND, NAMES_BILL, COUNT_DEFERRED, BILL_KINDS, AND, NAMES_BILL, CLOSE>;

}  // namespace

std::expected<std::int64_t, db::DbError> count_unsent_for_sale(db::Connection& conn, std::string_view sale_uuid,
                                                               bool leave_out_reprints) {
  auto n = repo::query_one_row(
      conn, CountUnsentForSale::text, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); },
      sale_uuid, leave_out_reprints);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

std::expected<std::int64_t, db::DbError> dismiss(db::Connection& conn, std::string_view mutation_uuid) {
  return conn.execute(
      "UPDATE outbox SET superseded_by = mutation_uuid "
      "WHERE mutation_uuid = ?1 AND status = 'rejected' AND superseded_by IS NULL",
      mutation_uuid);
}

}  // namespace repo::outbox
