/*
 * Builds the SQL for waitlist entries from shared text pieces and runs the reads and writes on
 * them. The reads by time and by uuid share one column list, and entry_from_row merges the server
 * columns with the local_* columns of each row, using a computed `unsent` flag to choose which
 * side shows. Steps taken on the till go into the local columns. When an answer arrives,
 * apply_result moves it into the server columns, and replay_pending recomputes the local ones from
 * the outbox rows still unsent. For the same entry apply_result has to come first, since it copies
 * local_notified_at, which a replay can clear.
 */
#include "db/waitlist.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include "db/named_columns.hpp"
#include "db/reservations_marks.hpp"
#include "db/rows.hpp"
#include "db/sql_text.hpp"
#include "records/bounded_json.hpp"
#include "records/change_values.hpp"
#include "records/waitlist_mutations.hpp"

namespace repo::waitlist {

namespace {

// The parts are bound by reference, so each must be an object with static storage, such as the
// namespace-scope constants below; a string literal or a local variable cannot be passed.
template <const std::string_view&... Parts>
using Sql = db::SqlText<Parts...>;

// An outbox row (alias o) that the back office has not yet received. A held row counts only while it
// waits for another mutation to be accepted. The last term is the status index's own condition, so that
// SQLite uses the index.
constexpr std::string_view UNSENT =
    "o.superseded_by IS NULL AND (o.status IN ('pending', 'sending') "
    "OR (o.status = 'held' AND o.last_error_code = 'waiting_for_dependency')) "
    "AND (o.status = 'pending' OR o.status = 'sending' OR o.status = 'held' OR o.status = 'rejected')";

// The entry a mutation names in its payload. The CASE keeps a payload that is not JSON from failing the
// whole statement: such a row can still match by entity_uuid.
constexpr std::string_view OUTBOX_PAYLOAD_ENTRY =
    "CASE WHEN json_valid(o.payload) THEN json_extract(o.payload, '$.waitlist_entry_uuid') END";
// The same expression for a deferred row (alias d). With no ELSE, a payload that is not JSON gives
// NULL, which the IS NOT NULL filter then drops.
constexpr std::string_view DEFERRED_PAYLOAD_ENTRY =
    "CASE WHEN json_valid(d.payload) THEN json_extract(d.payload, '$.waitlist_entry_uuid') END";

// Whether unsent work names the entry (alias w), by entity or in its payload. A match by entity goes through
// the outbox's entity index; the entries the payloads name are gathered once for the whole read rather than
// each payload being parsed again for every entry. The IS NOT NULL terms keep the lists free of NULL, so a
// uuid that is not in them reads as not named rather than unknown.
constexpr std::string_view SELECT_ENTRY_HEAD =
    "SELECT w.uuid, w.status, w.source, w.guest_name, w.customer_uuid, w.phone, w.party_size, "
    "w.quoted_wait_minutes, w.area_preference, w.notes, w.notify_count, w.added_at, w.notified_at, "
    "w.seated_at, w.reservation_uuid, w.sale_uuid, w.local_status, w.local_notify_count, "
    "w.local_notified_at, w.local_reservation_uuid, w.local_sale_uuid, "
    "(EXISTS (SELECT 1 FROM outbox o WHERE o.entity_uuid = w.uuid AND ";
// Closes the match by entity and opens the list of entries named in outbox payloads. That inner
// select never mentions w, which is what lets one evaluation serve every entry; a reference to w
// in it would tie it to each row.
constexpr std::string_view SELECT_ENTRY_OUTBOX_PAYLOADS =
    ") OR (w.uuid IS NOT NULL AND w.uuid IN (SELECT named FROM (SELECT ";
constexpr std::string_view SELECT_ENTRY_OUTBOX_WHERE = " AS named FROM outbox o WHERE ";
// Deferred rows carry no status test: a row in deferred_mutations counts as unsent for as long as
// it exists, whereas an outbox row must also pass UNSENT.
constexpr std::string_view SELECT_ENTRY_DEFERRED =
    ") WHERE named IS NOT NULL)) OR EXISTS (SELECT 1 FROM deferred_mutations d WHERE d.entity_uuid = w.uuid) "
    "OR (w.uuid IS NOT NULL AND w.uuid IN (SELECT named FROM (SELECT ";
// entry_from_row looks columns up by name, so the alias `unsent` has to match the name it reads.
constexpr std::string_view SELECT_ENTRY_TAIL =
    " AS named FROM deferred_mutations d) WHERE named IS NOT NULL))) AS unsent, w.created_locally "
    "FROM waitlist_entries w";
// The uuid breaks ties between parties added in the same millisecond, so repeated reads list them
// in the same order.
constexpr std::string_view SINCE_CONDITION = " WHERE w.added_at >= ?1 ORDER BY w.added_at, w.uuid";
constexpr std::string_view UUID_CONDITION = " WHERE w.uuid = ?1";

using EntriesSince = Sql<SELECT_ENTRY_HEAD, UNSENT, SELECT_ENTRY_OUTBOX_PAYLOADS, OUTBOX_PAYLOAD_ENTRY,
                         SELECT_ENTRY_OUTBOX_WHERE, UNSENT, SELECT_ENTRY_DEFERRED, DEFERRED_PAYLOAD_ENTRY,
                         SELECT_ENTRY_TAIL, SINCE_CONDITION>;
using EntryByUuid = Sql<SELECT_ENTRY_HEAD, UNSENT, SELECT_ENTRY_OUTBOX_PAYLOADS, OUTBOX_PAYLOAD_ENTRY,
                        SELECT_ENTRY_OUTBOX_WHERE, UNSENT, SELECT_ENTRY_DEFERRED, DEFERRED_PAYLOAD_ENTRY,
                        SELECT_ENTRY_TAIL, UUID_CONDITION>;

// An aggregate without GROUP BY gives one row even when nothing matches, and its value is then
// NULL. Here the entry is matched by payload alone, not by entity_uuid.
constexpr std::string_view LAST_NOTICE_HEAD =
    "SELECT MAX(o.client_created_at) FROM outbox o WHERE o.kind = 'waitlist.notified' AND ";
constexpr std::string_view LAST_NOTICE_MATCH = " AND ";
constexpr std::string_view MATCHES_FIRST_PARAMETER = " = ?1";
using LastUnsentNotice = Sql<LAST_NOTICE_HEAD, UNSENT, LAST_NOTICE_MATCH, OUTBOX_PAYLOAD_ENTRY, MATCHES_FIRST_PARAMETER>;

// The inner select names the payload's entry once, so that the outer one can filter and group by
// it.
constexpr std::string_view NOTICES_HEAD = "SELECT entry, MAX(created) FROM (SELECT ";
constexpr std::string_view NOTICES_FROM =
    " AS entry, o.client_created_at AS created FROM outbox o WHERE o.kind = 'waitlist.notified' AND ";
// Besides NULL, the type test drops numbers and other JSON values that are not text, so each group
// key can be read as a string.
constexpr std::string_view NOTICES_TAIL = ") WHERE typeof(entry) = 'text' GROUP BY entry";
using LastUnsentNotices = Sql<NOTICES_HEAD, OUTBOX_PAYLOAD_ENTRY, NOTICES_FROM, UNSENT, NOTICES_TAIL>;

// Only the steps that follow an add are replayed. The add itself needs no replay, because
// insert_local already wrote its values into the row.
constexpr std::string_view REPLAY_HEAD =
    "SELECT o.kind, o.payload, o.client_created_at FROM outbox o "
    "WHERE o.kind IN ('waitlist.notified', 'waitlist.seated', 'waitlist.removed') AND ";
constexpr std::string_view REPLAY_MATCH = " AND (o.entity_uuid = ?1 OR ";
// The parenthesis closes the OR opened in REPLAY_MATCH; without it the kind and UNSENT terms would
// bind to the entity match only. The order matters because each replayed step overwrites the
// status left by the one before.
constexpr std::string_view REPLAY_TAIL = " = ?1) ORDER BY o.device_seq";
using UnsentSteps = Sql<REPLAY_HEAD, UNSENT, REPLAY_MATCH, OUTBOX_PAYLOAD_ENTRY, REPLAY_TAIL>;

}  // namespace

// Reads both sides of the row first and merges them afterwards. It needs the columns of
// SELECT_ENTRY_HEAD and SELECT_ENTRY_TAIL under their names, including the computed `unsent`.
std::expected<WaitlistEntry, db::DbError> entry_from_row(const db::Statement& stmt) {
  WaitlistEntry e;
  // Columns that exist on both sides are held apart here until the merge; the others go straight
  // into the entry.
  std::string server_status;
  std::optional<std::string> local_status;
  std::optional<std::int64_t> local_notify_count, local_notified_at;
  std::optional<std::string> server_reservation, local_reservation, server_sale, local_sale;
  bool unsent = false;

  db::NamedColumns row(stmt);
  row.read("uuid", e.uuid);
  row.read("status", server_status);
  row.read("source", e.source);
  row.read("guest_name", e.guest_name);
  row.read("customer_uuid", e.customer_uuid);
  row.read("phone", e.phone);
  row.read("party_size", e.party_size);
  row.read("quoted_wait_minutes", e.quoted_wait_minutes);
  row.read("area_preference", e.area_preference);
  row.read("notes", e.notes);
  row.read("notify_count", e.notify_count);
  row.read("added_at", e.added_at);
  row.read("notified_at", e.notified_at);
  row.read("seated_at", e.seated_at);
  row.read("reservation_uuid", server_reservation);
  row.read("sale_uuid", server_sale);
  row.read("local_status", local_status);
  row.read("local_notify_count", local_notify_count);
  row.read("local_notified_at", local_notified_at);
  row.read("local_reservation_uuid", local_reservation);
  row.read("local_sale_uuid", local_sale);
  row.read("unsent", unsent);
  row.read("created_locally", e.created_locally);
  // One test covers all the reads above, so the merge below never works on a partly read row.
  if (row.failure()) return std::unexpected(*row.failure());

  // The till's own state shows only while a mutation that carries it is still on its way.
  const bool local_in_force = unsent && local_status.has_value();
  // With server "waiting" and local "notified", the entry shows "notified" while the mutation is
  // unsent. Once nothing is unsent it shows the server's status again, even if the local columns
  // are still filled.
  e.status = local_in_force ? *local_status : server_status;
  // The larger count wins, so a local count that lags behind the server cannot lower it: server 3
  // and local 2 show 3.
  if (local_in_force && local_notify_count) e.notify_count = std::max(e.notify_count, *local_notify_count);
  // A notice given here is real whether or not it has been confirmed.
  if (e.notified_at && local_notified_at)
    e.notified_at = std::max(*e.notified_at, *local_notified_at);
  else if (local_notified_at)
    e.notified_at = local_notified_at;
  // Both branches fall back to the other side, and only the preference changes. A reservation or
  // bill known only to this till therefore still shows after its mutation has been sent, until the
  // server has one of its own.
  if (local_in_force) {
    e.reservation_uuid = local_reservation ? local_reservation : server_reservation;
    e.sale_uuid = local_sale ? local_sale : server_sale;
  } else {
    e.reservation_uuid = server_reservation ? server_reservation : local_reservation;
    e.sale_uuid = server_sale ? server_sale : local_sale;
  }
  // Uses `unsent` rather than local_in_force, so an entry with pending work but no local status is
  // marked as well.
  e.waiting_to_send = unsent || e.created_locally;
  return e;
}

std::expected<std::vector<WaitlistEntry>, db::DbError> entries_since(db::Connection& conn, std::int64_t since) {
  return repo::query_rows(conn, EntriesSince::text, entry_from_row, since);
}

// The outer expected carries a database error; a uuid without a row is a success holding an empty
// optional.
std::expected<std::optional<WaitlistEntry>, db::DbError> entry(db::Connection& conn, std::string_view uuid) {
  return repo::query_one_row(conn, EntryByUuid::text, entry_from_row, uuid);
}

std::expected<std::optional<std::int64_t>, db::DbError> last_unsent_notify_at(db::Connection& conn,
                                                                              std::string_view uuid) {
  auto row = repo::query_one_row(
      conn, LastUnsentNotice::text,
      [](const db::Statement& s) { return db::read_column<std::optional<std::int64_t>>(s, 0); }, uuid);
  if (!row) return std::unexpected(row.error());
  // There are two layers of optional here, one for the row and one for its MAX value. No row and a
  // NULL maximum both come out as no notice.
  return row->value_or(std::nullopt);
}

// Takes the place of one last_unsent_notify_at call per entry when a whole list is needed. An
// entry absent from the map has no unsent notice.
std::expected<std::unordered_map<std::string, std::optional<std::int64_t>>, db::DbError> last_unsent_notices(
    db::Connection& conn) {
  auto stmt = conn.prepare(LastUnsentNotices::text);
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = db::collect_rows<std::string, std::optional<std::int64_t>>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::unordered_map<std::string, std::optional<std::int64_t>> notices;
  // GROUP BY yields each uuid once, so emplace never meets a key that is already there.
  for (auto& [entry, at] : *rows) notices.emplace(std::move(entry), at);
  return notices;
}

// Fills the server columns and the local ones with the same starting state, so the entry reads the
// same whichever side the merge picks. added_at (?9) also serves as the first local_changed_at.
std::expected<void, db::DbError> insert_local(db::Connection& conn, const NewWaitlistEntry& entry) {
  // A default string_view has no data pointer and would bind NULL; the name may be empty but not NULL.
  const std::string guest_name(entry.guest_name);
  auto r = conn.execute(
      "INSERT INTO waitlist_entries (uuid, guest_name, customer_uuid, phone, party_size, quoted_wait_minutes, "
      "area_preference, notes, added_at, status, source, notify_count, local_status, local_notify_count, "
      "local_changed_at, created_locally) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'waiting', 'till', 0, 'waiting', 0, ?9, 1)",
      entry.uuid, guest_name, entry.customer_uuid, entry.phone, entry.party_size, entry.quoted_wait_minutes,
      entry.area_preference, entry.notes, entry.added_at);
  if (!r) return std::unexpected(r.error());
  // An error from raising the flag is returned after the row has already been written, so the
  // caller has to roll back on any error to keep the two together. The same holds for the other
  // writes here.
  return repo::reservations::mark_changed(conn);
}

// The status and count are replaced outright, while the other three keep their stored value when
// none is given. The count is a total, not an increment: a step that leaves it at its default of 0
// overwrites the stored local count with 0.
std::expected<void, db::DbError> set_local_state(db::Connection& conn, std::string_view uuid,
                                                 const WaitlistLocalState& state, std::int64_t changed_at) {
  auto r = conn.execute(
      "UPDATE waitlist_entries SET local_status = ?2, local_notify_count = ?3, "
      "local_notified_at = COALESCE(?4, local_notified_at), "
      "local_reservation_uuid = COALESCE(?5, local_reservation_uuid), "
      "local_sale_uuid = COALESCE(?6, local_sale_uuid), local_changed_at = ?7 WHERE uuid = ?1",
      uuid, state.local_status, state.local_notify_count, state.local_notified_at, state.local_reservation_uuid,
      state.local_sale_uuid, changed_at);
  if (!r) return std::unexpected(r.error());
  return repo::reservations::mark_changed(conn);
}

// With local_status NULL the merge in entry_from_row falls back to the server's state, even if
// unsent work remains. A notice time held only in local_notified_at is lost here.
std::expected<void, db::DbError> clear_local_state(db::Connection& conn, std::string_view uuid) {
  auto r = conn.execute(
      "UPDATE waitlist_entries SET local_status = NULL, local_notify_count = NULL, local_notified_at = NULL, "
      "local_reservation_uuid = NULL, local_sale_uuid = NULL, local_changed_at = NULL WHERE uuid = ?1",
      uuid);
  if (!r) return std::unexpected(r.error());
  return repo::reservations::mark_changed(conn);
}

// apply_result and apply_change both set created_locally to 0, and from then on this deletes
// nothing yet still succeeds and raises the flag.
std::expected<void, db::DbError> remove_local(db::Connection& conn, std::string_view uuid) {
  auto r = conn.execute("DELETE FROM waitlist_entries WHERE uuid = ?1 AND created_locally = 1", uuid);
  if (!r) return std::unexpected(r.error());
  return repo::reservations::mark_changed(conn);
}

// Folds the unsent steps over the server's state and stores the outcome with a single UPDATE after
// the loop, so a failure on the way leaves the row untouched.
std::expected<void, db::DbError> replay_pending(db::Connection& conn, std::string_view uuid) {
  auto server = repo::query_one_row(
      conn, "SELECT status, notify_count FROM waitlist_entries WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_row<std::string, std::int64_t>(s); }, uuid);
  if (!server) return std::unexpected(server.error());
  // Without a row there is nothing to rebuild, and the reservations flag is not raised either.
  if (!*server) return {};

  auto stmt = conn.prepare(UnsentSteps::text);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(uuid); !b) return std::unexpected(b.error());
  auto steps = db::collect_rows<std::string, std::string, std::int64_t>(*stmt);
  if (!steps) return std::unexpected(steps.error());
  // With no step left the server's word stands alone. Storing its status as local state instead
  // would leave a copy that goes stale.
  if (steps->empty()) return clear_local_state(conn, uuid);

  auto [status, count] = std::move(**server);
  // These start empty and are stored without COALESCE, unlike in set_local_state, so a value that
  // no unsent step carries becomes NULL.
  std::optional<std::int64_t> notified_at;
  std::optional<std::string> reservation, sale;
  // For example, from server status "waiting" and count 1, a notice carrying notify_count 2
  // followed by a seating ends as "seated" with count 2 and the notice's time.
  for (const auto& [kind, payload_text, client_created_at] : *steps) {
    auto parsed = json::parse_value(payload_text);
    if (!parsed) return std::unexpected(db::DbError::json(parsed.error().message));
    nlohmann::json payload = std::move(*parsed);
    if (kind == WaitlistSeated::kind) {
      status = "seated";
      // Both links are taken from this step alone: a later seating that lacks one clears what an
      // earlier seating had set.
      reservation = repo::changes::json_text(payload, "reservation_uuid");
      sale = repo::changes::json_text(payload, "sale_uuid");
    } else if (kind == WaitlistNotified::kind) {
      status = "notified";
      // A count in the payload is a total and can only raise the running one. Without it the
      // notice adds one, so count 2 becomes 3; the limit test avoids signed overflow.
      if (auto told = repo::changes::json_i64(payload, "notify_count"))
        count = std::max(count, *told);
      else if (count < std::numeric_limits<std::int64_t>::max())
        ++count;
      notified_at = client_created_at;
    } else {
      // The query admits three kinds, so this is a removal. Its reason becomes the status as it
      // stands, for example "left", and a missing reason gives "removed".
      status = repo::changes::json_text(payload, "reason").value_or("removed");
    }
  }

  // local_changed_at stays: it records the last operation, not this replay.
  auto r = conn.execute(
      "UPDATE waitlist_entries SET local_status = ?2, local_notify_count = ?3, local_notified_at = ?4, "
      "local_reservation_uuid = ?5, local_sale_uuid = ?6 WHERE uuid = ?1",
      uuid, status, count, notified_at, reservation, sale);
  if (!r) return std::unexpected(r.error());
  return repo::reservations::mark_changed(conn);
}

// Fields absent from the answer leave their columns alone. With stored count 1 and
// local_notified_at 5000, a notice answered with count 2 sets notified_at to 5000 and the count to
// 2; the same answer applied again changes neither, since 2 is not greater than 2. The local
// columns are left for replay_pending.
std::expected<void, db::DbError> apply_result(db::Connection& conn, std::string_view kind,
                                              const nlohmann::json& result) {
  using repo::changes::json_i64;
  using repo::changes::json_text;
  // An answer that names no entry counts as success, so the caller cannot tell it from an applied
  // one.
  const auto uuid = json_text(result, "waitlist_entry_uuid");
  if (!uuid) return {};

  // Every expression sees the row as it was before the update.
  auto r = conn.execute(
      "UPDATE waitlist_entries SET status = COALESCE(?2, status), "
      "notified_at = CASE WHEN ?3 AND COALESCE(?4, notify_count) > notify_count "
      "THEN COALESCE(local_notified_at, notified_at) ELSE notified_at END, "
      "notify_count = MAX(notify_count, COALESCE(?4, notify_count)), "
      "reservation_uuid = COALESCE(?5, reservation_uuid), sale_uuid = COALESCE(?6, sale_uuid), "
      "created_locally = 0 WHERE uuid = ?1",
      *uuid, json_text(result, "status"), kind == WaitlistNotified::kind, json_i64(result, "notify_count"),
      json_text(result, "reservation_uuid"), json_text(result, "sale_uuid"));
  if (!r) return std::unexpected(r.error());
  // The update also ended the entry's local-only standing: remove_local no longer deletes it, and
  // prune_before may.
  return repo::reservations::mark_changed(conn);
}

}  // namespace repo::waitlist
