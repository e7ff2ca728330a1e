/*
 * Reads and writes the hub facts through short database closures, turning database errors into the
 * caller's error type. Reads need only an opened device, whereas the writes go through
 * write_setting, which asks for a ready one and passes its closure the connection and the current
 * time. The identity and device lookups also accept a device that is already open; their till
 * overloads just open one and delegate.
 */
#include "hub_link/link_store.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/settings_repo.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace hub_link {

namespace {

using errors::PosError;

// One write transaction, refused while the database is damaged or a migration waits.
template <class F>
std::expected<void, PosError> write_setting(till::Till& till, F&& change) {
  // This asks for opened_ready where the reads ask for opened, so a write can be refused while
  // reads still go ahead.
  VORLEK_TRY(auto device, till.opened_ready());
  return device->db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    // The clock is read when the closure runs, so a stored time is that of the write itself, not
    // of the call that asked for it.
    VORLEK_TRY_VOID_AS(change(conn, time_util::now_ms()), errors::from_db);
    return {};
  });
}

}  // namespace

std::expected<HubIdentity, PosError> tenant_identity(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return tenant_identity(till, *device);
}

std::expected<HubIdentity, PosError> tenant_identity(till::Till& till, till::OpenTill& device) {
  return device.db.read([&](db::Connection& conn) -> std::expected<HubIdentity, PosError> {
    // A missing device record ends the read here, before the tenant settings are looked at.
    VORLEK_TRY_AS(DeviceState state, repo::device_state::require(conn), errors::from_db);
    VORLEK_TRY_AS(auto tenant_settings, repo::settings::get(conn, "tenant_settings"), errors::from_db);
    HubIdentity identity;
    identity.last_successful_sync_at = state.last_successful_sync_at;
    identity.tenant_uuid = std::move(state.tenant_uuid);
    // The settings may be absent, not an object, or hold a member that is no text; the uuid set
    // above then stands. A record with "t-1" and settings of {"tenant_uuid": "t-2"} give "t-2".
    if (tenant_settings && tenant_settings->is_object()) {
      const auto member = tenant_settings->find("tenant_uuid");
      if (member != tenant_settings->end() && member->is_string()) identity.tenant_uuid = member->get<std::string>();
    }
    identity.branch_uuid = std::move(state.branch_uuid);
    identity.device_uuid = std::move(state.device_uuid);
    identity.device_name = std::move(state.device_name);
    identity.app_version = till.config.app_version;
    return identity;
  });
}

std::expected<std::optional<BranchDevice>, PosError> branch_device(till::Till& till, std::string_view uuid) {
  VORLEK_TRY(auto device, till.opened());
  return branch_device(*device, uuid);
}

std::expected<std::optional<BranchDevice>, PosError> branch_device(till::OpenTill& device, std::string_view uuid) {
  return device.db.read([&](db::Connection& conn) -> std::expected<std::optional<BranchDevice>, PosError> {
    VORLEK_TRY_AS(auto found, repo::branch_devices::get(conn, uuid), errors::from_db);
    return found;
  });
}

std::expected<std::vector<SeenDevice>, PosError> list_seen(till::Till& till, std::int64_t since) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<std::vector<SeenDevice>, PosError> {
    VORLEK_TRY_AS(auto seen, repo::branch_devices::list_seen(conn, since), errors::from_db);
    return seen;
  });
}

std::expected<void, PosError> note_seen(till::Till& till, std::string_view device_uuid,
                                        const std::optional<std::string>& address,
                                        const std::optional<std::string>& app_version) {
  return write_setting(till, [&](db::Connection& conn, std::int64_t now) {
    return repo::branch_devices::note_seen(conn, device_uuid, address, app_version, now);
  });
}

std::expected<void, PosError> note_seen(till::Till& till, std::string_view device_uuid,
                                        const std::optional<std::string>& address,
                                        const std::optional<std::string>& app_version, std::int64_t now_ms) {
  // The unnamed parameter is write_setting's clock value, dropped here because the caller's now_ms
  // is the time to record.
  return write_setting(till, [&](db::Connection& conn, std::int64_t) {
    return repo::branch_devices::note_seen(conn, device_uuid, address, app_version, now_ms);
  });
}

std::expected<void, PosError> note_seen_all(till::Till& till, const std::vector<SeenCall>& calls) {
  return write_setting(till, [&](db::Connection& conn, std::int64_t) -> std::expected<void, db::DbError> {
    // The first failing call ends the loop with its error, and later calls are not tried. An empty
    // list still needs a ready device and opens a transaction.
    for (const SeenCall& call : calls)
      VORLEK_TRY_VOID(repo::branch_devices::note_seen(conn, call.device_uuid, call.address, call.app_version,
                                                      call.at_ms));
    return {};
  });
}

std::expected<void, PosError> save_lan_address(till::Till& till, const std::optional<std::string>& address) {
  return write_setting(till, [&](db::Connection& conn, std::int64_t now) {
    // An absent address is written as "" with a fresh time, so a reader has to treat the empty
    // text as no address.
    return repo::local_settings::set(conn, "hub.lan_address", address.value_or(""), now);
  });
}

std::expected<void, PosError> save_discovered_address(till::Till& till, const std::optional<std::string>& address) {
  return write_setting(till, [&](db::Connection& conn, std::int64_t now) {
    // Unlike the LAN address, absence is stored as a missing key.
    return address ? repo::local_settings::set(conn, "hub.discovered_address", *address, now)
                   : repo::local_settings::remove(conn, "hub.discovered_address");
  });
}

}  // namespace hub_link
