#pragma once
// A receipt job whose send broke off, or that a stop left "printing", comes out again as a copy: rebuilt
// from its stored sale and queued again in place of the old bytes.
#include <cstdint>
#include <expected>
#include <optional>

#include "core/errors.hpp"
#include "db/print_jobs.hpp"
#include "db/sqlite.hpp"
#include "records/printer_config.hpp"

namespace printing_ops {

// Inside the caller's write transaction. False, changing nothing, for a job that is no receipt, has no
// sale, or whose sale is gone or has stored data that cannot be read. Otherwise requeues the job as a
// "receipt_copy" stamped now, rendered for the printer without a drawer pulse (without a printer the old
// bytes stay) and answers true.
std::expected<bool, errors::PosError> rerender_receipt_job(db::Connection& transaction,
                                                           const repo::print_jobs::PrintJob& job,
                                                           const std::optional<PrinterConfig>& printer);

// As above, with the copy's printed time given.
std::expected<bool, errors::PosError> rerender_receipt_job(db::Connection& transaction,
                                                           const repo::print_jobs::PrintJob& job,
                                                           const std::optional<PrinterConfig>& printer,
                                                           std::int64_t copy_printed_at_ms);

}  // namespace printing_ops
