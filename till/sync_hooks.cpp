/*
 * Carries the sync engine's answers into the till's own rows and collects the events this
 * produces. The mutation hooks work on the connection the engine hands them and answer with
 * database errors, so failures of the core and of the secret store are converted first. Events
 * wait in a list behind a mutex; emit_collected takes the whole list and sends it through the
 * till's hub.
 */
#include "till/sync_hooks.hpp"

#include <utility>

#include "records/try.hpp"
#include "sync/enrolment.hpp"
#include "till/hook_steps.hpp"

namespace hooks {

db::DbError hook_error(const errors::PosError& error) { return db::DbError::invalid_data(error.message()); }

}  // namespace hooks

namespace till {

namespace {

// Carries over the message alone; which kind of secret-store error it was does not reach the
// engine.
db::DbError store_error(const secrets::SecretsError& error) { return db::DbError::invalid_data(error.message()); }

}  // namespace

CoreSyncHooks::CoreSyncHooks(Till& till, std::shared_ptr<OpenTill> opened) : till(till), opened(std::move(opened)) {}

std::expected<void, db::DbError> CoreSyncHooks::after_mutation_result(db::Connection& transaction,
                                                                     const repo::outbox::OutboxEntry& entry,
                                                                     const std::optional<nlohmann::json>& result) {
  VORLEK_TRY(auto produced, hooks::apply_mutation_result(transaction, entry, result));
  // Reached only when the rows were changed; a failed apply returns above and adds no event.
  add_events(std::move(produced));
  return {};
}

std::expected<void, db::DbError> CoreSyncHooks::token_refreshed(const api::DeviceToken& token) {
  if (!opened || !opened->secrets) return std::unexpected(db::DbError::not_found("device secrets"));
  // The saved record is loaded whole and one field is replaced, so saving it back keeps the other
  // secrets, such as the database key.
  VORLEK_TRY_AS(auto stored, opened->secrets->load(), store_error);
  if (!stored) return std::unexpected(db::DbError::not_found("device secrets"));
  stored->pending_access_token = token.access_token;
  VORLEK_TRY_VOID_AS(opened->secrets->save(*stored), store_error);
  return {};
}

std::expected<void, db::DbError> CoreSyncHooks::after_mutation_refused(db::Connection& transaction,
                                                                      const repo::outbox::OutboxEntry& entry,
                                                                      std::string_view error_code) {
  if (!till.later_ops) {
    // Nothing to undo for most kinds; the others must not pass as undone.
    if (!hooks::refusal_needs_undo(entry)) return {};
    return std::unexpected(db::DbError::invalid_data("the refused " + entry.kind +
                                                     " cannot be undone: this till runs without its bookings module"));
  }
  // The undo gets the engine's own transaction, so its row changes stand or fall with the
  // engine's.
  VORLEK_TRY_AS(auto produced, till.later_ops->undo_refused(transaction, entry, error_code), hooks::hook_error);
  add_events(std::move(produced));
  return {};
}

std::expected<void, db::DbError> CoreSyncHooks::after_mutation_held(db::Connection& transaction,
                                                                   const repo::outbox::OutboxEntry& entry,
                                                                   std::string_view code) {
  VORLEK_TRY(auto notice, hooks::apply_hold(transaction, entry, code));
  // A hold may give no notice; then it succeeds without an event.
  if (notice) add_events({std::move(*notice)});
  return {};
}

void CoreSyncHooks::add_events(std::vector<events::TillEvent> new_events) {
  if (new_events.empty()) return;
  auto guard = events.mutex.lock();
  if (!guard) return;
  for (auto& e : new_events) events.value.push_back(std::move(e));
}

std::vector<events::TillEvent> CoreSyncHooks::take_events() {
  auto guard = events.mutex.lock();
  if (!guard) return {};
  // Leaves an empty list behind, so a second call returns nothing and no event is handed out
  // twice.
  return std::exchange(events.value, {});
}

void emit_collected(Till& till, CoreSyncHooks& hooks) {
  // The list's lock is already released when the first event goes out, because take_events returns
  // the events by value.
  for (auto& event : hooks.take_events()) till.events.emit(std::move(event));
}

}  // namespace till
