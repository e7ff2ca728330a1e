/*
 * Builds the store's error values and turns each into one fixed English text. The static functions
 * wrap a cause in its alternative of the variant, and message() chooses the text by the
 * alternative held, so the type stays available for branching.
 */
#include "db/error.hpp"

namespace db {

namespace {
// Joins several lambdas into one callable, so that std::visit picks the one whose parameter
// matches. An alternative added to the variant without a lambda in message() does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

std::string DbError::message() const {
  return std::visit(
      Overload{
          [](const dberr::Sqlite& e) { return "sqlite: " + e.message; },
          [](const dberr::Io& e) { return "file system: " + e.error.message(); },
          [](const dberr::Json& e) { return "json: " + e.message; },
          [](const dberr::KeyRejected&) {
            // std::visit needs one return type from all the lambdas, so a bare literal has to be
            // wrapped in std::string.
            return std::string("the database key was rejected or the file is not a till database");
          },
          [](const dberr::TooNew& e) {
            // With found 12 and supported 9 this reads "(schema 12, this app knows 9)".
            return "the database was made by a newer app (schema " + std::to_string(e.found) + ", this app knows " +
                   std::to_string(e.supported) + ")";
          },
          [](const dberr::ShiftOpen&) {
            return std::string("a shift is open, so the database cannot be upgraded until it is closed");
          },
          [](const dberr::RemovableMedia& e) { return "the database folder " + e.path + " is on removable media"; },
          [](const dberr::BackupFailed& e) { return "backup failed: " + e.text; },
          [](const dberr::NoGoodBackup&) { return std::string("no backup passed its integrity check"); },
          [](const dberr::IntegrityFailed& e) { return "the database failed its integrity check: " + e.text; },
          [](const dberr::NotFound& e) { return "not found: " + e.text; },
          [](const dberr::InvalidData& e) { return "stored data is invalid: " + e.text; },
          [](const dberr::MayHaveBeenKept& e) { return "the commit may have been kept: sqlite: " + e.cause.message; },
      },
      value);
}

DbError DbError::sqlite(int code, int extended_code, std::string message, int system_errno, std::string file) {
  return DbError{dberr::Sqlite{code, extended_code, std::move(message), system_errno, std::move(file)}};
}
// Both codes are 0, which no failure reported by SQLite has, yet message() still puts "sqlite: "
// in front.
DbError DbError::access(std::string message) { return DbError{dberr::Sqlite{0, 0, std::move(message)}}; }
DbError DbError::io(platform::IoError e) { return DbError{dberr::Io{std::move(e)}}; }
DbError DbError::json(std::string message) { return DbError{dberr::Json{std::move(message)}}; }
DbError DbError::invalid_data(std::string text) { return DbError{dberr::InvalidData{std::move(text)}}; }
DbError DbError::not_found(std::string text) { return DbError{dberr::NotFound{std::move(text)}}; }

}  // namespace db
