#pragma once
// A sale's receipt looked at on the screen or printed again as a copy. A sale key is its uuid or its
// receipt number.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/blocks.hpp"
#include "records/staff_session.hpp"

namespace printing_ops {

// The receipt as printed, or as it would print.
struct SaleReceiptView {
  std::vector<Block> blocks;
  std::uint32_t characters_per_line = 48;
  bool supports_qr = true;
  bool printed_on_paper = false;
  bool voided = false;

  // {"blocks", "characters_per_line", "supports_qr", "printed_on_paper", "voided"} in that order, compact.
  std::string to_json_text() const;
};

// Queues a copy stamped now on the till's receipt printer, without a drawer pulse, and writes
// "receipt_reprinted" also when no job was queued. The key is taken exactly as given. The job's uuid;
// none without a receipt printer.
std::expected<std::optional<std::string>, errors::PosError> reprint(till::Till& till, const auth::Session& session,
                                                                    const std::string& sale_key);

// Reads only. The key is trimmed. The receipt stored with the sale, or one laid out afresh as an original
// for the till's receipt printer when none was stored; stored_data_invalid when the stored blocks do not read.
std::expected<SaleReceiptView, errors::PosError> sale_receipt(till::Till& till, const auth::Session& session,
                                                              const std::string& sale_key);

}  // namespace printing_ops
