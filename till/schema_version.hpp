#pragma once
// The version of the newest migration this program carries.
#include <algorithm>
#include <cstdint>

#include "db/migrations.hpp"

namespace till {

inline std::int64_t newest_schema_version() {
  std::int64_t newest = 0;
  for (const auto& m : migrations::migration_list()) newest = std::max(newest, m.version);
  return newest;
}

}  // namespace till
