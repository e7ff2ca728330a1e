#pragma once
// Small reads that several parts of the core share, each on one reader of the database handle.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/record_json.hpp"
#include "records/status_records.hpp"

namespace database {

// Where the store hub address came from, in order of precedence.
enum class HubSource { Typed, Found, Server };

struct HubTarget {
  std::string address;  // host and optional port, as stored
  std::optional<std::string> fingerprint;
  HubSource source = HubSource::Typed;

  bool operator==(const HubTarget&) const = default;
};

// Whether the device's branch shares bills between tills.
std::expected<bool, errors::PosError> read_shared_bills_enabled(Database& db);

// Mutations not yet accepted by the back office: first with the deferred ones, then those in the outbox
// still waiting to go (pending, sending, held).
struct UnsyncedCounts {
  std::int64_t unsynced = 0;
  std::int64_t unsent = 0;

  bool operator==(const UnsyncedCounts&) const = default;
};
std::expected<UnsyncedCounts, errors::PosError> read_unsynced_counts(Database& db);

// kitchen_screen_till when this till is a kitchen screen: it does not sell or open shifts.
std::expected<void, errors::PosError> refuse_kitchen_screen(Database& db);

// For the sync engine, whose store works with DbError: a reader that cannot be taken is InvalidData
// with that failure's message.
std::expected<std::optional<DeviceState>, db::DbError> read_device_state(Database& db);

// The exchange sale of a return; none when the column is NULL. A return that is not stored is an error.
std::expected<std::optional<std::string>, db::DbError> exchange_sale_of_return(db::Connection& conn,
                                                                               std::string_view return_uuid);

std::expected<std::int64_t, db::DbError> schema_version(db::Connection& conn);

}  // namespace database

template <>
struct json::EnumTexts<database::HubSource> {
  static constexpr std::string_view name = "HubSource";
  static constexpr std::array<std::string_view, 3> texts{"typed", "found", "server"};
};

template <>
struct json::Table<database::HubTarget> {
  static constexpr std::string_view name = "struct HubTarget";
  static constexpr auto fields = std::tuple{
      json::field("address", &database::HubTarget::address),
      json::field("fingerprint", &database::HubTarget::fingerprint),
      json::field("source", &database::HubTarget::source),
  };
};
