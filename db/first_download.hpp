#pragma once
// The first download of a branch's data: one progress row per entity while it runs, and the clean-up
// when it ends, after which the till holds exactly what the snapshot held.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/back_office_changes.hpp"

namespace repo::changes {

struct BootstrapProgressRow {
  std::string entity;
  std::int64_t expected_count = 0;
  std::int64_t received_count = 0;
  std::optional<std::string> next_after;  // none before the first page
  bool completed = false;

  bool operator==(const BootstrapProgressRow&) const = default;
};

// Replaces every progress row with one per entity of the snapshot summary, in its order. An entity named
// twice fails on the table's key.
std::expected<void, db::DbError> start_bootstrap(db::Connection& conn,
                                                 const std::vector<api::BootstrapEntityCount>& entities,
                                                 std::int64_t now);

// The rows in the order start_bootstrap wrote them.
std::expected<std::vector<BootstrapProgressRow>, db::DbError> bootstrap_progress(db::Connection& conn);

// Counts one applied page for the entity; an entity without a row changes nothing.
std::expected<void, db::DbError> record_bootstrap_page(db::Connection& conn, std::string_view entity,
                                                       std::int64_t received,
                                                       const std::optional<std::string>& next_after, bool completed,
                                                       std::int64_t now);

// Every record of the snapshot was applied with its sequence number, so a server row below it was not in
// the snapshot: such rows are switched off (or deleted where they carry no active flag), then the search
// index is rebuilt. Returns the number of rows switched from active to inactive.
std::expected<std::int64_t, db::DbError> finish_bootstrap(db::Connection& conn, std::int64_t snapshot_seq);

}  // namespace repo::changes
