#include "hub/caller_lookups.hpp"

#include <sqlite3.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "hub_link/lan_secret.hpp"
#include "records/try.hpp"

namespace server {

namespace {

using errors::PosError;

constexpr std::size_t kMostStrangers = 256;

bool watched_table(const char* table) {
  return table != nullptr && (std::strcmp(table, "settings") == 0 || std::strcmp(table, "device_state") == 0 ||
                              std::strcmp(table, "branch_devices") == 0);
}

void on_row_change(void* watch, int, const char*, const char* table, sqlite3_int64) {
  if (watched_table(table)) static_cast<TableWatch*>(watch)->bump();
}

int on_statement(void* watch, int action, const char* first, const char*, const char*, const char*) {
  switch (action) {
    // Ignoring a delete only turns off the one-step emptying of a table, which the row hook would miss.
    case SQLITE_DELETE: return watched_table(first) ? SQLITE_IGNORE : SQLITE_OK;
    case SQLITE_DROP_TABLE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_ATTACH:
    case SQLITE_DETACH: static_cast<TableWatch*>(watch)->bump(); return SQLITE_OK;
    default: return SQLITE_OK;
  }
}

template <class F>
auto in_read_transaction(db::Connection& conn, F&& read) -> decltype(read()) {
  if (auto begun = database::detail::begin(conn); !begun) return std::unexpected(std::move(begun.error()));
  auto result = read();
  if (!result) {
    database::detail::rollback_if_open(conn);
    return result;
  }
  if (auto ended = database::detail::commit(conn); !ended) return std::unexpected(std::move(ended.error()));
  return result;
}

}  // namespace

std::expected<std::shared_ptr<TableWatch>, PosError> watch_tables(const std::shared_ptr<till::OpenTill>& device) {
  struct Watched {
    std::weak_ptr<till::OpenTill> device;
    std::shared_ptr<TableWatch> watch;  // the hooks' argument: outlives the writer
  };
  static std::mutex mutex;
  static std::vector<Watched> watched;
  std::lock_guard lock(mutex);
  std::erase_if(watched, [](const Watched& w) { return w.device.expired(); });
  for (const Watched& w : watched)
    if (w.device.lock() == device) return w.watch;
  VORLEK_TRY(auto writer, device->db.lock_writer());
  auto watch = std::make_shared<TableWatch>();
  sqlite3* raw = writer.connection().raw();
  sqlite3_update_hook(raw, on_row_change, watch.get());
  // Setting an authorizer expires the prepared statements; they are prepared again under it.
  sqlite3_set_authorizer(raw, on_statement, watch.get());
  watched.push_back(Watched{device, watch});
  return watch;
}

std::optional<CallerLookups::Read> CallerLookups::remembered(const std::shared_ptr<till::OpenTill>& device,
                                                             const std::string& device_uuid) {
  std::lock_guard lock(mutex_);
  if (!kept_ || kept_->device.lock() != device || kept_->generation != kept_->watch->generation()) return std::nullopt;
  Read read{kept_->candidate, kept_->branch_uuid, std::nullopt};
  if (const auto found = kept_->callers.find(device_uuid); found != kept_->callers.end())
    read.caller = found->second;
  else if (!kept_->strangers.contains(device_uuid))
    return std::nullopt;
  return read;
}

void CallerLookups::keep(const std::shared_ptr<till::OpenTill>& device, const std::shared_ptr<TableWatch>& watch,
                         std::uint64_t generation, const Read& read, const std::string& device_uuid) {
  std::lock_guard lock(mutex_);
  const bool same = kept_ && kept_->device.lock() == device && kept_->watch == watch;
  if (same && kept_->generation > generation) return;  // a later read is kept already
  if (!same || kept_->generation < generation)
    kept_.emplace(Kept{device, watch, generation, read.candidate, read.branch_uuid, {}, {}});
  if (read.caller) {
    kept_->callers.insert_or_assign(device_uuid, *read.caller);
    return;
  }
  if (kept_->strangers.size() >= kMostStrangers) kept_->strangers.clear();
  kept_->strangers.insert(device_uuid);
}

std::expected<CallerLookups::Read, PosError> CallerLookups::read_and_keep(const std::shared_ptr<till::OpenTill>& device,
                                                                          const std::string& device_uuid) {
  auto read_all = [&](db::Connection& conn) -> std::expected<Read, PosError> {
    return in_read_transaction(conn, [&]() -> std::expected<Read, PosError> {
      VORLEK_TRY(auto candidate, hub_link::lan_secret_candidate(conn));
      VORLEK_TRY_AS(DeviceState state, repo::device_state::require(conn), errors::from_db);
      VORLEK_TRY_AS(auto caller, repo::branch_devices::get(conn, device_uuid), errors::from_db);
      return Read{std::move(candidate), std::move(state.branch_uuid), std::move(caller)};
    });
  };
  auto watch = watch_tables(device);
  if (watch) {
    if (auto writer = device->db.lock_writer(); writer && !writer->connection().in_transaction()) {
      // With the writer held no change is half made, so what is read belongs to this generation.
      const std::uint64_t generation = (*watch)->generation();
      VORLEK_TRY(auto read, read_all(writer->connection()));
      keep(device, *watch, generation, read, device_uuid);
      return read;
    }
  }
  return device->db.read(read_all);
}

std::expected<CallerFacts, PosError> CallerLookups::look_up(till::Till& till, const std::string& device_uuid) {
  VORLEK_TRY(auto device, till.opened());
  auto read = remembered(device, device_uuid);
  if (!read) {
    VORLEK_TRY(auto fresh, read_and_keep(device, device_uuid));
    read.emplace(std::move(fresh));
  }
  VORLEK_TRY(auto secret, hub_link::adopt_lan_secret(*device, read->candidate));
  return CallerFacts{std::move(secret), std::move(read->branch_uuid), std::move(read->caller)};
}

}  // namespace server
