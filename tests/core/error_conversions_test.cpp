/*
 * Checks how failures of the layers below (database, secrets, files, printer, scale, back office,
 * sync) turn into a PosError. A test builds the layer's own error, passes it to the matching
 * conversion function and compares the code, message or JSON with expected text. Tables of
 * Converted rows go through expect_all; the file, printer and scale tables have row types and
 * loops of their own. One test takes its error from a real database filled to its page limit. The
 * texts are compared exactly, so rewording an error means changing its row here.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/disk_failure.hpp"
#include "core/errors.hpp"
#include "db/error.hpp"
#include "devices/scale_error.hpp"
#include "platform/io_error.hpp"
#include "printing/print_error.hpp"
#include "secrets/secrets_error.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "sync/api_error.hpp"
#include "sync/sync_error.hpp"

namespace {

using errors::PosError;

struct Converted {
  std::string_view name;
  PosError error;
  // Can differ from the "error" tag in json: a full disk reported by SQLite has the code disk_full
  // under the tag database.
  std::string_view code;
  // The exact text of dump(). nlohmann::json sorts object keys by default, so they stand here in
  // alphabetical order whatever order the code sets them in. A text with a closing parenthesis
  // right before a quote needs a raw string with a delimiter such as js, or the literal would end
  // there.
  std::string_view json;
};

void expect_all(const Converted* begin, const Converted* end) {
  for (const auto* c = begin; c != end; ++c) {
    // Adds the row's name to a failure below, which would otherwise not tell which row it came
    // from. EXPECT lets the remaining rows run after a mismatch.
    SCOPED_TRACE(c->name);
    EXPECT_EQ(c->error.code(), c->code);
    EXPECT_EQ(c->error.serialize().dump(), c->json);
  }
}

// Wraps one of the db::dberr kinds in a DbError. The value is taken by copy and moved in, so a
// temporary can be written in place.
db::DbError db_error(auto value) { return db::DbError{std::move(value)}; }

// Some failures become a kind of their own: TooNew{20, 16} gives app_too_old with found 20 and
// supported 16. The others stay under the tag database with a code and the store's message as
// detail. A kind of its own may drop what the store said: "row 3 missing" and /media/usb do not
// reach the JSON.
TEST(ErrorConversions, StoreFailuresBecomeTheirOwnKindsOrDatabaseWithTheStoreMessage) {
  namespace e = db::dberr;
  const auto io = platform::IoError::from_errno(EACCES);
  // The fourth argument of DbError::sqlite is an errno, and it can outrank the SQLite code.
  // SQLITE_CORRUPT alone gives database_error, but with EIO it gives io, and the detail speaks of
  // a disk I/O error instead of the "malformed" passed in. SQLITE_IOERR becomes io with EIO or
  // EROFS and disk_full with ENOSPC, while EMFILE leaves SQLITE_CANTOPEN as database_error. In the
  // io rows the path from the fifth argument leads the detail.
  const Converted cases[] = {
      {"key rejected", PosError::from_db_error(db_error(e::KeyRejected{})), "must_set_up_again",
       R"({"detail":"the database key does not open the database","error":"must_set_up_again"})"},
      {"too new", PosError::from_db_error(db_error(e::TooNew{20, 16})), "app_too_old",
       R"({"error":"app_too_old","found":20,"supported":16})"},
      {"removable", PosError::from_db_error(db_error(e::RemovableMedia{"/media/usb"})), "removable_media",
       R"({"error":"removable_media"})"},
      {"no good backup", PosError::from_db_error(db_error(e::NoGoodBackup{})), "no_good_backup",
       R"({"error":"no_good_backup"})"},
      {"integrity", PosError::from_db_error(db_error(e::IntegrityFailed{"row 3 missing"})), "database_damaged",
       R"({"error":"database_damaged"})"},
      {"full", PosError::from_db_error(db::DbError::sqlite(SQLITE_FULL, SQLITE_FULL, "database or disk is full")),
       "disk_full", R"({"code":"disk_full","detail":"sqlite: database or disk is full","error":"database"})"},
      {"busy", PosError::from_db_error(db::DbError::sqlite(SQLITE_BUSY, SQLITE_BUSY_SNAPSHOT, "database is locked")),
       "database_busy", R"({"error":"database_busy"})"},
      {"corrupt", PosError::from_db_error(db::DbError::sqlite(SQLITE_CORRUPT, SQLITE_CORRUPT, "malformed")),
       "database_error", R"({"code":"database_error","detail":"sqlite: malformed","error":"database"})"},
      {"corrupt for a read the disk refused",
       PosError::from_db_error(db::DbError::sqlite(SQLITE_CORRUPT, SQLITE_CORRUPT, "malformed", EIO, "/d/till.db")),
       "io", R"js({"detail":"/d/till.db: sqlite: disk I/O error (Input/output error)","error":"io"})js"},
      {"a write the disk failed",
       PosError::from_db_error(db::DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_WRITE, "disk I/O error", EIO, "/d/till.db")),
       "io", R"js({"detail":"/d/till.db: sqlite: disk I/O error (Input/output error)","error":"io"})js"},
      {"a write on a file system gone read-only",
       PosError::from_db_error(db::DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_WRITE, "disk I/O error", EROFS, "/d/till.db")),
       "io", R"js({"detail":"/d/till.db: sqlite: disk I/O error (Read-only file system)","error":"io"})js"},
      {"a write that found no room",
       PosError::from_db_error(db::DbError::sqlite(SQLITE_IOERR, SQLITE_IOERR_WRITE, "disk I/O error", ENOSPC)),
       "disk_full", R"({"code":"disk_full","detail":"sqlite: disk I/O error","error":"database"})"},
      {"too many open files",
       PosError::from_db_error(db::DbError::sqlite(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "unable to open database file", EMFILE)),
       "database_error", R"({"code":"database_error","detail":"sqlite: unable to open database file","error":"database"})"},
      {"a reader asked to change something",
       PosError::from_db_error(db::DbError::sqlite(SQLITE_READONLY, SQLITE_READONLY, "attempt to write a readonly database")),
       "database_error",
       R"({"code":"database_error","detail":"sqlite: attempt to write a readonly database","error":"database"})"},
      {"access layer", PosError::from_db_error(db::DbError::access("no row")), "database_error",
       R"({"code":"database_error","detail":"sqlite: no row","error":"database"})"},
      {"json", PosError::from_db_error(db::DbError::json("bad")), "stored_json_invalid",
       R"({"code":"stored_json_invalid","detail":"json: bad","error":"database"})"},
      {"shift open", PosError::from_db_error(db_error(e::ShiftOpen{})), "shift_open_during_migration",
       R"({"code":"shift_open_during_migration","detail":"a shift is open, so the database cannot be upgraded until it is closed","error":"database"})"},
      {"backup failed", PosError::from_db_error(db_error(e::BackupFailed{"disk"})), "backup_failed",
       R"({"code":"backup_failed","detail":"backup failed: disk","error":"database"})"},
      {"not found", PosError::from_db_error(db::DbError::not_found("sale s-1")), "not_found",
       R"({"code":"not_found","detail":"not found: sale s-1","error":"database"})"},
      {"invalid data", PosError::from_db_error(db::DbError::invalid_data("bad status")), "stored_data_invalid",
       R"({"code":"stored_data_invalid","detail":"stored data is invalid: bad status","error":"database"})"},
  };
  expect_all(std::begin(cases), std::end(cases));

  // A file that cannot be opened because the file system failed is not a damaged database.
  const auto file = PosError::from_db_error(db::DbError::io(io));
  // An IoError carried inside a DbError gets this code, not the io that EIO or EROFS passed to
  // DbError::sqlite leads to.
  EXPECT_EQ(file.code(), "file_system_error");
  EXPECT_EQ(file.message(), "database: file system: " + io.message());
}

TEST(ErrorConversions, KeyRejectedAsksToSetTheTillUpAgain) {
  EXPECT_EQ(PosError::from_db_error(db_error(db::dberr::KeyRejected{})).message(),
            "this till must be set up again: the database key does not open the database");
}

TEST(ErrorConversions, AWriteThatFillsTheDiskGivesDiskFullUnderTheDatabaseKind) {
  testing_support::TempDir dir;
  auto connection = testing_support::open_test_db(dir / "till.db");
  // max_page_count holds for this connection only and is not stored in the file, so the inserts
  // must use the same connection. When the 8 pages are used up, SQLite answers SQLITE_FULL, as it
  // does on a full disk.
  ASSERT_TRUE(connection.execute_batch("CREATE TABLE t(x BLOB); PRAGMA max_page_count = 8;"));
  // Starts as the value 0, not as an error, because a default-made std::expected holds a value.
  // Otherwise the loop would stop before its first insert.
  std::expected<std::int64_t, db::DbError> written;
  // Each row stores 4096 zero bytes. With 4096-byte pages that is more than one page can hold
  // beside its own headers, so a few rows use up the limit. The first failure ends the loop and
  // stays in written; the bound of 100 ends it if no insert fails.
  for (int i = 0; i < 100 && written; ++i) written = connection.execute("INSERT INTO t VALUES (zeroblob(4096))");
  // Has to be an ASSERT: calling error() on an expected that holds a value is undefined behaviour,
  // so the test must stop here if the inserts succeeded.
  ASSERT_FALSE(written);
  const auto error = PosError::from_db_error(written.error());
  EXPECT_EQ(error.code(), "disk_full");
  EXPECT_TRUE(error.is<errors::kinds::Database>());
  // A full disk met by the database has disk_full only as its code, whereas file_failure puts
  // disk_full in the tag itself for ENOSPC.
  EXPECT_EQ(error.serialize().at("error"), "database");
  EXPECT_EQ(error.message(), "database: " + written.error().message());
}

TEST(ErrorConversions, SecretStoreFailures) {
  const auto io = platform::IoError::from_errno(ENOSPC);
  const Converted cases[] = {
      {"cannot decrypt", PosError::from_secrets_error(file_store::SecretsError::cannot_decrypt()),
       "must_set_up_again",
       R"({"detail":"the saved secrets cannot be read on this computer","error":"must_set_up_again"})"},
      {"unavailable", PosError::from_secrets_error(file_store::SecretsError::unavailable("no keyring")),
       "secret_store_unavailable",
       R"({"code":"secret_store_unavailable","detail":"the secret store is not available: no keyring","error":"secrets"})"},
      {"corrupt", PosError::from_secrets_error(file_store::SecretsError::corrupt("short")), "secrets_corrupt",
       R"({"code":"secrets_corrupt","detail":"the stored secrets are damaged: short","error":"secrets"})"},
  };
  expect_all(std::begin(cases), std::end(cases));

  // A file of the secrets that the disk would not give or take is the disk's failure, naming the file.
  const std::filesystem::path file = "/data/dev-1/secrets.bin";
  // The path is passed beside the IoError, which is made from an errno alone and cannot name the
  // file. EIO is 5 on Linux, hence "os error 5".
  const auto unread = PosError::from_secrets_error(file_store::SecretsError::io(platform::IoError::from_errno(EIO), file));
  EXPECT_EQ(unread.code(), "io");
  EXPECT_EQ(unread.message(), "file system: /data/dev-1/secrets.bin: Input/output error (os error 5)");
  // For the same file the errno decides the outcome: EIO gives io, ENOSPC gives disk_full.
  EXPECT_EQ(PosError::from_secrets_error(file_store::SecretsError::io(io, file)).code(), "disk_full");
  EXPECT_EQ(PosError::from_secrets_error(file_store::SecretsError::cannot_decrypt()).message(),
            "this till must be set up again: the saved secrets cannot be read on this computer");
}

// A file of the till that could not be read or written is io naming it with the system's text, or disk_full; at
// a device's open the same, naming the folder.
TEST(ErrorConversions, FileFailuresNameTheFileAndKeepTheSystemsText) {
  // Answers for the file system, so the result does not depend on the machine's free space. It
  // ignores the path and returns 1 << 30, the 1073741824 expected as free_bytes in the ENOSPC row.
  const auto free = [](const std::filesystem::path&) { return std::optional<std::uint64_t>(1 << 30); };
  const std::filesystem::path file = "/data/dev-1/removals.log";
  // No code column, as the "error" tag already tells io from disk_full. The io rows put the path
  // they were given before the system's text, the file for file_failure and the folder for
  // open_failure; the disk_full row names no path.
  const struct {
    const char* name;
    PosError error;
    std::string_view json;
  } cases[] = {
      {"a file the system does not find", errors::file_failure(platform::IoError::from_errno(ENOENT), file, free),
       R"j({"detail":"/data/dev-1/removals.log: No such file or directory (os error 2)","error":"io"})j"},
      {"a file the disk failed", errors::file_failure(platform::IoError::from_errno(EIO), file, free),
       R"j({"detail":"/data/dev-1/removals.log: Input/output error (os error 5)","error":"io"})j"},
      {"a file without room", errors::file_failure(platform::IoError::from_errno(ENOSPC), file, free),
       R"({"error":"disk_full","free_bytes":1073741824})"},
      {"a folder at open", errors::open_failure(platform::IoError::from_errno(EROFS), "/data/dev-1", free),
       R"j({"detail":"/data/dev-1: Read-only file system (os error 30)","error":"io"})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.serialize().dump(), c.json);
  }
}

// These failures share the tag print, and the code tells them apart. Text carried by a failure
// closes the detail: BadAddress{"lp0"} gives "the printer address is not valid: lp0".
TEST(ErrorConversions, PrinterFailuresBecomePrintWithTheKindsCode) {
  namespace e = printing::print_error;
  const struct {
    printing::PrintError error;
    std::string_view code;
    std::string_view detail;
  } cases[] = {
      {{e::BadAddress{"lp0"}}, "printer_bad_address", "the printer address is not valid: lp0"},
      {{e::Unreachable{"refused"}}, "printer_unreachable", "the printer cannot be reached: refused"},
      {{e::Timeout{}}, "printer_timeout", "the printer did not answer in time"},
      {{e::Io{"broken pipe"}}, "printer_io", "writing to the printer failed: broken pipe"},
      {{e::TransportNotSupported{"serial"}}, "printer_transport_not_supported",
       "this transport is not available on this computer: serial"},
      {{e::NotReady{printing::PrinterStatus::PaperOut}}, "printer_not_ready",
       "the printer reports a problem: PaperOut"},
  };
  for (const auto& c : cases) {
    const auto error = PosError::from_print_error(c.error);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), "printing: " + std::string(c.detail));
    // Compares JSON objects and not dumped text, so key order plays no part, but an extra field
    // would still fail. The message prefix "printing" and the tag "print" are different words.
    EXPECT_EQ(error.serialize(), (nlohmann::json{{"error", "print"}, {"code", c.code}, {"detail", c.detail}}));
  }
}

// Here the message prefix and the tag are both "scale". A carried value may land in the middle of
// the sentence: WrongUnit{"lb"} gives "the scale is set to lb; set it to kilograms".
TEST(ErrorConversions, ScaleFailuresBecomeScaleWithTheKindsCode) {
  namespace e = scale::scale_error;
  const struct {
    scale::ScaleError error;
    std::string_view code;
    std::string_view detail;
  } cases[] = {
      {{e::NotConnected{}}, "scale_not_connected", "the scale is not connected"},
      {{e::Unstable{}}, "scale_unstable", "the weight is not stable"},
      {{e::Overload{}}, "scale_overload", "the scale is overloaded"},
      {{e::Underload{}}, "scale_underload", "the scale reads below zero; take off the tare or zero the empty scale"},
      {{e::Timeout{}}, "scale_timeout", "the scale did not answer in time"},
      {{e::ProtocolError{"02 3F"}}, "scale_protocol_error", "the scale sent something unexpected: 02 3F"},
      {{e::WrongUnit{"lb"}}, "scale_wrong_unit", "the scale is set to lb; set it to kilograms"},
      {{e::Refused{"NAK"}}, "scale_refused", "the scale refused the command: NAK"},
      {{e::NotSupported{"tare"}}, "scale_not_supported", "this scale cannot do that: tare"},
      {{e::OutOfZeroRange{}}, "scale_out_of_zero_range",
       "the scale is outside its zero range; empty the platter or have the scale serviced"},
      {{e::PortBusy{"/dev/ttyS0"}}, "scale_port_busy",
       "another program is using the serial port /dev/ttyS0; close it and try again"},
  };
  for (const auto& c : cases) {
    const auto error = PosError::from_scale_error(c.error);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.message(), "scale: " + std::string(c.detail));
    EXPECT_EQ(error.serialize(), (nlohmann::json{{"error", "scale"}, {"code", c.code}, {"detail", c.detail}}));
  }
}

// Different failures fold into one state: Network and Timeout become offline, Unauthenticated and
// DeviceRevoked become device_revoked. Code that must tell such a pair apart has to look at the
// ApiError before converting it.
TEST(ErrorConversions, BackOfficeFailures) {
  namespace e = api::api_error;
  // Rows under the tag server keep a code and one sentence. RateLimited{30} loses its 30,
  // ValidationFailed loses its list of fields, and the "tab_held" of Conflict survives only inside
  // the detail. The code not_found also occurs under the tag database, so a reader of the JSON
  // needs both code and tag.
  const Converted cases[] = {
      // Why the server could not be reached is not kept.
      {"network", PosError::from_api_error({e::Network{"dns"}}), "offline", R"({"error":"offline"})"},
      {"timeout", PosError::from_api_error({e::Timeout{}}), "offline", R"({"error":"offline"})"},
      {"token refused", PosError::from_api_error({e::Unauthenticated{}}), "device_revoked",
       R"({"error":"device_revoked"})"},
      {"revoked", PosError::from_api_error({e::DeviceRevoked{}}), "device_revoked", R"({"error":"device_revoked"})"},
      {"wipe", PosError::from_api_error({e::WipeRequired{}}), "wipe_in_progress", R"({"error":"wipe_in_progress"})"},
      {"resync", PosError::from_api_error({e::ResyncRequired{}}), "resync_required",
       R"({"code":"resync_required","detail":"the change log no longer has this device's position","error":"server"})"},
      {"invalid", PosError::from_api_error({e::ValidationFailed{"name is blank", {{"name", {"blank"}}}}}),
       "validation_failed",
       R"({"code":"validation_failed","detail":"the server refused the request as invalid: name is blank","error":"server"})"},
      {"not found", PosError::from_api_error({e::NotFound{"sale"}}), "not_found",
       R"({"code":"not_found","detail":"not found: sale","error":"server"})"},
      {"conflict", PosError::from_api_error({e::Conflict{"tab_held", "held on Till 2", "Till 2"}}), "conflict",
       R"({"code":"conflict","detail":"the server refused because of the record's state (tab_held): held on Till 2","error":"server"})"},
      {"rate limited", PosError::from_api_error({e::RateLimited{30}}), "rate_limited",
       R"({"code":"rate_limited","detail":"too many requests","error":"server"})"},
      {"server error", PosError::from_api_error({e::ServerError{503}}), "server_error",
       R"({"code":"server_error","detail":"the server failed with status 503","error":"server"})"},
      {"unexpected", PosError::from_api_error({e::UnexpectedResponse{302, "moved"}}), "unexpected_response",
       R"({"code":"unexpected_response","detail":"unexpected response 302: moved","error":"server"})"},
      {"decode", PosError::from_api_error({e::DecodeFailed{"missing field `uuid`"}}), "decode_failed",
       R"({"code":"decode_failed","detail":"the response could not be read: missing field `uuid`","error":"server"})"},
  };
  expect_all(std::begin(cases), std::end(cases));
}

// Api and Db wrap another layer's error and give what converting the inner error gives:
// SQLITE_FULL inside Db is disk_full under database, as in the store test. The other rows are
// states with a tag of their own.
TEST(ErrorConversions, SyncFailuresPassThroughOrBecomeDeviceStates) {
  namespace e = engine::sync_error;
  // BackingOff hands its number on unchanged as until_ms. 1718000000000 does not fit in 32 bits,
  // so narrowing it on the way would fail the row.
  const Converted cases[] = {
      {"api", PosError::from_sync_error({e::Api{{api::api_error::RateLimited{}}}}), "rate_limited",
       R"({"code":"rate_limited","detail":"too many requests","error":"server"})"},
      {"db", PosError::from_sync_error({e::Db{db::DbError::sqlite(SQLITE_FULL, SQLITE_FULL, "full")}}), "disk_full",
       R"({"code":"disk_full","detail":"sqlite: full","error":"database"})"},
      {"not enrolled", PosError::from_sync_error({e::NotEnrolled{}}), "not_enrolled", R"({"error":"not_enrolled"})"},
      {"revoked", PosError::from_sync_error({e::DeviceRevoked{}}), "device_revoked", R"({"error":"device_revoked"})"},
      {"wipe", PosError::from_sync_error({e::WipeInProgress{}}), "wipe_in_progress",
       R"({"error":"wipe_in_progress"})"},
      {"backing off", PosError::from_sync_error({e::BackingOff{1718000000000}}), "sync_backing_off",
       R"({"error":"sync_backing_off","until_ms":1718000000000})"},
  };
  expect_all(std::begin(cases), std::end(cases));
}

}  // namespace
