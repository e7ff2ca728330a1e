// The system, connection and store-hub checks and the unsynced count. Probes knock on 127.0.0.1 only.
#include "auth/status_views.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/maintenance_fixture.hpp"
#include "tests/till/sync_till_fixture.hpp"

namespace status_views_test {
namespace {

using testing_support::FakeResponse;
using testing_support::SyncTill;

// The one back office path these tests answer for; requests are also counted under it to see how
// often the check asked.
constexpr const char* kDevice = "/api/v1/pos/device";

// A TCP port on 127.0.0.1 that accepts connections while this lives (the kernel completes them unasked).
class Listener {
 public:
  // The port in the address stays 0, so the kernel picks a free one at bind and getsockname is
  // needed to learn it. The steps use EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    // Nothing here calls accept, so each probe stays in this queue until the listener closes. Keep
    // the number of probes per listener small.
    EXPECT_EQ(::listen(fd_, 8), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  // The descriptor becomes -1 so that the destructor does nothing after an explicit close;
  // otherwise it could close an unrelated descriptor that got the same number. The port stays
  // readable, and closed_port relies on that.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }
  // Whether a connection waits to be accepted.
  bool knocked() const {
    pollfd waiting{fd_, POLLIN, 0};
    // A waiting connection makes poll return at once, while its absence costs the full 200 ms. A
    // timeout gives 0 and an error gives -1, and both read as no knock.
    return ::poll(&waiting, 1, 200) > 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
  // The port is bound first to get a real number and then given up, so that a connection to it is
  // refused at once instead of running into a timeout. Create the listeners a test needs
  // beforehand and keep them alive, so that this number cannot be one of theirs.
  Listener gone;
  gone.close();
  return gone.port();
}

// Replaces both default internet targets, which keeps a test off the public network. The addresses
// name no port, so the numbers passed here decide which listener, if any, is reached.
screen_ops::ProbeTargets local_targets(std::uint16_t first, std::uint16_t second, std::uint16_t hub_port) {
  screen_ops::ProbeTargets targets;
  targets.internet = {{"127.0.0.1", first}, {"127.0.0.1", second}};
  targets.hub_default_port = hub_port;
  return targets;
}

TEST(ProbeTcp, UsesTheDefaultPortOnlyWhenTheAddressNamesNone) {
  Listener open;
  const std::uint16_t shut = closed_port();
  const std::string o = std::to_string(open.port());
  const std::string s = std::to_string(shut);
  const struct {
    std::string address;
    std::uint16_t default_port;
    bool answers;
  } cases[] = {
      {"127.0.0.1", open.port(), true},
      {"127.0.0.1:" + o, shut, true},
      {"127.0.0.1:" + s, open.port(), false},
      {"127.0.0.1", shut, false},
      {"127.0.0.1:port", open.port(), false},
      {"127.0.0.1:", open.port(), false},
      {"127.0.0.1:70000", open.port(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screen_ops::probe_tcp(c.address, c.default_port, std::chrono::milliseconds(500)), c.answers)
        << c.address << " / " << c.default_port;
}

TEST(InternetProbe, PublicResolversUnlessTheEnvironmentPointsElsewhere) {
  const struct {
    std::string first, second;  // the variables; "" for unset
    std::vector<std::pair<std::string, std::uint16_t>> targets;
  } cases[] = {
      {"", "", {{"1.1.1.1", 443}, {"8.8.8.8", 53}}},
      {"127.0.0.1:9", "", {{"127.0.0.1:9", 443}, {"8.8.8.8", 53}}},
      {"", "localhost", {{"1.1.1.1", 443}, {"localhost", 53}}},
  };
  for (const auto& c : cases) {
    testing_support::ScopedEnv first("VORLEK_INTERNET_PROBE", c.first);
    testing_support::ScopedEnv second("VORLEK_INTERNET_PROBE_FALLBACK", c.second);
    std::vector<std::pair<std::string, std::uint16_t>> targets;
    // The variables are read while ProbeTargets is built, so both ScopedEnv objects must exist
    // before this line. The loop binds to a data member of the temporary, which keeps the whole
    // temporary alive until the loop ends.
    for (const auto& target : screen_ops::ProbeTargets{}.internet)
      targets.emplace_back(target.address, target.default_port);
    EXPECT_EQ(targets, c.targets) << c.first << " / " << c.second;
  }
}

// The limit itself is enough: 1'073'741'824 is 2^30 bytes, and one byte less fails. A known zero
// fails too, whereas an unknown amount passes, so the two must not be merged into one value.
TEST(SystemCheck, EnoughDiskFromOneGibibyteOrWhenUnknown) {
  EXPECT_FALSE(screen_ops::enough_disk(1'073'741'823));
  EXPECT_TRUE(screen_ops::enough_disk(1'073'741'824));
  EXPECT_FALSE(screen_ops::enough_disk(0));
  EXPECT_TRUE(screen_ops::enough_disk(std::nullopt));
}

TEST(SystemCheck, CreatesTheDataFolderAndReportsTheComputer) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path() / "Vorlek" / "Till");
  auto check = screen_ops::system_check(*till);
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Vorlek" / "Till"));
  EXPECT_EQ(check->data_folder, dir.path() / "Vorlek" / "Till");
  // The expected system values come from the same host call instead of literals, so the test holds
  // on whatever computer runs it.
  const host::OsCheck os = host::windows_build();
  EXPECT_EQ(check->os_name, os.label);
  EXPECT_EQ(check->os_detail, os.detail);
  EXPECT_EQ(check->os_supported, os.supported);
  EXPECT_TRUE(check->free_bytes.has_value());
  EXPECT_EQ(check->enough_disk, screen_ops::enough_disk(check->free_bytes));
  EXPECT_FALSE(check->removable_media);
}

TEST(SystemCheck, AFolderThatCannotBeMadeIsAnIoError) {
  testing_support::TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the test runs with. Permission bits would not stop a privileged user.
  std::ofstream(dir.path() / "plain-file") << "x";
  auto till = testing_support::test_till(dir.path() / "plain-file" / "Till");
  auto check = screen_ops::system_check(*till);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code(), "io");
  EXPECT_NE(check.error().message().find((dir.path() / "plain-file" / "Till").string()), std::string::npos)
      << check.error().message();
}

// The cases cover rescue by the second target, success of the first and failure of both. The back
// office answers throughout, so only the internet field may change.
TEST(CheckConnection, TriesTheSecondInternetTargetOnlyWhenTheFirstFails) {
  SyncTill t;
  t.office.on("GET", kDevice, FakeResponse::json(200, R"({"device":)" + testing_support::own_device_json() + "}"));
  Listener open;
  const std::uint16_t shut = closed_port();
  const struct {
    std::uint16_t first, second;
    bool internet;
  } cases[] = {{shut, open.port(), true}, {open.port(), shut, true}, {shut, shut, false}};
  for (const auto& c : cases) {
    auto check = screen_ops::check_connection(*t.till, local_targets(c.first, c.second, shut));
    ASSERT_TRUE(check) << check.error().message();
    // Comparing the whole text also fixes the key order and the nulls. The hub is null, not false,
    // because no address is known and nothing was probed.
    EXPECT_EQ(json::to_text(*check),
              std::string(R"({"internet":)") + (c.internet ? "true" : "false") +
                  R"(,"server":true,"server_detail":null,"hub_address":null,"hub":null})");
  }
}

TEST(CheckConnection, LeavesTheSecondTargetAloneWhenTheFirstAnswers) {
  SyncTill t;
  Listener first, second;
  auto check = screen_ops::check_connection(*t.till, local_targets(first.port(), second.port(), closed_port()));
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->internet);
  EXPECT_TRUE(first.knocked());
  // The check has already returned, so a probe of the second target would be in the queue by now.
  // The kernel completes connections unasked, so even a brief knock leaves a trace.
  EXPECT_FALSE(second.knocked());
}

// Every probe fails here, yet the check still returns a value: a negative answer is a finding for
// the screen, and an error is kept for a check that could not be made at all.
TEST(CheckConnection, ARefusedTokenIsAServerDetailNotAFailure) {
  SyncTill t;
  t.office.on("GET", kDevice, FakeResponse::json(401, R"({"error":"unauthenticated"})"));
  const std::uint16_t shut = closed_port();
  auto check = screen_ops::check_connection(*t.till, local_targets(shut, shut, shut));
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_FALSE(check->server);
  EXPECT_EQ(check->server_detail, "device_revoked");
  // Exactly one request shows that a refused token is not tried again.
  ASSERT_EQ(t.office.requests_to(kDevice).size(), 1u);
  EXPECT_EQ(t.office.requests_to(kDevice)[0].method, "GET");

  // The same till now points at a closed port. The changed answer separates a back office that
  // refuses the token ("device_revoked") from one that cannot be reached ("offline"), and it shows
  // that the URL is taken from the store at the next check.
  t.exec("UPDATE device_state SET api_base_url = 'https://127.0.0.1:" + std::to_string(shut) + "/api/v1'");
  check = screen_ops::check_connection(*t.till, local_targets(shut, shut, shut));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->server_detail, "offline");
}

TEST(CheckConnection, ProbesTheHubOnItsOwnPortOrTheDefault) {
  SyncTill t;
  Listener hub;
  const std::uint16_t shut = closed_port();
  const std::string hub_port = std::to_string(hub.port());
  const struct {
    std::string address;
    std::uint16_t default_port;
    bool answers;
  } cases[] = {
      {"127.0.0.1:" + hub_port, shut, true},
      {"127.0.0.1", hub.port(), true},
      {"127.0.0.1", shut, false},
  };
  for (const auto& c : cases) {
    // The address changes on a till that is already running, so each check has to read it afresh.
    // With an address known, the hub field becomes true or false instead of null.
    t.exec("UPDATE device_state SET hub_address = '" + c.address + "'");
    auto check = screen_ops::check_connection(*t.till, local_targets(shut, shut, c.default_port));
    ASSERT_TRUE(check) << check.error().message();
    EXPECT_EQ(check->hub_address, c.address);
    EXPECT_EQ(check->hub, c.answers) << c.address;
  }
}

// No device is installed on this till, so the check fails as a whole instead of reporting every
// probe as false.
TEST(CheckConnection, NeedsAnOpenedDevice) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  const std::uint16_t shut = closed_port();
  auto check = screen_ops::check_connection(*till, local_targets(shut, shut, shut));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().code(), "not_enrolled");
}

using HubStatus = testing_support::MaintenanceTest;

// Only the exact text "1" turns the setting on; "true" and " 1" with its leading space both count
// as off. With no address, reachable is null because there was nothing to probe.
TEST_F(HubStatus, WithoutAHubAllIsNullAndRunsHereFollowsTheDeviceSetting) {
  const struct {
    const char* setting;  // "device.runs_store_hub"; null for none
    bool runs_here;
  } cases[] = {{nullptr, false}, {"1", true}, {"true", false}, {" 1", false}};
  for (const auto& c : cases) {
    // Each case starts without the row, which is also how the null case is expressed.
    sql("DELETE FROM local_settings WHERE key = 'device.runs_store_hub'");
    if (c.setting)
      sql("INSERT INTO local_settings (key, value, updated_at) VALUES ('device.runs_store_hub', ?1, 1)", c.setting);
    auto status = screen_ops::hub_status(*till);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(json::to_text(*status), std::string(R"({"address":null,"fingerprint_known":false,"reachable":null,)") +
                                          R"("source":null,"runs_here":)" + (c.runs_here ? "true" : "false") + "}")
        << (c.setting ? c.setting : "none");
  }
}

// The three sources are added from the weakest to the strongest and none is taken away, so every
// step shows the newer one outranking those before it: "server", then "found", then "typed".
TEST_F(HubStatus, NamesTheAddressItsSourceAndWhetherItAnswers) {
  Listener hub;
  const std::uint16_t shut = closed_port();
  const std::string fingerprint(64, 'a');
  sql("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) "
      "VALUES ('hub-1', 'Back office hub', 'H1', 'hub', 'branch-1', 0, ?1, 1)",
      nlohmann::json{{"runs_store_hub", true}, {"hub_address", "127.0.0.1:" + std::to_string(shut)},
                     {"tls_fingerprint", fingerprint}}
          .dump());
  screen_ops::ProbeTargets targets;
  // The server's address names the closed port, so it stays unreachable despite this open default.
  // The discovered address has no port and is therefore answered here.
  targets.hub_default_port = hub.port();

  auto status = screen_ops::hub_status(*till, targets);
  ASSERT_TRUE(status) << status.error().message();
  // The last field stays false although the branch row says runs_store_hub: that row describes the
  // hub device, while this field follows the till's own setting.
  EXPECT_EQ(*status, (HubLinkStatus{"127.0.0.1:" + std::to_string(shut), true, false, "server", false}));

  sql("INSERT INTO local_settings (key, value, updated_at) VALUES ('hub.discovered_address', '127.0.0.1', 1)");
  status = screen_ops::hub_status(*till, targets);
  ASSERT_TRUE(status);
  // The fingerprint still counts as known after the address has switched to the discovered one.
  EXPECT_EQ(*status, (HubLinkStatus{"127.0.0.1", true, true, "found", false}));

  sql("UPDATE device_state SET hub_address = '127.0.0.1:" + std::to_string(hub.port()) + "'");
  status = screen_ops::hub_status(*till, targets);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->source, "typed");
  EXPECT_EQ(status->reachable, true);
}

TEST_F(HubStatus, NoDeviceRecordIsTheStoresError) {
  // The device stays open while its row is gone, so the error is "not_found" from the store and
  // not the "not_enrolled" of a till without a device.
  sql("DELETE FROM device_state");
  auto status = screen_ops::hub_status(*till);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code(), "not_found");
}

using UnsyncedCount = testing_support::MaintenanceTest;

// An empty store gives 0, not an error. Afterwards pending, sending and held make three, the two
// deferred mutations make five, and applied, duplicate and rejected rows add nothing because they
// no longer wait.
TEST_F(UnsyncedCount, CountsWaitingOutboxRowsAndDeferredMutations) {
  auto count = screen_ops::unsynced_record_count(*till);
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 0);

  for (const char* status : {"pending", "sending", "held", "applied", "duplicate", "rejected"})
    queue(std::string("m-") + status, "sale.recorded", "s", status);
  defer("d-1", "sale.recorded");
  defer("d-2", "customer.created");
  count = screen_ops::unsynced_record_count(*till);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 5);
}

}  // namespace
}  // namespace status_views_test
