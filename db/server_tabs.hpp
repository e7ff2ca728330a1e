#pragma once
// The back office's record of one restaurant bill (the server tab record): kept as a snapshot, applied
// to the local bill with its lines and tickets, or ignored; and bills closed elsewhere.
//
// Every operation runs in the caller's write transaction and reads the record leniently: a missing or
// ill-typed member never fails, it takes its default. Contents the tables refuse (an unknown order type or
// ticket kind, a receipt number another bill holds) fail with the database error.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::restaurant {

enum class ServerTabOutcome { Applied, Kept, Ignored };

// Receives a record inside the caller's write transaction.
std::expected<ServerTabOutcome, db::DbError> store_server_snapshot(db::Connection& conn, const nlohmann::json& record,
                                                                   std::int64_t now);

// Marks the bill closed elsewhere, unless this till is paying it.
std::expected<void, db::DbError> close_tab_elsewhere(db::Connection& conn, std::string_view sale_uuid,
                                                     std::int64_t now);

// The field's RFC 3339 time (with its offset) in Unix milliseconds; none when missing or unreadable.
std::optional<std::int64_t> json_time_ms(const nlohmann::json& value, std::string_view field);

// Applies the record to the local bill now, whatever this till still has to send about it. A record older
// than the version held only drops a kept snapshot of its version or lower.
std::expected<void, db::DbError> apply_server_tab(db::Connection& conn, const nlohmann::json& record,
                                                  std::int64_t now);

// Clears the payment marks set before `before`, or every mark without it; answers how many bills changed.
std::expected<std::uint64_t, db::DbError> release_payment_holds(db::Connection& conn,
                                                                std::optional<std::int64_t> before);

// The display name of one line of a server bill: its own name unless blank, else its dish option's, else
// its catalogue item's, else "Item".
std::expected<std::string, db::DbError> line_name_from_json(db::Connection& conn, const nlohmann::json& line);

// ---- Steps of apply_server_tab ---------------------------------------------------------------------------

// A bill closed at the back office that this till never had, stored only to carry the tickets it must print.
std::expected<void, db::DbError> insert_closed_server_tab(db::Connection& conn, std::string_view sale_uuid,
                                                          std::string_view server_status, const nlohmann::json& record,
                                                          std::int64_t now);
// Raises server_version (never lowers it), takes the edit marks, hold, prompts and tip from the record and
// drops the kept snapshot.
std::expected<void, db::DbError> apply_server_shared_columns(db::Connection& conn, std::string_view sale_uuid,
                                                             std::int64_t tab_version, const nlohmann::json& record,
                                                             const std::optional<std::string>& payment_hold);
// Makes the bill's lines those of the record (a JSON array; anything else is no lines). Local lines the
// record lacks are deleted unless they are open orphaned lines.
std::expected<void, db::DbError> merge_server_lines(db::Connection& conn, std::string_view sale_uuid,
                                                    const nlohmann::json& lines, std::string_view waiter_staff_uuid,
                                                    std::int64_t now);
std::expected<void, db::DbError> merge_server_tickets(db::Connection& conn, std::string_view sale_uuid,
                                                      const nlohmann::json& record, std::int64_t now);
// Whether the record holds a ticket that this device is to print and that nobody has printed.
std::expected<bool, db::DbError> has_tickets_to_print_here(db::Connection& conn, const nlohmann::json& record);
// Drops the kept snapshot when its version is below `bound`.
std::expected<void, db::DbError> clear_stale_snapshot(db::Connection& conn, std::string_view sale_uuid,
                                                      std::int64_t bound);
// None before enrolment.
std::expected<std::optional<std::string>, db::DbError> this_device_uuid(db::Connection& conn);

struct AgeConfirmation {
  std::int64_t confirmed_at = 0;
  std::optional<std::string> confirmed_by_staff_uuid;

  bool operator==(const AgeConfirmation&) const = default;
};
// The first line with a readable "age_confirmed_at" gives the bill's age check.
std::optional<AgeConfirmation> read_age_confirmation(const nlohmann::json& lines);

// The local closed_reason for a server status other than "in_progress".
std::string closed_reason_for(std::string_view server_status, const nlohmann::json& record);

// The number at the end of a receipt number (one trailing non-digit passed over); 0 when there is none.
std::int64_t receipt_counter_from_number(std::string_view receipt_number);

}  // namespace repo::restaurant
