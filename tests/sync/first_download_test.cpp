// The first download against the fake back office: pages, progress, resuming and the closing pull.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sync/first_download.hpp"
#include "tests/support/sync_engine_rig.hpp"

namespace first_download_test {

namespace {

using testing_support::FakeResponse;
using testing_support::RecordedRequest;
using testing_support::SyncEngineRig;

// The paths carry no query, which the fake records apart in RecordedRequest::query, so one handler
// answers all the pages of an entity.
constexpr const char* SUMMARY = "/api/v1/pos/bootstrap";
constexpr const char* CUSTOMERS = "/api/v1/pos/bootstrap/customer";
constexpr const char* STAFF = "/api/v1/pos/bootstrap/staff";
constexpr const char* CHANGES = "/api/v1/pos/changes";

// Customers cust-0000 .. in pages of 500, "after" being the last uuid of the page before.
FakeResponse customers_page(const RecordedRequest& r, int total) {
  int start = 0;
  // "after=cust-" is 11 characters long, so at + 11 is the first digit: after=cust-0499 reads 499
  // and starts the page at 500. The first request has no "after" and starts at 0.
  if (auto at = r.query.find("after=cust-"); at != std::string::npos) start = std::stoi(r.query.substr(at + 11, 4)) + 1;
  // With 1200 customers the pages cover 0-499, 500-999 and 1000-1199. The third ends at the total,
  // which turns has_more false.
  const int end = std::min(total, start + 500);
  nlohmann::json records = nlohmann::json::array();
  char uuid[24];
  for (int i = start; i < end; ++i) {
    // The number has to stay four digits wide, because the handler reads four digits back out of
    // "after".
    std::snprintf(uuid, sizeof uuid, "cust-%04d", i);
    records.push_back({{"uuid", uuid}, {"phone", "07" + std::to_string(10000000 + i)}, {"name", "Guest"}});
  }
  nlohmann::json page{{"entity", "customer"}, {"records", records}, {"has_more", end < total}};
  // Both branches are spelled as json so that the conditional has one type. An empty page has no
  // last record to name, hence the null.
  page["next_after"] = end > start ? nlohmann::json(records.back()["uuid"]) : nlohmann::json(nullptr);
  return FakeResponse::json(200, page.dump());
}

// Gives the four paths their usual answers. A test that needs another answer calls office.on again
// for that path after this, and the later answer is the one served.
void script(SyncEngineRig& rig) {
  rig.office.on("GET", SUMMARY, FakeResponse::json(200, R"({"snapshot_seq":300,"entities":[)"
                                                        R"({"entity":"customer","count":1200},{"entity":"staff","count":0}]})"));
  rig.office.on("GET", CUSTOMERS, [](const RecordedRequest& r) { return customers_page(r, 1200); });
  // has_more is true although the page is empty. The download must still end staff after this one
  // page, or it would ask for the same page again and again.
  rig.office.on("GET", STAFF, FakeResponse::json(200, R"({"entity":"staff","records":[],"has_more":true})"));
  rig.office.on("GET", CHANGES, FakeResponse::json(200, R"({"changes":[],"next_since":300,"has_more":false})"));
}

std::vector<std::string> queries(SyncEngineRig& rig, const char* path) {
  std::vector<std::string> out;
  for (const auto& r : rig.office.requests_to(path)) out.push_back(r.query);
  return out;
}

TEST(FirstDownload, DownloadsEveryEntityInPagesAndReportsEachPage) {
  SyncEngineRig rig(false);
  script(rig);
  // A pending request to fetch customers again; the finished download is expected to remove the
  // setting.
  rig.set_setting("sync.refetch_entities", "customer");
  std::vector<engine::BootstrapProgress> reports;
  auto snapshot = engine::bootstrap(rig.engine, [&](engine::BootstrapProgress p) { reports.push_back(p); }, false);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(*snapshot, 300);
  EXPECT_EQ(queries(rig, CUSTOMERS),
            (std::vector<std::string>{"limit=500", "limit=500&after=cust-0499", "limit=500&after=cust-0999"}));
  // Each row holds the entity's received and expected counts, the page number within the entity,
  // then the received and expected counts over all entities. Staff adds nothing, so its row
  // repeats 1200 of 1200.
  const std::vector<engine::BootstrapProgress> expected{
      {"customer", 500, 1200, 1, 500, 1200},
      {"customer", 1000, 1200, 2, 1000, 1200},
      {"customer", 1200, 1200, 3, 1200, 1200},
      {"staff", 0, 0, 1, 1200, 1200},
  };
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(rig.events_of<engine::sync_event::Progress>().size(), 4u);
  EXPECT_EQ(rig.event_names().back(), "catalogue_changed");
  EXPECT_EQ(rig.row("SELECT count(*) FROM customers"), "1200");
  // The cursor stands at the snapshot's sequence number, and the closing pull asks for changes
  // from that same 300.
  EXPECT_EQ(rig.row("SELECT last_seq FROM sync_cursors WHERE stream = 'changes'"), "300");
  EXPECT_EQ(rig.row("SELECT bootstrap_completed_at, bootstrap_snapshot_seq FROM device_state"), "1700000000000|300");
  EXPECT_EQ(rig.setting("sync.refetch_entities"), std::nullopt);
  EXPECT_EQ(queries(rig, CHANGES), std::vector<std::string>{"since=300&limit=1000"});
}

TEST(FirstDownload, ACutOffDownloadResumesAfterItsLastPageWithoutASummary) {
  SyncEngineRig rig(false);
  script(rig);
  int pages = 0;
  rig.office.on("GET", CUSTOMERS, [&](const RecordedRequest& r) {
    // The count runs on across both downloads: the third request gets the 503, and the resumed one
    // is the fourth and is served. The two pages before the cut are already stored, which gives
    // 1000 received and cust-0999 as the place to go on from.
    if (++pages == 3) return FakeResponse::json(503, "{}");
    return customers_page(r, 1200);
  });
  auto cut = engine::bootstrap(rig.engine, {}, false);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().is<engine::sync_error::Api>());
  EXPECT_EQ(rig.row("SELECT received_count, next_after, completed FROM bootstrap_progress WHERE entity = 'customer'"),
            "1000|cust-0999|0");

  // Forgets the first run, so that the checks below see the requests of the resumed download
  // alone.
  rig.office.clear_requests();
  rig.events.clear();
  std::vector<engine::BootstrapProgress> reports;
  auto resumed = engine::bootstrap(rig.engine, [&](engine::BootstrapProgress p) { reports.push_back(p); }, false);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_TRUE(rig.office.requests_to(SUMMARY).empty());
  EXPECT_EQ(queries(rig, CUSTOMERS), std::vector<std::string>{"limit=500&after=cust-0999"});
  ASSERT_FALSE(reports.empty());
  // The page number starts again at 1 while the received count goes on from the stored one: 1000 +
  // 200 = 1200.
  EXPECT_EQ(reports[0], (engine::BootstrapProgress{"customer", 1200, 1200, 1, 1200, 1200}));
}

// A 404 for one entity does not fail the download. Staff is marked completed with nothing received
// and sends no report, so the three reports are those of the customer pages.
TEST(FirstDownload, AnEntityTheBackOfficeDoesNotServeCountsAsComplete) {
  SyncEngineRig rig(false);
  script(rig);
  rig.office.on("GET", STAFF, FakeResponse::json(404, R"({"error":"not_found","message":"staff"})"));
  std::vector<engine::BootstrapProgress> reports;
  ASSERT_TRUE(engine::bootstrap(rig.engine, [&](engine::BootstrapProgress p) { reports.push_back(p); }, false));
  EXPECT_EQ(rig.row("SELECT received_count, completed FROM bootstrap_progress WHERE entity = 'staff'"), "0|1");
  EXPECT_EQ(reports.size(), 3u);
}

// The page has a record and has_more but no next_after, so there is no place to go on from. Unlike
// the empty staff page this is an error: the page's record is not stored, no second request is
// made, and the failure counts towards the back-off streak.
TEST(FirstDownload, APageThatSaysMoreFollowWithoutSayingWhereEndsAsUnreadable) {
  SyncEngineRig rig(false);
  script(rig);
  rig.office.on("GET", CUSTOMERS,
                FakeResponse::json(200, R"({"entity":"customer","records":[{"uuid":"c-1","phone":"0711","name":"A"}],)"
                                        R"("has_more":true})"));
  auto result = engine::bootstrap(rig.engine, {}, false);
  ASSERT_FALSE(result.has_value());
  const auto* api = std::get_if<engine::sync_error::Api>(&result.error().value);
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(api->error.is<api::api_error::DecodeFailed>());
  EXPECT_EQ(rig.office.requests_to(CUSTOMERS).size(), 1u);
  EXPECT_EQ(rig.row("SELECT count(*) FROM customers"), "0");
  EXPECT_EQ(rig.row("SELECT received_count FROM bootstrap_progress WHERE entity = 'customer'"), "0");
  EXPECT_EQ(rig.setting("sync.failure_streak"), "1");
}

TEST(FirstDownload, AFinishedTillDownloadsAFreshSnapshotAndRestartKeepsItFinished) {
  for (bool restart : {false, true}) {
    SyncEngineRig rig(true);
    script(rig);
    // The summary still announces 1200 customers while the pages stop at 3. The download succeeds
    // all the same, so the pages decide the end and the announced count does not.
    rig.office.on("GET", CUSTOMERS, [](const RecordedRequest& r) { return customers_page(r, 3); });
    rig.exec("UPDATE device_state SET bootstrap_snapshot_seq = 9");
    // An unfinished progress row on a till that has already finished. It must not be taken for a
    // download to resume, which the one summary request below shows.
    rig.exec("INSERT INTO bootstrap_progress (entity, expected_count, received_count, completed, updated_at) "
             "VALUES ('customer', 3, 1, 0, 1)");
    bool unset_meanwhile = false;
    // The callback runs in the middle of the download, the one moment when the two modes differ:
    // without restart the completion time is cleared until the new snapshot is in, with restart it
    // stays set.
    auto snapshot = engine::bootstrap(rig.engine, [&](engine::BootstrapProgress) {
      unset_meanwhile = rig.row("SELECT bootstrap_completed_at IS NULL FROM device_state") == "1";
    }, restart);
    ASSERT_TRUE(snapshot.has_value()) << restart;
    EXPECT_EQ(rig.office.requests_to(SUMMARY).size(), 1u) << restart;
    EXPECT_EQ(unset_meanwhile, !restart);
  }
}

}  // namespace

}  // namespace first_download_test
