#pragma once
// A stored JSON column that does not decode, as the store's invalid-data error.
#include "db/error.hpp"
#include "records/json_reader.hpp"

namespace repo {

// "stored data is invalid: " and the reader's description, which carries " at line <n> column <n>" when the
// reader knows the position.
db::DbError json_error_text(const json::Error& error);

}  // namespace repo
