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

// How a connection uses its file. The store is held by one process at a time: each connection of that process
// opens it read-write through the engine's "unix-excl" files (under the layer of db/failed_calls.hpp), which take
// the store's lock once for the whole process and keep the log's index in the process's own memory, so no "-shm"
// file is made and nothing is mapped.
// A read-only connection's locks would replace the process's own, so only copies are opened read-only.
enum class Access {
  create,  // the store's writer while a device is set up: the file is made when missing, and kept in WAL mode
  write,   // the store's writer: kept in WAL mode; a file that holds no store is refused, never made into one
  read,    // a reader beside the writer: every change is refused
  backup,  // a connection of its own that copies the store: VACUUM INTO writes the copy through it
  copy,    // a copy of the store, read as it stands
};

// Opens, keys, checks and configures one connection. The caller owns it. Another program that holds the
// store makes the key's proof fail with SQLITE_BUSY. But for `copy`, a file of the store the engine could open
// only to read (the store, or a log a kill left that the user may not write) fails the open naming it: such a
// connection would not hold the store's lock; and but for `create` and `copy`, a file shorter than a page is no
// store (IntegrityFailed).
std::expected<Connection, DbError> open_connection(const std::filesystem::path& path, DatabaseKey key, Access access);

// Keys a freshly opened connection under the process-wide key lock and proves the key with a read. A connection
// that may write fails naming a file of the store (its log) that the engine could open only to read.
std::expected<void, DbError> apply_key(Connection& conn, DatabaseKey key);
// Keys it without the proof: nothing of the file is read yet.
std::expected<void, DbError> set_key(Connection& conn, DatabaseKey key);

// "\"x'<64 hex digits>'\"", the raw-key form SQLCipher takes. The caller wipes it.
secure::String raw_key_literal(DatabaseKey key);

// Runs "PRAGMA quick_check" or "PRAGMA integrity_check" and judges its answer: what it listed before it ended or
// failed. A page it could not get for a reason other than what the file holds (an I/O failure, a full disk, no
// memory), or a system call that failed while it read, fails the check instead of judging the file.
std::expected<CheckResult, DbError> run_check_pragma(Connection& conn, std::string_view pragma);

}  // namespace db
