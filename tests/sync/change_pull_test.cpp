// Pulling the change log page by page against the fake back office.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/change_pull.hpp"
#include "tests/support/sync_engine_rig.hpp"

namespace {

using testing_support::FakeResponse;
using testing_support::SyncEngineRig;

constexpr const char* CHANGES = "/api/v1/pos/changes";

nlohmann::json tax(std::int64_t seq, const char* code, std::int64_t rate = 1600) {
  return {{"seq", seq}, {"entity", "tax_rate"}, {"operation", "upsert"}, {"key", code},
          {"data", {{"code", code}, {"name", "VAT"}, {"rate_basis_points", rate}}}};
}

nlohmann::json customer(std::int64_t seq, const std::string& uuid, const char* operation = "upsert") {
  return {{"seq", seq}, {"entity", "customer"}, {"operation", operation}, {"key", uuid},
          {"data", {{"uuid", uuid}, {"phone", "0712000" + uuid.substr(uuid.size() - 3)}, {"name", "Wanjiru"}}}};
}

FakeResponse page(std::vector<nlohmann::json> changes, std::int64_t next_since, bool has_more) {
  return FakeResponse::json(200, nlohmann::json{{"changes", changes}, {"next_since", next_since}, {"has_more", has_more}}.dump());
}

std::vector<std::string> queries(SyncEngineRig& rig) {
  std::vector<std::string> out;
  for (const auto& r : rig.office.requests_to(CHANGES)) out.push_back(r.query);
  return out;
}

TEST(ChangePull, AsksFromTheStoredPositionPageAfterPage) {
  SyncEngineRig rig;
  rig.office.queue("GET", CHANGES, page({tax(11, "A")}, 11, true));
  rig.office.queue("GET", CHANGES, page({customer(12, "cust-001")}, 12, false));

  auto pulled = engine::pull_changes(rig.engine);
  ASSERT_TRUE(pulled.has_value());
  EXPECT_EQ(queries(rig), (std::vector<std::string>{"since=0&limit=1000", "since=11&limit=1000"}));
  EXPECT_EQ(*pulled, (engine::PullSummary{2, 2, 12, true}));
  EXPECT_EQ(rig.row("SELECT last_seq FROM sync_cursors WHERE stream = 'changes'"), "12");
  EXPECT_EQ(rig.row("SELECT last_pull_at FROM device_state"), "1700000000000");
  EXPECT_EQ(rig.row("SELECT rate_basis_points FROM tax_rates WHERE code = 'A'"), "1600");
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"catalogue_changed"});
}

TEST(ChangePull, AnEmptyPageOrOneBehindThePositionEndsWithoutGoingBack) {
  SyncEngineRig rig;
  rig.exec("INSERT INTO sync_cursors (stream, last_seq, updated_at) VALUES ('changes', 40, 1)");
  rig.office.queue("GET", CHANGES, page({customer(41, "cust-001")}, 30, true));
  rig.office.queue("GET", CHANGES, page({}, 55, true));

  auto pulled = engine::pull_changes(rig.engine);
  ASSERT_TRUE(pulled.has_value());
  EXPECT_EQ(queries(rig), (std::vector<std::string>{"since=40&limit=1000", "since=40&limit=1000"}));
  EXPECT_EQ(*pulled, (engine::PullSummary{2, 1, 55, false}));
  EXPECT_TRUE(rig.events.empty());
}

TEST(ChangePull, AFailingChangeRollsItsPageBackAndKeepsThePosition) {
  SyncEngineRig rig;
  rig.exec("CREATE TRIGGER refuse_e BEFORE INSERT ON tax_rates WHEN NEW.code = 'E' BEGIN SELECT RAISE(ABORT, 'no E'); END");
  rig.office.queue("GET", CHANGES, page({tax(5, "A")}, 5, true));
  rig.office.queue("GET", CHANGES, page({tax(6, "B"), tax(7, "C"), tax(8, "D"), customer(9, "cust-001"), tax(10, "E")}, 10, true));

  auto pulled = engine::pull_changes(rig.engine);
  ASSERT_FALSE(pulled.has_value());
  EXPECT_TRUE(pulled.error().is<engine::sync_error::Db>());
  EXPECT_EQ(rig.row("SELECT last_seq FROM sync_cursors WHERE stream = 'changes'"), "5");
  EXPECT_EQ(rig.row("SELECT group_concat(code) FROM tax_rates"), "A");
  EXPECT_EQ(rig.row("SELECT count(*) FROM customers"), "0");
  EXPECT_TRUE(rig.events.empty());  // the first page changed the catalogue, but the pull failed
}

TEST(ChangePull, OnlyTheExactWordDeleteRemoves) {
  SyncEngineRig rig;
  rig.office.queue("GET", CHANGES,
                   page({customer(1, "cust-001"), customer(2, "cust-002"), customer(3, "cust-003"),
                         customer(4, "cust-001", "delete"), customer(5, "cust-002", "Delete"),
                         customer(6, "cust-003", "deleted")},
                        6, false));
  ASSERT_TRUE(engine::pull_changes(rig.engine).has_value());
  EXPECT_EQ(rig.row("SELECT group_concat(uuid || ':' || is_active, ' ') FROM (SELECT * FROM customers ORDER BY uuid)"),
            "cust-001:0 cust-002:1 cust-003:1");
}

TEST(ChangePull, ARefusedRequestIsRecordedAndEndsThePull) {
  SyncEngineRig rig;
  rig.office.queue("GET", CHANGES, FakeResponse::json(401, R"({"error":"unauthenticated"})"));
  auto pulled = engine::pull_changes(rig.engine);
  ASSERT_FALSE(pulled.has_value());
  ASSERT_TRUE(pulled.error().is<engine::sync_error::Api>());
  EXPECT_EQ(rig.setting("sync.online"), "0");
  EXPECT_EQ(rig.setting("sync.failure_streak"), std::nullopt);
  EXPECT_EQ(rig.event_names(), std::vector<std::string>{"token_rejected"});

  rig.exec("UPDATE device_state SET wipe_requested_at = 1");
  auto wiping = engine::pull_changes(rig.engine);
  ASSERT_FALSE(wiping.has_value());
  EXPECT_TRUE(wiping.error().is<engine::sync_error::WipeInProgress>());
  EXPECT_EQ(rig.office.requests_to(CHANGES).size(), 1u);
}

TEST(ChangePull, ALostPositionDownloadsAgainKeepingTheFinishedMark) {
  SyncEngineRig rig;
  rig.exec("INSERT INTO bootstrap_progress (entity, expected_count, received_count, completed, updated_at) "
           "VALUES ('old', 1, 1, 1, 1)");
  rig.office.queue("GET", CHANGES, FakeResponse::json(410, R"({"error":"resync_required"})"));
  rig.office.on("GET", "/api/v1/pos/bootstrap",
                FakeResponse::json(200, R"({"snapshot_seq":70,"entities":[{"entity":"tax_rate","count":1}]})"));
  rig.office.on("GET", "/api/v1/pos/bootstrap/tax_rate",
                FakeResponse::json(200, R"({"entity":"tax_rate","records":[{"code":"B","name":"VAT","rate_basis_points":800}],"has_more":false})"));
  rig.office.queue("GET", CHANGES, page({}, 70, false));

  auto pulled = engine::pull_changes(rig.engine);
  ASSERT_TRUE(pulled.has_value()) << pulled.error().value.index();
  EXPECT_EQ(*pulled, engine::PullSummary{});
  EXPECT_EQ(rig.row("SELECT bootstrap_completed_at <> 1600000000000, bootstrap_snapshot_seq FROM device_state"), "1|70");
  EXPECT_EQ(rig.row("SELECT group_concat(entity) FROM bootstrap_progress"), "tax_rate");
  EXPECT_EQ(rig.row("SELECT last_seq FROM sync_cursors WHERE stream = 'changes'"), "70");
  EXPECT_EQ(rig.event_names(), (std::vector<std::string>{"resync_started", "bootstrap_progress", "catalogue_changed"}));
}

TEST(ChangePull, APositionLostAgainInsideTheNewDownloadEndsTheCall) {
  SyncEngineRig rig;
  rig.office.on("GET", CHANGES, FakeResponse::json(410, R"({"error":"resync_required"})"));
  rig.office.on("GET", "/api/v1/pos/bootstrap", FakeResponse::json(200, R"({"snapshot_seq":70,"entities":[]})"));

  auto pulled = engine::pull_changes(rig.engine);
  ASSERT_FALSE(pulled.has_value());
  const auto* api = std::get_if<engine::sync_error::Api>(&pulled.error().value);
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(api->error.is<api::api_error::ResyncRequired>());
  EXPECT_EQ(rig.office.requests_to(CHANGES).size(), 2u);
  EXPECT_EQ(rig.office.requests_to("/api/v1/pos/bootstrap").size(), 1u);
}

}  // namespace
