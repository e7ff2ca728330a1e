#pragma once
// What this till knows of a shared bill beside its own copy: the shared-bill columns of tabs, the arrival
// times of lines that came from other devices, the closes not yet announced and the flag
// "restaurant.bills_changed". The operations store and return what they are given; when to set or clear
// each value is up to their callers. Every operation runs in the caller's connection or transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

// Fields in the column order of the bill's row. Neither the snapshot text nor closed_unannounced is here.
struct TabSharedState {
  std::optional<std::int64_t> server_version;
  std::optional<std::int64_t> edited_at;
  std::optional<std::string> edited_via;
  std::optional<std::string> edited_by_name;
  // Decoded whole; a stored text that is not JSON reads as absent, the JSON literal null as present.
  std::optional<nlohmann::json> payment_hold;
  std::optional<std::int64_t> server_snapshot_version;
  std::optional<std::int64_t> paying_since;
  std::optional<std::string> conflict_kind;
  std::optional<std::string> conflict_mutation_uuid;
  std::int64_t prompts_paid_cents = 0;
  std::int64_t tip_cents = 0;

  bool operator==(const TabSharedState&) const = default;
};

// A refused bill mutation that conflicts with the back office's bill.
struct ConflictMark {
  std::string kind;  // an outbox kind such as "tab.voided"
  std::string mutation_uuid;

  bool operator==(const ConflictMark&) const = default;
};

// The default record when the bill has no row. A column of an unexpected storage type fails the read.
std::expected<TabSharedState, db::DbError> tab_shared_state(db::Connection& conn, std::string_view sale_uuid);

// Writes the version as given, so a lower version lowers it.
std::expected<void, db::DbError> set_server_version(db::Connection& conn, std::string_view sale_uuid,
                                                    std::int64_t version);
// The last edit was made on this till: edited_via becomes "till".
std::expected<void, db::DbError> mark_edited_here(db::Connection& conn, std::string_view sale_uuid,
                                                  std::int64_t edited_at, std::string_view edited_by_name);
std::expected<void, db::DbError> set_paying_since(db::Connection& conn, std::string_view sale_uuid,
                                                  std::optional<std::int64_t> paying_since);
// No mark clears both conflict columns.
std::expected<void, db::DbError> set_conflict(db::Connection& conn, std::string_view sale_uuid,
                                              const std::optional<ConflictMark>& mark);

// The kept back-office record; none without a row, without a snapshot, or when it is not JSON.
std::expected<std::optional<nlohmann::json>, db::DbError> server_snapshot(db::Connection& conn,
                                                                          std::string_view sale_uuid);
// Bills with a kept snapshot, by snapshot version with a missing version first.
std::expected<std::vector<std::string>, db::DbError> tabs_with_snapshot(db::Connection& conn);
std::expected<void, db::DbError> clear_snapshot(db::Connection& conn, std::string_view sale_uuid);

// (line uuid, arrived_at) of the bill's lines that came from another device, in no particular order.
std::expected<std::vector<std::pair<std::string, std::int64_t>>, db::DbError> arrived_lines(
    db::Connection& conn, std::string_view sale_uuid);

// Whether "restaurant.bills_changed" was set, whatever its value; removes it.
std::expected<bool, db::DbError> take_bills_changed(db::Connection& conn);

// (sale uuid, closed_reason) of the bills closed elsewhere and not yet announced, by closed_at (a missing
// one first), then sale uuid; marks them announced, so each close is returned once.
std::expected<std::vector<std::pair<std::string, std::optional<std::string>>>, db::DbError> take_unannounced_closes(
    db::Connection& conn);

}  // namespace repo::restaurant
