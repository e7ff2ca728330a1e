/*
 * Runs short database reads for other parts of the core and hands each failure on in the error
 * type its caller works with. Most reads go through Database::read with a function that is given a
 * connection, and turn a DbError into a PosError with from_db. The device state read takes its
 * reader by hand and keeps DbError, while the last two functions work on a connection that the
 * caller already holds.
 */
#include "core/shared_reads.hpp"

#include <utility>

#include "core/db_errors.hpp"
#include "core/kitchen_screen.hpp"
#include "db/branch_devices.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/outbox.hpp"
#include "db/rows.hpp"
#include "db/shared_bills_switch.hpp"
#include "records/utf8_text.hpp"

namespace database {

namespace {

using errors::from_db;

// Missing, empty and whitespace-only text all count as blank, so an address stored like that falls
// through to the next source in choose_hub.
bool blank(const std::optional<std::string>& text) { return !text || utf8::trim(*text).empty(); }

// Does all its reads first and picks the address last, so a failing read is an error even when a
// typed address would have won. The fingerprint is settled apart from the address: a typed or
// discovered address still carries the one known for the hub.
std::expected<std::optional<HubTarget>, errors::PosError> choose_hub(db::Connection& conn) {
  auto device = repo::device_state::require(conn);
  if (!device) return std::unexpected(from_db(std::move(device.error())));
  auto hub = repo::branch_devices::find_store_hub(conn);
  if (!hub) return std::unexpected(from_db(std::move(hub.error())));

  std::optional<std::string> fingerprint = *hub ? (*hub)->tls_fingerprint : std::nullopt;
  if (!fingerprint) {
    // Asked only when there is no hub row or the row has no fingerprint of its own; the hub's uuid
    // narrows the search when it is known.
    auto found = repo::branch_devices::hub_fingerprint(
        conn, *hub ? std::optional<std::string>((*hub)->device_uuid) : std::nullopt);
    if (!found) return std::unexpected(from_db(std::move(found.error())));
    fingerprint = std::move(*found);
  }

  auto discovered = repo::local_settings::get(conn, "hub.discovered_address");
  if (!discovered) return std::unexpected(from_db(std::move(discovered.error())));

  // The order of these tests is the precedence. With a typed address of spaces only and a
  // discovered one stored, the result is the discovered one, marked Found.
  if (!blank(device->hub_address)) return HubTarget{*device->hub_address, fingerprint, HubSource::Typed};
  if (!blank(*discovered)) return HubTarget{**discovered, fingerprint, HubSource::Found};
  if (*hub && (*hub)->hub_address) return HubTarget{*(*hub)->hub_address, fingerprint, HubSource::Server};
  // No address from any source is a success with an empty optional, not an error.
  return std::optional<HubTarget>{};
}

}  // namespace

std::expected<::settings::Settings, errors::PosError> Database::settings() {
  return read([](db::Connection& conn) { return ::settings::Settings::load(conn); });
}

std::expected<std::optional<HubTarget>, errors::PosError> Database::store_hub() { return read(choose_hub); }

std::expected<bool, errors::PosError> read_shared_bills_enabled(Database& db) {
  return db.read([](db::Connection& conn) -> std::expected<bool, errors::PosError> {
    auto enabled = repo::restaurant::shared_bills_enabled(conn);
    if (!enabled) return std::unexpected(from_db(std::move(enabled.error())));
    return *enabled;
  });
}

std::expected<UnsyncedCounts, errors::PosError> read_unsynced_counts(Database& db) {
  return db.read([](db::Connection& conn) -> std::expected<UnsyncedCounts, errors::PosError> {
    auto unsynced = repo::outbox::unsynced_count(conn);
    if (!unsynced) return std::unexpected(from_db(std::move(unsynced.error())));
    auto unsent = repo::outbox::unsent_count(conn);
    if (!unsent) return std::unexpected(from_db(std::move(unsent.error())));
    return UnsyncedCounts{*unsynced, *unsent};
  });
}

// A failed read is passed on rather than taken as "not a kitchen screen", so the caller goes ahead
// only on a clear answer.
std::expected<void, errors::PosError> refuse_kitchen_screen(Database& db) {
  auto screen = db.read(kitchen_screen::is_kitchen_screen);
  if (!screen) return std::unexpected(std::move(screen.error()));
  if (*screen) return std::unexpected(errors::PosError{errors::kinds::KitchenScreenTill{}});
  return {};
}

std::expected<std::optional<DeviceState>, db::DbError> read_device_state(Database& db) {
  // Declared outside the block so that the result outlives the reader.
  std::expected<std::optional<DeviceState>, db::DbError> loaded;
  {
    auto reader = db.reader();
    if (!reader) return std::unexpected(db::DbError::invalid_data(reader.error().message()));
    loaded = repo::device_state::load(reader->connection());
  }
  // Judged once the reader is let go.
  if (!loaded) return std::unexpected(db.judged_claim(std::move(loaded.error())));
  return loaded;
}

std::expected<std::optional<std::string>, db::DbError> exchange_sale_of_return(db::Connection& conn,
                                                                               std::string_view return_uuid) {
  auto row = repo::query_one_row(
      conn, "SELECT exchange_sale_uuid FROM sale_returns WHERE uuid = ?1",
      [](const db::Statement& s) { return db::read_column<std::optional<std::string>>(s, 0); }, return_uuid);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::DbError::access("query returned no rows"));
  // The first star opens the expected and the second the row; what remains is the column's own
  // optional, empty for NULL.
  return std::move(**row);
}

// SQLite keeps user_version in the database file itself, and it is 0 until something sets it.
std::expected<std::int64_t, db::DbError> schema_version(db::Connection& conn) {
  auto row = repo::query_one_row(conn, "PRAGMA user_version",
                                 [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::DbError::access("query returned no rows"));
  return **row;
}

}  // namespace database
