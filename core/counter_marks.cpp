/*
 * Keeps the till's running numbers from going backwards by holding a copy of them in a small file
 * beside the database's own values. Counters are read from the database, written to the file as
 * JSON, and later compared or merged with what the file holds. Raising only ever moves a database
 * counter up, so old marks do no harm.
 */
#include "core/counter_marks.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "records/record_json.hpp"

template <>
struct json::Table<database::CounterMarks> {
  static constexpr std::string_view name = "struct CounterMarks";
  static constexpr auto fields = std::tuple{
      json::field("next_receipt", &database::CounterMarks::next_receipt),
      json::field("next_device_seq", &database::CounterMarks::next_device_seq),
      json::field("next_return", &database::CounterMarks::next_return),
  };
};

namespace database {
namespace {

// Expects a row and takes its first column; a query that yields none is an error, which the caller
// may turn into a default.
std::expected<std::int64_t, db::DbError> single_integer(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::DbError::access("query returned no rows"));
  return stmt->integer(0);
}

}  // namespace

std::expected<CounterMarks, db::DbError> read_counters(db::Connection& conn) {
  CounterMarks now;
  // An aggregate gives one row even for an empty table, and COALESCE turns its NULL into 0, so an
  // error here is a real database failure and is passed on.
  auto receipt = single_integer(conn, "SELECT COALESCE(max(next_value), 0) FROM receipt_counter");
  if (!receipt) return std::unexpected(receipt.error());
  now.next_receipt = *receipt;
  auto sequence = single_integer(conn, "SELECT COALESCE(max(next_value), 0) FROM device_sequence");
  if (!sequence) return std::unexpected(sequence.error());
  now.next_device_seq = *sequence;
  // The return counter is a plain setting; no row, or anything unreadable, counts as not started.
  auto returns =
      single_integer(conn, "SELECT CAST(value AS INTEGER) FROM local_settings WHERE key = 'returns.next_counter'");
  now.next_return = returns.value_or(0);
  return now;
}

// With 120 stored, a mark of 150 raises the counter to 150 and a mark of 90 leaves it at 120.
std::expected<void, db::DbError> raise_counters(db::Connection& conn, const CounterMarks& marks) {
  if (auto r = conn.execute("UPDATE receipt_counter SET next_value = MAX(next_value, ?1) WHERE id = 1",
                            marks.next_receipt);
      !r)
    return std::unexpected(r.error());
  if (auto r = conn.execute("UPDATE device_sequence SET next_value = MAX(next_value, ?1) WHERE id = 1",
                            marks.next_device_seq);
      !r)
    return std::unexpected(r.error());
  auto now = read_counters(conn);
  if (!now) return std::unexpected(now.error());
  // This counter is written as text, so the comparison is made on the integers from
  // `read_counters`; as texts, "9" would rank above "10". An existing row keeps its `updated_at`.
  if (now->next_return < marks.next_return) {
    if (auto r = conn.execute(
            "INSERT INTO local_settings (key, value, updated_at) VALUES ('returns.next_counter', ?1, 0) "
            "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
            std::to_string(marks.next_return));
        !r)
      return std::unexpected(r.error());
  }
  return {};
}

std::string counter_marks_text(const CounterMarks& marks) { return json::to_text(marks); }

std::optional<CounterMarks> parse_counter_marks(std::string_view text) {
  auto marks = json::from_text<CounterMarks>(text);
  if (!marks) return std::nullopt;
  return *marks;
}

std::optional<CounterMarks> load_counter_marks(const std::filesystem::path& path) {
  auto bytes = platform::files::read_file(path);
  // A failed read and an absent file both count as no marks, as does content that doesn't parse.
  if (!bytes || !*bytes) return std::nullopt;
  const auto& content = **bytes;
  return parse_counter_marks(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

// Writes a neighbouring file first and renames it over the target, so a failed write leaves the
// old marks in place. The error carries the path of the step that failed.
std::expected<void, MarksFileError> write_counter_marks(const std::filesystem::path& path, const CounterMarks& marks) {
  const std::filesystem::path writing = std::filesystem::path(path).replace_extension("writing");
  const std::string text = counter_marks_text(marks);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto r = platform::files::write_file_flushed(writing, bytes); !r)
    return std::unexpected(MarksFileError{writing, std::move(r.error())});
  // No folder flush: every mark is already durable in the committed database, so a rename lost to a power cut
  // leaves older marks that the reconcile at open raises to the database's values anyway.
  if (auto r = platform::files::rename_over(writing, path); !r)
    return std::unexpected(MarksFileError{path, std::move(r.error())});
  return {};
}

// Taken counter by counter, so the result may equal neither input: {5, 9, 0} and {7, 3, 2} give
// {7, 9, 2}.
CounterMarks highest(const CounterMarks& a, const CounterMarks& b) {
  return {std::max(a.next_receipt, b.next_receipt), std::max(a.next_device_seq, b.next_device_seq),
          std::max(a.next_return, b.next_return)};
}

// One counter ahead is enough, even if the others are behind; equal marks don't pass.
bool passes(const CounterMarks& current, const CounterMarks& kept) {
  return current.next_receipt > kept.next_receipt || current.next_device_seq > kept.next_device_seq ||
         current.next_return > kept.next_return;
}

}  // namespace database
