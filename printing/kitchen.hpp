#pragma once
// The layouts of a kitchen station's ticket and of a table's guest bill. Pure; neither fails.
#include <vector>

#include "records/blocks.hpp"
#include "records/kitchen_documents.hpp"

namespace kitchen {

std::vector<Block> ticket_blocks(const TicketDoc& doc);

// Says twice that it is not an official receipt.
std::vector<Block> bill_blocks(const BillDoc& doc);

}  // namespace kitchen
