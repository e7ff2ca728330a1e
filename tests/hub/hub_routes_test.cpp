/*
 * Sends requests through the hub's request layer in process and pins the status and JSON text that
 * come back for the device list, health, control unit and reserved routes. Tests put rows straight
 * into the device store, send a request and compare, while the hub's clock stands at HUB_NOW, so
 * age limits are exact to the millisecond. Many bodies are compared as whole strings with their
 * keys in alphabetical order, as nlohmann dumps them, so an added or renamed member fails the
 * test. Two tests build a server state of their own, one over a till with no device and one with a
 * process to report on.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hub/routes.hpp"
#include "tests/hub/hub_fixture.hpp"

namespace hub_routes_test {

using testing_support::HUB_NOW;
using testing_support::plain_request;
using testing_support::Signing;
using testing_support::signed_request;

class HubRoutes : public testing_support::HubCore {
 protected:
  // Records a device as seen without a request of its own, so that its last sight can lie in the
  // past. ?2 fills both the first and the last time.
  void seen(const std::string& uuid, std::int64_t at) {
    exec_write([&](db::Connection& conn) {
      return conn.execute(
          "INSERT INTO hub_seen_devices (device_uuid, address, app_version, first_seen_at, last_seen_at) "
          "VALUES (?1, '10.0.0.9', '1.0.0', ?2, ?2)",
          uuid, at);
    });
  }
  // Health derives server_reachable from the age of this time.
  void last_sync(std::int64_t at) {
    exec_write([&](db::Connection& conn) { return repo::device_state::set_last_successful_sync(conn, at); });
  }
};

// The limit is inclusive: 86,400,000 ms is exactly 24 hours, so till-day-old stays and a till one
// millisecond older drops out. Three rows come back for the two that remain, because the signed
// request itself records till-a at HUB_NOW. The order is latest sight first: till-a, then the
// stranger 10 ms ago, then the day-old till.
TEST_F(HubRoutes, ListsTheTillsSeenInTheLastDayWithTheirBranchRecords) {
  seen("till-day-old", HUB_NOW - 86'400'000);
  seen("till-too-old", HUB_NOW - 86'400'001);
  seen("till-stranger", HUB_NOW - 10);
  const auto answered = send(signed_request("GET", "/hub/v1/devices"));
  ASSERT_EQ(answered.status, 200u) << answered.body;
  const auto devices = answered.json()["devices"];
  ASSERT_EQ(devices.size(), 3u) << answered.body;
  // The address is the request's peer address and the version its app-version header, while name
  // and code come from the branch record. Both times are equal since this is till-a's first
  // request.
  EXPECT_EQ(devices[0].dump(),
            R"({"address":"10.0.0.21","app_version":"1.4.2","code":"T01","device_uuid":"till-a",)"
            R"("first_seen_at":1718000000000,"last_seen_at":1718000000000,"name":"Front till"})");
  // No branch record exists for this uuid, so it is listed all the same, with null for name and
  // code.
  EXPECT_EQ(devices[1]["device_uuid"], "till-stranger");
  EXPECT_EQ(devices[1]["name"], nullptr);
  EXPECT_EQ(devices[1]["code"], nullptr);
  EXPECT_EQ(devices[2]["device_uuid"], "till-day-old");
}

// plain_request sets no headers at all, so these answers show that health needs no signature. A
// sync exactly 300,000 ms (five minutes) ago still counts as reachable, and one millisecond more
// does not.
TEST_F(HubRoutes, ReportsHealthWithoutSigning) {
  struct Case {
    std::optional<std::int64_t> synced_ago;
    bool reachable;
  };
  for (const Case c : {Case{300'000, true}, Case{300'001, false}}) {
    last_sync(HUB_NOW - *c.synced_ago);
    const auto health = send(plain_request("GET", "/hub/v1/health")).json();
    EXPECT_EQ(health["server_reachable"], c.reachable) << *c.synced_ago;
    EXPECT_EQ(health["last_successful_sync_at"], HUB_NOW - *c.synced_ago);
  }
  const auto health = send(plain_request("GET", "/hub/v1/health"));
  auto body = health.json();
  EXPECT_GE(body["uptime_seconds"].get<std::int64_t>(), 0);
  // The uptime is not fixed by the test, and the two sync members were checked in the loop above.
  // With them gone the rest can be compared as one string.
  body.erase("uptime_seconds");
  body.erase("last_successful_sync_at");
  body.erase("server_reachable");
  EXPECT_EQ(body.dump(),
            R"({"api":1,"branch_uuid":"branch-1","device_uuid":"hub-dev","status":"ok","tenant_uuid":"tenant-1",)"
            R"("version":"2.0.1","vscu":{"state":"not_configured"},"vscu_process":null})");
}

TEST_F(HubRoutes, ReportsNoSyncYetAsUnreachable) {
  const auto health = send(plain_request("GET", "/hub/v1/health")).json();
  EXPECT_EQ(health["server_reachable"], false);
  EXPECT_EQ(health["last_successful_sync_at"], nullptr);
}

// The state is replaced by one over a till in an empty folder, with no device installed. The
// signed request gets the same body as health, so a missing device is reported ahead of any
// route's own answer.
TEST_F(HubRoutes, AnswersHealthWith503WhileNoDeviceIsOpen) {
  state = std::make_shared<server::HubServerState>(testing_support::test_till(folder.path() / "none"),
                                                   std::make_shared<server::UnconfiguredEtimsLink>(), nullptr, "2.0.1",
                                                   pool, [] { return HUB_NOW; });
  const auto health = send(plain_request("GET", "/hub/v1/health"));
  EXPECT_EQ(health.status, 503u);
  EXPECT_EQ(health.body, R"({"error_code":"not_enrolled","message":"this till is not set up yet"})");
  EXPECT_EQ(send(signed_request("GET", "/hub/v1/devices")).body, health.body) << "refused by the layer already";
}

TEST_F(HubRoutes, ReportsTheControlUnitAndItsProcess) {
  EXPECT_EQ(send(signed_request("GET", "/hub/v1/etims/status")).body,
            R"({"process":null,"vscu":{"state":"not_configured"}})");

  auto cell = std::make_shared<server::ProcessCell>();
  cell->state = SupervisedProcessState{process_state::Running{4242, true, HUB_NOW}};
  // A second state on the same till and pool, differing in that it has a process cell. The route
  // function is called on it directly, since send() goes through the fixture's own state.
  server::HubServerState supervised(till, std::make_shared<server::UnconfiguredEtimsLink>(), cell, "2.0.1", pool,
                                    [] { return HUB_NOW; });
  EXPECT_EQ(server::etims_status(supervised).body,
            R"({"process":{"healthy":true,"pid":4242,"since_ms":1718000000000,"state":"running"},)"
            R"("vscu":{"state":"not_configured"}})");
  // The exception unwinds the scope while the lock is held. Afterwards the report says stopped,
  // although nothing replaced the running state with pid 4242, so a state that may be half written
  // is not passed on.
  try {
    auto held = cell->mutex.lock();
    throw std::runtime_error("the supervisor failed while writing");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(server::etims_status(supervised).body,
            R"({"process":{"state":"stopped"},"vscu":{"state":"not_configured"}})");
}

// Optional values without a value are written as null rather than left out, such as the two
// offline members of Ready and the pid of a running process without one.
TEST(HubReports, WriteEveryMemberOfTheirVariant) {
  EXPECT_EQ(EtimsReadiness{etims_readiness::Ready{}}.to_value().dump(),
            R"({"offline_hours_left":null,"offline_since":null,"state":"ready"})");
  EXPECT_EQ(EtimsReadiness{etims_readiness::Unavailable{"no paper"}}.to_value().dump(),
            R"({"reason":"no paper","state":"unavailable"})");
  EXPECT_EQ(SupervisedProcessState{process_state::Starting{3}}.to_value().dump(), R"({"attempt":3,"state":"starting"})");
  // The extra parentheses are needed: braces do not shield commas from the preprocessor, which
  // would split this expression into several macro arguments.
  EXPECT_EQ((SupervisedProcessState{process_state::Running{std::nullopt, false, 5}}.to_value().dump()),
            R"({"healthy":false,"pid":null,"since_ms":5,"state":"running"})");
  EXPECT_EQ((SupervisedProcessState{process_state::Restarting{2, "exited: 1"}}.to_value().dump()),
            R"({"attempt":2,"reason":"exited: 1","state":"restarting"})");
  EXPECT_EQ(SupervisedProcessState{process_state::FailedToStart{"not found"}}.to_value().dump(),
            R"({"reason":"not found","state":"failed_to_start"})");
}

TEST_F(HubRoutes, AnswersTheReservedRoutes501) {
  // A body of 100,000 opening braces is not valid JSON, yet the answer is 501 and not a parse
  // error, so the route does not depend on what it was sent.
  const auto sign = send(signed_request("POST", "/hub/v1/etims/sign", std::string(100'000, '{')));
  EXPECT_EQ(sign.status, 501u);
  EXPECT_EQ(sign.body, R"({"error_code":"not_available_yet","message":"Receipt signing through the VSCU arrives with )"
                       R"(eTIMS (Phase 6)."})");
  struct Case {
    const char* method;
    const char* target;
    const char* message;
  };
  // The first target carries a query, and its message names the path alone.
  for (const Case c : {Case{"GET", "/hub/v1/stock?since=5", "/hub/v1/stock is reserved for Phase 11."},
                       Case{"GET", "/hub/v1/stock/changes", "/hub/v1/stock/changes is reserved for Phase 11."},
                       Case{"POST", "/hub/v1/relay/outbox", "/hub/v1/relay/outbox is reserved for Phase 11."}}) {
    const auto answered = send(signed_request(c.method, c.target));
    EXPECT_EQ(answered.status, 501u) << c.target;
    EXPECT_EQ(answered.message(), c.message);
  }
}

}  // namespace hub_routes_test
