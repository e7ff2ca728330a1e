// The computer check, the store hub link, the connection test and the diagnostics bundle, called by name.
// Every probe knocks on loopback: the internet targets are pointed at local ports for each test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/command_rig.hpp"
#include "tests/support/temp_dir.hpp"

namespace hub_commands_test {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::CommandRig;
using testing_support::CommandRigOptions;
using testing_support::FakeResponse;
using testing_support::ScopedEnv;

// Calls till commands by name through a CommandRig and compares the answer text, which begins with
// "ok " or "error " and goes on with JSON. Loopback listeners play the hub and the internet
// targets, and their accept queues show afterwards whether a command connected. The rig's fake
// back office serves the device path and records the requests it gets. Addresses are stored or
// listed before the command that reads them runs. Looking at a queue consumes a connection, so a
// second look needs a second probe.
constexpr const char* kDevice = "/api/v1/pos/device";

// A TCP port that accepts connections while this lives (the kernel completes them unasked). Port 0 takes a
// free one; a fixed port may be taken already, which `bound()` tells.
class Listener {
 public:
  // Leaves the outcome in bound_ instead of throwing, so a test that asks for a fixed port has to
  // check it before relying on the listener.
  explicit Listener(const char* ip = "127.0.0.1", std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets a fixed port be bound again while old connections of an earlier run still linger on it.
    const int reuse = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    socklen_t length = sizeof address;
    // getsockname writes the port the kernel chose back into address, which is how a request for
    // port 0 ends with a real number in port_. If bind or listen fails, the chain stops and port_
    // keeps the requested number.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0 &&
             ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Tests also call this early to make the port refuse connections. Setting fd_ to -1 keeps the
  // destructor from closing a descriptor number that may by then belong to another socket.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether a connection came since the last look; takes it off the queue.
  bool knocked() const {
    // Waits up to 200 ms for a connection, so an expected false costs that time. After close() the
    // descriptor is -1, which poll ignores, and the answer is false as well.
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 200) <= 0) return false;
    // Takes one connection per call; two probes need two looks before the queue is empty.
    const int taken = ::accept(fd_, nullptr, nullptr);
    if (taken >= 0) ::close(taken);
    return true;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

// "127.0.0.1:<port>" on which nothing listens.
std::string closed_address() {
  // Binding first gets a port number that was free a moment ago; closing then makes connections to
  // it fail at once instead of timing out.
  Listener gone;
  gone.close();
  return gone.address();
}

// The two internet targets pointed at loopback for as long as this lives.
struct InternetTargets {
  InternetTargets(const std::string& first, const std::string& second)
      : first_(std::make_unique<ScopedEnv>("VORLEK_INTERNET_PROBE", first)),
        second_(std::make_unique<ScopedEnv>("VORLEK_INTERNET_PROBE_FALLBACK", second)) {}
  std::unique_ptr<ScopedEnv> first_, second_;
};

// The answer text without its "ok " or "error ".
std::string answer_text(const std::string& answer) { return answer.substr(answer.find(' ') + 1); }

// The members of an answer object in their written order.
std::vector<std::string> keys_in_order(const std::string& answer) {
  // ordered_json keeps the members as written. The plain Json alias sorts them by name, which
  // would hide a change of order.
  const auto parsed = nlohmann::ordered_json::parse(answer_text(answer));
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  return keys;
}

// The hub address and fingerprint are null here, so a connection test that uses this answer
// reports a hub only if an address was typed on the till.
std::string device_answer() {
  return R"({"device":{"uuid":"till-1","tenant_id":1,"name":"Front till","code":"T01","kind":"till",)"
         R"("branch_uuid":"branch-1","receipt_prefix":"NRB","settings":null,"wipe_requested":false,)"
         R"("next_receipt_counter":null,"last_device_seq":null,"branch_lan_secret":null,"tls_fingerprint":null,)"
         R"("runs_store_hub":false,"hub_address":null,"updated_at":null}})";
}

// The branch's hub as the back office lists it, with the hub's certificate fingerprint.
void list_server_hub(CommandRig& rig, const std::string& address) {
  // The dumped JSON has double quotes only, so it fits inside the single-quoted SQL text below as
  // long as the address holds no single quote.
  const std::string payload =
      Json{{"runs_store_hub", true}, {"hub_address", address}, {"tls_fingerprint", std::string(64, 'a')}}.dump();
  rig.exec("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) "
           "VALUES ('hub-1', 'Back office hub', 'H1', 'hub', 'branch-1', 0, '" + payload + "', 1)");
}

// Builds the whole answer as text, so member order is compared too. A null pointer becomes JSON
// null. `reachable` is spliced in unquoted and must be "true", "false" or null, while address and
// source are quoted. With null, false, null, null the result is
// {"address":null,"fingerprint_known":false,"reachable":null,"source":null,"runs_here":false}
// after "ok ".
std::string link_status(const char* address, bool fingerprint, const char* reachable, const char* source,
                        bool runs_here = false) {
  auto text = [](const char* value) { return value ? Json(value).dump() : std::string("null"); };
  return std::string(R"(ok {"address":)") + text(address) + R"(,"fingerprint_known":)" +
         (fingerprint ? "true" : "false") + R"(,"reachable":)" + (reachable ? reachable : "null") +
         R"(,"source":)" + text(source) + R"(,"runs_here":)" + (runs_here ? "true" : "false") + "}";
}

TEST(HubCommands, AFailedStartAnswersItsErrorUnlessAnArgumentIsWrongFirst) {
  Listener internet;
  InternetTargets targets(internet.address(), internet.address());
  testing_support::TempDir out;
  // The expected texts are beginnings, compared with starts_with, so the object is left open after
  // its code.
  const std::string start_error = R"(error {"code":"must_set_up_again")";
  const std::string no_address =
      R"(error "invalid args `address` for command `remember_hub`: command remember_hub missing required key address")";
  // Stops before the name of the wrong type, so that the same beginning fits both the null and the
  // number 8443 below.
  const std::string bad_address = R"(error "invalid args `address` for command `remember_hub`: invalid type: )";
  const std::string no_destination = R"(error "invalid args `destination` for command `diagnostics_bundle`: )";
  const struct {
    const char* command;
    Json args;
    std::string failed;   // how the answer begins on a failed start
    std::string started;  // and on a started core without a device
  } cases[] = {
      {"system_check", Json::object(), start_error, R"(ok {"os_name":)"},
      {"hub_status", Json::object(), start_error, R"(error {"code":"not_enrolled")"},
      {"check_connection", Json::object(), start_error, R"(error {"code":"not_enrolled")"},
      {"remember_hub", {{"address", "hub.local"}}, start_error, R"(error {"code":"not_enrolled")"},
      {"remember_hub", Json::object(), no_address, no_address},
      {"remember_hub", {{"address", nullptr}}, bad_address, bad_address},
      {"remember_hub", {{"address", 8443}}, bad_address, bad_address},
      {"diagnostics_bundle", {{"destination", out.path().string()}}, start_error, R"(error {"code":"not_enrolled")"},
      {"diagnostics_bundle", Json::object(), no_destination + "command diagnostics_bundle missing required key",
       no_destination + "command diagnostics_bundle missing required key"},
      {"diagnostics_bundle", {{"destination", nullptr}}, no_destination + "invalid type: null",
       no_destination + "invalid type: null"},
      {"diagnostics_bundle", {{"destination", 7}}, no_destination + "invalid type: integer",
       no_destination + "invalid type: integer"},
  };
  // The listener is shared by both passes; the failed start goes first, while its queue is still
  // empty.
  for (const bool failed : {true, false}) {
    CommandRig rig(CommandRigOptions{.enrolled = false, .failed_start = failed});
    for (const auto& c : cases) {
      const std::string answer = rig.call(c.command, c.args);
      const std::string& expected = failed ? c.failed : c.started;
      EXPECT_TRUE(answer.starts_with(expected)) << (failed ? "failed start: " : "started: ") << c.command << " "
                                                << c.args.dump() << " -> " << answer;
    }
    // A failed start probes nothing; without a device the internet is probed before the device is missed.
    EXPECT_EQ(internet.knocked(), !failed);
    // Holds in both passes: without a device even check_connection ends at not_enrolled before
    // asking the back office.
    EXPECT_TRUE(rig.office.requests().empty());
  }
}

// The rank is typed, found, then the server's. Only blank or missing text hands the turn on: in
// the first row the typed address is silent, yet it is answered with reachable false although the
// two below it would have answered.
TEST(HubStatus, AnswersTheHighestRankedAddressAndProbesOnlyThatOne) {
  // Each source holds the answering address, a silent one, blank text or nothing.
  enum class Held { answering, silent, blank, nothing };
  using enum Held;
  const struct {
    const char* name;
    Held typed, found, server;
    const char* source;  // of the answer; null for none
    const char* reachable;
  } cases[] = {
      {"all three, the typed one silent", silent, answering, answering, "typed", "false"},
      {"all three, the typed one answering", answering, silent, silent, "typed", "true"},
      {"typed blank falls back to the found one", blank, answering, silent, "found", "true"},
      {"typed blank and nothing found fall back to the server's", blank, nothing, answering, "server", "true"},
      {"nothing anywhere", nothing, nothing, nothing, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener for each row, so a connection from the row before can't be mistaken for one
    // of this row.
    Listener hub;
    // Made once, after the hub has its port: the two can't be the same address, and every silent
    // source and expectation in the row names the same one.
    const std::string silent_address = closed_address();
    auto address = [&](Held held) -> std::optional<std::string> {
      switch (held) {
        case answering: return hub.address();
        case silent: return silent_address;
        case blank: return std::string("   ");
        case nothing: break;
      }
      return std::nullopt;
    };
    CommandRig rig;
    if (const auto server = address(c.server)) list_server_hub(rig, *server);
    if (const auto found = address(c.found)) rig.set_setting("hub.discovered_address", *found);
    // Sent with white space around it, as a screen might; it is stored trimmed.
    if (const auto typed = address(c.typed)) {
      // The no-break space in front checks that trimming goes beyond ASCII blanks. For the blank
      // row the whole text is white space.
      EXPECT_EQ(rig.call("remember_hub", {{"address", "\u00a0 " + *typed + "\t\n"}}), "ok null");
    }
    // A blank address is stored as empty text, while one never sent leaves the column NULL.
    // hub_status must pass over both.
    EXPECT_EQ(rig.row("SELECT hub_address FROM device_state"),
              c.typed == blank ? "" : (c.typed == nothing ? "NULL" : *address(c.typed)));

    const bool in_use = c.source != nullptr;
    // The source is turned into a std::string because comparing two const char* would compare
    // pointers, not text.
    const std::string expected_address = !in_use                     ? ""
                                         : std::string(c.source) == "typed" ? *address(c.typed)
                                         : std::string(c.source) == "found" ? *address(c.found)
                                                                            : *address(c.server);
    // Every row with an address in use also lists a server hub, so the fingerprint is known
    // exactly when an address is in use, even if the address itself was typed or found.
    EXPECT_EQ(rig.call("hub_status"),
              link_status(in_use ? expected_address.c_str() : nullptr, in_use, c.reachable, c.source));
    // Only the address in use is probed.
    EXPECT_EQ(hub.knocked(), in_use && std::string(c.reachable) == "true");
  }
}

TEST(HubStatus, TheTypedAddressKeepsTheFingerprintTheBackOfficePublished) {
  CommandRig rig;
  list_server_hub(rig, "10.0.0.9");
  const std::string typed = closed_address();
  EXPECT_EQ(rig.call("remember_hub", {{"address", typed}}), "ok null");
  EXPECT_EQ(rig.row("SELECT hub_address, hub_fingerprint FROM device_state"), typed + "|" + std::string(64, 'a'));
  // Changes runs_here alone; the typed address is still probed and still answers false.
  rig.set_setting("device.runs_store_hub", "1");
  EXPECT_EQ(rig.call("hub_status"), link_status(typed.c_str(), true, "false", "typed", true));
}

TEST(HubLink, AnAddressWithoutAPortIsProbedOn8443) {
  // An address of the loopback range of its own, so that another program's port 8443 is not in the way.
  const char* ip = "127.84.43.7";
  Listener hub(ip, 8443);
  if (!hub.bound()) GTEST_SKIP() << ip << ":8443 is taken";
  // Both targets refuse, so the answer below has internet false beside server and hub true: each
  // part is tested by itself.
  InternetTargets targets(closed_address(), closed_address());
  CommandRig rig;
  rig.office.on("GET", kDevice, FakeResponse::json(200, device_answer()));
  EXPECT_EQ(rig.call("remember_hub", {{"address", ip}}), "ok null");

  // The address is answered as typed, without the port that the probe adds. No server hub is
  // listed here, so the fingerprint is unknown.
  EXPECT_EQ(rig.call("hub_status"), link_status(ip, false, "true", "typed"));
  // Also empties the queue, so that the look after check_connection can only see that command's
  // own probe.
  EXPECT_TRUE(hub.knocked());
  EXPECT_EQ(rig.call("check_connection"),
            std::string(R"(ok {"internet":false,"server":true,"server_detail":null,"hub_address":")") + ip +
                R"(","hub":true})");
  EXPECT_TRUE(hub.knocked());
}

TEST(CheckConnection, TriesTheSecondInternetTargetOnlyWhenTheFirstFails) {
  const struct {
    bool first_open, second_open;
    // All four combinations: internet is false only when both targets refuse.
    bool internet;
  } cases[] = {{true, false, true}, {true, true, true}, {false, true, true}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_open) + std::to_string(c.second_open));
    Listener first, second;
    if (!c.first_open) first.close();
    if (!c.second_open) second.close();
    InternetTargets targets(first.address(), second.address());
    CommandRig rig;
    rig.office.on("GET", kDevice, FakeResponse::json(200, device_answer()));
    const std::string answer = rig.call("check_connection");
    EXPECT_EQ(answer, std::string(R"(ok {"internet":)") + (c.internet ? "true" : "false") +
                          R"(,"server":true,"server_detail":null,"hub_address":null,"hub":null})");
    // The second target is tried only after the first failed.
    EXPECT_EQ(first.knocked(), c.first_open);
    if (c.second_open) {
      EXPECT_EQ(second.knocked(), !c.first_open);
    }
    // Stops the test unless there is exactly one request, which also makes the index below valid.
    ASSERT_EQ(rig.office.requests_to(kDevice).size(), 1u);
    EXPECT_EQ(rig.office.requests_to(kDevice)[0].method, "GET");
  }
}

// A failing back office must not end the check: internet and hub are still reported true in both
// rows. The 401 is answered as device_revoked, not as the "unauthenticated" of its body.
TEST(CheckConnection, ABackOfficeThatRefusesOrIsAwayIsAnsweredAsItsCode) {
  Listener internet;
  InternetTargets targets(internet.address(), closed_address());
  Listener hub;
  const struct {
    bool reachable;
    const char* detail;
  } cases[] = {{true, "device_revoked"}, {false, "offline"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    CommandRig rig;
    rig.office.on("GET", kDevice, FakeResponse::json(401, R"({"error":"unauthenticated"})"));
    // Moves the till's base URL to a port that refuses, so the fake back office sees no request,
    // which the count at the end of the loop confirms.
    if (!c.reachable) rig.exec("UPDATE device_state SET api_base_url = 'https://" + closed_address() + "/api/v1'");
    EXPECT_EQ(rig.call("remember_hub", {{"address", hub.address()}}), "ok null");
    EXPECT_EQ(rig.call("check_connection"),
              std::string(R"(ok {"internet":true,"server":false,"server_detail":")") + c.detail +
                  R"(","hub_address":")" + hub.address() + R"(","hub":true})");
    EXPECT_EQ(rig.office.requests_to(kDevice).size(), c.reachable ? 1u : 0u);
  }
}

TEST(CheckConnection, WithoutADeviceTheInternetIsProbedBeforeNotEnrolled) {
  Listener first, second;
  second.close();
  InternetTargets targets(first.address(), second.address());
  CommandRig rig(CommandRigOptions{.enrolled = false});
  // The answer carries only the refusal; the listener's queue is what shows that the probe ran all
  // the same.
  EXPECT_EQ(Json::parse(answer_text(rig.call("check_connection"))).value("code", ""), "not_enrolled");
  EXPECT_TRUE(first.knocked());
}

TEST(SystemCheck, ThisComputerIsSupportedAndNamedByItsOsRelease) {
  std::ifstream os_release("/etc/os-release");
  // The text after the 12 characters of PRETTY_NAME= is parsed as a JSON string, which strips its
  // double quotes; an unquoted value would make the parse throw.
  std::string line, pretty_name;
  while (std::getline(os_release, line))
    if (line.starts_with("PRETTY_NAME=")) pretty_name = Json::parse(line.substr(12)).get<std::string>();
  ASSERT_FALSE(pretty_name.empty());

  CommandRig rig(CommandRigOptions{.enrolled = false});
  const std::string answer = rig.call("system_check");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  // enough_disk depends on the machine, so only its presence is checked here, and free_bytes is
  // checked below only for its type.
  EXPECT_EQ(keys_in_order(answer), (std::vector<std::string>{"os_name", "os_supported", "os_detail", "free_bytes",
                                                             "enough_disk", "removable_media", "data_folder"}));
  const Json check = Json::parse(answer_text(answer));
  EXPECT_EQ(check["os_name"], pretty_name + ", 64-bit");
  EXPECT_EQ(check["os_supported"], true);
  EXPECT_EQ(check["os_detail"], check["os_name"]);
  EXPECT_TRUE(check["free_bytes"].is_number_unsigned());
  EXPECT_EQ(check["removable_media"], false);
  EXPECT_EQ(check["data_folder"], rig.data.path().string());
}

TEST(SystemCheck, ADataFolderThatIsNotUtf8IsRefusedInPlainText) {
  testing_support::TempDir parent;
  // 0xE9 opens a multi-byte sequence in UTF-8 but nothing follows it, so the name is invalid as
  // text. Linux still accepts it as a file name.
  const fs::path folder = parent.path() / std::string("caf\xE9");
  CommandRig rig(CommandRigOptions{.enrolled = false,
                                   .adjust_config = [&](till::HostConfig& config) { config.data_dir = folder; }});
  EXPECT_EQ(rig.call("system_check"), R"(error "path contains invalid UTF-8 characters")");
  // The test itself makes only the parent, so the till created and used this folder although it
  // can't put the path into an answer.
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(DiagnosticsBundle, CreatesAMissingFolderAndAnswersTheZipsPath) {
  CommandRig rig;
  // Two levels are missing, "support" and "today", so creating just the last one would not be
  // enough.
  const fs::path destination = rig.data.path() / "support" / "today";
  const std::string answer = rig.call("diagnostics_bundle", {{"destination", destination.string()}});
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  const std::string path = Json::parse(answer_text(answer)).get<std::string>();
  // The slash keeps a sibling such as "today-2" from passing, and leaves the bare file name for
  // the pattern below.
  const std::string folder = destination.string() + "/";
  ASSERT_TRUE(path.starts_with(folder)) << path;
  EXPECT_TRUE(std::regex_match(path.substr(folder.size()), std::regex(R"(vorlek-till-diagnostics-\d{8}-\d{6}\.zip)")))
      << path;
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(DiagnosticsBundle, ADestinationThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  CommandRig rig;
  const std::string destination = (rig.data.path() / std::string("caf\xE9")).string();
  EXPECT_EQ(rig.call("diagnostics_bundle", {{"destination", destination}}),
            R"(error "path contains invalid UTF-8 characters")");
  // A missing destination is normally created, so its absence shows that the path was refused
  // before that step.
  EXPECT_FALSE(fs::exists(destination));
}

}  // namespace

}  // namespace hub_commands_test
