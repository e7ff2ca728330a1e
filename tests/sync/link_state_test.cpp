// The link to the back office as the engine records it: online and offline marks, back-off, header facts
// and the refusals that concern the device.
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

#include "sync/link_state.hpp"
#include "tests/support/sync_engine_rig.hpp"

namespace {

namespace e = api::api_error;
using testing_support::SyncEngineRig;

api::ApiError timeout() { return {e::Timeout{}}; }

TEST(OnlineState, BackOffGrowsWithEachFailureWithinItsBoundsInclusive) {
  SyncEngineRig rig;
  // Each window is a base delay give or take a fifth: 5 s gives 4000 to 6000 ms, then follow 15 s,
  // 60 s, 300 s and 900 s. The sixth failure repeats the fifth window, so the delay stops growing
  // there.
  const struct {
    std::int64_t low, high;
  } windows[] = {{4000, 6000}, {12000, 18000}, {48000, 72000}, {240000, 360000}, {720000, 1080000}, {720000, 1080000}};
  for (std::size_t i = 0; i < std::size(windows); ++i) {
    // Moving the clock by a second before each failure tells the first failure's time, which
    // offline_since must keep, from the latest, which last_request_at must follow.
    rig.now += 1000;
    auto error = engine::note_offline(rig.engine, timeout());
    ASSERT_TRUE(error.is<engine::sync_error::Api>()) << i;
    const auto next = std::stoll(rig.setting("sync.next_attempt_at").value());
    EXPECT_GE(next, rig.now + windows[i].low) << i;
    EXPECT_LE(next, rig.now + windows[i].high) << i;
    EXPECT_EQ(rig.setting("sync.failure_streak"), std::to_string(i + 1));
  }
  EXPECT_EQ(rig.setting("sync.offline_since"), "1700000001000");  // the first failure's time
  EXPECT_EQ(rig.setting("sync.last_request_at"), std::to_string(rig.now));
  EXPECT_EQ(rig.setting("sync.online"), "0");

  // The delay's spread itself, at the ends of r.
  EXPECT_EQ(engine::back_off_delay_ms(0, 0.0), 4000);
  // The first argument is the number of failures before this one, so 0 belongs to the first
  // failure. r stays below 1, and a value just under it must still reach the upper bound.
  EXPECT_EQ(engine::back_off_delay_ms(0, 0.99999999), 6000);
  // Nine earlier failures are past the last step and use its base of 900000; an r of 0.5 is the
  // middle of the spread and leaves the base as it is.
  EXPECT_EQ(engine::back_off_delay_ms(9, 0.5), 900000);
}

// A stored streak that is no number, is negative or is as large as 99999999999 is read as 0. The
// next failure then writes 1 and waits no longer than the first window's 6000 ms, instead of
// failing or jumping to the longest delay.
TEST(OnlineState, UnreadableStreaksCountAsNoFailures) {
  for (const char* stored : {"abc", "-1", "99999999999", "", "+"}) {
    SyncEngineRig rig;
    rig.set_setting("sync.failure_streak", stored);
    ASSERT_TRUE(engine::note_failure(rig.engine).has_value());
    EXPECT_EQ(rig.setting("sync.failure_streak"), "1") << stored;
    EXPECT_LE(std::stoll(rig.setting("sync.next_attempt_at").value()), rig.now + 6000) << stored;
  }
}

// Every error marks the till offline, but a refusal the server has clearly explained leaves streak
// and next attempt alone, since waiting would not change the answer. A 409 without a code explains
// nothing and backs off like a server failure.
TEST(OnlineState, OnlyFailuresOfTheLinkOrTheServerBackOff) {
  const struct {
    const char* name;
    api::ApiError error;
    bool backs_off;
    const char* event;  // besides none
  } cases[] = {
      {"unreachable", {e::Network{"refused"}}, true, nullptr},
      {"timeout", {e::Timeout{}}, true, nullptr},
      {"token refused", {e::Unauthenticated{}}, false, "token_rejected"},
      {"revoked", {e::DeviceRevoked{}}, false, "device_revoked"},
      {"wipe", {e::WipeRequired{}}, false, "wipe_requested"},
      {"cursor gone", {e::ResyncRequired{}}, false, nullptr},
      {"invalid", {e::ValidationFailed{"bad", {}}}, false, nullptr},
      {"not found", {e::NotFound{"x"}}, false, nullptr},
      {"conflict", {e::Conflict{"tab_closed", "closed", std::nullopt}}, false, nullptr},
      {"too many", {e::RateLimited{120}}, true, nullptr},
      {"server failed", {e::ServerError{503}}, true, nullptr},
      {"409 without a code", {e::UnexpectedResponse{409, ""}}, true, nullptr},
      {"unreadable", {e::DecodeFailed{"eof"}}, true, nullptr},
  };
  for (const auto& c : cases) {
    SyncEngineRig rig;
    // Starting from a streak of 2 and an attempt time of 5 makes both outcomes visible: a back-off
    // gives 3 and a time near the rig's clock, anything else leaves 2 and 5.
    rig.set_setting("sync.failure_streak", "2");
    rig.set_setting("sync.next_attempt_at", "5");
    auto error = engine::note_offline(rig.engine, c.error);
    const auto* api = std::get_if<engine::sync_error::Api>(&error.value);
    ASSERT_NE(api, nullptr) << c.name;
    EXPECT_EQ(api->error.code(), c.error.code()) << c.name;
    EXPECT_EQ(rig.setting("sync.online"), "0") << c.name;
    EXPECT_EQ(rig.setting("sync.failure_streak"), c.backs_off ? "3" : "2") << c.name;
    EXPECT_EQ(rig.setting("sync.next_attempt_at") != "5", c.backs_off) << c.name;
    // The whole list is compared, so an additional event fails the case as well.
    EXPECT_EQ(rig.event_names(), c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{}) << c.name;
  }
}

TEST(OnlineState, DeviceRefusalsAreStoredOnTheDeviceRecord) {
  SyncEngineRig rig;
  (void)engine::note_offline(rig.engine, {e::DeviceRevoked{}});
  // row() joins the columns with "|" and writes NULL for an unset one. A revoked device gets its
  // own mark and no wipe request.
  EXPECT_EQ(rig.row("SELECT revoked_at, wipe_requested_at FROM device_state"), "1700000000000|NULL");
  rig.now += 5;
  (void)engine::note_offline(rig.engine, {e::WipeRequired{}});
  EXPECT_EQ(rig.row("SELECT wipe_requested_at, wipe_discard_unsynced FROM device_state"), "1700000000005|0");
}

TEST(OnlineState, SuccessClearsTheBackOffAndKeepsTheHeaderFacts) {
  SyncEngineRig rig;
  (void)engine::note_offline(rig.engine, timeout());
  rig.now += 10;
  // The facts are the latest sequence number, the lowest app version allowed and the server's
  // time. The stored offset is server time minus till time, here (now - 250) - now = -250.
  ASSERT_TRUE(engine::note_online(rig.engine, {42, "1.4.0", rig.now - 250}).has_value());
  EXPECT_EQ(rig.setting("sync.online"), "1");
  EXPECT_EQ(rig.setting("sync.offline_since"), std::nullopt);
  EXPECT_EQ(rig.setting("sync.failure_streak"), std::nullopt);
  EXPECT_EQ(rig.setting("sync.next_attempt_at"), std::nullopt);
  EXPECT_EQ(rig.row("SELECT server_latest_seq, server_clock_offset_ms, min_app_version, last_successful_sync_at "
                    "FROM device_state"),
            "42|-250|1.4.0|1700000000010");
  // The events were not cleared after the timeout, so this covers both calls: neither a plain
  // timeout nor a small clock difference raises one.
  EXPECT_TRUE(rig.events.empty());

  // An answer without the facts keeps those stored.
  ASSERT_TRUE(engine::note_online(rig.engine, {}).has_value());
  EXPECT_EQ(rig.row("SELECT server_latest_seq, server_clock_offset_ms, min_app_version FROM device_state"),
            "42|-250|1.4.0");
}

TEST(OnlineState, AWriteGivenAlongCommitsOrRollsBackWithTheOnlineMarks) {
  SyncEngineRig rig;
  (void)engine::note_offline(rig.engine, timeout());
  rig.events.clear();
  const auto pushed_before = rig.row("SELECT last_push_at FROM device_state");
  // The server time is 400000 ms ahead, enough for a clock event if the call committed. The empty
  // event list below therefore shows that a rolled back call announces nothing.
  auto failed = engine::note_online(rig.engine, {std::nullopt, std::nullopt, rig.now + 400000},
                                    [](db::Connection& conn) -> std::expected<void, db::DbError> {
                                      // The update has to succeed before the error is returned, so
                                      // that there is a change for the rollback to undo.
                                      if (auto r = conn.execute_batch("UPDATE device_state SET last_push_at = 7"); !r)
                                        return std::unexpected(r.error());
                                      return std::unexpected(db::DbError::invalid_data("also failed"));
                                    });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(rig.setting("sync.online"), "0");
  EXPECT_EQ(rig.setting("sync.failure_streak"), "1");
  EXPECT_EQ(rig.row("SELECT last_push_at FROM device_state"), pushed_before);
  EXPECT_TRUE(rig.events.empty());

  // The same write without the error: its value and the online mark are both stored.
  ASSERT_TRUE(engine::note_online(rig.engine, {}, [](db::Connection& conn) {
                return conn.execute_batch("UPDATE device_state SET last_push_at = 7");
              }).has_value());
  EXPECT_EQ(rig.setting("sync.online"), "1");
  EXPECT_EQ(rig.row("SELECT last_push_at FROM device_state"), "7");
}

// A clock difference of exactly 300000 ms either way is still accepted, and one more raises the
// event. Versions are compared number by number: 1.4.10 asks for an update where 1.4.2 does not,
// although as text 1.4.10 sorts first.
TEST(OnlineState, ClockAndVersionEventsFollowTheCommit) {
  const struct {
    std::int64_t offset;
    std::optional<std::string> min_version;
    std::vector<std::string> events;
  } cases[] = {
      {300000, std::nullopt, {}},
      {-300000, std::nullopt, {}},
      {300001, std::nullopt, {"clock_wrong"}},
      {-300001, std::nullopt, {"clock_wrong"}},
      {0, "1.4.2", {}},
      {0, "1.4.10", {"update_available"}},
      {400000, "2.0", {"clock_wrong", "update_available"}},
  };
  for (const auto& c : cases) {
    SyncEngineRig rig;
    ASSERT_TRUE(engine::note_online(rig.engine, {std::nullopt, c.min_version, rig.now + c.offset}).has_value());
    EXPECT_EQ(rig.event_names(), c.events) << c.offset;
    EXPECT_EQ(rig.row("SELECT server_clock_offset_ms FROM device_state"), std::to_string(c.offset));
    // The event carries the signed difference. The name check above has already reported a missing
    // event, and at(0) throws rather than reading past the end.
    if (c.offset > 300000) {
      EXPECT_EQ(rig.events_of<engine::sync_event::ClockWrong>().at(0).offset_ms, c.offset);
    }
  }
}

}  // namespace
