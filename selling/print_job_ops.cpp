/*
 * Reports the state of a print job and queues a job again, on its own printer or on another.
 * Reading the state needs only an opened till, while the two changes go through opened_ready and a
 * write transaction. A move is a change of printer followed by the ordinary retry, so the choice
 * between a rebuilt receipt and the stored payload is made in one place.
 */
#include "selling/print_job_ops.hpp"

#include <tuple>
#include <utility>

#include "core/db_errors.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "records/record_json.hpp"
#include "records/try.hpp"
#include "selling/receipt_rerender.hpp"

template <>
struct json::Table<printing_ops::PrintJobStatusView> {
  using V = printing_ops::PrintJobStatusView;
  static constexpr std::string_view name = "struct PrintJobStatusView";
  static constexpr auto fields = std::tuple{
      json::field("job_uuid", &V::job_uuid),     json::field("kind", &V::kind),
      json::field("status", &V::status),         json::field("printer_id", &V::printer_id),
      json::field("error_code", &V::error_code),
  };
};

namespace printing_ops {

namespace {

using errors::from_db;
using errors::PosError;
namespace kinds = errors::kinds;

// Turns an empty lookup into not_found, so callers can use the returned job without a check of
// their own.
std::expected<repo::print_jobs::PrintJob, PosError> job_by_uuid(db::Connection& conn, const std::string& uuid) {
  VORLEK_TRY_AS(auto job, repo::print_jobs::by_uuid(conn, uuid), from_db);
  if (!job) return std::unexpected(PosError(kinds::NotFound{uuid}));
  return std::move(*job);
}

// A receipt that may have come out already must not come out again as an original.
bool may_have_printed_receipt(const repo::print_jobs::PrintJob& job) {
  // The status "printing" counts too, because paper may be coming out before the outcome is
  // recorded. Other kinds of job, and receipts in any other state, are queued again with their
  // stored payload.
  return job.kind == "receipt" && (job.status == "printed" || job.status == "printing");
}

}  // namespace

std::string PrintJobStatusView::to_json_text() const { return json::to_text(*this); }

std::expected<PrintJobStatusView, PosError> print_job_status(till::Till& till, const std::string& job_uuid) {
  VORLEK_TRY(const auto device, till.opened());
  return device->database().read([&](db::Connection& conn) -> std::expected<PrintJobStatusView, PosError> {
    VORLEK_TRY(const auto job, job_by_uuid(conn, job_uuid));
    return PrintJobStatusView{job.uuid, job.kind, job.status, job.printer_id, job.last_error};
  });
}

std::expected<void, PosError> retry_print_job(till::Till& till, const std::string& job_uuid) {
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY_VOID(device->database().write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY(const auto job, job_by_uuid(conn, job_uuid));
    if (may_have_printed_receipt(job)) {
      // The printer may be absent here; the empty value is handed to the rebuild and does not fail
      // the retry by itself.
      VORLEK_TRY_AS(const auto printer, repo::printers::by_id(conn, job.printer_id), from_db);
      VORLEK_TRY(const bool rebuilt, rerender_receipt_job(conn, job, printer));
      // True means the rebuild has taken the place of the requeue; false falls through to the
      // stored payload.
      if (rebuilt) return {};
    }
    VORLEK_TRY_VOID_AS(repo::print_jobs::requeue(conn, job.uuid, job.kind, job.payload), from_db);
    return {};
  }));
  // Wakes the print loop early from its wait of up to a second. It comes after the write, so the
  // worker finds the job already queued.
  till.print_wake.notify();
  return {};
}

std::expected<void, PosError> move_print_job(till::Till& till, const std::string& job_uuid,
                                             const std::string& printer_id) {
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY_VOID(device->database().write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_AS(const auto printer, repo::printers::by_id(conn, printer_id), from_db);
    if (!printer) return std::unexpected(PosError(kinds::PrinterNotFound{}));
    VORLEK_TRY_VOID_AS(conn.execute("UPDATE print_jobs SET printer_id = ?2 WHERE uuid = ?1", job_uuid, printer_id),
                       from_db);
    return {};
  }));
  // This is a second transaction: if it fails, the job still points at the new printer.
  return retry_print_job(till, job_uuid);
}

}  // namespace printing_ops
