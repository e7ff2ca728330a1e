#pragma once
// The layout of a sale's receipt: the printed receipt, its copies, the one kept with the sale and the one
// on the screen. Pure; cannot fail.
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/blocks.hpp"
#include "records/receipt_doc.hpp"

namespace receipt {

std::vector<Block> receipt_blocks(const ReceiptDoc& doc);

// The offer, promotion and discount rows of a line, each only when it took something off.
void line_adjustments(std::vector<Block>& blocks, const ReceiptDocLine& line, std::string_view prefix,
                      std::uint8_t indent);

}  // namespace receipt
