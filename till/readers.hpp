#pragma once
// Small readers that turn the rows of one query, the entries of one folder or the pieces of one text into
// a list or map, by one set of rules: a column of the wrong type or a failing step ends the whole reading
// with that error; a folder walk and the mapping of rejections never fail; unusable numbers become none
// or 0.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/outbox.hpp"
#include "db/sqlite.hpp"

namespace till::readers {

// The uuids of a sale's own lines (not those added by a reward), by position.
std::expected<std::vector<std::string>, db::DbError> sale_line_uuids(db::Connection& conn, std::string_view sale_uuid);

struct RestockedLine {
  std::string item_uuid;
  std::optional<std::string> variant_uuid;
  std::string stock_quantity;  // as stored: text
  bool operator==(const RestockedLine&) const = default;
};
// The rows (item uuid, variant uuid or null, stock quantity text) of the caller's bound statement.
std::expected<std::vector<RestockedLine>, db::DbError> restocked_lines(db::Statement& stmt);

struct WantedPicture {
  std::string item_uuid;
  std::string address;
  bool operator==(const WantedPicture&) const = default;
};
// The rows (item uuid, picture address) of the caller's bound statement.
std::expected<std::vector<WantedPicture>, db::DbError> wanted_pictures(db::Statement& stmt);

// Outbox rows waiting to be sent (pending, sending or held), counted by kind.
std::expected<std::map<std::string, std::int64_t>, db::DbError> waiting_by_kind(db::Connection& conn);

// The regular files of the folder last written at or after the cutoff, in listing order. Entries that
// cannot be read, folders and links are skipped; a folder that cannot be listed gives none.
std::vector<std::filesystem::path> recent_log_files(const std::filesystem::path& folder,
                                                    std::filesystem::file_time_type cutoff);

// [{"error_code": code or null, "kind": kind}, ...] in row order; the mutation uuids are dropped.
nlohmann::json recent_rejections(std::span<const repo::outbox::Rejection> rows);

// A counter already known, else the whole number "next_receipt_counter" of the settings object when it
// fits a signed 64-bit integer; anything else is none.
std::optional<std::int64_t> first_receipt_counter(std::optional<std::int64_t> known, const nlohmann::json& settings);

// The text cut at each of the separator characters, at most `limit` pieces from the left, each read as an
// unsigned decimal (an optional leading "+", then digits only); anything else, or a value past 2^64 - 1,
// reads as 0.
std::vector<std::uint64_t> version_parts(std::string_view text, std::string_view separators, std::size_t limit);

}  // namespace till::readers
