#pragma once
// Databases at the newest schema without running the migrations for each one: the real migrations run once per
// process and key on a template file, and every caller gets a copy of it.
#include <filesystem>

#include "db/connection.hpp"

namespace testing_support {

// Copies the migrated template for `key` to `path` (which must not exist; its folder is made).
void place_migrated_db(const std::filesystem::path& path, db::DatabaseKey key);

// place_migrated_db, then opens the copy writable with the same key.
db::Connection open_migrated_db(const std::filesystem::path& path, db::DatabaseKey key);

}  // namespace testing_support
