#pragma once
// The outbox records that need a manager's attention: refused or held, and not sent again.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"

namespace screen_ops {

struct SyncProblem {
  std::string mutation_uuid;
  std::string kind;
  std::optional<std::string> error_code;
  std::optional<std::string> message;  // the last error message with long digit runs masked
  std::optional<std::string> subject;  // a readable name of what the record is about
  std::string status;                  // "rejected" or "held"
  std::int64_t at = 0;                 // applied_at, else created_at

  // Appends the list as a JSON array of objects with the members in the order above, absent texts as
  // null; an empty list is "[]".
  static void serialize(std::span<const SyncProblem> problems, std::string& out);

  bool operator==(const SyncProblem&) const = default;
};

// Newest device_seq first, at most 100.
std::expected<std::vector<SyncProblem>, errors::PosError> sync_problems(till::Till& till);

// Column 0 of the first row of a one-parameter query as text; none for no row, a non-text value or any
// failure.
std::optional<std::string> lookup_text(db::Connection& conn, std::string_view sql, std::string_view key);

}  // namespace screen_ops
