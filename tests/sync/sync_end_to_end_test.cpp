// An enrolled till with an empty store downloads its branch from the fake back office, then a pass sends
// a sale and hands the verdict to the till's hooks.
#include <gtest/gtest.h>

#include <string>

#include "sync/first_download.hpp"
#include "sync/sync_pass.hpp"
#include "tests/support/sync_engine_rig.hpp"

namespace {

using testing_support::FakeResponse;
using testing_support::RecordedRequest;
using testing_support::SyncEngineRig;

// Serves the catalogue in two pages, chosen by the cursor in the query. Without after=item-2 it
// returns items 1 and 2 with next_after set to item-2; with it, item 3 alone and has_more false,
// which ends the paging.
FakeResponse item_page(const RecordedRequest& r) {
  const bool second = r.query.find("after=item-2") != std::string::npos;
  nlohmann::json records = nlohmann::json::array();
  for (int i = second ? 3 : 1; i <= (second ? 3 : 2); ++i)
    records.push_back({{"uuid", "item-" + std::to_string(i)}, {"name", "Chapati " + std::to_string(i)},
                       {"price_cents", 5000 + i}, {"is_active", true}});
  nlohmann::json page{{"entity", "catalogue_item"}, {"records", records}, {"has_more", !second}};
  if (!second) page["next_after"] = "item-2";
  return FakeResponse::json(200, page.dump());
}

TEST(SyncEndToEnd, AnEmptyTillDownloadsItsBranchThenPushesASale) {
  SyncEngineRig rig(false);
  auto& office = rig.office;
  // The counts add up to 3 + 1 + 1 + 1 = 6, the total that the last progress report below carries.
  office.on("GET", "/api/v1/pos/bootstrap",
            FakeResponse::json(200, R"({"snapshot_seq":500,"entities":[{"entity":"catalogue_item","count":3},)"
                                    R"({"entity":"staff","count":1},{"entity":"tenant_settings","count":1},)"
                                    R"({"entity":"branch","count":1}]})"));
  office.on("GET", "/api/v1/pos/bootstrap/catalogue_item", item_page);
  office.on("GET", "/api/v1/pos/bootstrap/staff",
            FakeResponse::json(200, R"({"entity":"staff","records":[{"uuid":"staff-1","name":"Akinyi","role":"cashier"}],)"
                                    R"("has_more":false})"));
  office.on("GET", "/api/v1/pos/bootstrap/tenant_settings",
            FakeResponse::json(200, R"({"entity":"tenant_settings","records":[{"currency":"KES"}],"has_more":false})"));
  // One branch record is announced but its download answers 404. The bootstrap goes on regardless
  // and marks branch completed with 0 received.
  office.on("GET", "/api/v1/pos/bootstrap/branch", FakeResponse::json(404, R"({"error":"not_found"})"));
  office.on("GET", "/api/v1/pos/changes",
            FakeResponse::json(200, R"({"changes":[],"next_since":500,"has_more":false})"));

  std::vector<engine::BootstrapProgress> reports;
  auto snapshot = engine::bootstrap(rig.engine, [&](engine::BootstrapProgress p) { reports.push_back(p); }, false);
  ASSERT_TRUE(snapshot.has_value());
  // The inner query sorts the uuids before they are joined, so the text does not depend on the
  // order in which rows were stored.
  EXPECT_EQ(rig.row("SELECT group_concat(uuid) FROM (SELECT uuid FROM catalogue_items ORDER BY uuid)"),
            "item-1,item-2,item-3");
  EXPECT_EQ(rig.row("SELECT count(*) FROM staff"), "1");
  EXPECT_EQ(rig.row("SELECT count(*) FROM settings WHERE key = 'tenant_settings'"), "1");
  EXPECT_EQ(rig.row("SELECT group_concat(entity || ':' || received_count || ':' || completed) FROM bootstrap_progress"),
            "catalogue_item:3:1,staff:1:1,tenant_settings:1:1,branch:0:1");
  // One report comes per page received: two for the catalogue, one for staff and one for the
  // settings. The 404 for branch gives none, so the last report stands at 5 of 6 records.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports.back(), (engine::BootstrapProgress{"tenant_settings", 1, 1, 1, 5, 6}));
  EXPECT_EQ(rig.row("SELECT bootstrap_completed_at IS NOT NULL FROM device_state"), "1");

  // The sale has to be queued before the mutations answer is scripted, because that answer must
  // name the uuid returned here for the verdict to match the queued row.
  const auto sale = rig.queue("sale.recorded", "sale-1", {{"total_cents", 5001}});
  office.on("POST", "/api/v1/pos/mutations", FakeResponse::json(200, R"({"results":[{"uuid":")" + sale +
                                                                         R"(","status":"applied","result":{"receipt":"R-1"}}]})"));
  office.on("POST", "/api/v1/pos/device/heartbeat",
            FakeResponse::json(200, R"({"device":{"uuid":"till-1","name":"Front till","code":"T01","kind":"till",)"
                                    R"("branch_uuid":"branch-1","receipt_prefix":"NRB"}})"));
  // Drops the events gathered so far, so that the Finished event read at the end belongs to the
  // pass below.
  rig.events.clear();
  auto pass = engine::sync_once(rig.engine, false);
  ASSERT_TRUE(pass.has_value());
  EXPECT_EQ(pass->push, (engine::PushSummary{1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pass->pending, 0);
  // The verdict is the only hook call, and its result object reaches the hook as JSON. The size is
  // asserted first because the next check indexes the list.
  ASSERT_EQ(rig.hooks.calls.size(), 1u);
  EXPECT_EQ(rig.hooks.calls[0],
            (testing_support::RecordingHooks::Call{"result", sale, "", nlohmann::json{{"receipt", "R-1"}}}));
  // An applied sale stays in the outbox with its new status instead of being deleted, yet no
  // longer counts as pending.
  EXPECT_EQ(rig.outbox(sale, "status"), "applied");
  EXPECT_EQ(rig.events_of<engine::sync_event::Finished>().at(0), (engine::sync_event::Finished{1, 0, 0, 0}));
}

}  // namespace
