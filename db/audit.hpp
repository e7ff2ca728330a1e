#pragma once
// The till's append-only record of sensitive actions.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"

namespace db {

struct AuditEntry {
  std::string uuid;
  std::int64_t at = 0;
  std::optional<std::string> staff_uuid;
  std::optional<std::string> approved_by_staff_uuid;
  std::string action;
  std::optional<std::string> subject_uuid;
  nlohmann::json detail;
  std::optional<std::string> pushed_with;

  // A new entry: a fresh identifier, the current time, no pushed_with.
  static AuditEntry make(std::string action, std::optional<std::string> staff_uuid,
                         std::optional<std::string> approved_by_staff_uuid, std::optional<std::string> subject_uuid,
                         nlohmann::json detail);
};

}  // namespace db

namespace repo::audit {

// Inserts the entry inside the caller's write transaction.
std::expected<void, db::DbError> record(db::Connection& conn, const db::AuditEntry& entry);

}  // namespace repo::audit
