// Pushing the outbox against the fake back office: batching, verdicts, holds, retries and failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

#include <string>
#include <vector>

#include "sync/https.hpp"
#include "sync/outbox_push.hpp"
#include "tests/support/back_office_client.hpp"
#include "tests/support/sync_engine_rig.hpp"

namespace outbox_push_test {

namespace {

using testing_support::FakeResponse;
using testing_support::RecordedRequest;
using testing_support::SyncEngineRig;

constexpr const char* ROUTE = "/api/v1/pos/mutations";

// Gives the number of mutations in each recorded push, so a test can follow how the outbox was cut
// into requests.
std::vector<std::size_t> batch_sizes(SyncEngineRig& rig) {
  std::vector<std::size_t> sizes;
  for (const auto& r : rig.office.requests_to(ROUTE)) sizes.push_back(testing_support::pushed_uuids(r).size());
  return sizes;
}

// Answers each uuid of the request with the verdict the test gives, leaving out those it maps to null.
template <class F>
testing_support::Handler verdicts(F verdict) {
  // verdict is copied into the handler, so it outlives this call, but locals that it holds by
  // reference must still exist when the push runs.
  return [verdict](const RecordedRequest& r) {
    nlohmann::json results = nlohmann::json::array();
    for (const auto& uuid : testing_support::pushed_uuids(r)) {
      nlohmann::json v = verdict(uuid);
      // Skipping the uuid leaves a gap in an answer that is otherwise valid, which is how a test
      // gets a mutation with no verdict.
      if (v.is_null()) continue;
      v["uuid"] = uuid;
      results.push_back(v);
    }
    return FakeResponse::json(200, nlohmann::json{{"results", results}}.dump());
  };
}

TEST(OutboxPush, SendsPendingMutationsInBatchesOfTheLimitAndRecordsEachVerdict) {
  SyncEngineRig rig;
  std::vector<std::string> uuids;
  // One call of push_outbox must empty the queue: 120 rows make two full batches of 50 and a last
  // one of 20.
  for (int i = 0; i < 120; ++i) uuids.push_back(rig.queue("sale.recorded", "sale-" + std::to_string(i)));
  rig.office.on("POST", ROUTE, testing_support::apply_all);

  auto pushed = engine::push_outbox(rig.engine);
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(batch_sizes(rig), (std::vector<std::size_t>{50, 50, 20}));
  EXPECT_EQ(pushed->sent, 120u);
  EXPECT_EQ(pushed->applied, 120u);
  EXPECT_EQ(rig.row("SELECT count(*) FROM outbox WHERE status = 'applied'"), "120");
  // The hook runs once for each applied mutation, not once for each request.
  EXPECT_EQ(rig.hooks.calls.size(), 120u);
  EXPECT_EQ(rig.hooks.calls[0].slot, "result");
  EXPECT_EQ(rig.hooks.calls[0].result, nlohmann::json({{"ok", true}}));
  EXPECT_EQ(rig.row("SELECT last_push_at FROM device_state"), "1700000000000");
}

TEST(OutboxPush, PromotesSendableDeferredRowsOnceAndHoldsWhatDependsOnARefusal) {
  SyncEngineRig rig;
  // Of the two deferred rows only tab.opened is a kind the push can send; future.kind stays in
  // deferred_mutations, which is why one row is left there.
  rig.exec(
      "INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, client_created_at, "
      "payload, created_at) VALUES ('d-tab', 'tab.opened', 'tab-1', 's', 1, '{}', 1), "
      "('d-other', 'future.kind', 'x-1', 's', 1, '{}', 2)");
  // The shift is stored as already rejected, so the sale that names shift-1 in its payload is held
  // and does not go out.
  rig.exec(
      "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
      "payload, created_at, status, last_error_code) VALUES ('shift', 90, 'shift.opened', 'shift-1', 's', 1, '{}', 1, "
      "'rejected', 'validation_failed')");
  const auto sale = rig.queue("sale.recorded", "sale-1", {{"shift_uuid", "shift-1"}});
  rig.office.on("POST", ROUTE, testing_support::apply_all);

  auto pushed = engine::push_outbox(rig.engine);
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(rig.row("SELECT status FROM outbox WHERE mutation_uuid = 'd-tab'"), "applied");
  EXPECT_EQ(rig.row("SELECT count(*) FROM deferred_mutations"), "1");
  EXPECT_EQ(rig.outbox(sale, "status || '|' || last_error_code || '|' || last_error_message"),
            "held|depends_on_rejected|an earlier change it depends on was refused");
  // The held sale is not counted as sent; the one sent mutation is d-tab.
  EXPECT_EQ(pushed->held, 1u);
  EXPECT_EQ(pushed->sent, 1u);
  ASSERT_EQ(rig.hooks.calls.size(), 2u);
  EXPECT_EQ(rig.hooks.calls[0], (testing_support::RecordingHooks::Call{"held", sale, "depends_on_rejected", {}}));
  EXPECT_EQ(rig.events_of<engine::sync_event::MutationHeld>().at(0).reason, "depends_on_rejected");
}

TEST(OutboxPush, AnInvalidBatchIsHalvedUntilOneMutationIsHeldAlone) {
  SyncEngineRig rig;
  for (int i = 0; i < 60; ++i) rig.queue("sale.recorded", "sale-" + std::to_string(i));
  // The first six requests are refused whatever they hold. The handler uses this counter by
  // reference, so it must live until the push is done.
  int refusals = 0;
  rig.office.on("POST", ROUTE, [&](const RecordedRequest& r) {
    if (refusals < 6) {
      ++refusals;
      return FakeResponse::json(422, R"({"error":"validation_failed","message":"bad batch"})");
    }
    return testing_support::apply_all(r);
  });

  auto pushed = engine::push_outbox(rig.engine);
  ASSERT_TRUE(pushed.has_value());
  // Each refusal halves the batch, rounding down, until one mutation is left and is held. After
  // that the size goes back to 50, and the 59 others go out as 50 and 9.
  EXPECT_EQ(batch_sizes(rig), (std::vector<std::size_t>{50, 25, 12, 6, 3, 1, 50, 9}));
  // attempts ends at 5 although six requests were refused: the sixth, with the mutation alone,
  // leads to the hold.
  EXPECT_EQ(rig.row("SELECT count(*), last_error_code, attempts FROM outbox WHERE status = 'held'"),
            "1|batch_invalid|5");
  EXPECT_EQ(pushed->held, 1u);
  EXPECT_EQ(pushed->applied, 59u);
  EXPECT_EQ(rig.events_of<engine::sync_event::MutationHeld>().at(0).reason, "batch_invalid");
}

TEST(OutboxPush, VerdictsThatAskForLaterTriesWaitTheirTime) {
  SyncEngineRig rig;
  const auto missing = rig.queue("sale.recorded", "sale-1");
  const auto fresh = rig.queue("sale.recorded", "sale-2");
  const auto tried = rig.queue("sale.recorded", "sale-3");
  const auto worn = rig.queue("sale.recorded", "sale-4");
  // Earlier attempts are written straight into the rows, so one push shows several delays. The
  // delay doubles from 30 seconds by the count before this try: 3 gives 30000 times 8, which is
  // 240000, while 12 would give far more and is cut to 900000.
  rig.exec("UPDATE outbox SET attempts = 3 WHERE mutation_uuid = '" + tried + "'");
  rig.exec("UPDATE outbox SET attempts = 12 WHERE mutation_uuid = '" + worn + "'");
  rig.office.on("POST", ROUTE, verdicts([&](const std::string& uuid) -> nlohmann::json {
    if (uuid == missing) return nullptr;
    return {{"status", "retry"}, {"message", "card 4111111111111111 busy"}};
  }));

  auto pushed = engine::push_outbox(rig.engine);
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->retrying, 4u);
  const auto columns = "status || '|' || last_error_code || '|' || (next_attempt_at - 1700000000000) || '|' || attempts";
  EXPECT_EQ(rig.outbox(missing, columns), "pending|missing_result|30000|1");
  EXPECT_EQ(rig.outbox(fresh, columns), "pending|server_error|30000|1");
  EXPECT_EQ(rig.outbox(tried, columns), "pending|server_error|240000|4");
  EXPECT_EQ(rig.outbox(worn, columns), "pending|server_error|900000|13");
  // Long runs of digits are masked before the message is stored, with the last three kept: 16
  // digits become 13 stars and 111.
  EXPECT_EQ(rig.outbox(fresh, "last_error_message"), "card *************111 busy");
  // A negative count is treated like 0. With 4 the delay is 30000 times 16, still below the limit.
  EXPECT_EQ(engine::retry_delay_ms(-1), 30000);
  EXPECT_EQ(engine::retry_delay_ms(4), 480000);
}

TEST(OutboxPush, RejectionsAreRefusedHeldOrSentAgainBehindTheirDependency) {
  SyncEngineRig rig;
  const auto shift = rig.queue("shift.opened", "shift-1");
  const auto behind = rig.queue("sale.recorded", "sale-1", {{"shift_uuid", "shift-1"}});
  const auto refused = rig.queue("sale.recorded", "sale-2", {{"total", 1}});
  const auto duplicate = rig.queue("sale.recorded", "sale-3");
  rig.office.on("POST", ROUTE, verdicts([&](const std::string& uuid) -> nlohmann::json {
    // The retry keeps the shift unsent in the outbox. That is what lets the sale be queued again
    // behind it; with no shift in front, the sale is held, as the next test shows.
    if (uuid == shift) return {{"status", "retry"}};
    if (uuid == behind) return {{"status", "rejected"}, {"error_code", "shift_not_found"}};
    if (uuid == refused)
      return {{"status", "rejected"}, {"error_code", "validation_failed"}, {"message", "total 1234567890123 wrong"}};
    return {{"status", "applied"}, {"duplicate", true}, {"warnings", {"stale_price"}}};
  }));
  auto pushed = engine::push_outbox(rig.engine);
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->waiting, 1u);
  EXPECT_EQ(pushed->rejected, 1u);
  EXPECT_EQ(pushed->duplicates, 1u);
  EXPECT_EQ(pushed->retrying, 1u);
  // Sent again as a new mutation behind the shift's, the old row superseded.
  const auto copy = rig.outbox(behind, "superseded_by");
  // The old row ends as rejected but adds nothing to pushed->rejected and raises no
  // MutationRejected event, since its copy carries the same sale on under a new uuid.
  EXPECT_EQ(rig.outbox(behind, "status"), "rejected");
  EXPECT_EQ(rig.outbox(copy, "status || '|' || entity_uuid"), "pending|sale-1");
  EXPECT_EQ(rig.outbox(refused, "status || '|' || last_error_message || '|' || server_answered"),
            "rejected|total **********123 wrong|1");
  EXPECT_EQ(rig.outbox(duplicate, "status || '|' || warnings"), R"(duplicate|["stale_price"])");
  const auto rejected = rig.events_of<engine::sync_event::MutationRejected>();
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].error_code, "validation_failed");
  EXPECT_EQ(rejected[0].message, "total **********123 wrong");
  EXPECT_EQ(rig.events_of<engine::sync_event::ServerWarned>().at(0).warnings, std::vector<std::string>{"stale_price"});
}

TEST(OutboxPush, ARejectionWithNothingUnsentInFrontIsHeldUntilTheDependencyApplies) {
  SyncEngineRig rig;
  // No row for shift-1 is in the outbox, so there is nothing to queue the sale behind.
  const auto sale = rig.queue("sale.recorded", "sale-1", {{"shift_uuid", "shift-1"}});
  rig.office.queue("POST", ROUTE, FakeResponse::json(200, R"({"results":[{"uuid":")" + sale +
                                                              R"(","status":"rejected","error_code":"shift_not_found"}]})"));
  ASSERT_TRUE(engine::push_outbox(rig.engine).has_value());
  // next_attempt_at equals the time of this push, so the hold adds no delay of its own.
  EXPECT_EQ(rig.outbox(sale, "status || '|' || last_error_code || '|' || next_attempt_at"),
            "held|waiting_for_dependency|1700000000000");

  // The shift reaches the back office later; the next push sends the sale again.
  rig.exec("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
           "payload, created_at, status, applied_at) VALUES ('shift', 99, 'shift.opened', 'shift-1', 's', 1, '{}', 1, "
           "'applied', 1700000000500)");
  // Moves the clock to 1700000001000, past the shift's applied_at of 1700000000500.
  rig.now += 1000;
  rig.office.on("POST", ROUTE, testing_support::apply_all);
  auto pushed = engine::push_outbox(rig.engine);
  ASSERT_TRUE(pushed.has_value());
  // The held row does not go out again itself: a new mutation takes its place, and superseded_by
  // leads to it.
  const auto copy = rig.outbox(sale, "superseded_by");
  EXPECT_EQ(rig.outbox(copy, "status"), "applied");
}

TEST(OutboxPush, ATimedOutRequestPutsTheBatchBackAndBacksOff) {
  SyncEngineRig rig;
  const auto a = rig.queue("sale.recorded", "sale-1");
  const auto b = rig.queue("sale.recorded", "sale-2");
  FakeResponse stalled = FakeResponse::json(200, "{}");
  stalled.stall = FakeResponse::Stall::Head;
  rig.office.on("POST", ROUTE, stalled);
  ::setenv("VORLEK_TRUST_FILE", rig.office.ca_file().c_str(), 1);
  // The limits of at most one second make the stalled answer time out quickly.
  auto quick = api::ApiClient::make(rig.office.base_url(), testing_support::kTestUserAgent,
                                    https::Limits{std::chrono::milliseconds(1000), std::chrono::milliseconds(300),
                                                  std::chrono::milliseconds(300), false});
  ASSERT_TRUE(quick.has_value());
  const api::ApiClient client = std::move(*quick).with_token("device-token-1");
  // A second engine over the rig's database, hooks and events, so the rig's helpers can still read
  // what the push left behind.
  engine::SyncEngine impatient{rig.engine.app_version, std::nullopt, 50,         rig.engine.database, client,
                               rig.engine.clock,       rig.hooks,    rig.engine.events};

  auto pushed = engine::push_outbox(impatient);
  ASSERT_FALSE(pushed.has_value());
  const auto* api = std::get_if<engine::sync_error::Api>(&pushed.error().value);
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(api->error.is<api::api_error::Timeout>()) << api->error.message();
  // Both rows return to pending with the attempt counted. After a timeout the sender can't know
  // whether the office took the batch, so the rows must not be marked as decided.
  for (const auto& uuid : {a, b}) EXPECT_EQ(rig.outbox(uuid, "status || '|' || attempts"), "pending|1");
  // The failure is also recorded for the sync as a whole: a streak of 1, offline, and a time for
  // the next attempt, whose value is not checked here.
  EXPECT_EQ(rig.setting("sync.failure_streak"), "1");
  EXPECT_EQ(rig.setting("sync.online"), "0");
  EXPECT_NE(rig.setting("sync.next_attempt_at"), std::nullopt);
}

TEST(OutboxPush, AFailingHookRollsItsVerdictBackAndReturnsTheRestToPending) {
  // Each row pairs a hook slot with a verdict that leads to it. The third code makes the push hold
  // the mutation, although the office calls it rejected.
  const struct {
    const char* slot;
    const char* verdict;
  } cases[] = {{"result", R"({"status":"applied"})"},
               {"refused", R"({"status":"rejected","error_code":"item_not_found"})"},
               {"held", R"({"status":"rejected","error_code":"depends_on_rejected"})"}};
  for (const auto& c : cases) {
    SyncEngineRig rig;
    const auto first = rig.queue("sale.recorded", "sale-1");
    const auto second = rig.queue("sale.recorded", "sale-2");
    rig.hooks.fail_slot = c.slot;
    rig.hooks.result_sql = "UPDATE device_state SET diagnostics_flag = 'hooked'";
    rig.office.on("POST", ROUTE, verdicts([&](const std::string&) { return nlohmann::json::parse(c.verdict); }));

    auto pushed = engine::push_outbox(rig.engine);
    ASSERT_FALSE(pushed.has_value()) << c.slot;
    const auto* db = std::get_if<engine::sync_error::Db>(&pushed.error().value);
    ASSERT_NE(db, nullptr) << c.slot;
    EXPECT_EQ(db->error.message(), std::string("stored data is invalid: hook ") + c.slot + " failed");
    // server_answered is 0 for both sales although the office did answer, so neither counts as
    // decided and both can be sent again. The attempt itself stays counted.
    for (const auto& uuid : {first, second})
      EXPECT_EQ(rig.outbox(uuid, "status || '|' || server_answered || '|' || attempts"), "pending|0|1") << c.slot;
    // result_sql sets this flag, so NULL means that no such write outlived the failed hook.
    EXPECT_EQ(rig.row("SELECT diagnostics_flag FROM device_state"), "NULL") << c.slot;
    // An event for a hold that was rolled back would tell listeners of a state the outbox does not
    // have.
    EXPECT_TRUE(rig.events_of<engine::sync_event::MutationHeld>().empty()) << c.slot;
  }
}

TEST(OutboxPush, ARevokedDeviceSendsNothing) {
  SyncEngineRig rig;
  rig.queue("sale.recorded", "sale-1");
  rig.exec("UPDATE device_state SET revoked_at = 5");
  auto pushed = engine::push_outbox(rig.engine);
  ASSERT_FALSE(pushed.has_value());
  EXPECT_TRUE(pushed.error().is<engine::sync_error::DeviceRevoked>());
  // The check covers requests to any route, so the device is refused before anything goes out.
  EXPECT_TRUE(rig.office.requests().empty());
}

}  // namespace

}  // namespace outbox_push_test
