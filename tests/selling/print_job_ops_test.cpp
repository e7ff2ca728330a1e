/*
 * Exercises the operations staff use on print jobs: asking for a job's status, retrying it, and
 * moving it to another printer. Tests put a job into a chosen state, call the operation, and read
 * the row back; some then run one pass of the print worker to see what would reach the printer.
 * The worker's send function is replaced by one that records documents, so no connection to a
 * printer is made. The last test checks how these and neighbouring operations behave while a
 * migration is pending.
 */
#include "selling/print_job_ops.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "selling/drawer_ops.hpp"
#include "selling/print_worker.hpp"
#include "selling/receipt_ops.hpp"
#include "selling/test_page.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/selling/print_fixture.hpp"

namespace print_job_ops_test {
namespace {

using namespace std::chrono_literals;

// Recognisable bytes that no receipt rendering would give, so a test can tell a kept payload from
// one rendered anew.
const std::vector<std::uint8_t> OLD_BYTES{1, 2, 3};

// Drops the value and keeps the error, so operations with different result types fit in one table.
template <class T>
std::expected<void, errors::PosError> outcome(const std::expected<T, errors::PosError>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

class PrintJobOps : public print_fixture::PrintTill {
 protected:
  PrintJobOps() {
    // Stands in for the transport: it records the document and reports success. The lambda holds a
    // pointer to the fixture, so the setup must not be used after the fixture is gone.
    setup.send = [this](TransportKind, std::string_view, std::optional<std::uint32_t>,
                        std::span<const std::uint8_t> document) -> std::expected<void, printing::PrintError> {
      sent.emplace_back(document.begin(), document.end());
      return {};
    };
  }

  // A job in the state the worker left it.
  void job_in(std::string_view uuid, std::string_view kind, std::string_view status,
              std::optional<std::string> source = std::nullopt) {
    // Enqueuing can leave a job just as queued, so the wanted state is written over it afterwards.
    // The attempts, times and error are filled in so that a test can see which of them an
    // operation clears.
    queue_job(uuid, kind, std::move(source), "p1", OLD_BYTES, 1);
    // The values are joined into the SQL text, so the arguments must not contain quotes.
    exec("UPDATE print_jobs SET status = '" + std::string(status) +
         "', attempts = 2, first_attempt_at = 5, next_attempt_at = 6, last_error = 'printing: boom' WHERE uuid = '" +
         std::string(uuid) + "'");
  }

  workers::PrintWorkerSetup setup;
  std::vector<std::vector<std::uint8_t>> sent;
};

TEST_F(PrintJobOps, StatusAnswersTheJobAndItsErrorAsTheWorkerStoredIt) {
  // No printer row has this id. Before the pass the job is simply queued; the pass then fails it,
  // and the stored "printer removed" comes back as the error code.
  queue_job("job-1", "receipt", std::nullopt, "p-gone", OLD_BYTES, 1);
  auto queued = printing_ops::print_job_status(*till, "job-1");
  ASSERT_TRUE(queued.has_value()) << queued.error().message();
  EXPECT_EQ(queued->to_json_text(),
            R"({"job_uuid":"job-1","kind":"receipt","status":"queued","printer_id":"p-gone","error_code":null})");

  workers::print_pass(*till, setup);
  auto failed = printing_ops::print_job_status(*till, "job-1");
  ASSERT_TRUE(failed.has_value()) << failed.error().message();
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->error_code, "printer removed");

  auto unknown = printing_ops::print_job_status(*till, "job-x");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "not_found");
  EXPECT_EQ(unknown.error().message(), "not found: job-x");
}

TEST_F(PrintJobOps, ARetriedPrintedJobIsQueuedAgainAndPrintsASecondTime) {
  job_in("job-1", "test", "printed");
  auto retried = printing_ops::retry_print_job(*till, "job-1");
  ASSERT_TRUE(retried.has_value()) << retried.error().message();
  // The worker is woken: its next wait ends at once.
  const auto before = std::chrono::steady_clock::now();
  // If the retry had not signalled the worker, this would block for the full 10 seconds. The 5
  // second limit below separates that from a slow machine.
  till->print_wake.wait_timeout(10s, till->stopping);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);

  const auto again = job("job-1");
  EXPECT_EQ(again->status, "queued");
  // The count of attempts is kept while the times and the error are cleared.
  EXPECT_EQ(again->attempts, 2);
  EXPECT_EQ(again->first_attempt_at, std::nullopt);
  EXPECT_EQ(again->next_attempt_at, std::nullopt);
  EXPECT_EQ(again->last_error, std::nullopt);
  EXPECT_EQ(again->payload, OLD_BYTES);

  workers::print_pass(*till, setup);
  // One document with the same bytes: a job of this kind is sent again from its stored payload,
  // not rendered anew.
  EXPECT_EQ(sent, (std::vector<std::vector<std::uint8_t>>{OLD_BYTES}));
  EXPECT_EQ(status_of("job-1"), "printed");
}

TEST_F(PrintJobOps, ARetriedReceiptThatMayHavePrintedComesBackAsACopy) {
  store_sale();
  // A printed job, or one caught while printing, may already have left paper, so its retry becomes
  // a receipt_copy with a new payload. A failed job keeps its kind and bytes. The last case also
  // counts as printed, but its sale no longer exists to render from, so the old bytes stay.
  const struct {
    const char* uuid;
    const char* status;
    std::optional<std::string> source;
    const char* kind_after;
    bool old_bytes;
  } cases[] = {
      {"job-printed", "printed", print_fixture::kSale, "receipt_copy", false},
      {"job-printing", "printing", print_fixture::kSale, "receipt_copy", false},
      {"job-failed", "failed", print_fixture::kSale, "receipt", true},
      {"job-sale-gone", "printed", "sale-gone", "receipt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    job_in(c.uuid, "receipt", c.status, c.source);
    auto retried = printing_ops::retry_print_job(*till, c.uuid);
    ASSERT_TRUE(retried.has_value()) << retried.error().message();
    const auto after = job(c.uuid);
    EXPECT_EQ(after->status, "queued");
    EXPECT_EQ(after->kind, c.kind_after);
    // The flag is compared in both directions: the cases with false must have a changed payload,
    // not merely a changed kind.
    EXPECT_EQ(after->payload == OLD_BYTES, c.old_bytes);
    EXPECT_EQ(after->first_attempt_at, std::nullopt);
    EXPECT_EQ(after->last_error, std::nullopt);
  }
  const auto copy = job("job-printed");
  const std::string text(copy->payload.begin(), copy->payload.end());
  // The new payload itself has to say it is a copy; the kind in the row is not visible on paper.
  EXPECT_NE(text.find("COPY"), std::string::npos);
}

TEST_F(PrintJobOps, RetryingAnUnknownJobFails) {
  auto retried = printing_ops::retry_print_job(*till, "job-x");
  ASSERT_FALSE(retried.has_value());
  EXPECT_EQ(retried.error().message(), "not found: job-x");
}

TEST_F(PrintJobOps, AMovedJobGoesToTheOtherPrinterQueuedAfresh) {
  auto other = print_fixture::receipt_printer("p2");
  // The target is not the default printer, so the job has to follow the id it was given.
  other.is_default = false;
  save_printer(other);
  job_in("job-1", "label", "failed");

  auto moved = printing_ops::move_print_job(*till, "job-1", "p2");
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  const auto after = job("job-1");
  EXPECT_EQ(after->printer_id, "p2");
  EXPECT_EQ(after->status, "queued");
  EXPECT_EQ(after->last_error, std::nullopt);
}

TEST_F(PrintJobOps, MovingToAnUnknownPrinterOrAnUnknownJobFails) {
  job_in("job-1", "label", "failed");
  auto no_printer = printing_ops::move_print_job(*till, "job-1", "p-none");
  ASSERT_FALSE(no_printer.has_value());
  EXPECT_EQ(no_printer.error().code(), "printer_not_found");
  // A refused move leaves the job on its old printer and still failed, rather than half moved.
  EXPECT_EQ(job("job-1")->printer_id, "p1");
  EXPECT_EQ(job("job-1")->status, "failed");

  auto no_job = printing_ops::move_print_job(*till, "job-x", "p1");
  ASSERT_FALSE(no_job.has_value());
  EXPECT_EQ(no_job.error().code(), "not_found");
  EXPECT_EQ(no_job.error().message(), "not found: job-x");
}

TEST_F(PrintJobOps, WhileAnUpdateWaitsTheWritingOperationsRefuseAndTheReadingOnesAnswer) {
  store_sale();
  job_in("job-1", "label", "failed");
  // The session is live and belongs to a manager, so the refusals expected below come from the
  // pending migration and not from the session.
  const auth::Session manager = testing_support::live_session(*till, "session-2", "manager-1", "Otieno", "manager",
                                                              {"tenant.pos.shifts.manage"});
  // The flag sits on the opened device and is raised after the sale, job and session are in place,
  // so that preparing them is not refused.
  auto device = till->opened();
  ASSERT_TRUE(device.has_value());
  (*device)->migration_pending.store(true);

  // The operations run while this table is being built, in the order written; the loop just
  // examines their stored results.
  const struct {
    const char* name;
    std::expected<void, errors::PosError> result;
  } refused[] = {
      {"test page", printing_ops::print_test_page(*till, "p1")},
      {"drawer test", printing_ops::test_cash_drawer(*till, "p1", 2)},
      {"open drawer", printing_ops::open_drawer(*till, manager, "float", std::nullopt)},
      {"reprint", outcome(printing_ops::reprint(*till, manager, print_fixture::kSale))},
      {"retry", printing_ops::retry_print_job(*till, "job-1")},
      {"move", printing_ops::move_print_job(*till, "job-1", "p1")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().code(), "migration_pending");
  }
  EXPECT_TRUE(printing_ops::print_job_status(*till, "job-1").has_value());
  EXPECT_TRUE(printing_ops::sale_receipt(*till, manager, print_fixture::kSale).has_value());
  // Retry and move were both refused above, and the job's unchanged status shows that neither
  // wrote anything first.
  EXPECT_EQ(status_of("job-1"), "failed");
}

}  // namespace
}  // namespace print_job_ops_test
