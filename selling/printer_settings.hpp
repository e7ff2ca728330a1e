#pragma once
// Listing, saving and removing the printers set up on this till. The rows are the till's own: nothing
// here queues an outbox mutation, writes an audit entry or wakes the print worker, and no session is
// needed (the setup wizard calls these before anyone signs in).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/printer_config.hpp"

namespace printing_ops {

// Label printers before receipt printers, each role's default first, then by name.
std::expected<std::vector<PrinterConfig>, errors::PosError> list_printers(till::Till& till);

// Checks and normalises the printer (new id when empty, trimmed address, code page "cp437" or "cp858"),
// stores it as its role's only default when it is one, and answers the stored row.
std::expected<PrinterConfig, errors::PosError> save_printer(till::Till& till, const PrinterConfig& printer);

// Succeeds for an unknown id too. The printer's queued jobs stay queued.
std::expected<void, errors::PosError> remove_printer(till::Till& till, std::string_view printer_id);

// The first failing check's `printer_invalid` detail; none when the printer may be saved.
std::optional<std::string_view> printer_fault(const PrinterConfig& printer);

}  // namespace printing_ops
