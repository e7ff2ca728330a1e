/*
 * Follows print jobs through their life in a freshly migrated database: queued, printing, then
 * printed, failed or queued again for a later attempt. Each test drives the repository functions
 * with made-up times passed in as arguments, so nothing waits on a clock. It then reads the jobs
 * back to see which fields a status move sets, keeps or clears. The fixture's helpers unwrap
 * results and report failures, while tests about refusals call the repository directly.
 */
#include "db/print_jobs.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

namespace jobs = repo::print_jobs;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// The zero byte in the middle would cut the payload short if it were ever handled as a C string,
// so it shows that the full length is kept.
const std::vector<std::uint8_t> RECEIPT_BYTES{0x1b, 0x40, 0x00, 'T', 'o', 't', 'a', 'l', 0x0a};

class PrintJobsRepo : public ::testing::Test {
 protected:
  void enqueue(std::string_view uuid, std::int64_t created_at, std::optional<std::string> source = std::nullopt) {
    auto queued = jobs::enqueue(conn, uuid, "receipt", source, "p1", RECEIPT_BYTES, created_at);
    ASSERT_TRUE(queued.has_value()) << queued.error().message();
  }

  jobs::PrintJob job(std::string_view uuid) {
    auto found = jobs::by_uuid(conn, uuid);
    EXPECT_TRUE(found.has_value() && found->has_value()) << uuid;
    // When the job is missing, the failure is recorded and a default job returned, so callers can
    // read fields without dereferencing an empty optional.
    return found.has_value() && found->has_value() ? **found : jobs::PrintJob{};
  }

  std::vector<std::string> due_uuids(std::int64_t now, std::uint32_t limit = 10) {
    std::vector<std::string> uuids;
    // The result is held in a local before the loop. value() on a temporary gives a reference into
    // it, which would dangle in a range-for under the rules before C++23.
    const auto all = jobs::due(conn, now, limit).value();
    for (const auto& j : all) uuids.push_back(j.uuid);
    return uuids;
  }

  // Must stay above conn: its path is used to open the database, and members are destroyed in
  // reverse, so the connection goes before the folder object.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(PrintJobsRepo, NewJobIsQueuedWithNoAttemptsAndItsBytesIntact) {
  enqueue("j1", 1000, "sale-1");
  // Fields not set below keep the defaults of PrintJob, so the comparison expects a new job to
  // hold defaults there.
  jobs::PrintJob expected;
  expected.uuid = "j1";
  expected.kind = "receipt";
  expected.source_uuid = "sale-1";
  expected.printer_id = "p1";
  expected.payload = RECEIPT_BYTES;
  expected.status = "queued";
  expected.created_at = 1000;
  EXPECT_EQ(job("j1"), expected);
  EXPECT_EQ(jobs::by_uuid(conn, "nope").value(), std::nullopt);
}

TEST_F(PrintJobsRepo, EmptyPayloadIsStoredAsAnEmptyBlob) {
  ASSERT_TRUE(jobs::enqueue(conn, "j1", "drawer", std::nullopt, "p1", {}, 1000).has_value());
  EXPECT_TRUE(job("j1").payload.empty());
}

TEST_F(PrintJobsRepo, EnqueueRefusesADuplicateUuidAndAnUnknownKind) {
  enqueue("j1", 1000);
  // Only the uuid clashes here, as the creation time differs. Both refusals in this test must
  // surface as Sqlite errors.
  auto again = jobs::enqueue(conn, "j1", "receipt", std::nullopt, "p1", RECEIPT_BYTES, 2000);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<db::dberr::Sqlite>());
  auto odd = jobs::enqueue(conn, "j2", "invoice", std::nullopt, "p1", RECEIPT_BYTES, 2000);
  ASSERT_FALSE(odd.has_value());
  EXPECT_TRUE(odd.error().is<db::dberr::Sqlite>());
}

TEST_F(PrintJobsRepo, PayloadStoredAsTextIsADatabaseError) {
  // enqueue takes bytes, so a payload of type text can only be planted by SQL. Reading it must
  // fail with a message that names the column, not return the text as bytes.
  ASSERT_TRUE(conn.execute("INSERT INTO print_jobs (uuid, kind, printer_id, payload, status, created_at) "
                           "VALUES ('j1', 'test', 'p1', 'text', 'queued', 1)")
                  .has_value());
  auto found = jobs::by_uuid(conn, "j1");
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().is<db::dberr::Sqlite>());
  EXPECT_NE(found.error().message().find("payload"), std::string::npos) << found.error().message();
}

TEST_F(PrintJobsRepo, DueGivesTheOldestTenOfTwelve) {
  // Queued newest first, so the order comes from created_at, not from insertion.
  for (int i = 12; i >= 1; --i) enqueue("j" + std::to_string(i), 1000 + i);
  // Creation times run from 1001 for j1 to 1012 for j12, and the limit of 10 cuts off the two
  // newest. j10 comes last, which sorting by uuid text would not give.
  EXPECT_EQ(due_uuids(5000), (std::vector<std::string>{"j1", "j2", "j3", "j4", "j5", "j6", "j7", "j8", "j9", "j10"}));
}

TEST_F(PrintJobsRepo, DueWaitsForTheNextAttemptTime) {
  enqueue("j1", 1000);
  ASSERT_TRUE(jobs::mark_printing(conn, "j1", 1100).has_value());
  ASSERT_TRUE(jobs::retry_later(conn, "j1", "printer offline", 5001).has_value());

  // The bound is inclusive: a job set for 5001 is held back at 5000 and handed out at 5001.
  EXPECT_TRUE(due_uuids(5000).empty());
  EXPECT_EQ(due_uuids(5001), std::vector<std::string>{"j1"});
}

TEST_F(PrintJobsRepo, DueHandsOutOnlyQueuedJobs) {
  for (auto uuid : {"queued", "printing", "printed", "failed"}) enqueue(uuid, 1000);
  ASSERT_TRUE(jobs::mark_printing(conn, "printing", 1100).has_value());
  ASSERT_TRUE(jobs::mark_printing(conn, "printed", 1100).has_value());
  ASSERT_TRUE(jobs::mark_printed(conn, "printed", 1200).has_value());
  // This job goes from queued straight to failed, so mark_failed does not require an attempt to
  // have started.
  ASSERT_TRUE(jobs::mark_failed(conn, "failed", "printer removed").has_value());

  EXPECT_EQ(due_uuids(5000), std::vector<std::string>{"queued"});
}

TEST_F(PrintJobsRepo, AttemptsCountEachSendAndKeepTheFirstAttemptTime) {
  enqueue("j1", 1000);
  ASSERT_TRUE(jobs::mark_printing(conn, "j1", 1100).has_value());
  ASSERT_TRUE(jobs::retry_later(conn, "j1", "paper out", 1500).has_value());
  auto waiting = job("j1");
  EXPECT_EQ(waiting.status, "queued");
  EXPECT_EQ(waiting.last_error, "paper out");
  EXPECT_EQ(waiting.next_attempt_at, 1500);

  // The second send raises the count to 2 but leaves first_attempt_at at 1100 instead of moving it
  // to 1600.
  ASSERT_TRUE(jobs::mark_printing(conn, "j1", 1600).has_value());
  auto sending = job("j1");
  EXPECT_EQ(sending.status, "printing");
  EXPECT_EQ(sending.attempts, 2);
  EXPECT_EQ(sending.first_attempt_at, 1100);

  ASSERT_TRUE(jobs::mark_printed(conn, "j1", 1700).has_value());
  auto printed = job("j1");
  EXPECT_EQ(printed.status, "printed");
  EXPECT_EQ(printed.printed_at, 1700);
  // Success clears the "paper out" left by the earlier retry, while the attempt count stays.
  EXPECT_EQ(printed.last_error, std::nullopt);
  EXPECT_EQ(printed.attempts, 2);
}

TEST_F(PrintJobsRepo, RequeuedFailedJobIsDueAtOnceWithNewContentAndItsAttemptCount) {
  enqueue("j1", 1000);
  ASSERT_TRUE(jobs::mark_printing(conn, "j1", 1100).has_value());
  ASSERT_TRUE(jobs::retry_later(conn, "j1", "timeout", 90'000).has_value());
  ASSERT_TRUE(jobs::mark_printing(conn, "j1", 90'000).has_value());
  ASSERT_TRUE(jobs::mark_failed(conn, "j1", "timeout").has_value());

  const std::vector<std::uint8_t> copy{0x1b, 0x40, 'C'};
  // Requeueing replaces kind and payload and clears the attempt times and the error, but keeps the
  // count of 2.
  ASSERT_TRUE(jobs::requeue(conn, "j1", "receipt_copy", copy).has_value());
  auto requeued = job("j1");
  EXPECT_EQ(requeued.status, "queued");
  EXPECT_EQ(requeued.kind, "receipt_copy");
  EXPECT_EQ(requeued.payload, copy);
  EXPECT_EQ(requeued.attempts, 2);
  EXPECT_EQ(requeued.first_attempt_at, std::nullopt);
  EXPECT_EQ(requeued.next_attempt_at, std::nullopt);
  EXPECT_EQ(requeued.last_error, std::nullopt);
  // Asked at 1001, long before the 90'000 set by the earlier retry, so the old waiting time no
  // longer holds the job back.
  EXPECT_EQ(due_uuids(1001), std::vector<std::string>{"j1"});
}

TEST_F(PrintJobsRepo, InterruptedJobsAreFoundByStatusOldestFirst) {
  enqueue("late", 3000);
  enqueue("early", 1000);
  enqueue("idle", 2000);
  // "late" is marked first and both get the same time, so the expected order can only come from
  // created_at: 1000 before 3000.
  ASSERT_TRUE(jobs::mark_printing(conn, "late", 3100).has_value());
  ASSERT_TRUE(jobs::mark_printing(conn, "early", 3100).has_value());

  std::vector<std::string> uuids;
  const auto all = jobs::with_status(conn, "printing").value();
  for (const auto& j : all) uuids.push_back(j.uuid);
  EXPECT_EQ(uuids, (std::vector<std::string>{"early", "late"}));
}

TEST_F(PrintJobsRepo, PrintedCountIncludesJobsBeingSentOnly) {
  for (auto uuid : {"queued", "printing", "printed", "failed"}) enqueue(uuid, 1000, "sale-1");
  enqueue("other", 1000, "sale-2");
  ASSERT_TRUE(jobs::mark_printing(conn, "printing", 1100).has_value());
  ASSERT_TRUE(jobs::mark_printed(conn, "printed", 1200).has_value());
  ASSERT_TRUE(jobs::mark_failed(conn, "failed", "paper out").has_value());
  ASSERT_TRUE(jobs::mark_printed(conn, "other", 1200).has_value());

  // Printing and printed make 2. The queued and failed jobs do not count, nor does "other", which
  // belongs to sale-2. Comparing the expected directly with a number also fails if the call
  // returned an error.
  EXPECT_EQ(jobs::printed_count(conn, "sale-1"), 2);
  EXPECT_EQ(jobs::printed_count(conn, "sale-3"), 0);
}

TEST_F(PrintJobsRepo, StatusMovesOfAnUnknownJobSucceedWithoutEffect) {
  EXPECT_TRUE(jobs::mark_printing(conn, "nope", 1).has_value());
  EXPECT_TRUE(jobs::mark_printed(conn, "nope", 1).has_value());
  EXPECT_TRUE(jobs::retry_later(conn, "nope", "x", 1).has_value());
  EXPECT_TRUE(jobs::mark_failed(conn, "nope", "x").has_value());
  // An update that matches no row is a success. The check below confirms that requeue did not
  // insert a job for the unknown uuid.
  EXPECT_TRUE(jobs::requeue(conn, "nope", "receipt", RECEIPT_BYTES).has_value());
  EXPECT_TRUE(jobs::with_status(conn, "queued").value().empty());
}

}  // namespace
