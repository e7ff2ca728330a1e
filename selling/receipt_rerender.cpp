/*
 * Rebuilds a receipt job as a copy from its stored sale and puts it back in the queue. The work
 * splits failures in two: data that can never be read answers false, while other database errors
 * are returned as errors. The requeue is the last step, so each false answer leaves the job
 * untouched.
 */
#include "selling/receipt_rerender.hpp"

#include <utility>
#include <vector>

#include "core/db_errors.hpp"
#include "db/error.hpp"
#include "db/sales.hpp"
#include "printing/escpos.hpp"
#include "printing/receipt.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "till/printing_ops.hpp"
#include "till/receipt_printing.hpp"

namespace printing_ops {

namespace {

// A row the receipt reads that holds something no reader accepts: the job cannot be rebuilt, ever.
bool unreadable_row(const errors::PosError& error) { return error.code() == "stored_data_invalid"; }

}  // namespace

std::expected<bool, errors::PosError> rerender_receipt_job(db::Connection& transaction,
                                                           const repo::print_jobs::PrintJob& job,
                                                           const std::optional<PrinterConfig>& printer) {
  return rerender_receipt_job(transaction, job, printer, time_util::now_ms());
}

std::expected<bool, errors::PosError> rerender_receipt_job(db::Connection& transaction,
                                                           const repo::print_jobs::PrintJob& job,
                                                           const std::optional<PrinterConfig>& printer,
                                                           std::int64_t copy_printed_at_ms) {
  // Copies qualify too, so a job already rebuilt once can be rebuilt again.
  if (!job.source_uuid || (job.kind != "receipt" && job.kind != "receipt_copy")) return false;
  auto sale = repo::sales::load_sale(transaction, *job.source_uuid);
  if (!sale) {
    // Bad stored data would fail the same way on each new try, so it counts as "cannot be rebuilt"
    // and not as an error.
    if (sale.error().is<db::dberr::InvalidData>()) return false;
    return std::unexpected(errors::from_db(std::move(sale.error())));
  }
  if (!*sale) return false;
  auto doc = receipt_doc(transaction, **sale, true, copy_printed_at_ms);
  if (!doc) {
    if (unreadable_row(doc.error())) return false;
    return std::unexpected(std::move(doc.error()));
  }
  std::vector<std::uint8_t> payload =
      printer ? escpos::render(receipt::receipt_blocks(*doc), layout_options(*printer)) : job.payload;
  VORLEK_TRY_VOID_AS(repo::print_jobs::requeue(transaction, job.uuid, "receipt_copy", payload), errors::from_db);
  return true;
}

}  // namespace printing_ops
