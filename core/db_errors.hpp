#pragma once
// Store errors passed on as the till core's errors.
#include <utility>

#include "core/errors.hpp"

namespace errors {

// PosError::from_db_error as a converter for VORLEK_TRY_AS and VORLEK_TRY_VOID_AS.
inline PosError from_db(db::DbError error) { return PosError::from_db_error(std::move(error)); }

}  // namespace errors
