#pragma once
// The layouts of the X and Z shift reports, the cash event slip and a receipt printer's test page.
// Pure; none fails.
#include <cstddef>
#include <string_view>
#include <vector>

#include "records/blocks.hpp"
#include "records/shift_documents.hpp"

namespace reports {

std::vector<Block> shift_report_blocks(const ShiftReportDoc& doc);

std::vector<Block> cash_event_blocks(const CashEventDoc& doc);

// Shows the name and the line width, and tries bold, double height, two columns, a barcode and, when the
// printer has it, a QR code.
std::vector<Block> test_page_blocks(std::string_view printer_name, std::size_t characters_per_line, bool supports_qr);

}  // namespace reports
