#pragma once
// A recording stand-in for the kitchen, printing and bookings layers: every call is written down, and
// the answers are what the test sets.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/later_ops.hpp"

namespace testing_support {

class LaterOpsDouble : public till::LaterOps {
 public:
  struct Call {
    std::string op;       // "kitchen_worker_pass", "deliver_ticket", "rebuild_tabs", "rerender_receipt_job",
                          // "print_loop", "undo_refused"
    std::string subject;  // ticket uuid, job uuid, or the refused mutation's uuid
    std::string code;     // the refusal's error code
    bool operator==(const Call&) const = default;
  };

  std::expected<bool, errors::PosError> kitchen_worker_pass(till::Till&) override {
    record({"kitchen_worker_pass", "", ""});
    return kitchen_more_work;
  }
  std::expected<void, errors::PosError> deliver_ticket(till::Till&, std::string_view ticket_uuid,
                                                       std::chrono::milliseconds) override {
    record({"deliver_ticket", std::string(ticket_uuid), ""});
    return {};
  }
  std::expected<void, errors::PosError> rebuild_tabs(till::Till&, till::OpenTill&) override {
    record({"rebuild_tabs", "", ""});
    return {};
  }
  std::expected<bool, errors::PosError> rerender_receipt_job(db::Connection&, const repo::print_jobs::PrintJob& job,
                                                             const std::optional<PrinterConfig>&) override {
    record({"rerender_receipt_job", job.uuid, ""});
    return job.kind == "receipt" || job.kind == "receipt_copy";
  }
  void print_loop(std::shared_ptr<till::Till>) override { record({"print_loop", "", ""}); }
  std::expected<std::vector<events::TillEvent>, errors::PosError> undo_refused(
      db::Connection& transaction, const repo::outbox::OutboxEntry& entry, std::string_view error_code) override {
    record({"undo_refused", entry.mutation_uuid, std::string(error_code)});
    if (undo_sql) {
      if (auto r = transaction.execute_batch(*undo_sql); !r) return std::unexpected(errors::PosError::from_db_error(r.error()));
    }
    if (undo_failure) return std::unexpected(*undo_failure);
    return undo_events;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Answers of the calls.
  bool kitchen_more_work = false;
  std::vector<events::TillEvent> undo_events;
  std::optional<errors::PosError> undo_failure;
  std::optional<std::string> undo_sql;  // run on the engine's transaction before answering

 private:
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;  // guards calls_
  std::vector<Call> calls_;
};

}  // namespace testing_support
