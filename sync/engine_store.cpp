/*
 * Runs the engine's store work on the database handle and turns both sorts of failure into a
 * SyncError. A body fails with a DbError while the handle reports a PosError, so run() keeps the
 * body's error aside and returns that one, and converts the handle's error only when the body did
 * not fail. The device checks build on the device record read here.
 */
#include "sync/engine_store.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "core/database.hpp"
#include "core/shared_reads.hpp"
#include "sync/engine_state.hpp"

namespace engine::store {

namespace {

// A handle failure as a store failure for those who read the DbError, with the handle's code kept.
SyncError handle_error(const errors::PosError& error) {
  std::string code = error.code();
  std::string detail = error.message();
  if (const auto* d = error.get<errors::kinds::Database>()) detail = d->detail;
  constexpr std::string_view sqlite_prefix = "sqlite: ";
  // The prefix is cut from the store text only: "sqlite: disk I/O error" becomes "disk I/O error",
  // while HandleFailure keeps the full detail.
  std::string text = detail.starts_with(sqlite_prefix) ? detail.substr(sqlite_prefix.size()) : detail;
  // A full disk keeps its SQLite code so that readers of the DbError can recognise it. Other
  // handle failures get 0 and are told apart by the code in HandleFailure.
  const int sqlite_code = code == "disk_full" ? SQLITE_FULL : 0;
  return SyncError{sync_error::Db{db::DbError::sqlite(sqlite_code, sqlite_code, std::move(text)),
                                  sync_error::HandleFailure{std::move(code), std::move(detail)}}};
}

std::expected<void, SyncError> run(database::Database& database, const Body& body, bool in_transaction) {
  std::optional<db::DbError> failed;  // the body's own error, passed on unconverted
  auto step = [&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    auto done = body(conn);
    if (done) return {};
    // Copied before the next line moves the error away.
    failed = done.error();
    return std::unexpected(errors::PosError::from_db_error(std::move(done.error())));
  };
  auto result = in_transaction ? database.write(step) : database.read(step);
  if (result) return {};
  // Tested first, because the handle's result then merely wraps the body's error. When it is empty
  // the handle itself failed, for instance at a commit after a body that succeeded.
  if (failed) return std::unexpected(db_error(std::move(*failed)));
  return std::unexpected(handle_error(result.error()));
}

}  // namespace

SyncError db_error(db::DbError error) { return SyncError{sync_error::Db{std::move(error)}}; }

std::expected<void, SyncError> write(database::Database& database, const Body& body) {
  return run(database, body, true);
}

std::expected<void, SyncError> read(database::Database& database, const Body& body) {
  return run(database, body, false);
}

std::expected<std::optional<DeviceState>, SyncError> device_state(database::Database& database) {
  auto state = database::read_device_state(database);
  if (!state) return std::unexpected(db_error(std::move(state.error())));
  return std::move(*state);
}

// The order decides the answer: a device both revoked and asked to wipe gives DeviceRevoked, under
// Wipe::Allow as well. The test for a missing record has to precede the field reads, which
// dereference it.
std::expected<DeviceState, SyncError> enrolled_device(database::Database& database, Wipe wipe) {
  auto state = device_state(database);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!*state) return std::unexpected(SyncError{sync_error::NotEnrolled{}});
  if ((*state)->revoked_at) return std::unexpected(SyncError{sync_error::DeviceRevoked{}});
  if (wipe == Wipe::Refuse && (*state)->wipe_requested_at) return std::unexpected(SyncError{sync_error::WipeInProgress{}});
  return std::move(**state);
}

// Does not go through run(), as its body returns a value and a PosError. A setting that cannot be
// read is therefore reported as a handle failure too.
std::expected<std::optional<std::int64_t>, SyncError> next_attempt_at(database::Database& database) {
  auto at = database.read([](db::Connection& conn) { return engine_state::next_attempt_at(conn); });
  if (!at) return std::unexpected(handle_error(at.error()));
  return *at;
}

}  // namespace engine::store
