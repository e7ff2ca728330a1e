/*
 * Drains the outbox to the back office batch by batch until no candidate is left or an error ends
 * the call. Each turn picks pending mutations in a write transaction, marks them as sending, posts
 * them outside it, and then records the verdicts one by one. What an entry depends on decides much
 * of its path: it may be sent, held, or sent again under a new uuid, and the state is checked both
 * before the request and after a refusal. The batch limit and the counts live in one Push object
 * for the length of a call, and a batch refused as invalid is narrowed down by halving that limit.
 */
#include "sync/outbox_push.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/device_state.hpp"
#include "db/outbox.hpp"
#include "db/outbox_order.hpp"
#include "db/outbox_refusals.hpp"
#include "db/rows.hpp"
#include "records/ids.hpp"
#include "records/try.hpp"
#include "sync/engine_store.hpp"
#include "sync/link_state.hpp"
#include "sync/mutation_push.hpp"

namespace engine {

namespace {

using repo::outbox::DependencyState;
using repo::outbox::OutboxEntry;

constexpr std::string_view DEPENDS_ON_REJECTED = "depends_on_rejected";
// waiting_holds spells the same text out in its SQL, so a change here does not reach that query.
constexpr std::string_view WAITING_FOR_DEPENDENCY = "waiting_for_dependency";

// Keeps the size between 1 and 100: a setting of 0 still sends one mutation at a time, and 500
// sends 100.
std::uint32_t batch_limit(const SyncEngine& engine) { return std::clamp<std::uint32_t>(engine.push_batch_size, 1, 100); }

// These kinds leave a waiting hold by time alone, even when no dependency is seen to be applied;
// see resend_waiting_holds.
bool retried_after_a_minute(std::string_view kind) {
  return kind.starts_with("reservation.") || kind.starts_with("waitlist.") || kind == "birthday_grant.redeemed";
}

// Holds that already have a successor are left out, so one is not sent again twice. Device order
// keeps the new mutations in the order of the old ones.
std::expected<std::vector<OutboxEntry>, db::DbError> waiting_holds(db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT * FROM outbox WHERE status = 'held' AND last_error_code = 'waiting_for_dependency' "
      "AND superseded_by IS NULL ORDER BY device_seq");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<OutboxEntry> out;
  for (;;) {
    VORLEK_TRY(bool row, stmt->step());
    if (!row) return out;
    VORLEK_TRY(auto entry, repo::outbox::map_row(*stmt));
    out.push_back(std::move(entry));
  }
}

// Whether a mutation of one of the entry's dependencies was applied at or after the hold.
std::expected<bool, db::DbError> applied_since(db::Connection& conn, const OutboxEntry& entry, std::int64_t held_at) {
  for (const auto& entity : repo::outbox::dependency_entities(entry)) {
    VORLEK_TRY(auto latest, repo::query_one_row(
                                conn, "SELECT max(applied_at) FROM outbox WHERE entity_uuid = ?1 AND status = 'applied'",
                                [](const db::Statement& s) { return db::read_column<std::optional<std::int64_t>>(s, 0); },
                                entity));
    // max() over no rows still yields one row holding null, so both the row and its value are
    // tested. An apply in the same millisecond as the hold counts as after it.
    if (latest && *latest && **latest >= held_at) return true;
  }
  return false;
}

// Holds waiting for a dependency go again as new mutations once the dependency reached the back office.
std::expected<void, db::DbError> resend_waiting_holds(db::Connection& conn, std::int64_t now) {
  VORLEK_TRY(auto holds, waiting_holds(conn));
  for (const auto& held : holds) {
    // The time of the hold is read from next_attempt_at. A null becomes 0, which lets an apply at
    // any later time count.
    const std::int64_t held_at = held.next_attempt_at.value_or(0);
    VORLEK_TRY(auto dependency, repo::outbox::dependency_state(conn, held));
    // While something it depends on is still unsent or refused, the hold stays, even if its minute
    // is over.
    if (dependency != DependencyState::Clear) continue;
    VORLEK_TRY(bool applied, applied_since(conn, held, held_at));
    // A Clear state alone is not enough, or a mutation refused for a missing record would go again
    // at once on every turn. A reservation held at 1000000 is due from 1060000 without any apply.
    const bool due = applied || (retried_after_a_minute(held.kind) && now >= held_at + HELD_BOOKING_RETRY_MS);
    if (!due) continue;
    VORLEK_TRY_VOID(repo::outbox::resend(conn, held.mutation_uuid, ids::new_uuid(), now));
  }
  return {};
}

std::vector<std::string> uuids_of(const std::vector<OutboxEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) out.push_back(entry.mutation_uuid);
  return out;
}

// The payload is lent to the envelope for the request and handed back afterwards (see Push::send).
api::MutationEnvelope envelope(OutboxEntry& entry) {
  // Leaves entry.payload moved-from, so the entry must not be stored or passed to a hook until
  // send has put the payload back.
  return {entry.mutation_uuid,      entry.device_seq, entry.kind, entry.actor_staff_uuid,
          api::client_time_text(entry.client_created_at), entry.catalogue_seq, std::move(entry.payload)};
}

// One push call: the counts so far and the steps that record verdicts.
class Push {
 public:
  explicit Push(SyncEngine& engine) : engine_(engine), limit_(batch_limit(engine)) {}

  // Returns the counts once a turn finds no candidates. Any error leaves at once and the counts so
  // far are not returned.
  std::expected<PushSummary, SyncError> run() {
    VORLEK_TRY_VOID(store::enrolled_device(engine_.database, store::Wipe::Allow));
    VORLEK_TRY_VOID(store::write(engine_.database, [](db::Connection& conn) -> std::expected<void, db::DbError> {
      VORLEK_TRY_VOID(repo::outbox::promote_deferred(conn));
      return {};
    }));
    // Candidates are read afresh on each turn, so a changed limit_ and the effects of the verdicts
    // just recorded both take hold.
    for (;;) {
      const std::int64_t now = engine_.now();
      std::vector<OutboxEntry> candidates;
      std::vector<DependencyState> states;
      bool marked = false;
      // One write transaction: held mutations whose dependency arrived go again, then the candidates and
      // their states are read and, when none of them is blocked, marked 'sending' at once.
      VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
        VORLEK_TRY_VOID(resend_waiting_holds(conn, now));
        VORLEK_TRY(candidates, repo::outbox::next_pending(conn, now, limit_));
        states.assign(candidates.size(), DependencyState::Clear);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
          VORLEK_TRY(states[i], repo::outbox::dependency_state(conn, candidates[i]));
        }
        // With a blocked candidate nothing is marked here: it must first be held with its hook and
        // event, which happens after this transaction.
        if (candidates.empty() || std::ranges::find(states, DependencyState::Blocked) != states.end()) return {};
        VORLEK_TRY_VOID(repo::outbox::mark_sending(conn, uuids_of(candidates)));
        marked = true;
        return {};
      }));
      if (candidates.empty()) return summary_;
      if (marked) {
        VORLEK_TRY_VOID(send(candidates, true));
        continue;
      }
      // Only turns with a blocked candidate get here. Blocked entries are held, and the others are
      // sent as a smaller batch that send has to mark itself.
      std::vector<OutboxEntry> batch;
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (states[i] != DependencyState::Blocked) {
          batch.push_back(std::move(candidates[i]));
          continue;
        }
        // The back office has not been asked about this entry on this turn, hence answered is
        // false.
        VORLEK_TRY_VOID(hold(candidates[i], DEPENDS_ON_REJECTED, "an earlier change it depends on was refused", false));
        // A hold can block what follows it: the rest is read again after it.
        VORLEK_TRY(states, dependency_states(candidates, i + 1));
      }
      // Every candidate was held, so there is nothing to post; the next turn may still find
      // others.
      if (batch.empty()) continue;
      VORLEK_TRY_VOID(send(batch, false));
    }
  }

 private:
  // The states of the candidates from `from` on, read on one reader; those before stay as they were.
  std::expected<std::vector<DependencyState>, SyncError> dependency_states(const std::vector<OutboxEntry>& candidates,
                                                                           std::size_t from) {
    std::vector<DependencyState> states(candidates.size(), DependencyState::Clear);
    VORLEK_TRY_VOID(store::read(engine_.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
      for (std::size_t i = from; i < candidates.size(); ++i) {
        VORLEK_TRY(states[i], repo::outbox::dependency_state(conn, candidates[i]));
      }
      return {};
    }));
    return states;
  }

  std::expected<DependencyState, SyncError> dependency_state(const OutboxEntry& entry) {
    DependencyState state = DependencyState::Clear;
    VORLEK_TRY_VOID(store::read(engine_.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
      VORLEK_TRY(state, repo::outbox::dependency_state(conn, entry));
      return {};
    }));
    return state;
  }

  // The status change and the hook share one write. The event goes out and the count rises only
  // when that write succeeded, so listeners do not hear of a hold that was not stored.
  std::expected<void, SyncError> hold(const OutboxEntry& entry, std::string_view code, std::string_view message,
                                      bool answered) {
    VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
      VORLEK_TRY_VOID(repo::outbox::mark_held(conn, entry.mutation_uuid, code, message));
      if (answered) VORLEK_TRY_VOID(repo::outbox::mark_answered(conn, entry.mutation_uuid));
      return engine_.hooks.after_mutation_held(conn, entry, code);
    }));
    engine_.emit({sync_event::MutationHeld{entry.mutation_uuid, entry.kind, std::string(code)}});
    ++summary_.held;
    return {};
  }

  // Puts the rest of a batch back to pending after a failure that came after its request, so that what
  // depends on it is not held back until the till restarts.
  SyncError requeue_after(SyncError error) {
    (void)store::write(engine_.database, [](db::Connection& conn) { return repo::outbox::requeue_sending(conn, std::nullopt); });
    // The result of the requeue is dropped on purpose: the caller gets the error that came first.
    return error;
  }

  // `marked`: the batch is 'sending' already.
  std::expected<void, SyncError> send(std::vector<OutboxEntry>& batch, bool marked) {
    // Stored before the request goes out, so that the entries are no longer plain pending ones
    // while it is under way.
    if (!marked) {
      VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) {
        return repo::outbox::mark_sending(conn, uuids_of(batch));
      }));
    }
    std::vector<api::MutationEnvelope> envelopes;
    envelopes.reserve(batch.size());
    for (auto& entry : batch) envelopes.push_back(envelope(entry));
    auto pushed = api::push_mutations(engine_.client, envelopes);
    // Done before the outcome is looked at, because the hooks called from record are given these
    // entries. It relies on envelopes having the same order as batch.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].payload = std::move(envelopes[i].payload);
    // Counts entries per request, so one that is posted again after a requeue is counted again,
    // and a failed request counts too.
    summary_.sent += batch.size();
    if (!pushed) return refused(batch, std::move(pushed.error()));
    if (auto recorded = record(batch, *pushed); !recorded) return std::unexpected(requeue_after(std::move(recorded.error())));
    // One recorded batch ends the narrowing and restores the configured size.
    limit_ = batch_limit(engine_);
    return {};
  }

  // Handles a request that failed as a whole, without verdicts. A validation failure is narrowed
  // down to a single entry and the push goes on; any other error puts the entries back and ends
  // the push.
  std::expected<void, SyncError> refused(const std::vector<OutboxEntry>& batch, api::ApiError error) {
    const auto* invalid = error.get<api::api_error::ValidationFailed>();
    // With one entry in the batch the failure can only be about that entry, so it is held and the
    // entries behind it can move on.
    if (invalid && batch.size() == 1) {
      const OutboxEntry& entry = batch.front();
      VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) {
        return repo::outbox::mark_held(conn, entry.mutation_uuid, "batch_invalid", invalid->message_text);
      }));
      engine_.emit({sync_event::MutationHeld{entry.mutation_uuid, entry.kind, "batch_invalid"}});
      ++summary_.held;
      limit_ = batch_limit(engine_);
      return {};
    }
    VORLEK_TRY_VOID(store::write(engine_.database,
                                 [](db::Connection& conn) { return repo::outbox::requeue_sending(conn, std::nullopt); }));
    if (invalid) {
      // A batch of one has returned above and an empty one is not sent, so at least 2 / 2 = 1
      // remains. A limit of 100 falls to 50, 25, 12, 6, 3 and 1 while the refusals go on.
      limit_ = static_cast<std::uint32_t>(batch.size() / 2);
      return {};
    }
    return std::unexpected(note_offline(engine_, std::move(error)));
  }

  // An answer proves the link works, so that and the push time are stored before the verdicts. An
  // error partway returns at once; verdicts recorded by then stay, and send requeues the rest.
  std::expected<void, SyncError> record(const std::vector<OutboxEntry>& batch,
                                        const api::Answer<std::vector<api::MutationResult>>& answer) {
    const std::int64_t pushed_at = engine_.now();
    VORLEK_TRY_VOID(note_online(engine_, answer.headers, [&](db::Connection& conn) {
      return repo::device_state::set_last_push(conn, pushed_at);
    }));
    // Matching by uuid makes the order of the answer irrelevant. The keys are views into answer,
    // which outlives the map; for a repeated uuid the last verdict wins, and a uuid outside the
    // batch is ignored.
    std::unordered_map<std::string_view, const api::MutationResult*> by_uuid;
    for (const auto& result : answer.record) by_uuid.insert_or_assign(result.uuid, &result);
    for (const auto& entry : batch) {
      const auto found = by_uuid.find(entry.mutation_uuid);
      if (found == by_uuid.end()) {
        VORLEK_TRY_VOID(missing(entry));
      } else if (found->second->status == "applied") {
        VORLEK_TRY_VOID(applied(entry, *found->second));
      } else if (found->second->status == "rejected") {
        VORLEK_TRY_VOID(rejected(entry, *found->second));
      } else {
        VORLEK_TRY_VOID(other(entry, *found->second));
      }
    }
    return {};
  }

  // No verdict is not a refusal: the mutation may or may not have been applied, so it keeps its
  // uuid and is tried again later.
  std::expected<void, SyncError> missing(const OutboxEntry& entry) {
    const std::int64_t now = engine_.now();
    VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) {
      return repo::outbox::retry_later(conn, entry.mutation_uuid, "missing_result",
                                       "the server did not answer for this change", now + MISSING_RESULT_RETRY_MS);
    }));
    ++summary_.retrying;
    return {};
  }

  std::expected<void, SyncError> applied(const OutboxEntry& entry, const api::MutationResult& result) {
    const std::int64_t now = engine_.now();
    VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
      VORLEK_TRY_VOID(repo::outbox::mark_done(conn, entry.mutation_uuid, result.duplicate, result.result,
                                              result.warnings, now));
      return engine_.hooks.after_mutation_result(conn, entry, result.result);
    }));
    if (!result.warnings.empty())
      engine_.emit({sync_event::ServerWarned{entry.mutation_uuid, entry.kind, result.warnings}});
    // A duplicate is finished like any applied mutation but counted apart, so summary_.applied
    // leaves it out.
    ++(result.duplicate ? summary_.duplicates : summary_.applied);
    return {};
  }

  // Sorts a refusal into three outcomes. A blocked dependency, or the code depends_on_rejected,
  // gives a hold; a code such as sale_not_found with an unblocked dependency waits; the rest is
  // final and stored as rejected.
  std::expected<void, SyncError> rejected(const OutboxEntry& entry, const api::MutationResult& result) {
    const std::string code = result.error_code.value_or("rejected");
    const std::string message = api::redact_digits(result.message.value_or(""));
    // Read anew, since a verdict recorded earlier in this same batch may have refused what this
    // entry depends on.
    VORLEK_TRY(auto dependency, dependency_state(entry));
    const bool waits = api::rejection_waits_for_dependency(code, result.errors);
    if (dependency == DependencyState::Blocked || !waits) {
      if (dependency == DependencyState::Blocked || code == DEPENDS_ON_REJECTED) return hold(entry, code, message, true);
      VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
        VORLEK_TRY_VOID(repo::outbox::mark_rejected(conn, entry.mutation_uuid, code, message));
        VORLEK_TRY_VOID(repo::outbox::mark_answered(conn, entry.mutation_uuid));
        return engine_.hooks.after_mutation_refused(conn, entry, code);
      }));
      engine_.emit({sync_event::MutationRejected{entry.mutation_uuid, entry.kind, code, message}});
      ++summary_.rejected;
      return {};
    }
    return wait_for_dependency(entry, dependency, message, true);
  }

  // Takes any status besides applied and rejected as a passing failure. Only a missing record is
  // treated as waiting; a blocked dependency or another code leads to a timed retry.
  std::expected<void, SyncError> other(const OutboxEntry& entry, const api::MutationResult& result) {
    const std::string code = result.error_code.value_or("server_error");
    const std::string message = api::redact_digits(result.message.value_or(""));
    if (api::rejection_waits_for_dependency(code, result.errors)) {
      VORLEK_TRY(auto dependency, dependency_state(entry));
      if (dependency != DependencyState::Blocked) return wait_for_dependency(entry, dependency, message, false);
    }
    const std::int64_t retry_at = engine_.now() + retry_delay_ms(entry.attempts);
    VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) {
      return repo::outbox::retry_later(conn, entry.mutation_uuid, code, message, retry_at);
    }));
    ++summary_.retrying;
    return {};
  }

  // Nothing unsent stands before it: held until its dependency is applied. Otherwise it goes again behind
  // what it waits for.
  std::expected<void, SyncError> wait_for_dependency(const OutboxEntry& entry, DependencyState dependency,
                                                     const std::string& message, bool mark_answered) {
    const std::int64_t now = engine_.now();
    const std::string new_uuid = ids::new_uuid();
    VORLEK_TRY_VOID(store::write(engine_.database, [&](db::Connection& conn) -> std::expected<void, db::DbError> {
      if (mark_answered) VORLEK_TRY_VOID(repo::outbox::mark_answered(conn, entry.mutation_uuid));
      // Waiting means something it needs is still unsent, so a new mutation can queue behind it.
      // Clear leaves nothing to queue behind, so the entry is held from now, the time later
      // applies are measured against.
      if (dependency == DependencyState::Waiting) {
        VORLEK_TRY_VOID(repo::outbox::resend(conn, entry.mutation_uuid, new_uuid, now));
        return {};
      }
      return repo::outbox::hold_answered(conn, entry.mutation_uuid, message, now);
    }));
    // Sent in both cases, so a listener also hears of a hold when the mutation was in fact queued
    // again.
    engine_.emit({sync_event::MutationHeld{entry.mutation_uuid, entry.kind, std::string(WAITING_FOR_DEPENDENCY)}});
    ++summary_.waiting;
    return {};
  }

  SyncEngine& engine_;
  // The most candidates the next turn may read: halved by refused, set back to the configured size
  // by send and by a batch_invalid hold.
  std::uint32_t limit_;
  PushSummary summary_;
};

}  // namespace

// Doubles from 30 seconds up to a cap of 15 minutes: 0 tries give 30000, 1 gives 60000, 4 give
// 480000, and 5 would give 960000 but are cut to 900000. The clamp keeps the shift valid for
// negative or very large counts.
std::int64_t retry_delay_ms(std::int64_t attempts) {
  const std::int64_t a = std::clamp<std::int64_t>(attempts, 0, 10);
  return std::min<std::int64_t>(30000LL << a, 900000);
}

std::expected<PushSummary, SyncError> push_outbox(SyncEngine& engine) { return Push(engine).run(); }

}  // namespace engine
