/*
 * Stores mutations for the back office in two tables and moves outbox rows through their statuses.
 * A mutation enters either the outbox, with a device sequence number and status 'pending', or
 * deferred_mutations, without a number. From 'pending' it goes to 'sending', and the answer then
 * makes it applied, duplicate, rejected, held or pending again. The outcome functions are single
 * updates keyed by mutation uuid, while the readers turn rows back into structs by column name.
 * JSON is kept as text, so it is serialized before a write and parsed leniently after a read.
 */
#include "db/outbox.hpp"

#include "db/device_state.hpp"
#include "db/named_columns.hpp"
#include "db/rows.hpp"
#include "records/bounded_json.hpp"

namespace repo::outbox {

namespace {

// The order must match OutboxStatus::Value, because parse casts an index to the enum and as_str
// uses the enum as an index. "duplicate" at index 3, for example, is Duplicate. These words are
// also written literally in the SQL below, so a changed spelling has to change there too.
constexpr std::array<std::string_view, 6> STATUS_WORDS = {"pending",   "sending",  "applied",
                                                          "duplicate", "rejected", "held"};

// dump throws when a string holds invalid UTF-8. The exception is turned into a DbError here, so
// callers see one kind of failure.
std::expected<std::string, db::DbError> compact_json(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(db::DbError::json(e.what()));
  }
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

template <class... A>
std::expected<std::int64_t, db::DbError> count(db::Connection& conn, std::string_view sql, const A&... args) {
  auto n = repo::query_one_row(
      conn, sql, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, args...);
  if (!n) return std::unexpected(n.error());
  // No row counts as 0; a database error has already been returned above.
  return n->value_or(0);
}

// Read errors are not reported here: they gather in the NamedColumns object, and the caller must
// check its failure() afterwards.
void read_mutation_fields(db::NamedColumns& c, NewMutation& m) {
  c.read("mutation_uuid", m.mutation_uuid);
  c.read("kind", m.kind);
  c.read("entity_uuid", m.entity_uuid);
  c.read("depends_on_entity_uuid", m.depends_on_entity_uuid);
  c.read("actor_staff_uuid", m.actor_staff_uuid);
  c.read("client_created_at", m.client_created_at);
  c.read("catalogue_seq", m.catalogue_seq);
  std::string payload;
  c.read("payload", payload);
  // Text that does not parse becomes JSON null, not the empty object a new mutation starts with.
  m.payload = parse_json(payload).value_or(nullptr);
  c.read("created_at", m.created_at);
}

}  // namespace

std::optional<OutboxStatus> OutboxStatus::parse(std::string_view text) {
  for (std::size_t i = 0; i < STATUS_WORDS.size(); ++i)
    if (STATUS_WORDS[i] == text) return OutboxStatus(static_cast<Value>(i));
  return std::nullopt;
}

std::string_view OutboxStatus::as_str() const { return STATUS_WORDS[static_cast<std::size_t>(value_)]; }

std::expected<EnqueueOutcome, db::DbError> enqueue(db::Connection& conn, const NewMutation& mutation, bool ready) {
  if (ready) {
    // The number comes first because the row stores it. Nothing here undoes take_next when the
    // insert then fails; that is left to the caller's transaction.
    auto seq = repo::device_state::take_next(conn, repo::device_state::Counter::DeviceSequence);
    if (!seq) return std::unexpected(seq.error());
    if (auto r = insert(conn, mutation, *seq); !r) return std::unexpected(r.error());
    return EnqueueOutcome{EnqueueOutcome::Queued{*seq}};
  }
  auto payload = compact_json(mutation.payload);
  if (!payload) return std::unexpected(payload.error());
  // No sequence number and no status are stored here. promote_deferred assigns the number when it
  // moves the row to the outbox.
  if (auto r = conn.run("INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, depends_on_entity_uuid,\n"
                      "  actor_staff_uuid, client_created_at, catalogue_seq, payload, created_at)\n"
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                      mutation.mutation_uuid, mutation.kind, mutation.entity_uuid, mutation.depends_on_entity_uuid,
                      mutation.actor_staff_uuid, mutation.client_created_at, mutation.catalogue_seq, *payload,
                      mutation.created_at);
      !r)
    return std::unexpected(r.error());
  return EnqueueOutcome{EnqueueOutcome::Deferred{}};
}

std::expected<void, db::DbError> insert(db::Connection& conn, const NewMutation& mutation, std::int64_t device_seq) {
  auto payload = compact_json(mutation.payload);
  if (!payload) return std::unexpected(payload.error());
  // Columns not named here, such as attempts and next_attempt_at, take the table's defaults.
  return conn.run("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid,\n"
                "  actor_staff_uuid, client_created_at, catalogue_seq, payload, created_at, status)\n"
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'pending')",
                mutation.mutation_uuid, device_seq, mutation.kind, mutation.entity_uuid,
                mutation.depends_on_entity_uuid, mutation.actor_staff_uuid, mutation.client_created_at,
                mutation.catalogue_seq, *payload, mutation.created_at);
}

std::expected<std::vector<DeferredMutation>, db::DbError> deferred(db::Connection& conn) {
  // rowid settles ties between mutations queued in the same millisecond. The order matters beyond
  // display: promote_deferred hands out sequence numbers in it.
  auto stmt = conn.prepare("SELECT * FROM deferred_mutations ORDER BY created_at, rowid");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<DeferredMutation> out;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto m = deferred_mutation_from_row(*stmt);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
}

std::expected<std::optional<OutboxEntry>, db::DbError> get(db::Connection& conn, std::string_view mutation_uuid) {
  return repo::query_one_row(conn, "SELECT * FROM outbox WHERE mutation_uuid = ?1", map_row, mutation_uuid);
}

std::expected<OutboxEntry, db::DbError> map_row(const db::Statement& stmt) {
  OutboxEntry e;
  db::NamedColumns c(stmt);
  c.read("mutation_uuid", e.mutation_uuid);
  c.read("device_seq", e.device_seq);
  c.read("kind", e.kind);
  c.read("entity_uuid", e.entity_uuid);
  c.read("depends_on_entity_uuid", e.depends_on_entity_uuid);
  c.read("actor_staff_uuid", e.actor_staff_uuid);
  c.read("client_created_at", e.client_created_at);
  c.read("catalogue_seq", e.catalogue_seq);
  std::string payload;
  c.read("payload", payload);
  // Damaged payload text gives JSON null, so code that looks for keys must first check that the
  // payload is an object, as dependency_entities does.
  e.payload = parse_json(payload).value_or(nullptr);
  c.read("created_at", e.created_at);
  std::string status;
  c.read("status", status);
  e.status = OutboxStatus::parse(status).value_or(OutboxStatus::Pending);
  c.read("attempts", e.attempts);
  c.read("next_attempt_at", e.next_attempt_at);
  c.read("last_error_code", e.last_error_code);
  c.read("last_error_message", e.last_error_message);
  // Read as optional text first, since the column may be NULL. NULL and damaged text both end as
  // none.
  std::optional<std::string> server_result;
  c.read("server_result", server_result);
  if (server_result) e.server_result = parse_json(*server_result);
  std::optional<std::string> warnings;
  c.read("warnings", warnings);
  if (warnings) e.warnings = parse_warnings(*warnings);
  c.read("applied_at", e.applied_at);
  // One check covers the reads above; on a failure the half-filled entry is dropped.
  if (c.failure()) return std::unexpected(*c.failure());
  return e;
}

std::expected<DeferredMutation, db::DbError> deferred_mutation_from_row(const db::Statement& stmt) {
  DeferredMutation m;
  db::NamedColumns c(stmt);
  read_mutation_fields(c, m);
  if (c.failure()) return std::unexpected(*c.failure());
  return m;
}

std::vector<std::string> parse_warnings(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& w : *parsed) {
    // One value that is not a text empties the whole list: ["a", 1] gives no warnings, not just
    // "a".
    if (!w.is_string()) return {};
    out.push_back(w.get<std::string>());
  }
  return out;
}

std::expected<void, db::DbError> mark_sending(db::Connection& conn, const std::vector<std::string>& mutation_uuids) {
  // The status condition keeps a row that has been held or answered in the meantime from being
  // pulled back into 'sending'. Such a row is passed over without an error.
  auto stmt = conn.prepare("UPDATE outbox SET status = 'sending' WHERE mutation_uuid = ?1 AND status = 'pending'");
  if (!stmt) return std::unexpected(stmt.error());
  for (const auto& uuid : mutation_uuids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before bind_all.
    stmt->reset();
    if (auto b = stmt->bind_all(uuid); !b) return b;
    if (auto r = stmt->run(); !r) return r;
  }
  return {};
}

// Ends a mutation as applied or duplicate and clears what earlier failed attempts left behind: the
// error code, its message and the retry time. Both JSON texts are built before the update, so a
// serialization error leaves the row untouched.
std::expected<void, db::DbError> mark_done(db::Connection& conn, std::string_view mutation_uuid, bool duplicate,
                                           const std::optional<nlohmann::json>& server_result,
                                           const std::vector<std::string>& warnings, std::int64_t applied_at) {
  // Stays empty, and is stored as NULL, when there is no server result.
  std::optional<std::string> result_text;
  if (server_result) {
    auto text = compact_json(*server_result);
    if (!text) return std::unexpected(text.error());
    result_text = std::move(*text);
  }
  // An empty list is stored as the text [], not as NULL.
  auto warnings_text = compact_json(nlohmann::json(warnings));
  if (!warnings_text) return std::unexpected(warnings_text.error());
  return conn.run("UPDATE outbox SET status = ?2, server_result = ?3, warnings = ?4, applied_at = ?5,\n"
                "  last_error_code = NULL, last_error_message = NULL, attempts = attempts + 1, next_attempt_at = NULL\n"
                "WHERE mutation_uuid = ?1",
                mutation_uuid, duplicate ? "duplicate" : "applied", result_text, *warnings_text, applied_at);
}

std::expected<void, db::DbError> retry_later(db::Connection& conn, std::string_view mutation_uuid,
                                             std::string_view code, std::string_view message,
                                             std::int64_t next_attempt_at) {
  // The row keeps its device_seq and so its place in the queue. Until next_attempt_at is reached,
  // next_pending stops at this row and later mutations wait behind it.
  return conn.run("UPDATE outbox SET status = 'pending', last_error_code = ?2, last_error_message = ?3,\n"
                "  attempts = attempts + 1, next_attempt_at = ?4\n"
                "WHERE mutation_uuid = ?1",
                mutation_uuid, code, message, next_attempt_at);
}

std::expected<void, db::DbError> mark_rejected(db::Connection& conn, std::string_view mutation_uuid,
                                               std::string_view code, std::string_view message) {
  // The retry time is cleared because a rejected row is not picked up again by itself:
  // next_pending reads only 'pending' rows.
  return conn.run("UPDATE outbox SET status = 'rejected', last_error_code = ?2, last_error_message = ?3,\n"
                "  attempts = attempts + 1, next_attempt_at = NULL\n"
                "WHERE mutation_uuid = ?1",
                mutation_uuid, code, message);
}

std::expected<void, db::DbError> mark_held(db::Connection& conn, std::string_view mutation_uuid,
                                           std::string_view code, std::string_view message) {
  // Unlike hold_answered, this sets no retry time and leaves server_answered as it was.
  return conn.run("UPDATE outbox SET status = 'held', last_error_code = ?2, last_error_message = ?3,\n"
                "  next_attempt_at = NULL\n"
                "WHERE mutation_uuid = ?1",
                mutation_uuid, code, message);
}

std::expected<void, db::DbError> hold_answered(db::Connection& conn, std::string_view mutation_uuid,
                                               std::string_view message, std::int64_t next_attempt_at) {
  // The attempt is counted and a retry time is kept, because here the back office did receive the
  // mutation. The status is still 'held', so next_pending does not list the row even once that
  // time has passed.
  return conn.run("UPDATE outbox SET status = 'held', last_error_code = 'waiting_for_dependency',\n"
                "  last_error_message = ?2, attempts = attempts + 1, next_attempt_at = ?3, server_answered = 1\n"
                "WHERE mutation_uuid = ?1",
                mutation_uuid, message, next_attempt_at);
}

std::expected<void, db::DbError> mark_answered(db::Connection& conn, std::string_view mutation_uuid) {
  return conn.run("UPDATE outbox SET server_answered = 1 WHERE mutation_uuid = ?1", mutation_uuid);
}

std::expected<void, db::DbError> requeue_sending(db::Connection& conn, std::optional<std::int64_t> next_attempt_at) {
  // With no next_attempt_at the column becomes NULL, which next_pending treats as due at once. The
  // interrupted push counts as an attempt, and an earlier error code and message stay in the row.
  return conn.run("UPDATE outbox SET status = 'pending', attempts = attempts + 1, next_attempt_at = ?1 "
                "WHERE status = 'sending'",
                next_attempt_at);
}

std::expected<std::optional<std::string>, db::DbError> latest_entity_of_kind(db::Connection& conn,
                                                                              std::string_view kind) {
  const auto entity = [](const db::Statement& s) { return db::read_column<std::string>(s, 0); };
  auto current = repo::query_one_row(
      conn, "SELECT entity_uuid FROM outbox WHERE kind = ?1 AND superseded_by IS NULL ORDER BY device_seq DESC LIMIT 1",
      entity, kind);
  // Returns on an error as well as on a hit; only an outbox without a current row of this kind
  // falls through. A deferred row therefore loses to an outbox row even when it was created later.
  if (!current || *current) return current;
  return repo::query_one_row(
      conn,
      "SELECT entity_uuid FROM deferred_mutations WHERE kind = ?1 ORDER BY created_at DESC, rowid DESC LIMIT 1",
      entity, kind);
}

// A row replaced by another mutation no longer blocks, but one whose superseded_by holds its own
// uuid does. For a refused row A, superseded_by NULL or A counts and superseded_by B does not.
// Queries that test only for NULL leave the self-marked row out.
std::expected<std::int64_t, db::DbError> count_for_entity_blocked(db::Connection& conn, std::string_view entity_uuid) {
  return count(conn,
               "SELECT count(*) FROM outbox\n"
               "WHERE entity_uuid = ?1 AND status IN ('rejected', 'held')\n"
               "  AND (superseded_by IS NULL OR superseded_by = mutation_uuid)",
               entity_uuid);
}

std::expected<std::vector<StatusCount>, db::DbError> counts_by_status(db::Connection& conn) {
  auto stmt = conn.prepare("SELECT status, count(*) FROM outbox GROUP BY status");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = db::collect_rows<std::string, std::int64_t>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<StatusCount> out;
  // A status word that parse does not know is dropped from the result, whereas map_row reads it as
  // Pending.
  for (const auto& [text, n] : *rows)
    if (auto status = OutboxStatus::parse(text)) out.push_back({*status, n});
  return out;
}

// The two tables add up without overlap as long as promote_deferred's insert and delete are
// committed together; between them the same mutation would count twice.
std::expected<std::int64_t, db::DbError> unsynced_count(db::Connection& conn) {
  auto unsent = unsent_count(conn);
  if (!unsent) return unsent;
  auto parked = count(conn, "SELECT count(*) FROM deferred_mutations");
  if (!parked) return parked;
  return *unsent + *parked;
}

// The last status term is the status index's own condition; without it SQLite would not use the index.
std::expected<std::int64_t, db::DbError> unsent_count(db::Connection& conn) {
  // The second list also names 'rejected', but the IN list still excludes it, so the extra
  // condition does not change the count.
  return count(conn, "SELECT count(*) FROM outbox WHERE status IN ('pending', 'sending', 'held')\n"
                     "  AND (status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected')");
}

// The last status term is the status index's own condition; without it SQLite would not use the index.
std::expected<std::optional<OldestUnsent>, db::DbError> oldest_unsent(db::Connection& conn) {
  // Oldest means lowest device_seq, the sending order, not the earliest created_at. A deferred
  // mutation created at 100 and promoted later can carry number 9, and then a row numbered 8 and
  // created at 200 is returned before it.
  return repo::query_one_row(
      conn,
      "SELECT kind, created_at FROM outbox WHERE status IN ('pending', 'sending', 'held')\n"
      "  AND (status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected')\n"
      "ORDER BY device_seq LIMIT 1",
      [](const db::Statement& s) -> std::expected<OldestUnsent, db::DbError> {
        auto row = db::read_row<std::string, std::int64_t>(s);
        if (!row) return std::unexpected(row.error());
        return OldestUnsent{std::move(std::get<0>(*row)), std::get<1>(*row)};
      });
}

// EXISTS counts a row once even if the code appears twice in its warnings. Rows with status
// 'duplicate' are left out although mark_done stores warnings for them too. For damaged or
// non-array text the CASE yields NULL, and json_each then gives no rows.
std::expected<std::int64_t, db::DbError> count_applied_with_warning(db::Connection& conn, std::string_view code) {
  // Damaged or non-array warnings text must not fail the count (json_each raises on malformed JSON).
  return count(conn,
               "SELECT count(*) FROM outbox\n"
               "WHERE status = 'applied' AND warnings IS NOT NULL\n"
               "  AND EXISTS (SELECT 1 FROM json_each(\n"
               "    CASE WHEN json_valid(warnings) THEN CASE WHEN json_type(warnings) = 'array' THEN warnings END END)\n"
               "    WHERE value = ?1)",
               code);
}

std::expected<std::vector<Rejection>, db::DbError> recent_rejections(db::Connection& conn, std::uint32_t limit) {
  // Only rows with superseded_by NULL are listed, so a refusal marked with its own uuid is absent
  // here while count_for_entity_blocked still counts it.
  auto stmt = conn.prepare(
      "SELECT mutation_uuid, kind, last_error_code FROM outbox WHERE status = 'rejected' AND superseded_by IS NULL "
      "ORDER BY device_seq DESC LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind_all(limit); !b) return std::unexpected(b.error());
  auto rows = db::collect_rows<std::string, std::string, std::optional<std::string>>(*stmt);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Rejection> out;
  out.reserve(rows->size());
  for (auto& [uuid, kind, code] : *rows) out.push_back({std::move(uuid), std::move(kind), std::move(code)});
  return out;
}

}  // namespace repo::outbox
