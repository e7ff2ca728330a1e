#pragma once
// The numbered schema migrations and the runner that brings a database up to the newest one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

namespace migrations {

struct Migration {
  std::string_view name;  // "0001_init"
  std::string_view sql;
  std::int64_t version = 0;
  bool allowed_with_open_shift = false;
};

struct MigrationReport {
  std::vector<std::string> applied;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// The 16 migrations compiled into the program, in order.
std::span<const Migration> migration_list();

std::expected<MigrationReport, db::DbError> run_migrations(db::Connection& conn,
                                                           const std::filesystem::path& backups_folder,
                                                           db::DatabaseKey key, std::span<const Migration> list);
std::expected<std::int64_t, db::DbError> user_version(db::Connection& conn);
std::expected<bool, db::DbError> open_shift_exists(db::Connection& conn);

}  // namespace migrations
