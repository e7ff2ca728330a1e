/*
 * Reads and updates the columns of tabs that hold what is known about a shared bill, one small SQL
 * statement per concern. tab_shared_state gathers most of them into one record, while the larger
 * snapshot text is fetched on its own by server_snapshot. The setters are plain UPDATEs by
 * sale_uuid, so they create no row, and in SQLite an UPDATE that matches nothing is no error. The
 * two take_ functions read a mark and then clear it, and need both steps in one transaction so
 * that a mark set in between is not lost.
 */
#include "db/tab_shared_state.hpp"

#include "db/local_settings.hpp"
#include "db/named_columns.hpp"
#include "db/restaurant_json.hpp"
#include "db/rows.hpp"

namespace repo::restaurant {
namespace {

constexpr std::string_view kBillsChanged = "restaurant.bills_changed";

// Keeps an absent column absent without handing it to the parser.
std::optional<nlohmann::json> decode(std::optional<std::string>&& text) {
  if (!text) return std::nullopt;
  return parse_json_text(std::move(*text));
}

// Reads by position in the order of the SELECT in tab_shared_state. Several neighbours share a
// type, so a swapped pair would still compile and put values into the wrong fields.
std::expected<TabSharedState, db::DbError> shared_state_from_row(const db::Statement& stmt) {
  using MaybeText = std::optional<std::string>;
  using MaybeInt = std::optional<std::int64_t>;
  using Int = std::int64_t;
  auto row = db::read_row<MaybeInt, MaybeInt, MaybeText, MaybeText, MaybeText, MaybeInt, MaybeInt, MaybeText,
                          MaybeText, Int, Int>(stmt);
  if (!row) return std::unexpected(row.error());
  auto& [server_version, edited_at, edited_via, edited_by_name, payment_hold, snapshot_version, paying_since,
         conflict_kind, conflict_mutation_uuid, prompts_paid_cents, tip_cents] = *row;
  // The initialisers follow the field order of TabSharedState, which makes the struct's
  // declaration part of the same ordering rule.
  return TabSharedState{server_version,
                        edited_at,
                        std::move(edited_via),
                        std::move(edited_by_name),
                        decode(std::move(payment_hold)),
                        snapshot_version,
                        paying_since,
                        std::move(conflict_kind),
                        std::move(conflict_mutation_uuid),
                        prompts_paid_cents,
                        tip_cents};
}

}  // namespace

// Only the version of the snapshot is selected, not its text, so reading the state does not parse
// a whole bill.
std::expected<TabSharedState, db::DbError> tab_shared_state(db::Connection& conn, std::string_view sale_uuid) {
  auto state = repo::query_one_row(
      conn,
      "SELECT server_version, edited_at, edited_via, edited_by_name, payment_hold, server_snapshot_version, "
      "paying_since, conflict_kind, conflict_mutation_uuid, prompts_paid_cents, tip_cents "
      "FROM tabs WHERE sale_uuid = ?1",
      shared_state_from_row, sale_uuid);
  if (!state) return std::unexpected(state.error());
  // The result for an unknown bill equals that of a row whose optional columns are NULL and whose
  // amounts are 0; callers cannot tell the two apart from it.
  return std::move(*state).value_or(TabSharedState{});
}

std::expected<void, db::DbError> set_server_version(db::Connection& conn, std::string_view sale_uuid,
                                                    std::int64_t version) {
  return conn.run("UPDATE tabs SET server_version = ?2 WHERE sale_uuid = ?1", sale_uuid, version);
}

// Time, origin and name change in one statement, so they describe the same edit. server_version is
// left as it is.
std::expected<void, db::DbError> mark_edited_here(db::Connection& conn, std::string_view sale_uuid,
                                                  std::int64_t edited_at, std::string_view edited_by_name) {
  return conn.run("UPDATE tabs SET edited_at = ?2, edited_via = 'till', edited_by_name = ?3 WHERE sale_uuid = ?1",
                  sale_uuid, edited_at, edited_by_name);
}

// An empty value is written as NULL and ends the paying state.
std::expected<void, db::DbError> set_paying_since(db::Connection& conn, std::string_view sale_uuid,
                                                  std::optional<std::int64_t> paying_since) {
  return conn.run("UPDATE tabs SET paying_since = ?2 WHERE sale_uuid = ?1", sale_uuid, paying_since);
}

std::expected<void, db::DbError> set_conflict(db::Connection& conn, std::string_view sale_uuid,
                                              const std::optional<ConflictMark>& mark) {
  // These views point into the caller's mark, which outlives the statement. Both columns are
  // written on every call, so a kind is not left beside the mutation of an earlier conflict.
  std::optional<std::string_view> kind, mutation_uuid;
  if (mark) {
    kind = mark->kind;
    mutation_uuid = mark->mutation_uuid;
  }
  return conn.run("UPDATE tabs SET conflict_kind = ?2, conflict_mutation_uuid = ?3 WHERE sale_uuid = ?1", sale_uuid,
                  kind, mutation_uuid);
}

std::expected<std::optional<nlohmann::json>, db::DbError> server_snapshot(db::Connection& conn,
                                                                          std::string_view sale_uuid) {
  auto text = repo::query_one_row(
      conn, "SELECT server_snapshot FROM tabs WHERE sale_uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::optional<std::string>>(s, 0); }, sale_uuid);
  if (!text) return std::unexpected(text.error());
  // Two levels of absence: this test catches a missing row, and decode handles a row whose column
  // is NULL.
  if (!*text) return std::optional<nlohmann::json>{};
  return decode(std::move(**text));
}

// Versions 7, NULL and 3 come back as NULL, 3, 7. Bills of equal version have no fixed order among
// themselves.
std::expected<std::vector<std::string>, db::DbError> tabs_with_snapshot(db::Connection& conn) {
  return repo::query_rows(
      conn,
      "SELECT sale_uuid FROM tabs WHERE server_snapshot IS NOT NULL ORDER BY server_snapshot_version NULLS FIRST",
      [](const db::Statement& s) { return db::read_column<std::string>(s, 0); });
}

// Text and version go together, so no version is left describing a snapshot that is gone.
std::expected<void, db::DbError> clear_snapshot(db::Connection& conn, std::string_view sale_uuid) {
  return conn.run("UPDATE tabs SET server_snapshot = NULL, server_snapshot_version = NULL WHERE sale_uuid = ?1",
                  sale_uuid);
}

std::expected<std::vector<std::pair<std::string, std::int64_t>>, db::DbError> arrived_lines(
    db::Connection& conn, std::string_view sale_uuid) {
  // The filter on NULL is what lets arrived_at be read as a plain integer.
  return repo::query_rows(
      conn, "SELECT uuid, arrived_at FROM tab_lines WHERE sale_uuid = ?1 AND arrived_at IS NOT NULL",
      [](const db::Statement& s) -> std::expected<std::pair<std::string, std::int64_t>, db::DbError> {
        auto row = db::read_row<std::string, std::int64_t>(s);
        if (!row) return std::unexpected(row.error());
        return std::pair{std::move(std::get<0>(*row)), std::get<1>(*row)};
      },
      sale_uuid);
}

// A second call returns false unless the flag was set again in the meantime. If the removal fails,
// the caller gets the error and not true.
std::expected<bool, db::DbError> take_bills_changed(db::Connection& conn) {
  auto flag = repo::local_settings::get(conn, kBillsChanged);
  if (!flag) return std::unexpected(flag.error());
  if (!*flag) return false;
  if (auto r = repo::local_settings::remove(conn, kBillsChanged); !r) return std::unexpected(r.error());
  return true;
}

std::expected<std::vector<std::pair<std::string, std::optional<std::string>>>, db::DbError> take_unannounced_closes(
    db::Connection& conn) {
  using Close = std::pair<std::string, std::optional<std::string>>;
  // The list is complete before the UPDATE below resets the column it is selected by; the other
  // way round it would be empty.
  auto closes = repo::query_rows(
      conn,
      "SELECT sale_uuid, closed_reason FROM tabs WHERE closed_unannounced = 1 "
      "ORDER BY closed_at NULLS FIRST, sale_uuid",
      [](const db::Statement& s) -> std::expected<Close, db::DbError> {
        auto row = db::read_row<std::string, std::optional<std::string>>(s);
        if (!row) return std::unexpected(row.error());
        return Close{std::move(std::get<0>(*row)), std::move(std::get<1>(*row))};
      });
  if (!closes) return std::unexpected(closes.error());
  // Resets every flagged row, not just the listed ones, which is the same set only while nothing
  // else writes in between. On failure the list is withheld and the error returned.
  if (auto r = conn.run("UPDATE tabs SET closed_unannounced = 0 WHERE closed_unannounced = 1"); !r)
    return std::unexpected(r.error());
  return closes;
}

}  // namespace repo::restaurant
