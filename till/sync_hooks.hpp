#pragma once
// The till's side of the sync engine: its answers change the till's own rows (receipt codes, stock
// deltas, line and booking uuids, bill versions, refused bookings) inside the engine's write transaction,
// and a refreshed token goes into the device's secret store. Events are collected here and emitted by the
// operation that ran the engine once the engine call has returned, whatever its outcome.
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/events.hpp"
#include "core/till_gate.hpp"
#include "db/error.hpp"
#include "sync/sync_hooks.hpp"

namespace hooks {

// A core failure inside a hook: the invalid-data error carrying the error's English message.
db::DbError hook_error(const errors::PosError& error);

}  // namespace hooks

namespace till {

// One per engine call.
class CoreSyncHooks final : public hooks::SyncHooks {
 public:
  CoreSyncHooks(Till& till, std::shared_ptr<OpenTill> opened);
  CoreSyncHooks(const CoreSyncHooks&) = delete;
  CoreSyncHooks& operator=(const CoreSyncHooks&) = delete;

  std::expected<void, db::DbError> after_mutation_result(db::Connection& transaction,
                                                         const repo::outbox::OutboxEntry& entry,
                                                         const std::optional<nlohmann::json>& result) override;
  // Keeps the new token as the pending one; the token in use stays until the new one has worked.
  std::expected<void, db::DbError> token_refreshed(const api::DeviceToken& token) override;
  // Undoing a refused booking belongs to the bookings layer (till.later_ops); a till without that layer
  // fails the refusals that need it, so they are sent again once it is there.
  std::expected<void, db::DbError> after_mutation_refused(db::Connection& transaction,
                                                          const repo::outbox::OutboxEntry& entry,
                                                          std::string_view error_code) override;
  std::expected<void, db::DbError> after_mutation_held(db::Connection& transaction,
                                                       const repo::outbox::OutboxEntry& entry,
                                                       std::string_view code) override;

  // Appends in order; with the list's lock poisoned the events are dropped.
  void add_events(std::vector<events::TillEvent> new_events);
  // The whole list, leaving it empty; empty when the lock is poisoned.
  std::vector<events::TillEvent> take_events();

  Till& till;
  const std::shared_ptr<OpenTill> opened;
  Guarded<std::vector<events::TillEvent>> events;  // the events produced so far, in order
};

// Emits every collected event through the till's event hub, in the order collected. Call it once the
// engine call has returned, also when it failed.
void emit_collected(Till& till, CoreSyncHooks& hooks);

}  // namespace till
