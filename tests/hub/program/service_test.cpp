// The service stand-in: the printed unit, installing and removing it, the run the service manager starts,
// and the answers to the control codes.
#include "hub/service.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hub/program/hub_folder.hpp"
#include "tests/hub/program/hub_process.hpp"

namespace service_test {
namespace {

using namespace hub_program_test;

std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool port_free(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return free;
}

TEST(Unit, PrintsTheTwentyFiveLinesWithTheRunningProgram) {
  const Ran ran = run_hub_program({"service", "unit"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  const auto got = lines(ran.out);
  ASSERT_EQ(got.size(), 25u) << ran.out;
  const std::string program = fs::canonical(VORLEK_HUB_PROGRAM).string();
  const std::vector<std::string> expected = {
      "[Unit]",
      "Description=Vorlek hub for the shop's tills",
      "Wants=network-online.target",
      "After=network-online.target",
      "",
      "[Service]",
      "Type=simple",
      "User=vorlek",
      "Group=vorlek",
      "ExecStart=" + program + " run --data /var/lib/vorlek-hub",
      "Restart=always",
      "RestartSec=5",
      "StateDirectory=vorlek-hub",
      "LogsDirectory=vorlek-hub",
      "StandardOutput=journal",
      "StandardError=journal",
      "Environment=VORLEK_HUB_LOG_DIR=/var/log/vorlek-hub",
      "NoNewPrivileges=true",
      "ProtectSystem=strict",
      "ProtectHome=true",
      "ReadWritePaths=/var/lib/vorlek-hub /var/log/vorlek-hub",
      "PrivateTmp=true",
      "",
      "[Install]",
      "WantedBy=multi-user.target",
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ran.out.back(), '\n');
}

TEST(Unit, ExecStartWordsAreQuotedWhereSystemdWouldSplitOrExpandThem) {
  const struct {
    std::string word;
    std::string written;
  } cases[] = {
      {"/usr/bin/vorlek-hub", "/usr/bin/vorlek-hub"},
      {"/opt/Vorlek Hub/vorlek-hub", "\"/opt/Vorlek Hub/vorlek-hub\""},
      {"/opt/it's/hub", "\"/opt/it's/hub\""},
      {"/opt/say \"hi\"/hub", "\"/opt/say \\\"hi\\\"/hub\""},
      {"C:\\hub", "\"C:\\\\hub\""},
      {"/srv/100%/hub", "/srv/100%%/hub"},
      {"/srv/$HOME/hub", "/srv/$$HOME/hub"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(service::exec_word(c.word), c.written) << c.word;
}

TEST(Install, WritesTheUnitOnceAndRefusesToReplaceIt) {
  HubFolder hub;
  const fs::path units = hub.folders.root() / "units";
  fs::create_directories(units);
  const std::map<std::string, std::optional<std::string>> env = {{"VORLEK_HUB_UNIT_DIR", units.string()}};
  const fs::path unit = units / "VorlekHub.service";
  const fs::path data = hub.folders.root() / "Shop Data";

  const Ran first = run_hub_program({"service", "install", "--data", data.string()}, env);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string written = read_file(unit);
  const auto got = lines(written);
  ASSERT_EQ(got.size(), 25u);
  EXPECT_EQ(got[9], "ExecStart=" + fs::canonical(VORLEK_HUB_PROGRAM).string() + " service run --data \"" +
                        data.string() + "\"");

  std::ofstream(unit, std::ios::app) << "# kept\n";
  const Ran second = run_hub_program({"service", "install", "--data", "/elsewhere"}, env);
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "File exists\n");
  EXPECT_EQ(read_file(unit), written + "# kept\n");

  EXPECT_EQ(run_hub_program({"service", "uninstall"}, env).code, 0);
  EXPECT_FALSE(fs::exists(unit));
  const Ran again = run_hub_program({"service", "uninstall"}, env);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "No such file or directory\n");
}

TEST(ServiceRun, FromAShellItIsRefused) {
  HubFolder hub;
  const Ran ran = run_hub_program({"service", "run", "--data", hub.data.string()}, {{"INVOCATION_ID", std::nullopt}});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("service manager"), std::string::npos) << ran.err;
  EXPECT_FALSE(fs::exists(hub.data));
}

// Port8443 tests run on their own (the test build keeps them apart from each other).
TEST(ServiceRunPort8443, UnderTheManagerSigtermStopsItWithZero) {
  if (!port_free(8443)) GTEST_SKIP() << "port 8443 is taken here";
  HubFolder hub;
  hub.enrol();
  hub.release();
  HubProcess process({"service", "run", "--data", hub.data.string()},
                     {{"INVOCATION_ID", "0123456789abcdef"}, {"VORLEK_HUB_BIND_HOST", "127.0.0.1"}});
  // The service listens on 8443 whatever its command line says.
  ASSERT_TRUE(eventually([] { return https_get("https://127.0.0.1:8443/hub/v1/health").status == 200; }));
  process.signal(SIGTERM);
  const Ran ran = process.wait();
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
}

TEST(ServiceRun, AFailingBodyIsLoggedAndEndsWithOne) {
  HubFolder hub;  // never enrolled: the server cannot start
  const Ran ran = run_hub_program({"service", "run", "--data", hub.data.string()},
                                  {{"INVOCATION_ID", "0123456789abcdef"}, {"VORLEK_HUB_BIND_HOST", "127.0.0.1"}});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "till core: this till is not set up yet\n");
  EXPECT_NE(hub.log_text().find("hub service failed error=till core: this till is not set up yet"), std::string::npos)
      << hub.log_text();
}

TEST(ControlCodes, StopAndShutdownStopInterrogateAnswersAndTheRestAreNotImplemented) {
  const struct {
    std::uint32_t code;
    std::uint32_t answer;
    bool stops;
  } cases[] = {{1, 0, true},   {5, 0, true},   {4, 0, false},  {2, 120, false}, {3, 120, false},
               {15, 120, false}, {6, 120, false}, {128, 120, false}, {0, 120, false}};
  for (const auto& c : cases) {
    auto [sender, receiver] = server::stop_signal();
    EXPECT_EQ(service::control_handler(c.code, sender), c.answer) << c.code;
    EXPECT_EQ(receiver.value(), c.stops) << c.code;
  }
}

}  // namespace
}  // namespace service_test
