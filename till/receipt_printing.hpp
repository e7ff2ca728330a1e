/*
 * Declares the calls that turn a sale into a receipt document and those that queue a receipt or a
 * void slip for printing. Both receipt calls come in a short form and a longer one that takes the
 * settings and device record from the caller. The queueing calls work on the caller's transaction,
 * and failures come back as a PosError in the result.
 */
#pragma once
// A sale's receipt and void slip on the print queue.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/receipt_doc.hpp"
#include "records/sale_record.hpp"
#include "records/status_records.hpp"
#include "till/printing_ops.hpp"

namespace settings {
// The declaration alone is enough here, since Settings is only passed by reference.
struct Settings;
}

namespace printing_ops {

// copy_printed_at_ms is not optional, so a value is passed even when copy is false.
std::expected<ReceiptDoc, errors::PosError> receipt_doc(db::Connection& connection, const SaleRecord& sale, bool copy,
                                                        std::int64_t copy_printed_at_ms);

std::expected<ReceiptDoc, errors::PosError> receipt_doc(db::Connection& connection, const SaleRecord& sale, bool copy,
                                                        std::int64_t copy_printed_at_ms,
                                                        const settings::Settings& settings, const DeviceState& device);

std::expected<QueuedPrint, errors::PosError> print_sale_receipt(db::Connection& transaction, const SaleRecord& sale,
                                                                bool copy, std::int64_t copy_printed_at_ms,
                                                                bool open_drawer);
// As above, with the settings and the device record the caller already read in this transaction.
std::expected<QueuedPrint, errors::PosError> print_sale_receipt(db::Connection& transaction, const SaleRecord& sale,
                                                                bool copy, std::int64_t copy_printed_at_ms,
                                                                bool open_drawer, const settings::Settings& settings,
                                                                const DeviceState& device);

// manager_name may be empty, while the reason and the cashier are required. Unlike a receipt, a
// void slip has no open_drawer choice.
std::expected<QueuedPrint, errors::PosError> queue_void_slip(db::Connection& transaction, const SaleRecord& sale,
                                                             const std::string& reason, const std::string& cashier_name,
                                                             const std::optional<std::string>& manager_name,
                                                             std::int64_t voided_at_ms);

}  // namespace printing_ops
