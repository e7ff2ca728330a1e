/*
 * Signs a till out against a real temporary device folder and checks what is asked, kept, logged
 * and removed. The counts of unsynced records and parked sales decide whether a phrase must be
 * typed; once the request is accepted, the folder is copied if something would be lost, a line is
 * appended to removals.log, and only then is the device removed and the wipe reported. The SignOut
 * fixture prepares the secrets, the session and the event list before each test. Refusals are
 * checked through expect_untouched, and successes through the log, the events and the folders left
 * behind.
 */
#include "auth/till_sign_out.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/parked_sales.hpp"
#include "db/shifts.hpp"
#include "secrets/secret_store.hpp"
#include "tests/support/shift_rows.hpp"
#include "tests/support/test_db.hpp"
#include "tests/till/device_folder.hpp"
#include "tests/till/maintenance_fixture.hpp"

namespace till_sign_out_test {
namespace {

namespace fs = std::filesystem;

// Each noun gets its own singular or plural, as in "1 RECORD AND 10 SUSPENDED SALES". A count of
// zero or below drops its part: -4 records and 2 sales ask only for the sales, and with neither
// part left there is no phrase at all.
TEST(ConfirmationPhrase, NamesTheRecordsAndSuspendedSalesAboutToBeLost) {
  struct Case {
    std::int64_t unsynced;
    std::int64_t parked;
    std::optional<std::string> phrase;
  };
  const Case cases[] = {
      {0, 0, std::nullopt},
      {-1, -3, std::nullopt},
      {1, 0, "DELETE 1 RECORD"},
      {12, 0, "DELETE 12 RECORDS"},
      {0, 1, "DELETE 1 SUSPENDED SALE"},
      {0, 2, "DELETE 2 SUSPENDED SALES"},
      {-4, 2, "DELETE 2 SUSPENDED SALES"},
      {3, 1, "DELETE 3 RECORDS AND 1 SUSPENDED SALE"},
      {1, 10, "DELETE 1 RECORD AND 10 SUSPENDED SALES"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screen_ops::confirmation_phrase(c.unsynced, c.parked), c.phrase) << c.unsynced << " " << c.parked;
}

// A file that cannot be opened gives no lines, so an absent log reads as an empty one.
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RemovalLog, AppendsOneCompactLineWithSortedKeysAndKeepsEarlierLines) {
  testing_support::TempDir dir;
  std::ofstream(dir.path() / "removals.log") << "{\"earlier\":1}\n";
  const nlohmann::json record{{"staff_uuid", "s-1"}, {"action", "till_signed_out"}, {"at", 5}};
  ASSERT_TRUE(screen_ops::append_removal_log(dir.path(), record).has_value());
  ASSERT_TRUE(screen_ops::append_removal_log(dir.path(), nlohmann::json{{"b", 2}, {"a", nullptr}}).has_value());
  // The keys come out in alphabetical order whatever order they were given in: staff_uuid was
  // written first and ends up last. A null value is kept as null, and the line that was there
  // before stays first.
  const std::vector<std::string> expected{R"({"earlier":1})",
                                          R"({"action":"till_signed_out","at":5,"staff_uuid":"s-1"})",
                                          R"({"a":null,"b":2})"};
  EXPECT_EQ(lines_of(dir.path() / "removals.log"), expected);
}

TEST(RemovalLog, AFolderThatCannotTakeTheFileIsAnIoError) {
  testing_support::TempDir dir;
  // The missing folder is not created on the way; the caller gets an error that names the log
  // file.
  auto written = screen_ops::append_removal_log(dir.path() / "missing", nlohmann::json{{"a", 1}});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code(), "io");
  EXPECT_NE(written.error().message().find("removals.log"), std::string::npos);
}

class SignOut : public testing_support::MaintenanceTest {
 protected:
  // The base class has to run first because it provides the till and the device used here. Events
  // are collected from this point, before a test acts, so that no wipe goes unseen.
  void SetUp() override {
    MaintenanceTest::SetUp();
    seen = testing_support::collect_events(*till);
    // The kept copy needs the device's database key.
    secrets::DeviceSecrets saved;
    saved.database_key = testing_support::test_key();
    ASSERT_TRUE(device()->secrets->save(saved).has_value());
    // The marker holds the name of the device folder; a successful sign-out has to remove both.
    std::ofstream(dir.path() / "current-device") << "dev";
  }

  // Puts a live session straight into the till's table, without a PIN check. The returned value is
  // the caller's copy, whose session_uuid leads back to the entry in the table.
  auth::Session sign_in(bool manages_devices) {
    auth::Session s;
    s.session_uuid = "session-1";
    s.staff_uuid = "staff-1";
    s.staff_name = "Wanjiru";
    s.role = "cashier";
    if (manages_devices) s.permissions.insert("tenant.pos.devices.manage");
    // Granted in every case, so a refusal without the device permission also shows that holding
    // some other permission is not enough.
    s.permissions.insert("tenant.stock.manage");
    s.started_at = time_util::now_ms();
    auto guard = till->sessions.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    till->sessions.value[s.session_uuid] = till::LiveSession{s, time_util::now_ms()};
    return s;
  }

  // The sale belongs to staff-2 while sign_in uses staff-1, so every count that includes it shows
  // that other people's parked sales matter too.
  void park(const std::string& uuid) {
    write([&](db::Connection& conn) {
      return repo::sales::park_sale(conn, ParkedSale{.uuid = uuid, .label = "Table " + uuid,
                                                     .cart = nlohmann::json::object(), .staff_uuid = "staff-2",
                                                     .shift_uuid = std::nullopt, .catalogue_seq = 1,
                                                     .created_at = 1'000});
    });
  }

  void open_shift() {
    write([](db::Connection& conn) { return repo::shifts::open(conn, testing_support::test_shift()); });
  }

  // Takes the typed phrase before the approval, the reverse of sign_out_of_till, because more
  // tests pass a phrase. Mind the order when adding a call.
  std::expected<void, errors::PosError> sign_out(const auth::Session& s,
                                                 const std::optional<std::string>& typed = std::nullopt,
                                                 const std::optional<auth::Approval>& approval = std::nullopt) {
    return screen_ops::sign_out_of_till(*till, s, approval, typed);
  }

  // A line that is not valid JSON throws here and fails the test, so reading the log also checks
  // its form.
  std::vector<nlohmann::json> removals() {
    std::vector<nlohmann::json> out;
    for (const auto& line : lines_of(dir.path() / "removals.log")) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // One entry per wipe event: an empty list means no wipe was reported, while a list holding 0
  // means one that lost nothing.
  std::vector<std::int64_t> wipes_reported() {
    std::vector<std::int64_t> lost;
    for (const auto& e : *seen)
      if (const auto* done = e.get<events::kinds::WipeCompleted>()) lost.push_back(done->unsynced_entries_lost);
    return lost;
  }

  // Nothing removed, nothing logged, nothing kept.
  void expect_untouched() {
    EXPECT_TRUE(till->opened().has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "dev" / "till.db"));
    EXPECT_TRUE(fs::exists(dir.path() / "current-device"));
    EXPECT_FALSE(fs::exists(dir.path() / "removals.log"));
    // The copy is made before the log line and the removal, so its absence shows that the refusal
    // came before the first lasting step.
    EXPECT_FALSE(fs::exists(dir.path() / "wiped"));
    EXPECT_TRUE(wipes_reported().empty());
  }

  std::shared_ptr<std::vector<events::TillEvent>> seen;
};

TEST_F(SignOut, NothingToLoseNeedsNoConfirmationKeepsNoCopyAndRemovesTheDevice) {
  const auto s = sign_in(true);
  fs::create_directories(dir.path() / "dev" / "images");
  // The image lies inside the folder about to be removed and must turn up under kept-images, below
  // the tenant's name.
  std::ofstream(dir.path() / "dev" / "images" / "cake.tile-640.png") << "png";
  const std::int64_t before = time_util::now_ms();

  // With nothing to lose, the typed text is not compared with anything, so arbitrary words do no
  // harm.
  ASSERT_TRUE(sign_out(s, "whatever was typed").has_value());

  const auto lines = lines_of(dir.path() / "removals.log");
  ASSERT_EQ(lines.size(), 1u);
  const auto record = nlohmann::json::parse(lines[0]);
  // The time cannot be known in advance, so it is read from the record, checked against the start
  // and put back into the expected line. The rest of the line can then be compared exactly.
  const std::int64_t at = record["at"].get<std::int64_t>();
  EXPECT_GE(at, before);
  EXPECT_EQ(lines[0], R"({"action":"till_signed_out","approved_by":null,"at":)" + std::to_string(at) +
                          R"(,"parked_sales_discarded":0,"staff_uuid":"staff-1","unsynced_records_discarded":0})");
  EXPECT_FALSE(fs::exists(dir.path() / "wiped"));
  EXPECT_FALSE(fs::exists(dir.path() / "dev"));
  EXPECT_FALSE(fs::exists(dir.path() / "current-device"));
  EXPECT_TRUE(fs::exists(dir.path() / "kept-images" / "tenant-1" / "cake.tile-640.png"));
  EXPECT_EQ(till->opened().error().code(), "not_enrolled");
  {
    auto guard = till->sessions.mutex.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(till->sessions.value.empty());
  }
  // The braces make a list with the single element 0: the event is sent even when no record was
  // lost.
  EXPECT_EQ(wipes_reported(), std::vector<std::int64_t>{0});
}

TEST_F(SignOut, LostRecordsNeedThePhraseTypedExactlyUpToSurroundingWhiteSpace) {
  const auto s = sign_in(true);
  queue("m-1", "sale.complete", "sale-1", "pending");

  struct Refused {
    std::optional<std::string> typed;
    const char* code;
  };
  // Typing nothing and typing an empty text differ: the first asks for a confirmation, the second
  // is a wrong one. Letter case, a wrong plural and a doubled inner space all count as mismatches.
  const Refused refused[] = {
      {std::nullopt, "unsynced_records"},
      {"delete 1 record", "confirmation_mismatch"},
      {"DELETE 1 RECORDS", "confirmation_mismatch"},
      {"DELETE  1 RECORD", "confirmation_mismatch"},
      {"", "confirmation_mismatch"},
  };
  for (const auto& r : refused) {
    auto out = sign_out(s, r.typed);
    ASSERT_FALSE(out.has_value()) << r.typed.value_or("(nothing)");
    EXPECT_EQ(out.error().code(), r.code) << r.typed.value_or("(nothing)");
  }
  auto nothing_typed = sign_out(s);
  ASSERT_FALSE(nothing_typed.has_value());
  EXPECT_EQ(nothing_typed.error().message(), "this till has unsynced records or suspended sales");
  // The first refusal carries both counts, and the mismatch below carries the phrase that would
  // have been accepted.
  EXPECT_EQ(nothing_typed.error().serialize()["count"], 1);
  EXPECT_EQ(nothing_typed.error().serialize()["parked"], 0);
  auto mismatch = sign_out(s, "delete 1 record");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().serialize()["expected"], "DELETE 1 RECORD");
  expect_untouched();

  ASSERT_TRUE(sign_out(s, " \t DELETE 1 RECORD\u00a0\n").has_value());
  // One lost record is enough for the device folder to be kept, with its key file.
  EXPECT_TRUE(fs::exists(dir.path() / "wiped" / "dev" / "key.bin"));
  const auto lines = removals();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["unsynced_records_discarded"], 1);
  EXPECT_EQ(lines[0]["parked_sales_discarded"], 0);
  EXPECT_EQ(wipes_reported(), std::vector<std::int64_t>{1});
  EXPECT_FALSE(fs::exists(dir.path() / "dev"));
}

// Sending, held and deferred entries make three records, and the applied one is left out. The
// first phrase says 2 and is refused, with the right count in the answer.
TEST_F(SignOut, RecordsAndParkedSalesOfAnyoneAreCountedTogether) {
  const auto s = sign_in(true);
  queue("m-1", "sale.complete", "sale-1", "sending");
  queue("m-2", "sale.complete", "sale-2", "held");
  queue("m-3", "sale.complete", "sale-3", "applied");
  defer("d-1", "device.audit");
  park("p-1");

  auto out = sign_out(s, "DELETE 2 RECORDS AND 1 SUSPENDED SALE");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().serialize()["expected"], "DELETE 3 RECORDS AND 1 SUSPENDED SALE");

  ASSERT_TRUE(sign_out(s, "DELETE 3 RECORDS AND 1 SUSPENDED SALE").has_value());
  const auto lines = removals();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["unsynced_records_discarded"], 3);
  EXPECT_EQ(lines[0]["parked_sales_discarded"], 1);
  // The event counts records alone, so it says 3 and not 4; the parked sale appears only in the
  // log.
  EXPECT_EQ(wipes_reported(), std::vector<std::int64_t>{3});
}

TEST_F(SignOut, TwoParkedSalesAloneAskForTheirOwnPhrase) {
  const auto s = sign_in(true);
  park("p-1");
  park("p-2");
  auto out = sign_out(s, "DELETE 2 RECORDS");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().serialize()["expected"], "DELETE 2 SUSPENDED SALES");
  ASSERT_TRUE(sign_out(s, "DELETE 2 SUSPENDED SALES").has_value());
  // Parked sales on their own also cause a copy to be kept, even with no unsynced record.
  EXPECT_TRUE(fs::exists(dir.path() / "wiped" / "dev" / "key.bin"));
}

TEST_F(SignOut, AnOpenShiftRefusesEvenWithTheRightPhrase) {
  const auto s = sign_in(true);
  park("p-1");
  open_shift();
  // The phrase is the right one, so the open shift is the only thing left that can refuse.
  auto out = sign_out(s, "DELETE 1 SUSPENDED SALE");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "shift_is_open");
  EXPECT_EQ(out.error().message(), "close the shift first, or open the drawer from the cash menu");
  expect_untouched();
}

TEST_F(SignOut, WithoutThePermissionAManagersApprovalIsNeededAndNamed) {
  const auto s = sign_in(false);
  auto refused = sign_out(s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");
  // An approval for another permission does not help, and the attempt leaves the device in place.
  auto wrong_kind = sign_out(s, std::nullopt, approve("a-stock", Permission::StockManage));
  ASSERT_FALSE(wrong_kind.has_value());
  expect_untouched();

  ASSERT_TRUE(sign_out(s, std::nullopt, approve("a-devices")).has_value());
  const auto lines = removals();
  ASSERT_EQ(lines.size(), 1u);
  // The log names both people: the manager who approved and the staff member who signed out.
  EXPECT_EQ(lines[0]["approved_by"], "manager-1");
  EXPECT_EQ(lines[0]["staff_uuid"], "staff-1");
  auto guard = till->approvals.mutex.lock();
  ASSERT_TRUE(guard.has_value());
  // After the sign-out the till holds no approvals, so none can be used again.
  EXPECT_TRUE(till->approvals.value.empty());
}

TEST_F(SignOut, AnUnknownSessionOrNoDeviceChangesNothing) {
  auth::Session stranger;
  stranger.session_uuid = "never-signed-in";
  // The session claims the needed permission itself, but its identifier is not among the till's
  // live sessions, and that decides.
  stranger.permissions.insert("tenant.pos.devices.manage");
  auto out = sign_out(stranger);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "session_expired");
  expect_untouched();

  const auto s = sign_in(true);
  ASSERT_TRUE(sign_out(s).has_value());
  auto again = sign_out(s);
  ASSERT_FALSE(again.has_value());
  // The first sign-out also ended this session, yet the answer is about the missing device, so the
  // device is looked up before the session.
  EXPECT_EQ(again.error().code(), "not_enrolled");
  EXPECT_EQ(removals().size(), 1u);
}

TEST_F(SignOut, AnUnwritableLogStopsBeforeAnythingIsRemovedButKeepsTheCopy) {
  const auto s = sign_in(true);
  queue("m-1", "sale.complete", "sale-1", "pending");
  // Opening a folder as a file for writing fails, which stops the sign-out between the copy and
  // the removal. The device must still work, because nothing may be removed without a log line.
  fs::create_directories(dir.path() / "removals.log");  // a folder where the file should be
  auto out = sign_out(s, "DELETE 1 RECORD");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code(), "io");
  EXPECT_TRUE(fs::exists(dir.path() / "wiped" / "dev" / "key.bin"));
  EXPECT_TRUE(till->opened().has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "dev" / "till.db"));
  EXPECT_TRUE(wipes_reported().empty());
}

TEST_F(SignOut, AHeldMoneyLockMakesItWait) {
  const auto s = sign_in(true);
  // The guard sits in an optional so that it can be released in the middle of the test. A shared
  // hold, such as a sale takes, must be enough to keep the sign-out waiting.
  std::optional<guarded::PoisonSharedMutex::SharedGuard> sale;
  {
    auto taken = till->sale_lock.lock_shared();
    ASSERT_TRUE(taken.has_value());
    sale.emplace(std::move(*taken));
  }
  std::atomic<bool> done{false};
  std::thread signing([&] {
    EXPECT_TRUE(sign_out(s).has_value());
    done = true;
  });
  // Gives the thread time to reach the lock. While it waits there, the device must still be open.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(till->opened().has_value());
  // The lock has to be released before the join; the other way round, both threads would wait for
  // each other.
  sale.reset();
  signing.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(till->opened().error().code(), "not_enrolled");
}

}  // namespace
}  // namespace till_sign_out_test
