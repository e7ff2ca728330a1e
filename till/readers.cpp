/*
 * Collects small results for the till from SQL rows, a folder, outbox records, settings and
 * version-like text. The SQL readers fetch all rows before building their result, so an error
 * never comes with a partial list. restocked_lines and wanted_pictures run a statement the caller
 * has prepared and bound, whose columns must match the tuple types in order; the other SQL readers
 * prepare their own. The remaining functions need no database and answer unusable input with fewer
 * entries, none or 0. No state is shared between them.
 */
#include "till/readers.hpp"

#include <charconv>
#include <limits>
#include <system_error>
#include <tuple>

#include "db/rows.hpp"
#include "records/try.hpp"

namespace till::readers {

namespace fs = std::filesystem;

std::expected<std::vector<std::string>, db::DbError> sale_line_uuids(db::Connection& conn, std::string_view sale_uuid) {
  VORLEK_TRY(auto stmt,
             conn.prepare("SELECT uuid FROM sale_lines WHERE sale_uuid = ?1 AND added_by_reward = 0 ORDER BY position"));
  VORLEK_TRY_VOID(stmt.bind_all(sale_uuid));
  VORLEK_TRY(auto rows, db::collect_rows<std::string>(stmt));
  std::vector<std::string> uuids;
  uuids.reserve(rows.size());
  for (auto& [uuid] : rows) uuids.push_back(std::move(uuid));
  return uuids;
}

std::expected<std::vector<RestockedLine>, db::DbError> restocked_lines(db::Statement& stmt) {
  // The extra parentheses keep the commas between the template arguments from splitting the
  // macro's arguments.
  VORLEK_TRY(auto rows, (db::collect_rows<std::string, std::optional<std::string>, std::string>(stmt)));
  std::vector<RestockedLine> lines;
  lines.reserve(rows.size());
  for (auto& [item, variant, quantity] : rows)
    lines.push_back(RestockedLine{std::move(item), std::move(variant), std::move(quantity)});
  return lines;
}

std::expected<std::vector<WantedPicture>, db::DbError> wanted_pictures(db::Statement& stmt) {
  VORLEK_TRY(auto rows, (db::collect_rows<std::string, std::string>(stmt)));
  std::vector<WantedPicture> wanted;
  wanted.reserve(rows.size());
  for (auto& [item, address] : rows) wanted.push_back(WantedPicture{std::move(item), std::move(address)});
  return wanted;
}

// The last status term is the status index's own condition; without it SQLite would not use the index.
std::expected<std::map<std::string, std::int64_t>, db::DbError> waiting_by_kind(db::Connection& conn) {
  VORLEK_TRY(auto stmt, conn.prepare("SELECT kind, count(*) FROM outbox WHERE status IN ('pending', 'sending', 'held') "
                                     "AND (status = 'pending' OR status = 'sending' OR status = 'held' "
                                     "OR status = 'rejected') GROUP BY kind"));
  VORLEK_TRY(auto rows, (db::collect_rows<std::string, std::int64_t>(stmt)));
  std::map<std::string, std::int64_t> counts;
  // GROUP BY yields one row per kind, so the assignment cannot overwrite an earlier count. A kind
  // with nothing waiting is absent from the map, not present with 0.
  for (auto& [kind, count] : rows) counts[std::move(kind)] = count;
  return counts;
}

std::vector<fs::path> recent_log_files(const fs::path& folder, fs::file_time_type cutoff) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  // The error_code overloads report trouble without throwing; a failure while advancing ends the
  // walk and keeps the files found so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    // A separate code for each entry, so that one unreadable file is skipped without ending the
    // walk.
    std::error_code entry_ec;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec || written < cutoff) continue;
    // symlink_status looks at the entry itself, whereas last_write_time follows a link. A link to
    // a fresh log file therefore passes the time test and is dropped here.
    const auto status = entry.symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    files.push_back(entry.path());
  }
  return files;
}

nlohmann::json recent_rejections(std::span<const repo::outbox::Rejection> rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json item = nlohmann::json::object();
    // Both arms are json values so the conditional has one type; a missing code is written as an
    // explicit null and the key is present in each item.
    item["error_code"] = row.last_error_code ? nlohmann::json(*row.last_error_code) : nlohmann::json(nullptr);
    item["kind"] = row.kind;
    list.push_back(std::move(item));
  }
  return list;
}

std::optional<std::int64_t> first_receipt_counter(std::optional<std::int64_t> known, const nlohmann::json& settings) {
  if (known) return known;
  if (!settings.is_object()) return std::nullopt;
  const auto found = settings.find("next_receipt_counter");
  if (found == settings.end()) return std::nullopt;
  // The JSON reader keeps non-negative whole numbers unsigned: only what fits the signed range counts.
  if (found->is_number_unsigned()) {
    // 9223372036854775807 is still accepted; one more would turn negative in the cast and gives
    // none instead.
    const auto value = found->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(value);
    return std::nullopt;
  }
  // The unsigned test must come first, because this one is also true for unsigned values. Negative
  // integers get here and are returned unchanged; 5.0 or "5" gives none.
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

// With separators ".-" and limit 3, "1.+2.x-4" gives 1, 2, 0 and the 4 is never read. Empty pieces
// count too: "1..2" gives 1, 0, 2 and an empty text gives a single 0, unless the limit is 0.
std::vector<std::uint64_t> version_parts(std::string_view text, std::string_view separators, std::size_t limit) {
  std::vector<std::uint64_t> parts;
  while (parts.size() < limit) {
    const std::size_t end = text.find_first_of(separators);
    std::string_view piece = text.substr(0, end);
    // from_chars does not accept a plus sign, so one is removed here; a second one fails the digit
    // test and the piece reads as 0.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t value = 0;
    const bool digits_only =
        !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits_only) {
      const auto [ptr, err] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (err != std::errc() || ptr != piece.data() + piece.size()) value = 0;
    }
    parts.push_back(value);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace till::readers
