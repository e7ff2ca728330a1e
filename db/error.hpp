#pragma once
// The local store's error, returned by every database operation and repository.
#include <cstdint>
#include <string>
#include <variant>

#include "platform/io_error.hpp"

namespace db {

namespace dberr {
struct Sqlite {
  int code = 0;           // primary result code (extended & 0xff); 0 for our own access-layer failures
  int extended_code = 0;
  std::string message;
  // The system's error of the call that failed behind this failure: an I/O error, a file the engine could not
  // open, a page it took for malformed because the disk would not give it. 0 when none failed or it is unknown.
  int system_errno = 0;
  std::string file{};  // the file the failure is about: the one the engine could not open, else the store's own
};
struct Io {
  platform::IoError error;
};
struct Json {
  std::string message;
};
struct KeyRejected {
  std::string file{};  // the store or copy whose key proof failed, when known
};
struct TooNew {
  std::int64_t found = 0;
  std::int64_t supported = 0;
};
struct ShiftOpen {};
struct RemovableMedia {
  std::string path;
};
struct BackupFailed {
  std::string text;
};
struct NoGoodBackup {};
struct IntegrityFailed {
  std::string text;
};
struct NotFound {
  std::string text;
};
struct InvalidData {
  std::string text;
};
// A COMMIT that failed once some of it had reached the log, which could not be emptied after it: the next open,
// replaying the log or not, decides whether it was kept.
struct MayHaveBeenKept {
  Sqlite cause;
};
}  // namespace dberr

struct DbError {
  std::variant<dberr::Sqlite, dberr::Io, dberr::Json, dberr::KeyRejected, dberr::TooNew, dberr::ShiftOpen,
               dberr::RemovableMedia, dberr::BackupFailed, dberr::NoGoodBackup, dberr::IntegrityFailed,
               dberr::NotFound, dberr::InvalidData, dberr::MayHaveBeenKept>
      value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  // The fixed English message ("sqlite: ...", "the database key was rejected ...").
  std::string message() const;

  static DbError sqlite(int code, int extended_code, std::string message, int system_errno = 0,
                        std::string file = {});
  // A failure of our access layer that SQLite did not report (no row, wrong column type ...).
  static DbError access(std::string message);
  static DbError io(platform::IoError e);
  static DbError json(std::string message);
  static DbError invalid_data(std::string text);
  static DbError not_found(std::string text);
};

}  // namespace db
