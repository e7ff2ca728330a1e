// Wiping a device on the back office's order, against the fake back office.
#include "till/wipe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "secrets/machine_bound_store.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/sync_engine_rig.hpp"
#include "tests/till/sync_till_fixture.hpp"
#include "till/sync_cycle.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeResponse;
using testing_support::SyncTill;

// A till ordered to wipe itself, whose back office takes no mutation.
void order_wipe(SyncTill& t, bool discard) {
  // The 503 makes the push fail, so queued changes are still unsent when the wipe decides. The
  // order is written straight into device_state, so no heartbeat is needed to deliver it.
  t.accept({"token-current"});
  t.office.on("POST", testing_support::kMutations, FakeResponse::json(503, "{}"));
  t.exec(std::string("UPDATE device_state SET wipe_requested_at = 1700000000000, wipe_discard_unsynced = ") +
         (discard ? "1" : "0"));
}

// A folder that does not exist gives an empty list, because the error code overload yields an end
// iterator instead of throwing. Names come without their folder.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
  return out;
}

// -1 means that no wipe was completed, which differs from 0, a wipe that lost nothing.
std::int64_t lost_in(SyncTill& t) {
  for (const auto& e : t.events())
    if (const auto* done = e.get<events::kinds::WipeCompleted>()) return done->unsynced_entries_lost;
  return -1;
}

TEST(Wipe, UnsentChangesWithoutDiscardKeepTheDevice) {
  SyncTill t;
  order_wipe(t, false);
  t.queue();
  t.queue();
  testing_support::LogCapture log;
  // Success does not mean that the device was wiped: holding the wipe back is a normal outcome
  // too, so the checks below look at the files, the requests and the events.
  ASSERT_TRUE(sync_glue::wipe_if_requested(*t.till));
  EXPECT_EQ(t.office.requests_to(testing_support::kMutations).size(), 1u);  // delivered once more first
  EXPECT_NE(log.text().find("wipe waits until every change the server accepts has reached it sendable=2"),
            std::string::npos);
  EXPECT_TRUE(t.till->opened());
  EXPECT_TRUE(fs::exists(t.device_dir / "till.db"));
  EXPECT_FALSE(fs::exists(t.dir / "wiped"));
  EXPECT_TRUE(t.office.requests_to(testing_support::kWipeConfirmed).empty());
  EXPECT_EQ(lost_in(t), -1);
}

TEST(Wipe, ChangesTheBackOfficeTakesBeforeTheWipeAreNotLost) {
  SyncTill t;
  order_wipe(t, false);
  // Replaces the 503 answer from order_wipe, so it has to come after that call. All three changes
  // are then accepted, and the wipe goes ahead without discard and without a copy.
  t.office.on("POST", testing_support::kMutations, testing_support::apply_all);
  t.queue();
  t.queue();
  t.queue();
  ASSERT_TRUE(sync_glue::wipe_if_requested(*t.till));
  EXPECT_EQ(lost_in(t), 0);
  EXPECT_FALSE(fs::exists(t.dir / "wiped"));
  EXPECT_EQ(t.till->opened().error().code(), "not_enrolled");
}

TEST(Wipe, DiscardingKeepsAnEncryptedCopyAndCountsDeferredChangesToo) {
  SyncTill t;
  order_wipe(t, true);
  t.queue();
  t.queue();
  // Deferred, so not ready to send, yet it counts as lost: two ready entries and this one make 3.
  t.queue(false);
  fs::create_directories(t.dir / "kept-images" / "tenant-1");
  {
    // The block releases the lock before the wipe, which has to empty this same map.
    auto sessions = t.till->sessions.mutex.lock();
    t.till->sessions.value["s-1"] = {};
  }
  testing_support::LogCapture log;
  ASSERT_TRUE(sync_glue::wipe_if_requested(*t.till));

  EXPECT_EQ(lost_in(t), 3);
  EXPECT_NE(log.text().find("kept an encrypted copy of the changes the wipe discards lost=3"), std::string::npos);
  // The copy lies outside the device folder, which the wipe deletes, in a folder of the same name.
  const fs::path kept = t.dir / "wiped" / "Front till";
  ASSERT_TRUE(fs::exists(kept / "key.bin"));
  const auto copies = files_in(kept / "pre-migration");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].string().starts_with("till-"));
  // The copy's key can be read back on this computer only, from "key.bin".
  file_store::MachineBoundFileStore key_file(kept / "key.bin", "Front till");
  auto key = key_file.load();
  ASSERT_TRUE(key && *key);
  // The database key is kept because the encrypted copy cannot be opened without it. The access
  // token is not kept.
  EXPECT_EQ((*key)->database_key, testing_support::test_key());
  EXPECT_FALSE((*key)->access_token);

  EXPECT_EQ(t.till->opened().error().code(), "not_enrolled");
  EXPECT_FALSE(fs::exists(t.device_dir));
  EXPECT_FALSE(fs::exists(t.dir / "current-device"));
  EXPECT_FALSE(fs::exists(t.dir / "kept-images"));
  EXPECT_TRUE(t.till->sessions.value.empty());
  EXPECT_EQ(t.office.requests_to(testing_support::kWipeConfirmed).size(), 1u);
}

// With an empty outbox there is nothing to wait for, so the wipe runs even though the order does
// not allow discarding.
TEST(Wipe, NothingUnsyncedKeepsNoCopy) {
  SyncTill t;
  order_wipe(t, false);
  ASSERT_TRUE(sync_glue::wipe_if_requested(*t.till));
  EXPECT_EQ(lost_in(t), 0);
  EXPECT_FALSE(fs::exists(t.dir / "wiped"));
  EXPECT_FALSE(fs::exists(t.device_dir));
}

TEST(Wipe, ASecondWipeHandlingReturnsAtOnce) {
  SyncTill t;
  order_wipe(t, true);
  t.queue();
  {
    // While this lock is held, the call returns success without sending a request, and the device
    // stays open. The block ends the hold before the checks.
    auto other = t.till->sale_lock.lock();  // a wipe (or a money-moving operation) under way
    ASSERT_TRUE(other);
    ASSERT_TRUE(sync_glue::wipe_if_requested(*t.till));
  }
  EXPECT_TRUE(t.office.requests().empty());
  EXPECT_TRUE(t.till->opened());
  EXPECT_EQ(lost_in(t), -1);
}

TEST(Wipe, WithoutAnOrderNothingHappens) {
  SyncTill t;
  t.accept({"token-current"});
  t.queue();
  // The queued change is not sent either: without an order the call makes no request at all.
  ASSERT_TRUE(sync_glue::wipe_if_requested(*t.till));
  EXPECT_TRUE(t.office.requests().empty());
  EXPECT_TRUE(t.till->opened());
}

TEST(Wipe, OrderArrivingInAPassIsCarriedOutInTheSameCycle) {
  SyncTill t;
  t.accept({"token-current"});
  auto device = nlohmann::json::parse(testing_support::own_device_json());
  device["wipe_requested"] = true;
  // Has to follow accept, whose heartbeat answer says that no wipe is requested. The pass learns
  // of the order from this answer.
  t.office.on("POST", testing_support::kHeartbeat, FakeResponse::json(200, R"({"device":)" + device.dump() + "}"));
  workers::sync_cycle(*t.till);
  EXPECT_EQ(lost_in(t), 0);
  EXPECT_EQ(t.till->opened().error().code(), "not_enrolled");
  EXPECT_EQ(t.tabs_rebuilt(), 0);  // after_pass answered before its other work
}

TEST(Wipe, AnOrderBeforeTheFirstDownloadFinishedIsCarriedOutByTheWorker) {
  // A till whose first download is not finished. The wipe must come before that download, so no
  // bootstrap request may appear.
  SyncTill t(false);
  order_wipe(t, false);
  workers::sync_cycle(*t.till);
  EXPECT_EQ(lost_in(t), 0);
  EXPECT_EQ(t.till->opened().error().code(), "not_enrolled");
  EXPECT_TRUE(t.office.requests_to(testing_support::kBootstrap).empty());
}

TEST(ConfirmWipe, EachOrderIsConfirmedOnceEvenWhenTheBackOfficeCannotBeReached) {
  SyncTill t;
  t.accept({"token-current"});
  auto device = t.till->opened();
  ASSERT_TRUE(device);
  ASSERT_TRUE(sync_glue::confirm_wipe(*t.till, **device, 1000));
  // The same order time as the call before, which is already noted in wipe_confirmed_for, so no
  // second request goes out.
  ASSERT_TRUE(sync_glue::confirm_wipe(*t.till, **device, 1000));
  EXPECT_EQ(t.office.requests_to(testing_support::kWipeConfirmed).size(), 1u);
  EXPECT_EQ(t.setting("wipe_confirmed_for"), "1000");

  t.office.on("POST", testing_support::kWipeConfirmed, FakeResponse::json(503, "{}"));
  testing_support::LogCapture log;
  // An order without a time is noted as 0. That differs from the noted 1000, so a request is sent;
  // it fails with 503, yet the order counts as confirmed and the call succeeds.
  ASSERT_TRUE(sync_glue::confirm_wipe(*t.till, **device, std::nullopt));
  EXPECT_NE(log.text().find("wipe confirmation failed; wiping anyway"), std::string::npos);
  EXPECT_EQ(t.setting("wipe_confirmed_for"), "0");
  // 0 is already noted, so nothing is sent: one request for 1000 and one for the order without a
  // time make 2.
  ASSERT_TRUE(sync_glue::confirm_wipe(*t.till, **device, std::nullopt));
  EXPECT_EQ(t.office.requests_to(testing_support::kWipeConfirmed).size(), 2u);
}

TEST(WipeCopy, OnlyTheNewestThreeCopiesAreKept) {
  SyncTill t;
  auto device = t.till->opened();
  ASSERT_TRUE(device);
  for (int i = 0; i < 4; ++i) {
    // Returns the path of the new copy. Checking it at once shows that clearing old copies does
    // not remove the one just made.
    auto copy = maintenance::wipe_device(t.dir.path(), **device);
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_TRUE(fs::exists(*copy));
  }
  // Four copies were made, and the fourth pushed out the oldest.
  EXPECT_EQ(files_in(t.dir / "wiped" / "Front till" / "pre-migration").size(), 3u);
}

}  // namespace
