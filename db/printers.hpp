#pragma once
// The printers set up on this till. At most one default per role, as long as every write goes
// through save. Functions run on the caller's connection or transaction and never begin or end one.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/printer_config.hpp"

namespace repo::printers {

// A row of "SELECT * FROM printers", every column read by name; texts as stored.
std::expected<PrinterConfig, db::DbError> printer_from_row(const db::Statement& stmt);

// Label printers before receipt printers (by role text), each role's default first, then by name.
std::expected<std::vector<PrinterConfig>, db::DbError> list(db::Connection& conn);
std::expected<std::optional<PrinterConfig>, db::DbError> by_id(db::Connection& conn, std::string_view id);
// The role's default printer, else its first by name; none when the role has no printer.
std::expected<std::optional<PrinterConfig>, db::DbError> default_for_role(db::Connection& conn, std::string_view role);

// True when a row was deleted. The printer's queued jobs stay and keep its id.
std::expected<bool, db::DbError> remove(db::Connection& conn, std::string_view id);
// Inserts or overwrites the printer. A default printer first takes the flag from the others of its role;
// one that is not default leaves the other flags alone.
std::expected<void, db::DbError> save(db::Connection& conn, const PrinterConfig& printer);

}  // namespace repo::printers
