#pragma once
// How this till's copy of a shared bill stands against the back office: the branch switch, the version a
// new change starts from, the note of who changed the bill last elsewhere, and a refused close's detail.
// Everything runs on the caller's connection (a reader for views, the writer inside a change).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "db/tab_shared_state.hpp"

namespace shared_bills {

// While this till's payment mark is younger than this, the till is paying the bill itself.
inline constexpr std::int64_t OWN_HOLD_WINDOW_MS = 180000;

// A refused void or left-unpaid of the bill, as the bill view shows it.
struct TabConflict {
  std::string kind;
  std::optional<std::string> reason;
  std::string attempted_by_name;
  std::int64_t attempted_at = 0;

  bool operator==(const TabConflict&) const = default;
};

std::expected<bool, errors::PosError> shared_bills_enabled(db::Connection& conn);

// The version the bill's next change starts from: the last version the back office confirmed (0 before it
// confirmed one) plus the bill's changes still on their way there, reprinted tickets left out.
std::expected<std::int64_t, errors::PosError> tab_version_before(db::Connection& conn, std::string_view sale_uuid);

// "Updated on Amina's phone", "Updated on the web" ...; none for a change made on a till.
std::optional<std::string> edited_elsewhere(const repo::restaurant::TabSharedState& state);

// None unless the bill carries both conflict columns.
std::expected<std::optional<TabConflict>, errors::PosError> conflict_detail(db::Connection& conn,
                                                                            std::string_view sale_uuid);

}  // namespace shared_bills
