/*
 * Runs print passes against a store with a printer p1 and checks what each send result does to the
 * job row and to the events. A test queues rows, scripts the send results, runs a pass at a clock
 * it sets by hand, then reads back rows, sent bytes and events. The fixture's setup goes into each
 * pass, so changes made between passes take effect at the next one. Later tests put the real
 * network transport or a separate loop thread in place of these parts, and the last one opens a
 * device folder whose jobs were left in printing.
 */
#include "selling/print_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printing/escpos.hpp"
#include "selling/receipt_rerender.hpp"
#include "tests/selling/print_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/till_device.hpp"
#include "tests/till/device_folder.hpp"
#include "till/open_device.hpp"

namespace print_worker_test {
namespace {

using printing::PrintError;
namespace pe = printing::print_error;

// The frozen present in milliseconds. Times are written as offsets from it: a job of T0 - 10 is
// due, one set to T0 + 5'000 has to wait.
constexpr std::int64_t T0 = 1'750'000'000'000;
// Not a rendered receipt, so a payload still equal to this shows that no copy was built.
const std::vector<std::uint8_t> OLD_BYTES{1, 2, 3};

// Records the kitchen layer's calls in order.
class KitchenDouble : public kitchen_ops::TicketPrinting {
 public:
  // Both overrides append under the mutex, so the list keeps the order of the calls whichever
  // thread makes them.
  void prepare_pending_tickets(till::Till&) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("prepare");
  }
  void print_ticket(till::Till&, std::string_view ticket_uuid) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("print " + std::string(ticket_uuid));
  }
  // Returns a copy taken under the lock, so a comparison never reads the vector while another call
  // appends to it.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;  // guards calls_
  std::vector<std::string> calls_;
};

// Replaces the clock and the transport with lambdas that capture the fixture. They read clock,
// answers and during_send at the moment of the call, so a test can set these after construction
// and change them between passes.
class PrintWorker : public print_fixture::PrintTill {
 protected:
  PrintWorker() {
    setup.now_ms = [this] { return clock; };
    // Records the document first, then runs the hook, then picks the result. Failed sends are
    // therefore in sent too, and its size counts attempts that reached the transport, not
    // successes.
    setup.send = [this](TransportKind, std::string_view address, std::optional<std::uint32_t>,
                        std::span<const std::uint8_t> document) -> std::expected<void, PrintError> {
      // Address and document arrive as views, so both are copied to stay readable after the pass.
      sent.push_back({std::string(address), {document.begin(), document.end()}});
      // Runs while the worker still waits for the result, which lets a test change the row between
      // the start of the send and the writing of its outcome.
      if (during_send) during_send();
      if (answers.empty()) return {};
      PrintError answer = answers.front();
      if (answers.size() > 1) answers.pop_front();  // the last answer repeats
      return std::unexpected(answer);
    };
  }

  // One pass on the test's own thread, so rows and events can be checked as soon as it returns.
  void pass() { workers::print_pass(*till, setup); }

  // Makes the queued job look as if earlier attempts had failed since `first`.
  void attempted_since(std::string_view uuid, std::int64_t first, std::int64_t attempts = 1) {
    // Leaves next_attempt_at alone, so the job stays due while its age and count look like those
    // of a retried one.
    exec("UPDATE print_jobs SET attempts = " + std::to_string(attempts) +
         ", first_attempt_at = " + std::to_string(first) + " WHERE uuid = '" + std::string(uuid) + "'");
  }

  // Events pile up over all passes of a test, so an expected list with one entry also proves that
  // later passes added none.
  std::vector<std::string> event_texts() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.to_text());
    return out;
  }

  struct Sent {
    std::string address;
    std::vector<std::uint8_t> bytes;
  };
  std::int64_t clock = T0;
  std::deque<PrintError> answers;  // empty: every send succeeds
  // Stays set for every later send until a test replaces it.
  std::function<void()> during_send;
  std::vector<Sent> sent;
  // Clearing send selects the real transport, and clearing now_ms the system clock.
  workers::PrintWorkerSetup setup;
};

// The two errors lead to different handling of receipts: an unreachable printer cannot have
// printed anything, while one that timed out may have. The text given here ends up in last_error.
PrintError unreachable() { return PrintError{pe::Unreachable{"Connection refused (os error 111)"}}; }
PrintError timed_out() { return PrintError{pe::Timeout{}}; }

// A pass takes ten due jobs at most, oldest first. The job times run from T0 - 100 to T0 - 89, so
// all twelve are due at once, and the single byte i in each payload shows the order of sending.
TEST_F(PrintWorker, TwelveDueJobsAreSentTenInTheFirstPassAndTwoInTheNext) {
  for (int i = 0; i < 12; ++i)
    queue_job("job-" + std::to_string(i), "test", std::nullopt, "p1", {static_cast<std::uint8_t>(i)}, T0 - 100 + i);

  pass();
  ASSERT_EQ(sent.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(sent[i].bytes, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
    EXPECT_EQ(status_of("job-" + std::to_string(i)), "printed");
  }
  EXPECT_EQ(status_of("job-10"), "queued");

  pass();
  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(status_of("job-11"), "printed");
  const auto printed = job("job-11");
  // A successful send counts as an attempt too.
  EXPECT_EQ(printed->attempts, 1);
  EXPECT_EQ(printed->printed_at, T0);
  EXPECT_EQ(printed->last_error, std::nullopt);
  EXPECT_EQ(sent[0].address, "192.0.2.10:9100");
  EXPECT_TRUE(events().empty());
}

// The delay runs from the failed attempt, not from the first one: a failure at T0 gives T0 +
// 5'000, and a failure at T0 + 5'000 gives T0 + 10'000.
TEST_F(PrintWorker, AFailedJobWaitsFiveSecondsAndReportsThePrinterOfflineOnce) {
  queue_job("job-1", "label", std::nullopt, "p1", OLD_BYTES, T0 - 10);
  answers = {unreachable()};

  pass();
  auto failed = job("job-1");
  EXPECT_EQ(failed->status, "queued");
  EXPECT_EQ(failed->attempts, 1);
  EXPECT_EQ(failed->first_attempt_at, T0);
  EXPECT_EQ(failed->next_attempt_at, T0 + 5'000);
  EXPECT_EQ(failed->last_error, "printing: the printer cannot be reached: Connection refused (os error 111)");

  // One millisecond before the job is due, the pass must not touch the transport.
  clock = T0 + 4'999;
  pass();
  EXPECT_EQ(sent.size(), 1u);

  // The due time itself counts as due.
  clock = T0 + 5'000;
  pass();
  EXPECT_EQ(sent.size(), 2u);
  failed = job("job-1");
  EXPECT_EQ(failed->attempts, 2);
  // Later attempts keep the first time, because the two-minute limit is measured from it.
  EXPECT_EQ(failed->first_attempt_at, T0);
  EXPECT_EQ(failed->next_attempt_at, T0 + 10'000);

  // Two failed attempts but one event: only the first attempt of a job reports the printer
  // offline.
  EXPECT_EQ(event_texts(), (std::vector<std::string>{
                               R"({"event":"printer_offline","printer_id":"p1","status":"printer_unreachable"})"}));
}

// The limit is inclusive: 119'999 ms after the first attempt the job is queued again, at 120'000
// ms it fails. The job requeued by the first case waits until T0 + 5'000, so with the clock at T0
// the later passes send only their own job.
TEST_F(PrintWorker, AJobFailsAtTheFirstFailureTwoMinutesAfterItsFirstAttempt) {
  const struct {
    const char* name;
    std::int64_t since_first;
    const char* status;
  } cases[] = {
      {"119999 ms in", 119'999, "queued"},
      {"120000 ms in", 120'000, "failed"},
      {"long after", 600'000, "failed"},
  };
  answers = {timed_out()};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "job-" + std::to_string(++n);
    queue_job(uuid, "label", std::nullopt, "p1", OLD_BYTES, T0 - 200'000);
    // Three earlier attempts make this pass the fourth, so an offline event is not expected in any
    // case.
    attempted_since(uuid, T0 - c.since_first, 3);
    // Events of earlier cases are still in the list, so each case counts from here.
    const std::size_t seen = events().size();

    pass();
    const auto after = job(uuid);
    EXPECT_EQ(after->status, c.status);
    EXPECT_EQ(after->attempts, 4);
    EXPECT_EQ(after->last_error, "printing: the printer did not answer in time");
    const auto now = events();
    if (std::string(c.status) == "failed") {
      ASSERT_EQ(now.size(), seen + 1);  // no printer_offline after the first attempt
      EXPECT_EQ(now.back().to_text(), R"({"event":"print_job_failed","job_uuid":")" + uuid +
                                          R"(","kind":"label","error_code":"printer_timeout"})");
    } else {
      EXPECT_EQ(now.size(), seen);
      EXPECT_EQ(after->next_attempt_at, T0 + 5'000);
    }
  }
}

// After a timeout nobody knows whether the receipt came out, so the retry must not pass for an
// original. The row keeps its uuid, its first attempt time and its count, but gets the kind
// receipt_copy and a payload rendered anew from the stored sale.
TEST_F(PrintWorker, AReceiptTimingOutWithinTwoMinutesComesBackAsARebuiltCopy) {
  store_sale();
  queue_job("job-r", "receipt", print_fixture::kSale, "p1", OLD_BYTES, T0 - 40'000);
  // The pass at T0 is then the second attempt, 30'000 ms after the first and well inside the
  // limit.
  attempted_since("job-r", T0 - 30'000);
  answers = {timed_out()};

  pass();
  auto copy = job("job-r");
  EXPECT_EQ(copy->status, "queued");
  EXPECT_EQ(copy->kind, "receipt_copy");
  EXPECT_EQ(copy->first_attempt_at, T0 - 30'000);
  EXPECT_EQ(copy->next_attempt_at, T0 + 5'000);
  EXPECT_EQ(copy->last_error, "printing: the printer did not answer in time");
  EXPECT_EQ(copy->attempts, 2);
  const std::string text(copy->payload.begin(), copy->payload.end());
  EXPECT_NE(text.find("COPY"), std::string::npos);
  EXPECT_NE(text.find(print_fixture::kReceiptNumber), std::string::npos);
  // No drawer pulse (ESC p) in front.
  EXPECT_FALSE(copy->payload.size() > 1 && copy->payload[0] == 0x1b && copy->payload[1] == 0x70);

  // The copy fails for good once two minutes have passed since the first attempt.
  clock = T0 + 90'000;
  // From T0 - 30'000 to T0 + 90'000 is exactly 120'000 ms, which reaches the limit. The job is
  // also past its next attempt time of T0 + 5'000, so it is sent once more before it fails.
  pass();
  // copy was read before this pass, so the match shows that the rebuilt bytes went out as stored.
  EXPECT_EQ(sent.back().bytes, copy->payload);
  EXPECT_EQ(status_of("job-r"), "failed");
  EXPECT_EQ(event_texts().back(),
            R"({"event":"print_job_failed","job_uuid":"job-r","kind":"receipt_copy","error_code":"printer_timeout"})");
}

// The old bytes are kept for two reasons. With an unreachable printer no copy is needed, and in
// the other cases no copy can be built: no sale is named, the sale is missing, or it cannot be
// read. A failed rebuild must not lose the job, which is retried as usual.
TEST_F(PrintWorker, AReceiptThatCannotBeRebuiltOrNeverReachedThePrinterIsResentAsItWas) {
  store_sale();
  // Borrows shift and staff from the stored sale, so the new row refers to ones that exist.
  exec("INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, status, "
       "subtotal_cents, offer_discount_cents, staff_discount_cents, sale_discount_cents, reward_discount_cents, "
       "promotion_discount_cents, tax_cents, prices_include_tax, total_cents, paid_cents, change_cents, "
       "catalogue_seq_used, priced_offline, created_at) SELECT 'sale-bad', 'NRB-9', 9, 9, shift_uuid, "
       "sold_by_staff_uuid, 'completed', 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0 FROM sales LIMIT 1");
  // Gives that sale a payment with a method of bitcoin, for the case where the sale is found but
  // cannot be read.
  exec("INSERT INTO sale_payments (uuid, sale_uuid, position, method, amount_cents, status, created_at) "
       "VALUES ('pay-bad', 'sale-bad', 0, 'bitcoin', 0, 'confirmed', 0)");
  const struct {
    const char* name;
    std::optional<std::string> source;
    PrintError error;
  } cases[] = {
      {"unreachable", print_fixture::kSale, unreachable()},
      {"no sale named", std::nullopt, timed_out()},
      {"sale not in the store", "sale-gone", timed_out()},
      {"sale unreadable", "sale-bad", PrintError{pe::Io{"Broken pipe (os error 32)"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "job-" + std::to_string(++n);
    queue_job(uuid, "receipt", c.source, "p1", OLD_BYTES, T0 - 10);
    // A single answer repeats, so the error holds for every send of this round.
    answers = {c.error};

    pass();
    const auto after = job(uuid);
    EXPECT_EQ(after->status, "queued");
    EXPECT_EQ(after->kind, "receipt");
    EXPECT_EQ(after->payload, OLD_BYTES);
    EXPECT_EQ(after->next_attempt_at, T0 + 5'000);
  }
}

// The printer is looked up before the attempt is counted: attempts stays 0, no first time is set
// and send is not called. Waiting would not bring the printer back, so the job fails at once
// instead of being retried for two minutes.
TEST_F(PrintWorker, AJobOfARemovedPrinterFailsWithoutAnAttempt) {
  queue_job("job-1", "receipt", std::nullopt, "p-gone", OLD_BYTES, T0 - 10);

  pass();
  const auto failed = job("job-1");
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->last_error, "printer removed");
  EXPECT_EQ(failed->attempts, 0);
  EXPECT_EQ(failed->first_attempt_at, std::nullopt);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(event_texts(), (std::vector<std::string>{
                               R"({"event":"print_job_failed","job_uuid":"job-1","kind":"receipt","error_code":"printer_not_found"})"}));
}

// A transport text without a matching TransportKind stops the job before send is called. It is
// still handled as a failed attempt and not like a removed printer: the job stays queued and the
// printer is reported offline, here with the status printer_invalid.
TEST_F(PrintWorker, AnUnknownTransportFailsTheAttemptAsInvalidSettings) {
  // Only a damaged row holds such a text: the table's check has to be passed by.
  exec("PRAGMA ignore_check_constraints = ON; UPDATE printers SET transport = 'bluetooth'");
  queue_job("job-1", "test", std::nullopt, "p1", OLD_BYTES, T0 - 10);

  pass();
  const auto after = job("job-1");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(after->status, "queued");
  EXPECT_EQ(after->last_error, "printer settings are not valid: transport bluetooth");
  EXPECT_EQ(event_texts(), (std::vector<std::string>{
                               R"({"event":"printer_offline","printer_id":"p1","status":"printer_invalid"})"}));
}

// The outcome of a send may be written only if the row is still as the worker left it. Otherwise a
// success would mark the fresh retry as printed, and a failure would give it an old error and a
// five-second wait.
TEST_F(PrintWorker, ARetryOrMoveDuringTheSendIsNotOverwritten) {
  const struct {
    const char* name;
    std::deque<PrintError> answers;
  } cases[] = {{"send succeeds", {}}, {"send fails", {unreachable()}}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = "job-" + std::to_string(++n);
    queue_job(uuid, "test", std::nullopt, "p1", OLD_BYTES, T0 - 10);
    answers = c.answers;
    // What a retry does while the worker waits on the printer.
    during_send = [&] {
      // The statement names the job of the current round, and uuid is captured by reference from
      // the loop body, so each round installs its own hook before its pass.
      exec("UPDATE print_jobs SET status = 'queued', first_attempt_at = NULL, next_attempt_at = NULL, "
           "last_error = NULL WHERE uuid = '" + uuid + "'");
    };

    pass();
    const auto after = job(uuid);
    EXPECT_EQ(after->status, "queued");
    // Null after a successful send as well, since the reset row no longer belongs to that send.
    EXPECT_EQ(after->printed_at, std::nullopt);
    EXPECT_EQ(after->last_error, std::nullopt);
    EXPECT_EQ(after->next_attempt_at, std::nullopt);
  }
}

// Two tickets must be left out: one is not due yet and one has no payload. Their sent_at values,
// 50 and 60, are the lowest, so a pass that missed either condition would print that ticket first.
// The double renders nothing in prepare, so the missing payload stays missing when tickets are
// picked.
TEST_F(PrintWorker, TheKitchenHalfPreparesThenPrintsTheDueTicketsInSendOrder) {
  const struct {
    const char* uuid;
    std::int64_t sent_at;
    const char* next_attempt_at;
    const char* payload;
  } tickets[] = {
      {"ticket-late", 300, "0", "x'1b'"},
      {"ticket-early", 100, "0", "x'1b'"},
      {"ticket-not-yet", 50, "9999999999999999", "x'1b'"},
      {"ticket-unrendered", 60, "0", "NULL"},
  };
  // ticket-late goes in before ticket-early, so insertion order cannot pass for send order.
  for (const auto& t : tickets)
    exec("INSERT INTO tab_tickets (uuid, sale_uuid, kind, business_date, sent_at, next_attempt_at, lines, payload) "
         "VALUES ('" + std::string(t.uuid) + "', 'sale-1', 'order', '2025-06-15', " + std::to_string(t.sent_at) +
         ", " + t.next_attempt_at + ", '[]', " + t.payload + ")");
  auto kitchen = std::make_shared<KitchenDouble>();
  setup.kitchen = kitchen;

  pass();
  EXPECT_EQ(kitchen->calls(), (std::vector<std::string>{"prepare", "print ticket-early", "print ticket-late"}));
}

// The real transport against a printer on loopback.
TEST_F(PrintWorker, AJobReachesANetworkPrinterWholeWithItsSendingSideShut) {
  testing_support::FakeNetworkPrinter printer;
  exec("UPDATE printers SET address = '" + printer.address() + "'");
  // Large enough that the transport may need several writes, so a short write that is not
  // continued would show up as missing bytes.
  std::vector<std::uint8_t> document(70'000);
  // The cast keeps the low eight bits: byte 37 is 259 - 256 = 3. The varying values reveal swapped
  // or repeated pieces that a constant fill would hide.
  for (std::size_t i = 0; i < document.size(); ++i) document[i] = static_cast<std::uint8_t>(i * 7);
  queue_job("job-1", "test", std::nullopt, "p1", document, T0 - 10);
  // Without a send function the worker uses its own transport.
  setup.send = nullptr;

  pass();
  const auto received = printer.connections(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, document);
  // Shutting the sending side tells the printer that the document is complete.
  EXPECT_TRUE(received[0].sending_side_shut);
  EXPECT_EQ(status_of("job-1"), "printed");
}

TEST_F(PrintWorker, ANetworkPrinterRefusingTheConnectionIsUnreachable) {
  std::string address;
  {
    // The inner scope destroys the printer, which leaves a well-formed address where nothing
    // listens any more.
    testing_support::FakeNetworkPrinter gone;
    address = gone.address();
  }
  exec("UPDATE printers SET address = '" + address + "'");
  queue_job("job-1", "receipt", std::nullopt, "p1", OLD_BYTES, T0 - 10);
  setup.send = nullptr;

  pass();
  const auto after = job("job-1");
  EXPECT_EQ(after->status, "queued");
  EXPECT_EQ(after->kind, "receipt");
  ASSERT_TRUE(after->last_error.has_value());
  // Only the start is compared, because the rest is the operating system's own wording.
  EXPECT_TRUE(after->last_error->starts_with("printing: the printer cannot be reached: ")) << *after->last_error;
  EXPECT_EQ(event_texts(), (std::vector<std::string>{
                               R"({"event":"printer_offline","printer_id":"p1","status":"printer_unreachable"})"}));
}

// Not set up, or its device could not be opened again after a restore or removal.
TEST(PrintWorkerWithoutDevice, PassesQuietlyAndLeavesTheKitchenTicketsAlone) {
  // The first case has no device at all, the second a till that remembers why reopening failed.
  const std::optional<errors::PosError> reopen_failures[] = {std::nullopt, errors::kinds::DiskFull{0}};
  for (const auto& reopen_failure : reopen_failures) {
    SCOPED_TRACE(reopen_failure ? reopen_failure->code() : "not set up");
    testing_support::TempDir dir;
    auto till = testing_support::test_till(dir.path());
    if (reopen_failure) till->keep_reopen_failure(*reopen_failure);
    auto kitchen = std::make_shared<KitchenDouble>();
    workers::PrintWorkerSetup setup;
    setup.kitchen = kitchen;
    setup.send = [](TransportKind, std::string_view, std::optional<std::uint32_t>,
                    std::span<const std::uint8_t>) -> std::expected<void, PrintError> {
      // The queue lives in the device's store, so without a device any call to send is an error.
      ADD_FAILURE() << "nothing to send";
      return {};
    };
    testing_support::LogCapture log;

    workers::print_pass(*till, setup);
    workers::print_pass(*till, setup);
    EXPECT_EQ(log.text(), "");
    // Preparing is still called once in each pass, but no ticket is printed.
    EXPECT_EQ(kitchen->calls(), (std::vector<std::string>{"prepare", "prepare"}));
    // print_pass keeps this error to itself, while print_queue_pass returns it: the remembered
    // failure if there is one, otherwise not_enrolled.
    EXPECT_EQ(workers::print_queue_pass(*till, setup).error().code(),
              reopen_failure ? reopen_failure->code() : "not_enrolled");
  }
}

// When an outcome cannot be stored, the pass stops instead of sending further documents whose
// results might be lost as well.
TEST_F(PrintWorker, ADatabaseFailureEndsTheListWithAWarning) {
  queue_job("job-1", "test", std::nullopt, "p1", OLD_BYTES, T0 - 20);
  queue_job("job-2", "test", std::nullopt, "p1", OLD_BYTES, T0 - 10);
  // The outcome of the first send cannot be written: the rest of the list waits.
  during_send = [&] { exec("CREATE TRIGGER no_outcome BEFORE UPDATE OF status ON print_jobs "
                           "WHEN NEW.status = 'printed' BEGIN SELECT RAISE(ABORT, 'read-only'); END"); };
  testing_support::LogCapture log;

  pass();
  EXPECT_EQ(sent.size(), 1u);
  // The trigger refuses only the change to printed, so the row keeps the mark it got before the
  // send. Opening the device later queues such rows again, as PrintRecovery checks.
  EXPECT_EQ(status_of("job-1"), "printing");
  EXPECT_EQ(status_of("job-2"), "queued");
  EXPECT_NE(log.text().find("print queue error="), std::string::npos) << log.text();
}

TEST_F(PrintWorker, TheLoopSendsQueuedJobsAndEndsWhenTheTillStops) {
  setup.now_ms = nullptr;  // the system clock, as the job's time
  // Atomic because send runs on the loop's thread while the count belongs to the test.
  std::atomic<int> sends{0};
  setup.send = [&](TransportKind, std::string_view, std::optional<std::uint32_t>,
                   std::span<const std::uint8_t>) -> std::expected<void, PrintError> {
    ++sends;
    return {};
  };
  // The loop starts before the job exists, so it has to pick up work that arrives while it is
  // running.
  std::thread loop([this] { workers::print_loop(till, setup); });
  queue_job("job-1", "test", std::nullopt, "p1", OLD_BYTES, 0);
  till->print_wake.notify();
  EXPECT_TRUE(testing_support::eventually([&] { return status_of("job-1") == "printed"; }));
  // The flag is set before the wake-up. The other way round, the loop could wake, find the flag
  // still false and go back to waiting.
  till->stopping = true;
  till->print_wake.notify();
  // The loop's send refers to the local counter, so the thread has to end before the test returns.
  loop.join();
  // A printed job is not sent again by later rounds of the loop.
  EXPECT_EQ(sends.load(), 1);
}

}  // namespace
}  // namespace print_worker_test

namespace print_worker_test {
namespace {

// A device folder whose store holds jobs that a stop left "printing".
class PrintRecovery : public ::testing::Test {
 protected:
  // Fills the database over a direct connection while no till has the folder open, because the
  // recovery under test runs during opening.
  void SetUp() override {
    folder.make_device();
    auto conn = folder.database();
    ASSERT_TRUE(repo::device_state::insert(conn, testing_support::till_device()).has_value());
    print_fixture::store_cash_sale(conn);
    ASSERT_TRUE(repo::printers::save(conn, print_fixture::receipt_printer("p1", 2)).has_value());
    const struct {
      const char* uuid;
      const char* kind;
      std::optional<std::string> source;
      const char* printer;
    } jobs[] = {
        {"job-receipt", "receipt", print_fixture::kSale, "p1"},
        {"job-label", "label", std::nullopt, "p1"},
        {"job-drawer", "drawer", std::nullopt, "p1"},
        {"job-orphan", "receipt", print_fixture::kSale, "p-gone"},
    };
    std::int64_t at = 10;
    for (const auto& j : jobs) {
      ASSERT_TRUE(repo::print_jobs::enqueue(conn, j.uuid, j.kind, j.source, j.printer, OLD_BYTES, at++).has_value());
      // Marking counts the attempt, which is the 1 that the receipt still shows after recovery.
      ASSERT_TRUE(repo::print_jobs::mark_printing(conn, j.uuid, 30).has_value());
    }
  }

  // Reads through the opened device. A failed read is recorded as a test failure and then returned
  // as empty, just like a missing row.
  std::optional<repo::print_jobs::PrintJob> job(till::OpenTill& device, std::string_view uuid) {
    auto found = device.db.read([&](db::Connection& conn) -> std::expected<std::optional<repo::print_jobs::PrintJob>, errors::PosError> {
      auto row = repo::print_jobs::by_uuid(conn, uuid);
      if (!row) return std::unexpected(errors::PosError::from_db_error(std::move(row.error())));
      return *row;
    });
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::nullopt);
  }

  testing_support::DeviceFolder folder;
};

// A stop in mid-send leaves it unknown whether the paper came out. Receipts therefore return
// marked as copies, while labels and drawer jobs are queued with the same bytes.
TEST_F(PrintRecovery, AStartQueuesReceiptsAsCopiesAndOtherJobsUnchanged) {
  std::vector<std::string> sent_to;
  workers::PrintWorkerSetup setup;
  setup.send = [&](TransportKind, std::string_view address, std::optional<std::uint32_t>,
                   std::span<const std::uint8_t>) -> std::expected<void, PrintError> {
    sent_to.emplace_back(address);
    return {};
  };
  // The print layer is handed to the till because opening the device reaches the recovery through
  // it.
  auto till = folder.make_till(nullptr, std::make_shared<printing_ops::PrintLayer>(setup));
  // Collecting starts before the device is opened, so events raised during opening would be
  // counted too.
  auto seen = testing_support::collect_events(*till);

  ASSERT_TRUE(till::open_device(*till, folder.name).has_value());
  auto device = till->opened_ready();
  ASSERT_TRUE(device.has_value()) << device.error().message();

  const auto receipt = job(**device, "job-receipt");
  EXPECT_EQ(receipt->status, "queued");
  EXPECT_EQ(receipt->kind, "receipt_copy");
  // The first time is cleared, so the two minutes start afresh instead of including the time the
  // till was off. The attempt count is kept.
  EXPECT_EQ(receipt->first_attempt_at, std::nullopt);
  EXPECT_EQ(receipt->attempts, 1);
  const std::string text(receipt->payload.begin(), receipt->payload.end());
  EXPECT_NE(text.find("COPY"), std::string::npos);
  for (const char* uuid : {"job-label", "job-drawer"}) {
    SCOPED_TRACE(uuid);
    const auto other = job(**device, uuid);
    EXPECT_EQ(other->status, "queued");
    EXPECT_EQ(other->payload, OLD_BYTES);
    EXPECT_EQ(other->first_attempt_at, std::nullopt);
  }
  // The sale is there but not the printer: a copy in name, with the old bytes.
  const auto orphan = job(**device, "job-orphan");
  EXPECT_EQ(orphan->kind, "receipt_copy");
  EXPECT_EQ(orphan->payload, OLD_BYTES);

  workers::print_pass(*till, setup);
  // Receipt, label and drawer job are sent; the orphan fails before reaching the transport.
  EXPECT_EQ(sent_to.size(), 3u);
  const auto failed = job(**device, "job-orphan");
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->last_error, "printer removed");
  // The one event is the orphan's failure, so neither the recovery nor the three sends reported
  // anything.
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ(seen->front().to_text(),
            R"({"event":"print_job_failed","job_uuid":"job-orphan","kind":"receipt_copy","error_code":"printer_not_found"})");
}

}  // namespace
}  // namespace print_worker_test
