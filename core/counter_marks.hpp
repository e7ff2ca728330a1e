#pragma once
// The counter marks: the highest receipt number, device sequence number and return number this till has
// handed out, kept in counters.json beside the database so that a database put back from an older backup
// goes on numbering where the till had got to.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "platform/io_error.hpp"

namespace database {

// A failure of one of the marks' files (counters.json, its temporary file, a slot), naming that file.
struct MarksFileError {
  std::filesystem::path file;
  platform::IoError error;
};

struct CounterMarks {
  std::int64_t next_receipt = 0;
  std::int64_t next_device_seq = 0;
  std::int64_t next_return = 0;

  bool operator==(const CounterMarks&) const = default;
};

// The three counters as the database holds them now. A missing or unreadable return counter reads as 0.
std::expected<CounterMarks, db::DbError> read_counters(db::Connection& conn);

// Raises the three counters in the database to at least the marks, in the caller's transaction.
std::expected<void, db::DbError> raise_counters(db::Connection& conn, const CounterMarks& marks);

// The marks kept in the file; nothing when it is missing, unreadable or unusable.
std::optional<CounterMarks> load_counter_marks(const std::filesystem::path& path);

// Writes the file through "counters.writing" beside it, flushed, then renamed over it.
std::expected<void, MarksFileError> write_counter_marks(const std::filesystem::path& path, const CounterMarks& marks);

std::string counter_marks_text(const CounterMarks& marks);
std::optional<CounterMarks> parse_counter_marks(std::string_view text);

// The field-by-field larger of the two.
CounterMarks highest(const CounterMarks& a, const CounterMarks& b);

// Whether any counter has gone past its kept mark.
bool passes(const CounterMarks& current, const CounterMarks& kept);

}  // namespace database
