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
  int system_errno = 0;  // the system's error behind an I/O or open failure; 0 when none or unknown
};
struct Io {
  platform::IoError error;
};
struct Json {
  std::string message;
};
struct KeyRejected {};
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
}  // namespace dberr

struct DbError {
  std::variant<dberr::Sqlite, dberr::Io, dberr::Json, dberr::KeyRejected, dberr::TooNew, dberr::ShiftOpen,
               dberr::RemovableMedia, dberr::BackupFailed, dberr::NoGoodBackup, dberr::IntegrityFailed,
               dberr::NotFound, dberr::InvalidData>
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

  static DbError sqlite(int code, int extended_code, std::string message, int system_errno = 0);
  // A failure of our access layer that SQLite did not report (no row, wrong column type ...).
  static DbError access(std::string message);
  static DbError io(platform::IoError e);
  static DbError json(std::string message);
  static DbError invalid_data(std::string text);
  static DbError not_found(std::string text);
};

}  // namespace db
