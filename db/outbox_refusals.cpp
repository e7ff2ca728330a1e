/*
 * Reads and rewrites outbox rows that were refused or have not gone out, and sends some again
 * under a new uuid. A row is current while superseded_by is null; setting it, to a replacement's
 * uuid or to the row's own, takes the row out of the queries below that ask for current rows. The
 * resend functions check the old row and then meet in supersede_entry, which inserts the
 * replacement. Nothing here opens a transaction, so several writes hold together only through the
 * caller's.
 */
#include "db/outbox_refusals.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "db/device_state.hpp"
#include "db/outbox_order.hpp"
#include "db/rows.hpp"
#include "db/sql_text.hpp"
#include "records/try.hpp"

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
// The last status term is the status index's own condition; without it SQLite would not use the index.
constexpr std::string_view COUNT_OUTBOX =
    "SELECT (SELECT count(*) FROM outbox WHERE superseded_by IS NULL "
    "AND (status IN ('pending', 'sending') OR (status = 'held' AND last_error_code = 'waiting_for_dependency')) "
    "AND (status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected') AND ";
constexpr std::string_view AND = " AND ";
// The first bracket closes the subquery that COUNT_OUTBOX opens, so the parts fit only in the
// order CountUnsentForSale lists them. Both halves reuse ?1 for the bill and ?2 for the reprint
// flag.
constexpr std::string_view COUNT_DEFERRED = ") + (SELECT count(*) FROM deferred_mutations WHERE ";
constexpr std::string_view CLOSE = ")";

using CountUnsentForSale =
    db::SqlText<COUNT_OUTBOX, BILL_KINDS, AND, NAMES_BILL, COUNT_DEFERRED, BILL_KINDS, AND, NAMES_BILL, CLOSE>;

// Refusal codes that a resend of the same change can cure once staff fixed what was missing.
constexpr std::array<std::string_view, 7> RELEASABLE_CODES = {
    "item_not_found", "sale_not_found",    "customer_not_found", "unknown_actor",
    "depends_on_rejected", "validation_failed", "server_error",
};

// None when the payload is not an object, lacks the key or holds something other than a text
// there. The view points into the payload, so the payload must outlive it and stay unchanged.
std::optional<std::string_view> text_member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get_ref<const std::string&>();
}

// "sale_uuid" names the bill, else "from_sale_uuid" (a change moved off it).
bool belongs_to_bill(const nlohmann::json& payload, std::string_view sale_uuid) {
  // An absent member compares unequal to whatever uuid is asked for, so a payload with neither key
  // matches no bill. A change with "sale_uuid" B and "from_sale_uuid" A belongs to both A and B.
  if (text_member(payload, "sale_uuid") == sale_uuid) return true;
  return text_member(payload, "from_sale_uuid") == sale_uuid;
}

// Runs a statement without parameters and reads it to the end before answering, so callers can
// update the outbox while they walk the result. A failed step or a row that cannot be mapped gives
// the error and drops the rows read so far.
std::expected<std::vector<OutboxEntry>, db::DbError> entries(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<OutboxEntry> out;
  for (;;) {
    VORLEK_TRY(bool row, stmt->step());
    if (!row) return out;
    VORLEK_TRY(auto entry, map_row(*stmt));
    out.push_back(std::move(entry));
  }
}

std::expected<OutboxEntry, db::DbError> require_entry(db::Connection& conn, std::string_view mutation_uuid) {
  VORLEK_TRY(auto entry, get(conn, mutation_uuid));
  if (!entry) return std::unexpected(db::DbError::not_found("mutation " + std::string(mutation_uuid)));
  return std::move(*entry);
}

// What decides whether a row may be sent again: answered lets release choose between reusing the
// row and replacing it, and a set superseded_by stops both release and resend_after_dependency. A
// dismissed row holds its own uuid there and is turned away too.
struct ResendMarks {
  bool answered = false;
  std::optional<std::string> superseded_by;
};

std::expected<ResendMarks, db::DbError> resend_marks(db::Connection& conn, std::string_view mutation_uuid) {
  VORLEK_TRY(auto row, repo::query_one_row(
                           conn, "SELECT server_answered, superseded_by FROM outbox WHERE mutation_uuid = ?1",
                           [](const db::Statement& s) { return db::read_row<std::int64_t, std::optional<std::string>>(s); },
                           mutation_uuid));
  if (!row) return std::unexpected(db::DbError::not_found("mutation " + std::string(mutation_uuid)));
  return ResendMarks{std::get<0>(*row) != 0, std::get<1>(*row)};
}

// An error midway returns with the earlier steps already done, so the caller's transaction has to
// be rolled back. For example, row A has device_seq 12 and the counter gives 40: B is stored with
// 40 and comes after pending rows with lower numbers, while A keeps 12 and points to B.
std::expected<std::int64_t, db::DbError> supersede_entry(db::Connection& conn, const OutboxEntry& old,
                                                         std::string_view new_mutation_uuid,
                                                         const nlohmann::json& payload, std::int64_t created_at) {
  VORLEK_TRY(auto seq, repo::device_state::take_next(conn, repo::device_state::Counter::DeviceSequence));
  NewMutation copy{std::string(new_mutation_uuid), old.kind,        old.entity_uuid, old.depends_on_entity_uuid,
                   old.actor_staff_uuid,           old.client_created_at, old.catalogue_seq, payload, created_at};
  VORLEK_TRY_VOID(insert(conn, copy, seq));
  // A row that was pending or held must leave that status here, or the old change would stay
  // queued beside its replacement.
  VORLEK_TRY_VOID(conn.execute("UPDATE outbox SET superseded_by = ?2, status = 'rejected' WHERE mutation_uuid = ?1",
                               old.mutation_uuid, new_mutation_uuid));
  return seq;
}

}  // namespace

std::expected<std::int64_t, db::DbError> count_unsent_for_sale(db::Connection& conn, std::string_view sale_uuid,
                                                               bool leave_out_reprints) {
  auto n = repo::query_one_row(
      conn, CountUnsentForSale::text, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); },
      sale_uuid, leave_out_reprints);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

// The superseded_by condition keeps the link to a replacement from being overwritten and makes a
// second dismissal answer 0.
std::expected<std::int64_t, db::DbError> dismiss(db::Connection& conn, std::string_view mutation_uuid) {
  return conn.execute(
      "UPDATE outbox SET superseded_by = mutation_uuid "
      "WHERE mutation_uuid = ?1 AND status = 'rejected' AND superseded_by IS NULL",
      mutation_uuid);
}

// Checks only that the old row exists, as resend does, so its status and any earlier superseding
// are for the caller to consider.
std::expected<std::int64_t, db::DbError> supersede(db::Connection& conn, std::string_view mutation_uuid,
                                                   std::string_view new_mutation_uuid, const nlohmann::json& payload,
                                                   std::int64_t created_at) {
  VORLEK_TRY(auto old, require_entry(conn, mutation_uuid));
  return supersede_entry(conn, old, new_mutation_uuid, payload, created_at);
}

std::expected<std::int64_t, db::DbError> resend(db::Connection& conn, std::string_view mutation_uuid,
                                                std::string_view new_mutation_uuid, std::int64_t created_at) {
  VORLEK_TRY(auto old, require_entry(conn, mutation_uuid));
  return supersede_entry(conn, old, new_mutation_uuid, old.payload, created_at);
}

std::expected<std::int64_t, db::DbError> resend_with_payload(db::Connection& conn, std::string_view mutation_uuid,
                                                             std::string_view new_mutation_uuid,
                                                             const nlohmann::json& payload, std::int64_t created_at) {
  VORLEK_TRY(auto old, require_entry(conn, mutation_uuid));
  // Tested before supersede_entry, so a refusal here takes no device sequence number and writes
  // nothing.
  if (old.status != OutboxStatus::Rejected)
    return std::unexpected(db::DbError::invalid_data("mutation " + old.mutation_uuid + " is " +
                                                     std::string(old.status.as_str()) +
                                                     " and cannot be confirmed again"));
  return supersede_entry(conn, old, new_mutation_uuid, payload, created_at);
}

std::expected<std::int64_t, db::DbError> resend_after_dependency(db::Connection& conn, std::string_view mutation_uuid,
                                                                 std::string_view new_mutation_uuid,
                                                                 std::int64_t created_at) {
  VORLEK_TRY(auto old, require_entry(conn, mutation_uuid));
  VORLEK_TRY(auto marks, resend_marks(conn, mutation_uuid));
  const std::string named = "mutation " + old.mutation_uuid + " is ";
  // Comes before the status test because supersede_entry leaves the old row 'rejected', which that
  // test would let through.
  if (marks.superseded_by)
    return std::unexpected(db::DbError::invalid_data(named + "already sent again and cannot be sent again"));
  if (old.status != OutboxStatus::Rejected && old.status != OutboxStatus::Held)
    return std::unexpected(
        db::DbError::invalid_data(named + std::string(old.status.as_str()) + " and cannot be sent again"));
  VORLEK_TRY(auto dependency, dependency_state(conn, old));
  // Only Blocked is refused. With Waiting the new row may join the queue, because next_pending
  // skips a mutation whose dependency still has unsent work that must go first.
  if (dependency == DependencyState::Blocked)
    return std::unexpected(db::DbError::invalid_data("a change mutation " + old.mutation_uuid +
                                                     " depends on was refused; send that one again first"));
  return supersede_entry(conn, old, new_mutation_uuid, old.payload, created_at);
}

// An unanswered row keeps its uuid, its device_seq and so its place in the order, and
// new_mutation_uuid goes unused. An answered row gets a replacement through supersede_entry if its
// code is in RELEASABLE_CODES. Unlike resend_after_dependency, this does not ask for the
// dependency state.
std::expected<std::optional<ResentMutation>, db::DbError> release(db::Connection& conn,
                                                                  std::string_view mutation_uuid,
                                                                  std::string_view new_mutation_uuid,
                                                                  std::int64_t created_at) {
  VORLEK_TRY(auto old, require_entry(conn, mutation_uuid));
  const std::string named = "mutation " + old.mutation_uuid + " is ";
  if (old.status != OutboxStatus::Rejected && old.status != OutboxStatus::Held)
    return std::unexpected(db::DbError::invalid_data(named + std::string(old.status.as_str())));
  VORLEK_TRY(auto marks, resend_marks(conn, mutation_uuid));
  if (marks.superseded_by) return std::unexpected(db::DbError::invalid_data(named + "already sent again"));
  if (!marks.answered) {
    VORLEK_TRY_VOID(conn.execute(
        "UPDATE outbox SET status = 'pending', next_attempt_at = NULL WHERE mutation_uuid = ?1", mutation_uuid));
    return std::nullopt;
  }
  const std::string code = old.last_error_code.value_or("");
  // For example, 'sale_not_found' is in the list and goes on to supersede_entry, while
  // 'tab_conflict' is not and gives the error with nothing written.
  if (std::ranges::find(RELEASABLE_CODES, code) == RELEASABLE_CODES.end())
    return std::unexpected(
        db::DbError::invalid_data("a mutation refused with " + code + " cannot be sent again"));
  VORLEK_TRY(auto seq, supersede_entry(conn, old, new_mutation_uuid, old.payload, created_at));
  return ResentMutation{std::string(new_mutation_uuid), seq};
}

// SQL narrows by status, kind and code, then belongs_to_bill picks the bill. The mark is the one
// dismiss sets: status and code stay readable, and a second call answers 0 for the same rows.
std::expected<std::int64_t, db::DbError> settle_tab_conflicts(db::Connection& conn, std::string_view sale_uuid) {
  VORLEK_TRY(auto refused, entries(conn, "SELECT * FROM outbox WHERE status = 'rejected' AND superseded_by IS NULL "
                                         "AND kind LIKE 'tab.%' AND last_error_code IN "
                                         "('tab_conflict', 'tab_not_open', 'tab_held_elsewhere')"));
  std::int64_t changed = 0;
  for (const auto& e : refused) {
    if (!belongs_to_bill(e.payload, sale_uuid)) continue;
    VORLEK_TRY(auto n, conn.execute("UPDATE outbox SET superseded_by = mutation_uuid WHERE mutation_uuid = ?1",
                                    e.mutation_uuid));
    changed += n;
  }
  return changed;
}

// The last status term is the status index's own condition; without it SQLite would not use the index.
std::expected<std::int64_t, db::DbError> close_unsent_tab_changes(db::Connection& conn, std::string_view sale_uuid,
                                                                  std::string_view error_code,
                                                                  const std::vector<std::string>& kinds_to_keep) {
  // Rows being sent are left alone, as their answer may still come. The update below leaves
  // superseded_by null, so the closed changes remain current refusals and rejected_tab_changes
  // finds them under the given code.
  VORLEK_TRY(auto unsent, entries(conn, "SELECT * FROM outbox WHERE superseded_by IS NULL AND kind LIKE 'tab.%' "
                                        "AND status IN ('pending', 'held') AND (status = 'pending' OR "
                                        "status = 'sending' OR status = 'held' OR status = 'rejected') "
                                        "ORDER BY device_seq"));
  std::int64_t changed = 0;
  for (const auto& e : unsent) {
    if (!belongs_to_bill(e.payload, sale_uuid)) continue;
    // 'tab.paid' is spared even when kinds_to_keep is empty, so it can still go out after the bill
    // is closed.
    if (e.kind == "tab.paid" || std::ranges::find(kinds_to_keep, e.kind) != kinds_to_keep.end()) continue;
    VORLEK_TRY(auto n, conn.execute("UPDATE outbox SET status = 'rejected', last_error_code = ?2, "
                                    "last_error_message = 'the bill was closed on Vorlek before this change was sent' "
                                    "WHERE mutation_uuid = ?1",
                                    e.mutation_uuid, error_code));
    changed += n;
  }
  return changed;
}

// Status stays 'held'; the new code is what makes count_unsent_for_sale count such a row as still
// waiting to go out.
std::expected<std::int64_t, db::DbError> retarget_held_dependants(db::Connection& conn, std::string_view entity_uuid,
                                                                  std::int64_t next_attempt_at) {
  auto stmt = conn.prepare(
      "SELECT mutation_uuid FROM outbox WHERE status = 'held' AND superseded_by IS NULL "
      "AND depends_on_entity_uuid = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  VORLEK_TRY_VOID(stmt->bind_all(entity_uuid));
  // All uuids are collected before the first update, so the select is not still reading rows that
  // the loop changes.
  VORLEK_TRY(auto rows, db::collect_rows<std::string>(*stmt));
  for (const auto& [uuid] : rows)
    VORLEK_TRY_VOID(conn.execute("UPDATE outbox SET last_error_code = 'waiting_for_dependency', next_attempt_at = ?2 "
                                 "WHERE mutation_uuid = ?1",
                                 uuid, next_attempt_at));
  return static_cast<std::int64_t>(rows.size());
}

// The WHERE sees the old dependency while the SET writes the new one, so one statement is enough.
// After a move from X to Y, a later call for X no longer finds the row. Uuids inside the payload
// stay as they are.
std::expected<std::int64_t, db::DbError> rebase_held_dependants(db::Connection& conn, std::string_view old_entity_uuid,
                                                                std::string_view new_entity_uuid,
                                                                std::int64_t next_attempt_at) {
  return conn.execute(
      "UPDATE outbox SET depends_on_entity_uuid = ?2, last_error_code = 'waiting_for_dependency', "
      "next_attempt_at = ?3 WHERE status = 'held' AND superseded_by IS NULL AND depends_on_entity_uuid = ?1",
      old_entity_uuid, new_entity_uuid, next_attempt_at);
}

std::expected<std::vector<RefusedBill>, db::DbError> rejected_tab_changes(db::Connection& conn,
                                                                          const std::vector<std::string>& codes) {
  VORLEK_TRY(auto refused, entries(conn, "SELECT * FROM outbox WHERE status = 'rejected' AND superseded_by IS NULL "
                                         "AND kind LIKE 'tab.%' ORDER BY device_seq"));
  std::vector<RefusedBill> bills;
  std::set<std::string> seen;
  for (const auto& e : refused) {
    // The code is tested before the bill is marked as seen, so a refusal with another code does
    // not hide a later one. With only 'tab_conflict' in codes, a bill refused at device_seq 5 as
    // 'tab_not_open' and at 8 as 'tab_conflict' is listed once, with 'tab_conflict'.
    if (!e.last_error_code || std::ranges::find(codes, *e.last_error_code) == codes.end()) continue;
    std::optional<std::string_view> bill;
    // "uuid" is used only when "sale_uuid" is absent: it names the bill for 'tab.opened' but may
    // name something else in a change that carries "sale_uuid".
    if (e.payload.is_object() && e.payload.contains("sale_uuid"))
      bill = text_member(e.payload, "sale_uuid");  // present but not a text: no bill
    else
      bill = text_member(e.payload, "uuid");
    if (!bill) continue;
    if (!seen.emplace(*bill).second) continue;
    bills.push_back({std::string(*bill), *e.last_error_code});
  }
  return bills;
}

// Has its own loop because entries binds no parameters. Kinds are matched after mapping, so the
// list can have any length, and an empty one answers no rows.
std::expected<std::vector<OutboxEntry>, db::DbError> rejected_with_code(db::Connection& conn,
                                                                        const std::vector<std::string>& kinds,
                                                                        std::string_view error_code) {
  auto stmt = conn.prepare(
      "SELECT * FROM outbox WHERE status = 'rejected' AND superseded_by IS NULL AND last_error_code = ?1 "
      "ORDER BY device_seq");
  if (!stmt) return std::unexpected(stmt.error());
  VORLEK_TRY_VOID(stmt->bind_all(error_code));
  std::vector<OutboxEntry> out;
  for (;;) {
    VORLEK_TRY(bool row, stmt->step());
    if (!row) return out;
    VORLEK_TRY(auto entry, map_row(*stmt));
    if (std::ranges::find(kinds, entry.kind) != kinds.end()) out.push_back(std::move(entry));
  }
}

// Wider than count_unsent_for_sale in that a held row is taken whatever its code and a
// 'tab_conflict' refusal is included; narrower in that rows being sent and deferred mutations are
// left out.
std::expected<std::vector<OutboxEntry>, db::DbError> unsent_tab_changes(db::Connection& conn,
                                                                        std::string_view sale_uuid) {
  VORLEK_TRY(auto unsent,
             entries(conn, "SELECT * FROM outbox WHERE superseded_by IS NULL "
                           "AND (kind LIKE 'tab.%' OR kind = 'birthday_grant.redeemed') "
                           "AND (status IN ('pending', 'held') OR (status = 'rejected' AND last_error_code = "
                           "'tab_conflict')) ORDER BY device_seq"));
  std::erase_if(unsent, [&](const OutboxEntry& e) { return !belongs_to_bill(e.payload, sale_uuid); });
  return unsent;
}

// Superseded rows count too, since the question is about the past and not about what is still
// open.
std::expected<bool, db::DbError> has_tab_mutations(db::Connection& conn) {
  VORLEK_TRY(auto n, repo::query_one_row(
                         conn,
                         "SELECT (SELECT count(*) FROM outbox WHERE kind LIKE 'tab.%') + "
                         "(SELECT count(*) FROM deferred_mutations WHERE kind LIKE 'tab.%')",
                         [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }));
  return n.value_or(0) > 0;
}

}  // namespace repo::outbox
