/*
 * Runs the print queue: a pass sends the due jobs to their printers, then handles the kitchen
 * tickets, and the loop repeats until the till is stopping. A job is marked printing in one
 * transaction, sent with none open, and its outcome recorded in another, so a slow printer does
 * not hold up the database. The job can be queued again during the send, so the outcome is written
 * only if its status is still "printing". A failed send is tried again until kGiveUpAfterMs has
 * passed since the first attempt.
 */
#include "selling/print_worker.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/db_errors.hpp"
#include "core/events.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "db/tab_tickets.hpp"
#include "printing/transport.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "selling/receipt_rerender.hpp"

namespace workers {

namespace {

using errors::from_db;
using errors::PosError;
using repo::print_jobs::PrintJob;
namespace kinds = errors::kinds;

// Due times, attempt times and the age of a job all come from this clock, so a clock given in the
// setup moves them together.
std::int64_t now_of(const PrintWorkerSetup& setup) { return setup.now_ms ? setup.now_ms() : time_util::now_ms(); }

// No device open, a damaged one, or one that could not be opened again: nothing to print and nothing worth a
// warning every second.
bool quiet(till::Till& till, const PosError& error) {
  const std::string code = error.code();
  return code == "not_enrolled" || code == "database_damaged" || till.reopen_failed();
}

// A stored baud rate outside what a port takes is left to the transport's default.
std::optional<std::uint32_t> baud_of(const PrinterConfig& printer) {
  // The upper bound is the largest value the unsigned 32-bit result can hold: 9600 passes, while
  // -1 and 4294967296 give none instead of wrapping in the cast.
  if (!printer.baud_rate || *printer.baud_rate < 0 || *printer.baud_rate > 0xffff'ffffLL) return std::nullopt;
  return static_cast<std::uint32_t>(*printer.baud_rate);
}

std::expected<void, PosError> send_job(const PrintWorkerSetup& setup, const PrinterConfig& printer,
                                       const PrintJob& job) {
  const auto kind = transport::parse_kind(printer.transport);
  // An unknown transport is returned like a failed send, so the job goes through the same retries
  // before it is given up.
  if (!kind) return std::unexpected(PosError(kinds::PrinterInvalid{"transport " + printer.transport}));
  auto sent = setup.send ? setup.send(*kind, printer.address, baud_of(printer), job.payload)
                         : send_to_printer(*kind, printer.address, baud_of(printer), job.payload);
  if (!sent) return std::unexpected(PosError::from_print_error(std::move(sent.error())));
  return {};
}

// The worker records an outcome only while the job is still the one it sent: a retry or a move made
// during the send has queued it again, and that stands.
std::expected<bool, PosError> still_printing(db::Connection& transaction, const std::string& uuid) {
  VORLEK_TRY_AS(const auto job, repo::print_jobs::by_uuid(transaction, uuid), from_db);
  // A job whose row has gone in the meantime also counts as no longer printing.
  return job && job->status == "printing";
}

// Only Failed raises the PrintJobFailed event; after the other three the job is either still to be
// tried or no longer this send's concern.
enum class FailureOutcome { Overtaken, Rebuilt, Retried, Failed };

// Decides in the caller's transaction what a failed send does to the job. The status check must
// come first, since any later write would undo a retry or move made during the send. After that,
// the age of the job, now minus first, separates another try from giving up.
std::expected<FailureOutcome, PosError> record_failure(db::Connection& transaction, const PrintJob& job,
                                                       const PrinterConfig& printer, const std::string& code,
                                                       const std::string& text, std::int64_t first,
                                                       std::int64_t now) {
  VORLEK_TRY(const bool printing, still_printing(transaction, job.uuid));
  if (!printing) return FailureOutcome::Overtaken;
  // A receipt cut off part way may have printed its top half: what comes out next is marked a copy.
  const bool rebuild = job.kind == "receipt" && (code == "printer_timeout" || code == "printer_io") &&
                       now - first < kGiveUpAfterMs;
  // Only a timeout or an I/O error leads to a rebuild; after other errors the stored payload is
  // tried again unchanged. A rebuild that reports false falls through to the plain retry.
  if (rebuild) {
    VORLEK_TRY(const bool rebuilt, printing_ops::rerender_receipt_job(transaction, job, printer, now));
    if (rebuilt) {
      // Writing the original first attempt back keeps the give-up limit counting from there across
      // rebuilds; otherwise a receipt for a dead printer could be tried without end. The rebuilt
      // receipt also gets the same wait as a plain retry.
      VORLEK_TRY_VOID_AS(transaction.execute("UPDATE print_jobs SET first_attempt_at = ?2, next_attempt_at = ?3, "
                                             "last_error = ?4 WHERE uuid = ?1",
                                             job.uuid, first, now + kRetryAfterMs, text),
                         from_db);
      return FailureOutcome::Rebuilt;
    }
  }
  // An age of exactly kGiveUpAfterMs gives up. The rebuild test above uses a strict less-than, so
  // a job at the limit is not rebuilt first.
  if (now - first >= kGiveUpAfterMs) {
    VORLEK_TRY_VOID_AS(repo::print_jobs::mark_failed(transaction, job.uuid, text), from_db);
    return FailureOutcome::Failed;
  }
  VORLEK_TRY_VOID_AS(repo::print_jobs::retry_later(transaction, job.uuid, text, now + kRetryAfterMs), from_db);
  return FailureOutcome::Retried;
}

// Takes one job from the printer lookup to its recorded outcome. A printer that fails is recorded
// on the job and still returns success, so the rest of the pass goes on; an error from here means
// that a read or write of the store failed.
std::expected<void, PosError> handle_job(till::Till& till, till::OpenTill& device, const PrintWorkerSetup& setup,
                                         const PrintJob& job) {
  VORLEK_TRY(const auto printer, device.db.read([&](db::Connection& conn) -> std::expected<std::optional<PrinterConfig>, PosError> {
    VORLEK_TRY_AS(auto found, repo::printers::by_id(conn, job.printer_id), from_db);
    return found;
  }));
  // Without a printer row there is nothing to wait for, so the job fails at once and skips the
  // retry period.
  if (!printer) {
    VORLEK_TRY_VOID(device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
      VORLEK_TRY_VOID_AS(repo::print_jobs::mark_failed(conn, job.uuid, "printer removed"), from_db);
      return {};
    }));
    till.events.emit(events::TillEvent(events::kinds::PrintJobFailed{job.uuid, job.kind, "printer_not_found"}));
    return {};
  }

  // This must be committed before the send, because still_printing looks for this status
  // afterwards. If the till stops during the send, the job stays "printing", and a manual retry
  // then treats a receipt as one that may have come out.
  VORLEK_TRY_VOID(device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::print_jobs::mark_printing(conn, job.uuid, now_of(setup)), from_db);
    return {};
  }));

  auto sent = send_job(setup, *printer, job);  // no transaction open, no lock held
  if (sent) {
    return device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
      VORLEK_TRY(const bool printing, still_printing(conn, job.uuid));
      // If the job was queued again during the send, it is not marked printed, so the new request
      // still goes out.
      if (printing) VORLEK_TRY_VOID_AS(repo::print_jobs::mark_printed(conn, job.uuid, now_of(setup)), from_db);
      return {};
    });
  }

  const std::int64_t now = now_of(setup);
  // The job was read before it was marked printing, so on a first attempt this value can be empty;
  // the failure time then stands in and the age is 0.
  const std::int64_t first = job.first_attempt_at.value_or(now);
  const std::string code = sent.error().code();
  const std::string text = sent.error().message();
  VORLEK_TRY(const FailureOutcome outcome, device.db.write([&](db::Connection& conn) {
    return record_failure(conn, job, *printer, code, text, first, now);
  }));
  // Events go out after the write has succeeded, so whoever reacts to one finds the outcome
  // already stored.
  if (outcome == FailureOutcome::Failed)
    till.events.emit(events::TillEvent(events::kinds::PrintJobFailed{job.uuid, job.kind, code}));
  // Once in a job's life: its very first attempt found the printer not taking it.
  if (job.attempts == 0) till.events.emit(events::TillEvent(events::kinds::PrinterOffline{printer->id, code}));
  return {};
}

// Only the uuids leave the read, so the transaction is over before any ticket is printed.
std::expected<std::vector<std::string>, PosError> due_tickets(till::Till& till, const PrintWorkerSetup& setup) {
  VORLEK_TRY(const auto device, till.opened());
  const std::int64_t now = now_of(setup);
  return device->db.read([&](db::Connection& conn) -> std::expected<std::vector<std::string>, PosError> {
    VORLEK_TRY_AS(const auto tickets, repo::restaurant::tickets_due_for_print(conn, now), from_db);
    std::vector<std::string> uuids;
    uuids.reserve(tickets.size());
    for (const auto& ticket : tickets) uuids.push_back(ticket.uuid);
    return uuids;
  });
}

void kitchen_pass(till::Till& till, const PrintWorkerSetup& setup) {
  if (!setup.kitchen) return;
  // Tickets are prepared before the due list is read, so one prepared now can be printed in this
  // same pass.
  setup.kitchen->prepare_pending_tickets(till);
  const auto due = due_tickets(till, setup);
  if (!due) {
    if (!quiet(till, due.error())) SPDLOG_WARN("kitchen tickets error={}", due.error().message());
    return;
  }
  for (const auto& uuid : *due) setup.kitchen->print_ticket(till, uuid);
}

}  // namespace

// The opened transport belongs to this call and is released on return, so no connection is kept
// from one document to the next.
std::expected<void, printing::PrintError> send_to_printer(TransportKind kind, std::string_view address,
                                                          std::optional<std::uint32_t> baud_rate,
                                                          std::span<const std::uint8_t> document) {
  auto opened = transport::open(kind, address, baud_rate);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return (*opened)->send(document);
}

// The list is read once, at most kJobsPerPass long; jobs beyond that wait for a later pass.
std::expected<void, PosError> print_queue_pass(till::Till& till, const PrintWorkerSetup& setup) {
  VORLEK_TRY(const auto device, till.opened());
  const std::int64_t now = now_of(setup);
  VORLEK_TRY(const auto jobs, device->db.read([&](db::Connection& conn) -> std::expected<std::vector<PrintJob>, PosError> {
    VORLEK_TRY_AS(auto listed, repo::print_jobs::due(conn, now, kJobsPerPass), from_db);
    return listed;
  }));
  // A store error ends the pass here, and the remaining jobs keep their state until the next one.
  for (const PrintJob& job : jobs) VORLEK_TRY_VOID(handle_job(till, *device, setup, job));
  return {};
}

// A failed queue pass does not hold back the kitchen tickets, and neither error leaves this
// method, so the loop goes on.
void print_pass(till::Till& till, const PrintWorkerSetup& setup) {
  if (auto queue = print_queue_pass(till, setup); !queue && !quiet(till, queue.error()))
    SPDLOG_WARN("print queue error={}", queue.error().message());
  kitchen_pass(till, setup);
}

// The stop flag is checked between passes, so stopping waits for the pass under way, including its
// sends.
void print_loop(std::shared_ptr<till::Till> till, const PrintWorkerSetup& setup) {
  while (!till->stopping.load()) {
    print_pass(*till, setup);
    // The time limit matters for retries: a job whose next attempt falls due sends no wake-up and
    // is found only by looking again.
    till->print_wake.wait_timeout(std::chrono::seconds(1), till->stopping);
  }
}

}  // namespace workers

namespace printing_ops {

std::expected<bool, errors::PosError> PrintLayer::rerender_receipt_job(db::Connection& writer,
                                                                       const repo::print_jobs::PrintJob& job,
                                                                       const std::optional<PrinterConfig>& printer) {
  return printing_ops::rerender_receipt_job(writer, job, printer);
}

// The loop holds setup_ by reference until the till stops, so this object must outlive it.
void PrintLayer::print_loop(std::shared_ptr<till::Till> till) { workers::print_loop(std::move(till), setup_); }

}  // namespace printing_ops
