// The hub run: the program serving on 127.0.0.1 until SIGINT or SIGTERM, a taken port, the supervised
// control unit, and the run's stop and Ctrl-C watch in process.
#include "hub/program_run.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>

#include "hub_link/lan_auth.hpp"
#include "records/time_util.hpp"
#include "tests/hub/held_store.hpp"
#include "tests/hub/program/hub_folder.hpp"
#include "tests/support/test_db.hpp"
#include "tests/hub/program/hub_process.hpp"

namespace run_test {
namespace {

using namespace hub_program_test;

// Added to the environment of the hub processes so that they listen on the loopback interface
// alone. It is shared and constant; a test that needs more variables works on a copy.
const std::map<std::string, std::optional<std::string>> LOOPBACK = {{"VORLEK_HUB_BIND_HOST", "127.0.0.1"}};

std::string health_url(std::uint16_t port) { return "https://127.0.0.1:" + std::to_string(port) + "/hub/v1/health"; }

// Serves as the "is it up yet" probe. No connection, a timeout and any status but 200 all give
// nullopt, so it can be polled while the hub starts. A 200 whose body is not JSON gives a
// discarded value instead of an exception.
std::optional<nlohmann::json> health(std::uint16_t port) {
  const auto answer = https_get(health_url(port));
  if (answer.status != 200) return std::nullopt;
  return nlohmann::json::parse(answer.body, nullptr, false);
}

TEST(Run, ServesUntilSigintOrSigtermThenEndsWithZero) {
  for (const int stop_signal : {SIGINT, SIGTERM}) {
    HubFolder hub;
    hub.enrol();
    hub.release();
    const auto port = free_port();
    HubProcess process({"run", "--port", std::to_string(port), "--no-mdns", "--vscu-args", "ignored", "--data",
                        hub.data.string()},
                       LOOPBACK);
    std::optional<nlohmann::json> answer;
    // The lambda stores each reply in `answer`, so the one that ended the polling is still there
    // for the checks below. The streamed wait() runs only when the assertion fails; it then kills
    // a hub that is still running after a second and prints its stderr.
    ASSERT_TRUE(eventually([&] { return (answer = health(port)).has_value(); })) << process.wait(1s).err;
    EXPECT_EQ((*answer)["version"], "0.4.0");
    EXPECT_TRUE((*answer)["vscu_process"].is_null());
    EXPECT_EQ((*answer)["device_uuid"], HUB_UUID);
    // Without --vscu-command the other VSCU options do nothing.
    EXPECT_FALSE(fs::exists(hub.data / "vscu"));

    process.signal(stop_signal);
    // A hub that needs more than 20 s is killed and reported as -1, so expecting code 0 also puts
    // a bound on the length of the stop.
    const Ran ran = process.wait(20s);
    EXPECT_EQ(ran.code, 0) << stop_signal << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, "");
    // Status 0 means no answer at all: the port must be closed once the process has ended.
    EXPECT_EQ(https_get(health_url(port)).status, 0);
  }
}

// The soft and hard "Max open files" of a process, as its /proc/<pid>/limits gives them.
std::pair<std::string, std::string> open_files_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    // "Max open files" is 14 characters long, so the rest of the line begins with the soft and the
    // hard value. They stay text because the kernel writes "unlimited" where there is no number.
    std::istringstream words(line.substr(14));
    std::string soft, hard;
    words >> soft >> hard;
    return {soft, hard};
  }
  // Two empty strings stand for a process that is gone or a line that was not found, and they fail
  // the comparison in the caller.
  return {};
}

TEST(Run, RaisesItsSoftLimitOnOpenFilesToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // With a hard limit of 1,024 or less, a raised soft limit could not be told from the one the
  // test sets.
  if (own.rlim_max <= 1024) GTEST_SKIP() << "no room above a service's default";
  // Started as a service is by default: a soft limit of 1,024 under a larger hard one.
  rlimit service = own;
  service.rlim_cur = 1024;
  // A child inherits the limits of its parent, so the test lowers its own soft limit for the
  // moment of the start. The HubProcess constructor returns after the spawn, which is why the
  // limit can be put back right behind it without touching the child.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &service), 0);
  HubFolder hub;
  hub.enrol();
  hub.release();
  const auto port = free_port();
  HubProcess process({"run", "--port", std::to_string(port), "--no-mdns", "--data", hub.data.string()}, LOOPBACK);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_TRUE(eventually([&] { return health(port).has_value(); })) << process.wait(1s).err;
  // Read while the hub is serving: the limits file disappears with the process.
  const auto [soft, hard] = open_files_limits(process.pid());
  EXPECT_EQ(soft, std::to_string(own.rlim_max));
  EXPECT_EQ(hard, std::to_string(own.rlim_max));
  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(20s).code, 0);
}

TEST(Run, ATakenPortEndsWithTheNetworkErrorAfterLoggingTheAddress) {
  HubFolder hub;
  hub.enrol();
  hub.release();
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address has port 0, so the kernel picks a free port, and getsockname() reads it
  // afterwards. The socket stays open during the run, which keeps the port taken the whole time.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const Ran ran = run_hub_program({"run", "--port", std::to_string(ntohs(address.sin_port)), "--no-mdns", "--vscu-command",
                                   VORLEK_FAKE_VSCU, "--data", hub.data.string()},
                                  LOOPBACK);
  ::close(holder);
  // A code of 1 shows that the hub ended by itself; one that kept running would be killed by
  // wait() and give -1.
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "network: Address already in use\n");
  // The address is logged although the bind fails, so the log names the port in question. The
  // space at the end closes the number: port 4567 must not match a line about 45678.
  EXPECT_NE(hub.log_text().find("hub listening bind=127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " "),
            std::string::npos)
      << hub.log_text();
}

TEST(Run, ANeverEnrolledHubCannotServe) {
  HubFolder hub;
  const Ran ran = run_hub_program({"run", "--port", std::to_string(free_port()), "--no-mdns", "--data", hub.data.string()},
                                  LOOPBACK);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "till core: this till is not set up yet\n");
}

TEST(Run, TheSupervisedControlUnitRunsInItsFolderAndIsKilledAtTheStop) {
  HubFolder hub;
  hub.enrol();
  hub.release();
  const auto port = free_port();
  HubProcess process({"run", "--port", std::to_string(port), "--no-mdns", "--vscu-command", VORLEK_FAKE_VSCU,
                      "--vscu-args", "sleep", "--data", hub.data.string()},
                     LOOPBACK);
  std::optional<nlohmann::json> answer;
  ASSERT_TRUE(eventually([&] {
    answer = health(port);
    // The order of these conditions matters. The answer must exist before it is dereferenced, and
    // vscu_process must be an object before its state is read, since operator[] with a key would
    // turn a null value into an object.
    return answer && (*answer)["vscu_process"].is_object() && (*answer)["vscu_process"]["state"] == "running";
  })) << process.wait(1s).err;
  // This refers into `answer`, so `answer` must not be assigned again while `vscu` is in use.
  const auto& vscu = (*answer)["vscu_process"];
  EXPECT_EQ(vscu["healthy"], true);
  ASSERT_TRUE(vscu["pid"].is_number());
  const auto pid = vscu["pid"].get<pid_t>();
  // Signal 0 delivers nothing and only asks whether the process exists. After the stop the same
  // call must fail, which also means that the unit was reaped: a zombie still counts as existing.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_TRUE(fs::is_directory(hub.data / "vscu"));
  std::ifstream log(hub.data / "logs" / "vscu.log");
  std::string first;
  std::getline(log, first);
  // The fake unit writes its working folder as its first line, so this proves both where it was
  // started and that its output goes to vscu.log.
  EXPECT_EQ(first, "fake vscu started in " + (hub.data / "vscu").string());

  process.signal(SIGINT);
  const Ran ran = process.wait(20s);
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_NE(::kill(pid, 0), 0);
}

// A request signed as a till of the branch signs it, with the branch secret 00..1f.
HttpAnswer signed_request(std::uint16_t port, const std::string& method, const std::string& device,
                          const std::string& path, const std::string& query, const std::string& body, long limit_ms,
                          const std::string& from = {}) {
  // The counter makes each nonce differ within this process, and the pid makes it differ between
  // test processes. It is a plain int, so two threads must not enter here at the same moment.
  static int next = 0;
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const std::string number = std::to_string(++next) + "-" + std::to_string(::getpid());
  // Pads to exactly 32 characters: call 7 in process 1234 gives "7-1234", six characters, with 26
  // zeros before it.
  const std::string nonce = std::string(32 - number.size(), '0') + number;
  const std::int64_t now = time_util::now_ms();
  // The time is taken once, because the signature and the timestamp header must carry the same
  // value. The query is signed without its question mark, which the URL gets only when there is a
  // query.
  const lan_auth::SignedRequest parts{method, path, query, body, device, nonce, {}, now};
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + path + (query.empty() ? "" : "?" + query);
  return https_request(method, url,
                       {"x-vorlek-device: " + device, "x-vorlek-timestamp: " + std::to_string(now),
                        "x-vorlek-nonce: " + nonce, "x-vorlek-signature: " + lan_auth::signature(parts, key),
                        "content-type: application/json"},
                       body, limit_ms, from);
}

// The hub's folder enrolled, with the branch secret bytes 0 to 31.
void enrol_with_lan_secret(HubFolder& hub) {
  // An ASSERT in this helper leaves the helper, not the test, so callers have to check for a fatal
  // failure before going on. The folder is not released here, since callers still add rows to it.
  hub.enrol();
  // The secrets are read, changed in one field and saved as a whole, so the token that enrol()
  // stored is kept. The key must be the same bytes that signed_request() builds, or the signatures
  // will not match.
  auto saved = hub.secrets();
  secure::Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  saved.lan_secret = std::move(key);
  auto opened = hub.core()->opened();
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE((*opened)->secrets->save(saved).has_value());
}

// The hub's folder with the branch secret and two tills of the branch.
void branch_of_two(HubFolder& hub) {
  enrol_with_lan_secret(hub);
  if (::testing::Test::HasFatalFailure()) return;
  // These uuids are what signed_request() sends as the device, so a test has to ask under one of
  // the names entered here.
  hub.sql("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) VALUES "
          "('till-a', 'Front till', 'T01', 'till', 'branch-1', 0, '{}', 1), "
          "('till-b', 'Bar till', 'T02', 'till', 'branch-1', 0, '{}', 1)");
  hub.release();
}

// A file that does not exist gives an empty string, so a test can poll for a text before the hub
// has written the file for the first time.
std::string folder_file(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tills a hub knew outlive it: the next hub on its folder takes them back at its start, and keeps them beside
// those it comes to know itself; an unsigned caller is kept by neither.
TEST(Run, TheTillsAHubKnewAreKnownToTheNextHubOnItsFolder) {
  HubFolder hub;
  branch_of_two(hub);
  const fs::path kept = hub.data / "hub-tills";
  const auto port = free_port();
  const std::vector<std::string> args = {"run",      "--port", std::to_string(port), "--no-mdns",
                                         "--data",   hub.data.string()};
  // Each round is a hub of its own on the same folder and port. The first till asks in the first
  // round only, so its address in the final file must have been carried over by the second hub.
  // Linux treats the whole 127 block as loopback, which gives each till a source address without
  // any setup.
  for (const auto& [till, from] : {std::pair{"till-a", "127.0.0.21"}, std::pair{"till-b", "127.0.0.22"}}) {
    HubProcess process(args, LOOPBACK);
    ASSERT_TRUE(eventually([&] { return health(port).has_value(); })) << process.wait(1s).err;
    EXPECT_EQ(signed_request(port, "GET", till, "/hub/v1/devices", "", "", 5'000, from).status, 200) << till;
    // The file is polled because it may be written after the answer has been sent. The space after
    // the address keeps it from matching a longer one that begins the same way.
    ASSERT_TRUE(eventually([&] { return folder_file(kept).find(std::string(from) + " ") != std::string::npos; }, 10s))
        << folder_file(kept);
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(20s).code, 0);
  }
  const std::string text = folder_file(kept);
  EXPECT_NE(text.find("127.0.0.21 "), std::string::npos) << "known to the first hub, kept by the second: " << text;
  EXPECT_EQ(text.find("127.0.0.1 "), std::string::npos) << "the health checks were not signed: " << text;
}

// A TCP socket of the test on 127.0.0.1, at a free port, listening unless told not to.
struct TestSocket {
  int descriptor = -1;
  std::uint16_t port = 0;

  explicit TestSocket(int type = SOCK_STREAM, bool listening = true) {
    descriptor = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The steps stop at the first failure, so errno belongs to that step. Port 0 lets the kernel
    // choose, and getsockname() comes last to learn the choice. A constructor cannot use ASSERT,
    // so the failure is only recorded and the test goes on.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(descriptor, 64) != 0) ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "the test's socket: " << std::strerror(errno);
    port = ntohs(address.sin_port);
  }
  // The destructor closes the descriptor, so a copy would close it twice, the second time perhaps
  // hitting an unrelated file that has since got the same number.
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;
  ~TestSocket() { ::close(descriptor); }

  // The connections its backlog holds, not yet taken.
  unsigned waiting() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    // For a listening socket Linux reports in tcpi_unacked how many connections wait to be
    // accepted. A failed call counts as 0, so a poll on it simply goes on.
    return ::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_unacked : 0;
  }
};

// The listening socket a service manager holds across the hub's restarts: a till that asks while no hub runs
// waits in its backlog and is answered by the next hub, on the same folder, that takes the socket.
TEST(Run, ATillThatAsksWhileNoHubRunsIsAnsweredByTheNextHubOnTheHandedSocket) {
  HubFolder hub;
  branch_of_two(hub);
  if (HasFatalFailure()) return;
  // Held by the test for its whole length. The hubs get duplicates of the descriptor, so the
  // socket goes on listening after the first hub has exited and closed its own.
  const TestSocket held;
  const std::vector<std::string> args = {"run",      "--port", std::to_string(held.port), "--no-mdns",
                                         "--data",   hub.data.string()};
  {
    HubProcess first(args, LOOPBACK, VORLEK_HUB_PROGRAM, held.descriptor);
    ASSERT_TRUE(eventually([&] { return health(held.port).has_value(); })) << first.wait(1s).err;
    EXPECT_EQ(signed_request(held.port, "GET", "till-a", "/hub/v1/devices", "", "", 5'000, "127.0.0.21").status, 200);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s).code, 0);
  }
  EXPECT_NE(hub.log_text().find("the hub takes the handed listening socket"), std::string::npos) << hub.log_text();

  // No hub runs: the till's request is taken by the kernel into the backlog, and waits there.
  auto asked = std::async(std::launch::async, [&] {
    return signed_request(held.port, "GET", "till-a", "/hub/v1/devices", "", "", 60'000, "127.0.0.21").status;
  });
  // The second hub may start only once the connection is in the backlog; otherwise the test would
  // not show that a request made without a hub is answered.
  ASSERT_TRUE(eventually([&] { return held.waiting() >= 1; }, 20s));
  HubProcess second(args, LOOPBACK, VORLEK_HUB_PROGRAM, held.descriptor);
  EXPECT_EQ(asked.get(), 200) << second.wait(1s).err;
  EXPECT_TRUE(health(held.port).has_value());
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(20s).code, 0);
}

// A descriptor the hub cannot listen on, or one handed to another process, is left: the hub binds its own.
TEST(Run, AHandedSocketThatDoesNotFitIsLeftAndTheHubBindsItsOwn) {
  // The datagram row does not listen because listen() fails on such a socket. The first two
  // sockets are as a rule on another port as well, yet the log must give their own reason, so type
  // and listening are judged before the port. The last row names process 1, which the hub cannot
  // be.
  const struct {
    const char* name;
    int type;
    bool listening;
    std::optional<std::string> listen_pid;
    std::string logged;
  } cases[] = {
      {"not listening", SOCK_STREAM, false, std::nullopt, "reason=not listening"},
      {"a datagram socket", SOCK_DGRAM, false, std::nullopt, "reason=not a stream socket"},
      {"another port", SOCK_STREAM, true, std::nullopt, "reason=bound to 127.0.0.1:"},
      {"for another process", SOCK_STREAM, true, "1", "handed sockets ignored: they are for process 1"},
  };
  for (const auto& c : cases) {
    HubFolder hub;
    hub.enrol();
    hub.release();
    const TestSocket handed(c.type, c.listening);
    const auto port = free_port();
    auto env = LOOPBACK;
    // With LISTEN_PID given, HubProcess starts the program directly instead of through the shell
    // that would set the real pid, so the foreign value reaches the hub.
    if (c.listen_pid) env["LISTEN_PID"] = *c.listen_pid;
    HubProcess process({"run", "--port", std::to_string(port), "--no-mdns", "--data", hub.data.string()}, env,
                       VORLEK_HUB_PROGRAM, handed.descriptor);
    // This check does not stop the test, so one unfit socket that goes wrong does not hide the
    // result of the rows after it.
    EXPECT_TRUE(eventually([&] { return health(port).has_value(); })) << c.name << process.wait(1s).err;
    EXPECT_NE(hub.log_text().find(c.logged), std::string::npos) << c.name << ": " << hub.log_text();
    // The expected reason alone would not be enough: the line about taking the socket must be
    // missing as well.
    EXPECT_EQ(hub.log_text().find("the hub takes the handed listening socket"), std::string::npos) << c.name;
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(20s).code, 0) << c.name;
  }
}

TEST(Run, ATicketPostedBySignedTillReachesTheBoardThatWaitsForIt) {
  HubFolder hub;
  enrol_with_lan_secret(hub);
  if (HasFatalFailure()) return;
  hub.sql("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) VALUES "
          "('till-a', 'Front till', 'T01', 'till', 'branch-1', 0, '{}', 1), "
          "('screen-1', 'Kitchen screen', 'K01', 'till', 'branch-1', 0, '{}', 1)");
  // The station ties the parts together: it sends its tickets to a screen, that screen is the
  // device that polls below, and the posted ticket names this same station uuid.
  hub.sql("INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, sort_order, "
          "updated_seq, ticket_output, screen_device_uuid) VALUES ('st-grill', 'Grill', 'network', 80, 1, 1, 0, 1, "
          "'screen', 'screen-1')");
  hub.release();
  const auto port = free_port();
  HubProcess process({"run", "--port", std::to_string(port), "--no-mdns", "--data", hub.data.string()}, LOOPBACK);
  ASSERT_TRUE(eventually([&] { return health(port).has_value(); })) << process.wait(1s).err;

  // Written by the waiting thread and read by the test only after the join, so it needs no lock.
  // It is declared before the thread so that it outlives it.
  HttpAnswer board;
  std::thread waiting([&] {
    board = signed_request(port, "GET", "screen-1", "/hub/v1/tickets", "stations=st-grill&since=0&wait=20", "", 25'000);
  });
  std::this_thread::sleep_for(500ms);  // the board's poll waits on the hub by now
  const nlohmann::json ticket = {{"uuid", "ticket-1"},
                                 {"sale_uuid", "sale-1"},
                                 {"station_uuid", "st-grill"},
                                 {"station_name", "Grill"},
                                 {"kind", "order"},
                                 {"ticket_number", 7},
                                 {"place", "T1"},
                                 {"waiter_name", "Achieng Otieno"},
                                 {"sent_at", time_util::now_ms()},
                                 {"needs_screen", false},
                                 {"lines", {{{"line_uuid", "line-1"}, {"name", "Burger"}, {"quantity", "1"}}}}};
  const auto posted = signed_request(port, "POST", "till-a", "/hub/v1/tickets", "", ticket.dump(), 5'000);
  // This must not be an ASSERT: returning here would destroy a thread that has not been joined,
  // and that ends the whole test program. The board's answer is checked after the join.
  EXPECT_EQ(posted.status, 201) << posted.body;
  waiting.join();
  EXPECT_EQ(board.status, 200) << board.body;
  EXPECT_NE(board.body.find("\"ticket-1\""), std::string::npos) << board.body;
  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(20s).code, 0);
}

TEST(Run, ARefusedArrivalInTheHubsOutboxIsUndoneByItsSyncPass) {
  HubFolder hub;
  hub.enrol();
  // The booking as an arrival leaves it on the hub: the server's columns still say confirmed with
  // nobody arrived, while the local columns say arrived with 2 of the 4 guests. Undoing the
  // arrival has to clear both local columns.
  hub.sql("INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, "
          "arrived_count, guest_name, table_uuids, running_late, updated_seq, local_status, local_arrived_count) VALUES "
          "('res-1', 'R-100', 'confirmed', 'phone', '2024-05-01', '19:00', 4, 0, 'Wanjiru', '[]', 0, 10, 'arrived', 2)");
  // The matching mutation, still pending, names the booking in entity_uuid and in its payload, so
  // a refusal can be traced back to the row above.
  hub.sql("INSERT INTO outbox (mutation_uuid, kind, entity_uuid, actor_staff_uuid, payload, status, device_seq, "
          "client_created_at, created_at, attempts) VALUES ('m-1', 'reservation.arrived', 'res-1', 'host-1', "
          "'{\"reservation_uuid\":\"res-1\"}', 'pending', 1, 1, 1, 0)");
  hub.release();
  hub.office.on("POST", "/api/v1/pos/mutations", [](const testing_support::RecordedRequest& request) {
    nlohmann::json results = nlohmann::json::array();
    const auto pushed = nlohmann::json::parse(request.body);
    // Each pushed mutation is refused under its own uuid, so the results match however many the
    // hub sends at once. A body without the expected members makes at() throw.
    for (const auto& m : pushed.at("mutations"))
      results.push_back({{"uuid", m.at("uuid")}, {"status", "rejected"}, {"error_code", "reservation_not_open"},
                         {"message", "the booking is closed"}});
    return testing_support::FakeResponse::json(200, nlohmann::json{{"results", results}}.dump());
  });
  // The change feed is empty on purpose. No new copy of the booking arrives from the server, so
  // the cleared columns below can come only from the refused mutation.
  hub.office.on("GET", "/api/v1/pos/changes",
                testing_support::FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})"));
  const auto port = free_port();
  HubProcess process({"run", "--port", std::to_string(port), "--no-mdns", "--data", hub.data.string()}, LOOPBACK);
  ASSERT_TRUE(eventually([&] { return !hub.office.requests_to("/api/v1/pos/mutations").empty(); }))
      << process.wait(1s).err;
  ASSERT_TRUE(eventually([&] { return health(port).has_value(); }));
  process.signal(SIGTERM);
  // The process must have ended before the test opens the store itself and reads what it left.
  EXPECT_EQ(process.wait(20s).code, 0);

  auto opened = hub.core()->opened();
  ASSERT_TRUE(opened.has_value());
  auto reader = (*opened)->db.reader();
  ASSERT_TRUE(reader.has_value());
  // Both local columns are empty again, so the booking shows the server's state. The outbox row is
  // not deleted; it stays with the status "rejected".
  EXPECT_EQ(testing_support::first_row(reader->connection(),
                                       "SELECT local_status, local_arrived_count FROM reservations WHERE uuid = 'res-1'"),
            "NULL|NULL");
  EXPECT_EQ(testing_support::first_row(reader->connection(), "SELECT status FROM outbox WHERE mutation_uuid = 'm-1'"),
            "rejected");
}

TEST(RunInProcess, AStopAlreadyPublishedEndsTheRunAtOnceWithSuccess) {
  HubFolder hub;
  hub.enrol();
  hub.release();
  // The run takes place inside the test's own process, so the bind address has to be set in this
  // environment; the LOOPBACK map reaches only spawned processes.
  testing_support::ScopedEnv loopback("VORLEK_HUB_BIND_HOST", "127.0.0.1");
  auto [sender, receiver] = server::stop_signal();
  // Published before the run gets the receiver, so the run has to look at the present value. One
  // that waited only for the next change would never end. Port 0 leaves the choice of port to the
  // kernel.
  sender.publish(true);
  const auto began = std::chrono::steady_clock::now();
  const auto ran = hub_main::run_hub(hub.data, 0, false, std::nullopt, std::move(receiver));
  EXPECT_TRUE(ran.has_value()) << ran.error();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

TEST(RunInProcess, TheStopWaitsForAStoreStepStillRunningAndDropsItsAnswer) {
  HubFolder hub;
  hub.enrol();
  hub.release();
  testing_support::ScopedEnv loopback("VORLEK_HUB_BIND_HOST", "127.0.0.1");
  const auto port = free_port();
  auto store = std::make_shared<testing_support::HeldStore>();
  auto [sender, receiver] = server::stop_signal();
  std::optional<hub_main::Outcome> ran;
  // Atomic because the releaser asks for it while the run's thread may be setting it. `ran` is a
  // plain value and is read only after that thread has been joined.
  std::atomic<bool> ended{false};
  std::thread running([&, stop = std::move(receiver)]() mutable {
    ran = hub_main::run_hub(hub.data, port, false, std::nullopt, std::move(stop), store->hook());
    ended = true;
  });
  // Not an ASSERT, because the thread above must be joined on each path through the test. The
  // store is held only after this check, or the health request used for it would be stuck itself.
  EXPECT_TRUE(eventually([&] { return health(port).has_value(); }));
  store->hold({1});
  // Its limit of 30 s is well above the 10 s after which the store is released, so a status of 0
  // comes from the stop and not from the client's own timeout.
  auto waiting =
      std::async(std::launch::async, [port] { return https_request("GET", health_url(port), {}, {}, 30'000); });
  // The stop may be published only when the step is really held, or the run could end before there
  // is anything to wait for.
  EXPECT_TRUE(store->stalled(1, 20s));

  // Released when the run has returned, or long after the 5 s of the drain when the stop waits for it.
  std::thread releaser = store->release_when([&] { return ended.load(); }, 10s);
  sender.publish(true);
  running.join();
  // Taken between the two joins so that it marks the end of the run and not that of the releaser.
  // A run that waits ends after the release at about 10 s; one that gave up at 5 s would end first
  // and be released afterwards.
  const auto stopped_at = std::chrono::steady_clock::now();
  releaser.join();
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran->has_value()) << ran->error();
  ASSERT_TRUE(store->released_at().has_value());
  EXPECT_LE(*store->released_at(), stopped_at) << "the stop waits for the running step";
  EXPECT_EQ(waiting.get().status, 0) << "cut by the stop, not answered";
}

// SIGKILL cannot be caught or blocked, so asking to watch it has to fail. The last check matters
// as much as the error: a failed setup must not publish a stop, or the hub would take it for a
// wish to end.
TEST(RunInProcess, SignalsThatCannotBeWatchedAreAnErrorNotAStop) {
  auto [sender, receiver] = server::stop_signal();
  const auto watched = hub_main::stop_on_ctrl_c(sender, {SIGKILL});
  ASSERT_FALSE(watched.has_value());
  EXPECT_TRUE(watched.error().starts_with("cannot watch for Ctrl-C: ")) << watched.error();
  EXPECT_FALSE(receiver.value());
}

}  // namespace
}  // namespace run_test
