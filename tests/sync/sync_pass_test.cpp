// A whole sync pass against the fake back office: the back-off gate, the re-fetch, the heartbeat and the
// token renewal.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "sync/sync_pass.hpp"
#include "tests/support/sync_engine_rig.hpp"

namespace sync_pass_test {

namespace {

using testing_support::FakeResponse;
using testing_support::RecordedRequest;
using testing_support::SyncEngineRig;

constexpr const char* HEARTBEAT = "/api/v1/pos/device/heartbeat";
constexpr const char* REFRESH = "/api/v1/pos/device/token/refresh";
constexpr std::int64_t WINDOW = engine::TOKEN_RENEWAL_WINDOW_MS;

// Returns text rather than a JSON value because callers splice it into larger bodies. Only
// wipe_requested varies.
std::string device_json(bool wipe = false) {
  return nlohmann::json{{"uuid", "till-1"},          {"tenant_id", 1},           {"name", "Front till"},
                        {"code", "T01"},             {"kind", "till"},           {"branch_uuid", "branch-1"},
                        {"receipt_prefix", "NRB"},   {"settings", nullptr},      {"wipe_requested", wipe},
                        {"next_receipt_counter", nullptr}, {"last_device_seq", nullptr}, {"branch_lan_secret", nullptr},
                        {"tls_fingerprint", nullptr}, {"runs_store_hub", false}, {"hub_address", nullptr},
                        {"updated_at", nullptr}}
      .dump();
}

// A back office with nothing to push or pull that answers the heartbeat and the token refresh.
void script(SyncEngineRig& rig) {
  rig.office.on("GET", "/api/v1/pos/changes",
                FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})"));
  rig.office.on("POST", HEARTBEAT, FakeResponse::json(200, R"({"device":)" + device_json() + "}"));
  // The new expiry, 2024-01-01T00:00:00Z, is 1704067200 seconds after the Unix epoch, hence the
  // 1704067200000 milliseconds that the renewal tests look for.
  rig.office.on("POST", REFRESH,
                FakeResponse::json(200, R"({"access_token":"token-2","token_type":"Bearer",)"
                                        R"("expires_at":"2024-01-01T00:00:00Z","device":)" + device_json() + "}"));
}

// Fails the test unless exactly one heartbeat was sent. With none it returns a null value, since
// back() on an empty list would be undefined.
nlohmann::json heartbeat_body(SyncEngineRig& rig) {
  const auto sent = rig.office.requests_to(HEARTBEAT);
  EXPECT_EQ(sent.size(), 1u);
  return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.back().body);
}

// A pass is held only while the stored time lies in the future: 1 ms ahead holds it, while 0 ms
// lets it run. Force runs it even 60000 ms early.
TEST(SyncPass, TheBackOffGateHoldsUnforcedPassesUntilItsTime) {
  const struct {
    std::int64_t ahead;
    bool force;
    bool runs;
  } cases[] = {{1, false, false}, {0, false, true}, {-5, false, true}, {60000, true, true}};
  for (const auto& c : cases) {
    SyncEngineRig rig;
    script(rig);
    rig.set_setting("sync.next_attempt_at", std::to_string(rig.now + c.ahead));
    auto pass = engine::sync_once(rig.engine, c.force);
    EXPECT_EQ(pass.has_value(), c.runs) << c.ahead;
    if (!c.runs) {
      // The refusal comes before the started event and before any request, and it tells the caller
      // when the gate opens.
      const auto* backing = std::get_if<engine::sync_error::BackingOff>(&pass.error().value);
      ASSERT_NE(backing, nullptr);
      EXPECT_EQ(backing->until_ms, rig.now + c.ahead);
      EXPECT_TRUE(rig.events.empty());
      EXPECT_TRUE(rig.office.requests().empty());
    } else {
      EXPECT_EQ(rig.event_names().front(), "started");
      EXPECT_EQ(rig.event_names().back(), "finished");
    }
  }
}

// Versions are cut to 32 and 60 characters. An empty fingerprint is still sent as an empty string,
// whereas an empty hub address is left out of the body altogether.
TEST(SyncPass, TheHeartbeatCarriesTheTillsStateCutToSize) {
  SyncEngineRig rig;
  script(rig);
  rig.engine.app_version = std::string(40, 'v');
  rig.engine.os_version = std::string(70, 'o');
  rig.queue("sale.recorded", "sale-1");
  // No verdict comes back for the sale, so it stays in the outbox and the heartbeat reports a
  // depth of 1.
  rig.office.on("POST", "/api/v1/pos/mutations", FakeResponse::json(200, R"({"results":[]})"));
  // The drift has the opposite sign to the stored offset, so -5000 is reported as 5000.
  rig.exec("UPDATE device_state SET server_clock_offset_ms = -5000");
  rig.exec("INSERT INTO sync_cursors (stream, last_seq, updated_at) VALUES ('changes', 77, 1)");
  rig.set_setting("hub.tls_fingerprint", "");
  rig.set_setting("hub.lan_address", "");
  ASSERT_TRUE(engine::sync_once(rig.engine, true).has_value());
  const auto body = heartbeat_body(rig);
  EXPECT_EQ(body["app_version"], std::string(32, 'v'));
  EXPECT_EQ(body["os_version"], std::string(60, 'o'));
  EXPECT_EQ(body["outbox_depth"], 1);
  EXPECT_EQ(body["last_pull_seq"], 77);
  EXPECT_EQ(body["clock_drift_ms"], 5000);
  EXPECT_EQ(body["tls_fingerprint"], "");
  EXPECT_FALSE(body.contains("hub_address"));

  // The negated offset is clamped to the signed 32-bit range: -5000000000 would give 5000000000
  // and becomes 2147483647. The smallest 64-bit value has no positive counterpart, so plain
  // negation would overflow there.
  EXPECT_EQ(engine::detail::clock_drift_ms(-5'000'000'000), 2147483647);
  EXPECT_EQ(engine::detail::clock_drift_ms(5'000'000'000), -2147483648LL);
  EXPECT_EQ(engine::detail::clock_drift_ms(std::numeric_limits<std::int64_t>::min()), 2147483647);
  // The cut counts characters, not bytes. In UTF-8 the expected text takes 4 bytes, so stopping at
  // 3 bytes would lose the n.
  EXPECT_EQ(engine::detail::first_characters("ñandú", 3), "ñan");
}

// Renewal needs strictly less than the window to be left: WINDOW - 1 renews and WINDOW does not.
// An expiry already past still renews, while an unset one asks for nothing.
TEST(SyncPass, TheTokenIsRenewedInsideItsWindowOnly) {
  const struct {
    const char* name;
    std::optional<std::int64_t> expires_in;
    bool renewed;
  } cases[] = {{"a millisecond inside", WINDOW - 1, true},
               {"exactly the window", WINDOW, false},
               {"expired", -10, true},
               {"unset", std::nullopt, false}};
  for (const auto& c : cases) {
    SyncEngineRig rig;
    script(rig);
    if (c.expires_in)
      rig.exec("UPDATE device_state SET token_expires_at = " + std::to_string(rig.now + *c.expires_in));
    ASSERT_TRUE(engine::sync_once(rig.engine, true).has_value()) << c.name;
    EXPECT_EQ(rig.office.requests_to(REFRESH).size(), c.renewed ? 1u : 0u) << c.name;
    if (c.renewed) {
      EXPECT_EQ(rig.hooks.calls.back(), (testing_support::RecordingHooks::Call{"token", "", "token-2", {}}));
      EXPECT_EQ(rig.row("SELECT token_expires_at FROM device_state"), "1704067200000") << c.name;
    }
  }
}

// If the hook cannot take the new token, the pass fails with a Db error and the old expiry stays.
// A later pass therefore still finds the token due for renewal.
TEST(SyncPass, AFailingTokenHookKeepsTheExpiry) {
  SyncEngineRig rig;
  script(rig);
  rig.exec("UPDATE device_state SET token_expires_at = " + std::to_string(rig.now + 1000));
  rig.hooks.fail_slot = "token";
  auto pass = engine::sync_once(rig.engine, true);
  ASSERT_FALSE(pass.has_value());
  ASSERT_TRUE(pass.error().is<engine::sync_error::Db>());
  EXPECT_EQ(rig.row("SELECT token_expires_at FROM device_state"), std::to_string(rig.now + 1000));
}

// The heartbeat's failure is held back until the token has been renewed and is then returned as
// the pass's error. No finished event follows, so started remains the last one.
TEST(SyncPass, AFailedHeartbeatStillRenewsTheTokenThenEndsThePass) {
  SyncEngineRig rig;
  script(rig);
  // Set after script, so that it replaces the successful heartbeat answer given there.
  rig.office.on("POST", HEARTBEAT, FakeResponse::json(503, "{}"));
  rig.exec("UPDATE device_state SET token_expires_at = " + std::to_string(rig.now + 1000));
  auto pass = engine::sync_once(rig.engine, true);
  ASSERT_FALSE(pass.has_value());
  // This local shares its name with the namespace api, but a name before :: is looked up only
  // among namespaces and types, so api::api_error below still resolves.
  const auto* api = std::get_if<engine::sync_error::Api>(&pass.error().value);
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(api->error.is<api::api_error::ServerError>());
  EXPECT_EQ(rig.row("SELECT token_expires_at FROM device_state"), "1704067200000");
  EXPECT_EQ(rig.event_names().back(), "started");
}

// The request to wipe is stored and announced as an event, but the pass itself still succeeds.
TEST(SyncPass, AHeartbeatAskingForAWipeIsAppliedAndReported) {
  SyncEngineRig rig;
  script(rig);
  rig.office.on("POST", HEARTBEAT, FakeResponse::json(200, R"({"device":)" + device_json(true) + "}"));
  ASSERT_TRUE(engine::sync_once(rig.engine, true).has_value());
  EXPECT_EQ(rig.row("SELECT wipe_requested_at IS NOT NULL FROM device_state"), "1");
  const auto names = rig.event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "wipe_requested"), names.end());
}

// The first pass fetches tax_rate, skips reservation on its 404 and fails at customer. The list is
// then kept unchanged, so the second pass starts again from tax_rate. What the first pass had
// already written stays, stamped with the cursor's 41.
TEST(SyncPass, TheRefetchListIsFetchedWholeAndDroppedOnlyAtItsEnd) {
  SyncEngineRig rig;
  script(rig);
  rig.exec("INSERT INTO sync_cursors (stream, last_seq, updated_at) VALUES ('changes', 41, 1)");
  rig.set_setting("sync.refetch_entities", " tax_rate ,, reservation,customer ");
  rig.office.on("GET", "/api/v1/pos/bootstrap/tax_rate", [](const RecordedRequest& r) {
    if (r.query.find("after=") == std::string::npos)
      return FakeResponse::json(200, R"({"entity":"tax_rate","records":[{"code":"A","name":"VAT","rate_basis_points":1600}],)"
                                     R"("has_more":true,"next_after":"A"})");
    // This page claims has_more but carries neither records nor next_after. Fetching has to end
    // here, or the same page would be asked for without end; the count of two requests below
    // confirms it.
    return FakeResponse::json(200, R"({"entity":"tax_rate","records":[],"has_more":true})");
  });
  rig.office.on("GET", "/api/v1/pos/bootstrap/reservation", FakeResponse::json(404, R"({"error":"not_found"})"));
  // The queued 503 is used once, by the first pass; the second gets the standing answer set next.
  rig.office.queue("GET", "/api/v1/pos/bootstrap/customer", FakeResponse::json(503, "{}"));
  rig.office.on("GET", "/api/v1/pos/bootstrap/customer",
                FakeResponse::json(200, R"({"entity":"customer","records":[{"uuid":"c-1","phone":"0711","name":"A"}],)"
                                        R"("has_more":false})"));

  auto first = engine::sync_once(rig.engine, true);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(rig.setting("sync.refetch_entities"), " tax_rate ,, reservation,customer ");
  EXPECT_EQ(rig.row("SELECT updated_seq FROM tax_rates WHERE code = 'A'"), "41");

  // Without this the tax_rate requests of the first pass would be counted together with those of
  // the second.
  rig.office.clear_requests();
  rig.events.clear();
  ASSERT_TRUE(engine::sync_once(rig.engine, true).has_value());
  EXPECT_EQ(rig.office.requests_to("/api/v1/pos/bootstrap/tax_rate").size(), 2u);
  EXPECT_EQ(rig.setting("sync.refetch_entities"), std::nullopt);
  EXPECT_EQ(rig.row("SELECT count(*) FROM customers"), "1");
  const auto names = rig.event_names();
  // Several entities were fetched again, but the catalogue change is announced once per pass.
  EXPECT_EQ(std::count(names.begin(), names.end(), "catalogue_changed"), 1);

  EXPECT_EQ(engine::detail::refetch_list(" a ,, b,\tc "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(engine::detail::refetch_list("").empty());
}

// A setting that is present but empty names nothing to fetch, yet it still counts as a re-fetch:
// catalogue_changed is sent and the setting is removed, not left as an empty string.
TEST(SyncPass, AnEmptyRefetchListIsDroppedAndStillChangesTheCatalogue) {
  SyncEngineRig rig;
  script(rig);
  rig.set_setting("sync.refetch_entities", "");
  ASSERT_TRUE(engine::sync_once(rig.engine, true).has_value());
  EXPECT_EQ(rig.setting("sync.refetch_entities"), std::nullopt);
  EXPECT_EQ(rig.event_names(), (std::vector<std::string>{"started", "catalogue_changed", "finished"}));
}

}  // namespace

namespace {

// Distinct numbers expose a swapped member. The text does not follow the initialiser: pending,
// given second as 8, is written last, and catalogue_changed comes before the cursor, 11.
TEST(SyncPass, TheSummaryIsWrittenWithEveryMemberInItsOrder) {
  const engine::SyncSummary summary{{1, 2, 3, 4, 5, 6, 7}, 8, {9, 10, 11, true}};
  EXPECT_EQ(json::to_text(summary),
            R"({"push":{"sent":1,"applied":2,"duplicates":3,"rejected":4,"held":5,"retrying":6,"waiting":7},)"
            R"("pull":{"pages":9,"changes":10,"catalogue_changed":true,"cursor":11},"pending":8})");
}

}  // namespace

}  // namespace sync_pass_test
