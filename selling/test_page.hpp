#pragma once
// A test print from the printer settings: a test page on a receipt printer, a test label on a label printer.
#include <expected>
#include <string>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace printing_ops {

// Queues a "test" job on the printer; printer_not_found.
std::expected<void, errors::PosError> print_test_page(till::Till& till, const std::string& printer_id);

}  // namespace printing_ops
