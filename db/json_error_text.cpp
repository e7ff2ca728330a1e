/*
 * Passes a JSON reader's message unchanged into an invalid-data database error.
 */
#include "db/json_error_text.hpp"

namespace repo {

db::DbError json_error_text(const json::Error& error) { return db::DbError::invalid_data(error.message); }

}  // namespace repo
