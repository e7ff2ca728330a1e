/*
 * Reports how far the till's outbox has got and pushes a stuck mutation through again under a
 * manager's approval. The status path takes the open device, fills one view from a single database
 * read, then adds the sync problems from a separate call. Both repair calls hand their own outbox
 * change to one shared template, which checks the approval, refuses a device that cannot be
 * written to, and runs the change together with the approval record. Errors of the database layer
 * are turned into PosError on the way out.
 */
#include "till/outbox_maintenance.hpp"

#include <array>
#include <utility>

#include "core/approvals.hpp"
#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "db/error.hpp"
#include "db/outbox.hpp"
#include "db/outbox_refusals.hpp"
#include "db/sync_cursors.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "sync/engine_state.hpp"

namespace maintenance {

namespace {

using errors::PosError;

using errors::from_db;

// The last status term is the status index's own condition; without it SQLite would not use the index.
std::expected<std::map<std::string, std::int64_t>, db::DbError> waiting_by_kind(db::Connection& conn) {
  // The IN list decides what is counted: rejected rows pass the second condition but not the
  // first. Two held rows and one pending row of the same kind come back as one row with count 3.
  auto stmt = conn.prepare(
      "SELECT kind, count(*) FROM outbox WHERE status IN ('pending', 'sending', 'held') "
      "AND (status = 'pending' OR status = 'sending' OR status = 'held' OR status = 'rejected') GROUP BY kind");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::map<std::string, std::int64_t> counts;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return counts;
    // GROUP BY yields a kind once, so plain assignment overwrites nothing. A kind with no waiting
    // rows is absent from the map rather than present as zero.
    counts[stmt->text(0)] = stmt->integer(1);
  }
}

// Everything but the sync problems, read on one reader while the device is held.
std::expected<SyncStatusView, PosError> read_status(db::Connection& conn, std::int64_t now) {
  SyncStatusView view;
  VORLEK_TRY_AS(auto state, repo::device_state::load(conn), from_db);
  if (!state) return std::unexpected(from_db(db::DbError::not_found("device_state")));
  VORLEK_TRY_AS(auto statuses, repo::outbox::counts_by_status(conn), from_db);
  VORLEK_TRY_AS(auto deferred, repo::outbox::deferred(conn), from_db);
  VORLEK_TRY_AS(auto oldest, repo::outbox::oldest_unsent(conn), from_db);
  // The engine_state calls already answer with PosError, so they go without the from_db conversion
  // the repo calls need.
  VORLEK_TRY(view.online, engine_state::is_online(conn));
  for (const auto& entry : statuses) view.outbox[std::string(entry.status.as_str())] = entry.count;
  VORLEK_TRY_AS(view.waiting_by_kind, waiting_by_kind(conn), from_db);
  VORLEK_TRY_AS(view.sales_at_stale_prices, repo::outbox::count_applied_with_warning(conn, "stale_price"), from_db);
  VORLEK_TRY(view.backing_off_until, engine_state::next_attempt_at(conn));
  VORLEK_TRY_AS(view.change_cursor, repo::changes::cursor(conn, "changes"), from_db);

  // Total and split come from the same list, so they agree: three deferred mutations, two of one
  // kind and one of another, give 3 and the counts 2 and 1.
  view.waiting_for_server_support = static_cast<std::int64_t>(deferred.size());
  for (const auto& mutation : deferred) ++view.waiting_for_server_support_by_kind[mutation.kind];
  if (oldest) {
    view.oldest_unsynced_kind = oldest->kind;
    // Not clamped: with now at 10000, a created_at of 7500 gives 2500, and one of 12000 gives
    // -2000.
    view.oldest_unsynced_age_ms = now - oldest->created_at;
  }
  // A missing device_state row has already returned not_found above, so whoever gets here is
  // enrolled.
  view.enrolled = true;
  view.bootstrapped = state->bootstrap_completed_at.has_value();
  view.last_successful_sync_at = state->last_successful_sync_at;
  view.last_push_at = state->last_push_at;
  view.last_pull_at = state->last_pull_at;
  view.server_latest_seq = state->server_latest_seq;
  return view;
}

// The approved change of one mutation: check the approval, change and record its use in one transaction,
// and use the approval up only once that has committed.
template <class Result, class Change>
std::expected<Result, PosError> approved_change(till::Till& till, std::string_view mutation_uuid,
                                                const auth::Approval& approval, Change change) {
  VORLEK_TRY_VOID(auth_ops::check_approval(till, approval, Permission::PosDevicesManage));
  VORLEK_TRY(auto device, till.opened());
  // A damaged device may be running on an in-memory database, where a change would not reach the
  // store on disk.
  if (device->damage) return std::unexpected(PosError(errors::kinds::DatabaseDamaged{}));
  if (device->migration_pending) return std::unexpected(PosError(errors::kinds::MigrationPending{}));
  // Made before the write and passed to the change, which may leave it unused, as a release that
  // keeps the same mutation does.
  const std::string new_uuid = ids::new_uuid();
  VORLEK_TRY(Result result, device->db.write([&](db::Connection& conn) -> std::expected<Result, PosError> {
    VORLEK_TRY_AS(Result changed, change(conn, new_uuid, time_util::now_ms()), from_db);
    // Recorded under the uuid the manager approved, not the new one. An error here fails the whole
    // write, so the call returns before the approval is used up.
    VORLEK_TRY_VOID(auth_ops::record_approval_use(conn, approval, mutation_uuid));
    return changed;
  }));
  auth_ops::consume_approval(till, std::array{approval});
  return result;
}

}  // namespace

std::expected<SyncStatusView, PosError> sync_status(till::Till& till) {
  SyncStatusView view;
  {
    VORLEK_TRY(auto device, till.opened());
    const std::int64_t now = time_util::now_ms();
    // This replaces the whole view, so the rejections must be filled in afterwards. The device is
    // let go at the end of the block, and the rejections can therefore be slightly newer than the
    // counts.
    VORLEK_TRY(view, device->db.read([&](db::Connection& conn) { return read_status(conn, now); }));
  }
  VORLEK_TRY(view.recent_rejections, screen_ops::sync_problems(till));
  return view;
}

std::expected<MutationResend, PosError> resend_after_dependency(till::Till& till, std::string_view mutation_uuid,
                                                                const auth::Approval& approval) {
  return approved_change<MutationResend>(
      till, mutation_uuid, approval,
      [&](db::Connection& conn, const std::string& new_uuid,
          std::int64_t now) -> std::expected<MutationResend, db::DbError> {
        VORLEK_TRY(const std::int64_t seq, repo::outbox::resend_after_dependency(conn, mutation_uuid, new_uuid, now));
        return MutationResend{std::string(mutation_uuid), new_uuid, seq};
      });
}

std::expected<MutationRelease, PosError> release_mutation(till::Till& till, std::string_view mutation_uuid,
                                                          const auth::Approval& approval) {
  return approved_change<MutationRelease>(
      till, mutation_uuid, approval,
      [&](db::Connection& conn, const std::string& new_uuid,
          std::int64_t now) -> std::expected<MutationRelease, db::DbError> {
        VORLEK_TRY(auto resent, repo::outbox::release(conn, mutation_uuid, new_uuid, now));
        // An empty result means the mutation was released under its own uuid, so there is no new
        // uuid or sequence number to report.
        if (!resent) return MutationRelease{MutationRelease::SameMutation{}};
        return MutationRelease{MutationRelease::NewMutation{resent->mutation_uuid, resent->device_seq}};
      });
}

}  // namespace maintenance
