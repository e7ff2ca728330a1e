#pragma once
// Reading the count of rows an UPDATE or DELETE changed.
#include <cstdint>
#include <expected>

#include "db/error.hpp"

namespace db {

// True when the statement changed exactly one row; its error passed on.
inline std::expected<bool, DbError> one_row_changed(std::expected<std::int64_t, DbError> changed) {
  if (!changed) return std::unexpected(changed.error());
  return *changed == 1;
}

}  // namespace db
