#pragma once
// Restoring one open bill from the back office's bill JSON (as "/pos/tabs/open" lists it) into the local
// tables, with its lines, kitchen tickets, reservation part and the stations' ticket counters. A bill the
// till already holds is never touched.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/sqlite.hpp"

namespace kitchen_ops {

// Inside the caller's write transaction. Malformed keys take their defaults; a value that is no bill, a
// bill without "sale_uuid", one held here already and one whose "status" is not "in_progress" write
// nothing. Store errors (a receipt number another bill holds, an unknown order type or ticket kind, no
// device record) come back and leave the caller to roll back.
std::expected<void, errors::PosError> restore_server_tab(db::Connection& conn, const nlohmann::json& bill,
                                                         const settings::Settings& settings);

// The print device and ready time of a stored ticket, which the ticket insert does not write.
std::expected<void, errors::PosError> set_ticket_print_device(db::Connection& conn, std::string_view ticket_uuid,
                                                              const std::optional<std::string>& print_device_uuid,
                                                              std::optional<std::int64_t> ready_at);

// The bill JSON's readers by kind; a value of another kind counts as absent. Text is a JSON string as it
// stands; an integer a whole number within the signed 64-bit range (7 or 7.0), no fraction and no text.
std::optional<std::string> bill_text(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> bill_integer(const nlohmann::json& object, std::string_view key);

// The run of ASCII digits that ends a receipt number; 0 when it ends in anything else or the digits pass
// the signed 64-bit range ("T1-000123" gives 123, "12-7" gives 7, "0042a" gives 0).
std::int64_t trailing_receipt_counter(std::string_view receipt_number);

}  // namespace kitchen_ops
