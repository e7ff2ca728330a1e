/*
 * Decides which pending mutations may be sent now, so that a mutation does not overtake those it
 * depends on. Dependencies are entities, not mutations: they are taken from the entry's own field
 * and its payload, then looked up in the outbox and in deferred_mutations. next_pending builds an
 * ordered batch from them, dependency_state describes the situation of a single entry, and
 * promote_deferred moves parked mutations into the outbox once their kind can be sent.
 */
#include "db/outbox_order.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "db/device_state.hpp"
#include "db/rows.hpp"

namespace repo::outbox {

namespace {

// Payload fields whose text value is treated as the uuid of an entity the mutation depends on. A
// new kind of reference is ignored for ordering until its key is added here.
constexpr std::array<std::string_view, 3> DEPENDENCY_KEYS = {"pos_shift_uuid", "shift_uuid", "sale_uuid"};

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

// Callers run one prepared statement for many entities, so it is reset before each binding.
std::expected<std::int64_t, db::DbError> deferred_count(db::Statement& stmt, std::string_view entity_uuid) {
  stmt.reset();
  if (auto b = stmt.bind_all(entity_uuid); !b) return std::unexpected(b.error());
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  return db::read_column<std::int64_t>(stmt, 0);
}

constexpr std::string_view DEFERRED_COUNT_SQL = "SELECT count(*) FROM deferred_mutations WHERE entity_uuid = ?1";

}  // namespace

std::vector<std::string> dependency_entities(const OutboxEntry& entry) {
  std::vector<std::string> out;
  if (entry.depends_on_entity_uuid) out.push_back(*entry.depends_on_entity_uuid);
  if (entry.payload.is_object()) {
    for (std::string_view key : DEPENDENCY_KEYS) {
      auto it = entry.payload.find(key);
      if (it == entry.payload.end() || !it->is_string()) continue;
      const auto& value = it->get_ref<const std::string&>();
      if (!contains(out, value)) out.push_back(value);
    }
  }
  // An entity does not wait for itself. A mutation about shift S whose payload has shift_uuid S
  // would otherwise be held back by other unsent mutations of S.
  std::erase(out, entry.entity_uuid);
  return out;
}

// Blocked outranks Waiting, and Waiting outranks Clear. Waiting is only noted in a flag, since a
// later dependency may still prove blocked. A dependency without rows, or with only applied or
// duplicate ones, is clear.
std::expected<DependencyState, db::DbError> dependency_state(db::Connection& conn, const OutboxEntry& entry) {
  auto statuses = conn.prepare(
      "SELECT status FROM outbox WHERE entity_uuid = ?1 AND mutation_uuid != ?2 AND superseded_by IS NULL");
  if (!statuses) return std::unexpected(statuses.error());
  auto parked = conn.prepare(DEFERRED_COUNT_SQL);
  if (!parked) return std::unexpected(parked.error());

  bool waiting = false;
  for (const auto& entity : dependency_entities(entry)) {
    statuses->reset();
    if (auto b = statuses->bind_all(entity, entry.mutation_uuid); !b) return std::unexpected(b.error());
    auto rows = db::collect_rows<std::string>(*statuses);
    if (!rows) return std::unexpected(rows.error());
    bool unsent = false;
    for (const auto& [status] : *rows) {
      if (status == "held" || status == "rejected") return DependencyState::Blocked;
      if (status == "pending" || status == "sending") unsent = true;
    }
    if (unsent) {
      waiting = true;
      continue;
    }
    auto n = deferred_count(*parked, entity);
    if (!n) return std::unexpected(n.error());
    if (*n > 0) waiting = true;
  }
  return waiting ? DependencyState::Waiting : DependencyState::Clear;
}

std::expected<std::vector<OutboxEntry>, db::DbError> next_pending(db::Connection& conn, std::int64_t now,
                                                                   std::uint32_t limit) {
  auto pending = conn.prepare("SELECT * FROM outbox WHERE status = 'pending' ORDER BY device_seq");
  if (!pending) return std::unexpected(pending.error());
  auto parked = conn.prepare(DEFERRED_COUNT_SQL);
  if (!parked) return std::unexpected(parked.error());
  auto unsent = conn.prepare(
      "SELECT mutation_uuid, device_seq FROM outbox\n"
      "WHERE entity_uuid = ?1 AND mutation_uuid != ?2 AND superseded_by IS NULL AND status IN ('pending', 'sending')");
  if (!unsent) return std::unexpected(unsent.error());

  // Rows are visited by rising device_seq and are taken, skipped, or end the batch. The two uuid
  // sets let later rows see what was decided about earlier ones; skipped rows do not use up the
  // limit.
  std::vector<OutboxEntry> taken;
  std::unordered_set<std::string> taken_uuids;
  std::unordered_set<std::string> skipped;
  while (taken.size() < limit) {
    auto more = pending->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto entry = map_row(*pending);
    if (!entry) return std::unexpected(entry.error());
    // The first mutation not yet due ends the listing: nothing later overtakes it.
    if (entry->next_attempt_at && *entry->next_attempt_at > now) break;

    bool skip = false;
    bool must_end = false;
    for (const auto& entity : dependency_entities(*entry)) {
      auto n = deferred_count(*parked, entity);
      if (!n) return std::unexpected(n.error());
      // A parked dependency has no sequence number yet, so only this entry is passed over and
      // unrelated later ones can still go.
      if (*n > 0) {
        skip = true;
        break;
      }
      unsent->reset();
      if (auto b = unsent->bind_all(entity, entry->mutation_uuid); !b) return std::unexpected(b.error());
      auto rows = db::collect_rows<std::string, std::int64_t>(*unsent);
      if (!rows) return std::unexpected(rows.error());
      // Suppose the entry has number 5. A dependency row numbered 8 makes it skip, one numbered 3
      // already in this batch lets it follow, and one numbered 3 still 'sending' ends the batch.
      for (const auto& [uuid, seq] : *rows) {
        // A later mutation of the dependency (a resent copy) goes out first.
        if (seq > entry->device_seq || skipped.contains(uuid)) {
          skip = true;
          break;
        }
        // An earlier one neither taken nor skipped is still on the wire.
        if (!taken_uuids.contains(uuid)) must_end = true;
      }
      if (skip) break;
    }
    if (skip) {
      // Remembered so that entries depending on this one are skipped as well.
      skipped.insert(entry->mutation_uuid);
      continue;
    }
    if (must_end) break;
    taken_uuids.insert(entry->mutation_uuid);
    taken.push_back(std::move(*entry));
  }
  return taken;
}

std::expected<std::size_t, db::DbError> promote_deferred(db::Connection& conn) {
  // The whole list is read before the loop, so the deletes below do not disturb an open query.
  auto waiting = deferred(conn);
  if (!waiting) return std::unexpected(waiting.error());
  std::size_t promoted = 0;
  for (const auto& m : *waiting) {
    if (!is_sendable_kind(m.kind)) continue;
    // Numbers are given at promotion, in the order of deferred(), not when the mutation was first
    // queued.
    auto seq = repo::device_state::take_next(conn, repo::device_state::Counter::DeviceSequence);
    if (!seq) return std::unexpected(seq.error());
    if (auto r = insert(conn, m, *seq); !r) return std::unexpected(r.error());
    // Insert and delete belong in one transaction: with only the insert kept, the next call would
    // promote the same mutation again.
    auto removed = conn.execute("DELETE FROM deferred_mutations WHERE mutation_uuid = ?1", m.mutation_uuid);
    if (!removed) return std::unexpected(removed.error());
    ++promoted;
  }
  return promoted;
}

}  // namespace repo::outbox
