#pragma once
// A recording stand-in for the printing layer above the till core. A re-render the test gave no answer
// fails with an error naming it; the print loop runs print_loop_body, or returns at once.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/print_ops.hpp"

namespace testing_support {

class PrintOpsDouble : public till::PrintOps {
 public:
  // What a re-render was asked with.
  struct Rerender {
    repo::print_jobs::PrintJob job;
    std::optional<PrinterConfig> printer;
  };

  std::function<std::expected<bool, errors::PosError>(db::Connection&, const repo::print_jobs::PrintJob&)>
      rerender_answer;
  std::function<void(std::shared_ptr<till::Till>)> print_loop_body;

  std::expected<bool, errors::PosError> rerender_receipt_job(db::Connection& writer,
                                                             const repo::print_jobs::PrintJob& job,
                                                             const std::optional<PrinterConfig>& printer) override {
    {
      std::lock_guard lock(mutex_);
      rerenders_.push_back(Rerender{job, printer});
    }
    if (!rerender_answer) {
      return std::unexpected(errors::PosError{errors::kinds::NotFound{"no answer set in this test for rerender_receipt_job"}});
    }
    return rerender_answer(writer, job);
  }
  void print_loop(std::shared_ptr<till::Till> till) override {
    {
      std::lock_guard lock(mutex_);
      ++print_loops_;
    }
    if (print_loop_body) print_loop_body(std::move(till));
  }

  std::vector<Rerender> rerenders() {
    std::lock_guard lock(mutex_);
    return rerenders_;
  }
  int print_loops() {
    std::lock_guard lock(mutex_);
    return print_loops_;
  }

 private:
  std::mutex mutex_;  // guards the records below; the print worker calls from its own thread
  std::vector<Rerender> rerenders_;
  int print_loops_ = 0;
};

}  // namespace testing_support
