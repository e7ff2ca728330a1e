#pragma once
// Opening, keying and checking connections to a till database file.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "db/sqlite.hpp"
#include "records/secure.hpp"

namespace db {

using DatabaseKey = std::span<const std::uint8_t, 32>;

// The answer of a check pragma: sound when detail is empty of value.
struct CheckResult {
  bool sound = false;
  std::string detail;  // all answer rows joined with "; " when not sound
};

// Opens, keys, checks and configures one connection. The caller owns it.
std::expected<Connection, DbError> open_connection(const std::filesystem::path& path, DatabaseKey key,
                                                   bool read_only);

// Keys a freshly opened connection under the process-wide key lock and proves the key with a read.
std::expected<void, DbError> apply_key(Connection& conn, DatabaseKey key);

// "\"x'<64 hex digits>'\"", the raw-key form SQLCipher takes. The caller wipes it.
secure::String raw_key_literal(DatabaseKey key);

// Runs "PRAGMA quick_check" or "PRAGMA integrity_check" and judges its answer. A page the disk would not give
// (an I/O failure, a full disk) fails the check instead of judging the file.
std::expected<CheckResult, DbError> run_check_pragma(Connection& conn, std::string_view pragma);

}  // namespace db
