#pragma once
// A recording stand-in for the kitchen and bookings layers above the till core. Every call is
// recorded; it answers what the test set, and a call the test gave no answer fails with an error naming it
// (undo_refused answers from undo_sql, undo_failure and undo_events instead).
#include <chrono>
#include <expected>
#include <functional>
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
    std::string op;       // the operation's name
    std::string subject;  // ticket uuid, or the refused mutation's uuid
    std::string code;     // the refusal's error code
    bool operator==(const Call&) const = default;
  };

  // Answers; empty ones fail the call.
  std::function<std::expected<bool, errors::PosError>(till::Till&)> kitchen_pass_answer;
  std::function<std::expected<void, errors::PosError>(till::Till&, std::string_view)> deliver_answer;
  std::function<std::expected<void, errors::PosError>(till::Till&, till::OpenTill&)> rebuild_answer;
  std::function<std::expected<std::vector<events::TillEvent>, errors::PosError>(
      db::Connection&, const repo::outbox::OutboxEntry&, std::string_view)>
      undo_answer;
  // Without undo_answer: undo_sql runs on the engine's transaction, then undo_failure or undo_events answer.
  std::vector<events::TillEvent> undo_events;
  std::optional<errors::PosError> undo_failure;
  std::optional<std::string> undo_sql;

  std::expected<bool, errors::PosError> kitchen_worker_pass(till::Till& till) override {
    record([&] { ++kitchen_passes_; calls_.push_back({"kitchen_worker_pass", "", ""}); });
    if (!kitchen_pass_answer) return unanswered("kitchen_worker_pass");
    return kitchen_pass_answer(till);
  }
  std::expected<void, errors::PosError> deliver_ticket(till::Till& till, std::string_view ticket_uuid,
                                                       std::chrono::milliseconds) override {
    record([&] { delivered_.emplace_back(ticket_uuid); calls_.push_back({"deliver_ticket", std::string(ticket_uuid), ""}); });
    if (!deliver_answer) return unanswered("deliver_ticket");
    return deliver_answer(till, ticket_uuid);
  }
  std::expected<void, errors::PosError> rebuild_tabs(till::Till& till, till::OpenTill& device) override {
    record([&] { ++rebuilds_; calls_.push_back({"rebuild_tabs", "", ""}); });
    if (!rebuild_answer) return unanswered("rebuild_tabs");
    return rebuild_answer(till, device);
  }
  std::expected<std::vector<events::TillEvent>, errors::PosError> undo_refused(
      db::Connection& transaction, const repo::outbox::OutboxEntry& entry, std::string_view error_code) override {
    record([&] {
      undone_.push_back(entry.mutation_uuid + ":" + std::string(error_code));
      calls_.push_back({"undo_refused", entry.mutation_uuid, std::string(error_code)});
    });
    if (undo_answer) return undo_answer(transaction, entry, error_code);
    if (undo_sql) {
      auto ran = transaction.execute_batch(*undo_sql);
      if (!ran) return std::unexpected(errors::PosError::from_db_error(ran.error()));
    }
    if (undo_failure) return std::unexpected(*undo_failure);
    return undo_events;
  }

  // Copies of what was recorded so far.
  int kitchen_passes() { return copy(kitchen_passes_); }
  std::vector<std::string> delivered() { return copy(delivered_); }
  int rebuilds() { return copy(rebuilds_); }
  // "<mutation uuid>:<error code>" per call.
  std::vector<std::string> undone() { return copy(undone_); }
  // Every call in order.
  std::vector<Call> calls() { return copy(calls_); }

 private:
  static std::unexpected<errors::PosError> unanswered(std::string_view call) {
    return std::unexpected(errors::PosError{errors::kinds::NotFound{"no answer set in this test for " + std::string(call)}});
  }
  template <class F>
  void record(F&& f) {
    std::lock_guard lock(mutex_);
    f();
  }
  template <class T>
  T copy(const T& recorded) {
    std::lock_guard lock(mutex_);
    return recorded;
  }

  std::mutex mutex_;  // guards the records below; workers call from their own threads
  int kitchen_passes_ = 0;
  std::vector<std::string> delivered_;
  int rebuilds_ = 0;
  std::vector<std::string> undone_;
  std::vector<Call> calls_;
};

}  // namespace testing_support
