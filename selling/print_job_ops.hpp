#pragma once
// Following and rescuing a queued print job: its state, sending it again, sending it to another printer.
#include <expected>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/till_gate.hpp"

namespace printing_ops {

struct PrintJobStatusView {
  std::string job_uuid;
  std::string kind;
  std::string status;
  std::string printer_id;
  std::optional<std::string> error_code;  // the job's last error as the worker stored it

  // Keys in declared order, compact, a missing error as null.
  std::string to_json_text() const;
};

// not_found naming the uuid.
std::expected<PrintJobStatusView, errors::PosError> print_job_status(till::Till& till, const std::string& job_uuid);

// Queues the job again with its attempt times and error cleared, whatever its state. A receipt that went
// to the printer, or is going there now, comes out as a copy rebuilt from its sale.
std::expected<void, errors::PosError> retry_print_job(till::Till& till, const std::string& job_uuid);

// Points the job at the printer (printer_not_found), commits, then retries it; an unknown job fails in the
// retry with not_found.
std::expected<void, errors::PosError> move_print_job(till::Till& till, const std::string& job_uuid,
                                                     const std::string& printer_id);

}  // namespace printing_ops
