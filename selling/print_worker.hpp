#pragma once
// The print worker: every second, or at once when woken, it sends the due print jobs oldest first, each
// whole through its printer's transport, retries a failed job every 5 seconds for two minutes and then
// gives up, and reports failures as till events. The same pass prints the kitchen tickets that are due.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/errors.hpp"
#include "core/print_ops.hpp"
#include "core/till_gate.hpp"
#include "printing/print_error.hpp"
#include "records/printer_transport.hpp"
#include "selling/kitchen_ticket_printing.hpp"

namespace workers {

// Carries one document to a printer, opening the connection for this call and closing it after.
using PrinterSend = std::function<std::expected<void, printing::PrintError>(
    TransportKind kind, std::string_view address, std::optional<std::uint32_t> baud_rate,
    std::span<const std::uint8_t> document)>;

// The real carrier: the printer transport of that kind.
std::expected<void, printing::PrintError> send_to_printer(TransportKind kind, std::string_view address,
                                                          std::optional<std::uint32_t> baud_rate,
                                                          std::span<const std::uint8_t> document);

// What a pass works with besides the till. Tests put in a clock and a carrier of their own.
struct PrintWorkerSetup {
  std::function<std::int64_t()> now_ms;  // empty: the system clock
  PrinterSend send;                      // empty: send_to_printer
  std::shared_ptr<kitchen_ops::TicketPrinting> kitchen;  // none: no kitchen tickets are printed
};

// At most this many jobs per pass; a failed job waits this long; failures this long after the first
// attempt fail the job.
inline constexpr std::uint32_t kJobsPerPass = 10;
inline constexpr std::int64_t kRetryAfterMs = 5'000;
inline constexpr std::int64_t kGiveUpAfterMs = 120'000;

// One pass: the print jobs, then the kitchen tickets. Failures are logged, never returned.
void print_pass(till::Till& till, const PrintWorkerSetup& setup);

// The print-job half of a pass; its error ended the list (the jobs not handled wait for the next pass).
std::expected<void, errors::PosError> print_queue_pass(till::Till& till, const PrintWorkerSetup& setup);

// Passes until the till's stop flag is set, waiting up to a second on the print wake-up in between.
void print_loop(std::shared_ptr<till::Till> till, const PrintWorkerSetup& setup = {});

}  // namespace workers

namespace printing_ops {

// The printing layer as the till core calls it; registered where the till starts.
class PrintLayer : public till::PrintOps {
 public:
  explicit PrintLayer(workers::PrintWorkerSetup setup = {}) : setup_(std::move(setup)) {}

  std::expected<bool, errors::PosError> rerender_receipt_job(db::Connection& writer,
                                                             const repo::print_jobs::PrintJob& job,
                                                             const std::optional<PrinterConfig>& printer) override;
  void print_loop(std::shared_ptr<till::Till> till) override;

 private:
  workers::PrintWorkerSetup setup_;
};

}  // namespace printing_ops
