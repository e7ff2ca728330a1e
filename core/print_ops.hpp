#pragma once
// Operations of the printing layer that the till core calls. That layer sits above the core and registers
// its implementation on the Till at start-up. A Till may run without it: no print worker starts, and the
// start-up recovery puts every interrupted job back on the queue unchanged.
#include <expected>
#include <memory>
#include <optional>

#include "core/errors.hpp"
#include "db/print_jobs.hpp"
#include "db/sqlite.hpp"
#include "records/printer_config.hpp"

namespace till {

class Till;

class PrintOps {
 public:
  virtual ~PrintOps() = default;

  // Re-renders a receipt job left printing and queues it again; answers false for other kinds.
  virtual std::expected<bool, errors::PosError> rerender_receipt_job(db::Connection& writer,
                                                                     const repo::print_jobs::PrintJob& job,
                                                                     const std::optional<PrinterConfig>& printer) = 0;
  // Body of the print worker: passes over the print queue until the Till stops.
  virtual void print_loop(std::shared_ptr<Till> till) = 0;
};

}  // namespace till
