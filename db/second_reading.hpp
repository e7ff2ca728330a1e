#pragma once
// Damage and a refused key, proven by a second reading. What the engine takes for a malformed page or for a key
// that does not open the file may be the disk's doing: a read answering fewer bytes than the file holds (the
// engine fills the rest of the page with zeros and calls it malformed), a read that once gave other bytes, or
// memory that ran out while a page was decrypted (SQLCipher reports that as it reports a page that does not
// verify). A connection of its own reads the file again; only what the file holds both times decides.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace db {

// What a reading found of a file.
struct Finding {
  enum class Kind { sound, unsound, key_refused };
  Kind kind = Kind::sound;
  std::string detail;           // what was found when not sound: the first page that did not verify, and a count
  std::int64_t unverified = 0;  // the pages that did not verify with the key
};

// How the file is read: as the live store beside its own connections (its log too), or a copy's file alone.
enum class Reading { live, copy };

// Reads the file on a connection of its own. Every page of the file is verified against the key first, one at a
// time as SQLCipher lays it out: pages that do not verify are what the file holds (none that does: the key is
// refused), a page that could not be read whole or hashed is not. Then `check` ("PRAGMA quick_check" or "PRAGMA
// integrity_check") judges the structure; for the live store, whose file may hold a page its log has replaced,
// the structure alone decides. A reading that cannot judge answers its failure: the disk's (a system call failed,
// or a read inside the file gave fewer bytes than asked) or the engine's (no memory, too many open files).
std::expected<Finding, DbError> read_file(const std::filesystem::path& path, DatabaseKey key, Reading how,
                                          std::string_view check);

// Whether the key opens the file, read as a copy (nothing beside it is read or made): false when the engine finds
// that its first page does not verify with the key, the failure when it cannot tell.
std::expected<bool, DbError> key_opens(const std::filesystem::path& path, DatabaseKey key);

// Whether the error claims what a second reading must prove: pages the engine took for unsound with no system
// call failing behind (SQLITE_CORRUPT, SQLITE_NOTADB), or a refused key.
bool claims_of_file(const DbError& error);

// The first reading's claim set against what a second reading of `path` found: the claim when the file holds it
// again (where only the first page does not verify, a damaged page rather than a refused key); otherwise the
// disk's failure naming the file, for the two readings differ.
DbError judge_claim(DbError claim, const Finding& second, const std::filesystem::path& path);

// judge_claim against a second reading made now; the second reading's failure when it could not judge.
DbError read_claim_again(DbError claim, const std::filesystem::path& path, DatabaseKey key, Reading how,
                         std::string_view check);

// A check that found the file unsound, set against a second reading in the same way: its finding when the second
// finds the file unsound too, else as read_claim_again.
std::expected<CheckResult, DbError> read_finding_again(CheckResult first, const std::filesystem::path& path,
                                                       DatabaseKey key, Reading how, std::string_view check);

// read_claim_again for a claim about the live store `store` opened with `key`, read with "PRAGMA quick_check";
// every other error as it is.
DbError read_again(DbError error, const std::filesystem::path& store, DatabaseKey key);

}  // namespace db
