// The service stand-in: the printed unit, installing and removing it, the run the service manager starts,
// and the answers to the control codes.
#include "hub/service.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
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

// A unit folder and a systemctl that records its arguments, one call a line.
struct UnitFolder {
  HubFolder hub;
  fs::path units = hub.folders.root() / "units";
  fs::path unit = units / "VorlekHub.service";
  fs::path socket = units / "VorlekHub.socket";
  fs::path calls = hub.folders.root() / "systemctl-calls";
  fs::path systemctl = hub.folders.root() / "systemctl";

  explicit UnitFolder(int systemctl_status = 0) {
    fs::create_directories(units);
    std::ofstream(systemctl) << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\nexit " << systemctl_status
                             << "\n";
    fs::permissions(systemctl, fs::perms::owner_all);
  }

  // The machine's own folders: the default data folder is then the unit's.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"VORLEK_HUB_UNIT_DIR", units.string()},
            {"VORLEK_HUB_SYSTEMCTL", systemctl.string()},
            {"VORLEK_PROGRAM_DATA", std::nullopt},
            {"VORLEK_HUB_DATA", std::nullopt}};
  }

  std::string take_calls() {
    const std::string text = read_file(calls);
    fs::remove(calls);
    return text;
  }
};

TEST(Unit, TheSocketUnitHoldsTheServicesPortOnEveryIPv4Interface) {
  const Ran ran = run_hub_program({"service", "socket-unit"});
  ASSERT_EQ(ran.code, 0) << ran.err;
  const std::vector<std::string> expected = {
      "[Unit]",
      "Description=Vorlek hub's port for the shop's tills",
      "",
      "[Socket]",
      "ListenStream=0.0.0.0:8443",
      "Accept=no",
      "",
      "[Install]",
      "WantedBy=sockets.target",
  };
  EXPECT_EQ(lines(ran.out), expected);
  EXPECT_EQ(ran.out, service::socket_unit_text());
}

TEST(Install, WritesThePrintedUnitsEnablesThemOnceAndUninstallStopsDisablesAndDeletesThem) {
  UnitFolder folder;
  const Ran printed = run_hub_program({"service", "unit"});
  ASSERT_EQ(printed.code, 0) << printed.err;

  const Ran first = run_hub_program({"service", "install"}, folder.env());
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string written = read_file(folder.unit);
  EXPECT_EQ(written, printed.out);
  EXPECT_EQ(read_file(folder.socket), service::socket_unit_text());
  EXPECT_EQ(folder.take_calls(), "daemon-reload\nenable VorlekHub.service VorlekHub.socket\n");

  std::ofstream(folder.unit, std::ios::app) << "# kept\n";
  const Ran second = run_hub_program({"service", "install"}, folder.env());
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, folder.unit.string() + ": File exists\n");
  EXPECT_EQ(read_file(folder.unit), written + "# kept\n");
  EXPECT_EQ(folder.take_calls(), "");

  EXPECT_EQ(run_hub_program({"service", "uninstall"}, folder.env()).code, 0);
  EXPECT_FALSE(fs::exists(folder.unit));
  EXPECT_FALSE(fs::exists(folder.socket));
  EXPECT_EQ(folder.take_calls(),
            "stop --no-block VorlekHub.socket VorlekHub.service\ndisable VorlekHub.socket VorlekHub.service\n"
            "daemon-reload\n");
  const Ran again = run_hub_program({"service", "uninstall"}, folder.env());
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, folder.unit.string() + ": No such file or directory\n");
  EXPECT_EQ(folder.take_calls(), "");
}

TEST(Install, ASocketUnitAlreadyThereIsAnErrorAndLeavesNoServiceUnit) {
  UnitFolder folder;
  std::ofstream(folder.socket) << "# the administrator's\n";
  const Ran ran = run_hub_program({"service", "install"}, folder.env());
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, folder.socket.string() + ": File exists\n");
  EXPECT_FALSE(fs::exists(folder.unit));
  EXPECT_EQ(read_file(folder.socket), "# the administrator's\n");
  EXPECT_EQ(folder.take_calls(), "");
}

// A hub installed before the socket unit came has its service unit alone: uninstall takes that one.
TEST(Install, UninstallWithoutASocketUnitTakesTheServiceAlone) {
  UnitFolder folder;
  ASSERT_EQ(run_hub_program({"service", "install"}, folder.env()).code, 0);
  fs::remove(folder.socket);
  folder.take_calls();
  EXPECT_EQ(run_hub_program({"service", "uninstall"}, folder.env()).code, 0);
  EXPECT_FALSE(fs::exists(folder.unit));
  EXPECT_EQ(folder.take_calls(), "stop --no-block VorlekHub.service\ndisable VorlekHub.service\ndaemon-reload\n");
}

TEST(Install, OnlyTheUnitsOwnDataFolderIsAccepted) {
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    bool accepted;
  } cases[] = {
      {{"--data", "/var/lib/vorlek-hub/"}, {}, true},
      {{"--data", "/var/lib/../lib/vorlek-hub"}, {}, true},
      {{}, {{"VORLEK_HUB_DATA", "/var/lib/vorlek-hub"}}, true},
      {{"--data", "/srv/hub"}, {}, false},
      {{"--data", "vorlek-hub"}, {}, false},
      {{}, {{"VORLEK_HUB_DATA", "/srv/hub"}}, false},
      {{}, {{"VORLEK_PROGRAM_DATA", "/srv/machine"}}, false},
  };
  for (const auto& c : cases) {
    UnitFolder folder;
    auto env = folder.env();
    for (const auto& [name, value] : c.env) env[name] = value;
    std::vector<std::string> args = {"service", "install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ran ran = run_hub_program(args, env);
    const std::string label = c.args.empty() ? c.env.begin()->first : c.args.back();
    EXPECT_EQ(ran.code, c.accepted ? 0 : 1) << label << ": " << ran.err;
    EXPECT_EQ(fs::exists(folder.unit), c.accepted) << label;
    if (!c.accepted) {
      EXPECT_NE(ran.err.find("/var/lib/vorlek-hub only"), std::string::npos) << ran.err;
      // The way out names what moved the folder.
      EXPECT_NE(ran.err.find(c.args.empty() ? c.env.begin()->first : c.args.front()), std::string::npos) << ran.err;
      EXPECT_EQ(folder.take_calls(), "") << label;
    }
  }
}

TEST(Install, ASystemctlFailureIsTheAnswerAndTheWrittenUnitStays) {
  UnitFolder folder(1);
  const Ran ran = run_hub_program({"service", "install"}, folder.env());
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, folder.systemctl.string() + " daemon-reload: exit status 1\n");
  EXPECT_TRUE(fs::exists(folder.unit));
}

TEST(ServiceRun, FromAShellItIsRefused) {
  HubFolder hub;
  const Ran ran = run_hub_program({"service", "run", "--data", hub.data.string()}, {{"INVOCATION_ID", std::nullopt}});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.err.find("service manager"), std::string::npos) << ran.err;
  EXPECT_FALSE(fs::exists(hub.data));
}

// Every file under a folder but the skipped ones, with its size and last change.
std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> files_under(const fs::path& root,
                                                                               const std::vector<fs::path>& skipped) {
  std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (std::find(skipped.begin(), skipped.end(), it->path()) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[it->path()] = {it->file_size(), it->last_write_time()};
  }
  return files;
}

TEST(UnitSandbox, AHubRunWritesOnlyInTheFoldersTheUnitLetsItWrite) {
  // The unit's data folder (ExecStart) and log folder (its environment) are both among its writable paths.
  std::string data, logs, writable;
  for (const auto& line : lines(service::unit_for("/usr/bin/vorlek-hub"))) {
    if (line.starts_with("ExecStart=")) data = line.substr(line.find(" --data ") + 8);
    if (line.starts_with("Environment=VORLEK_HUB_LOG_DIR=")) logs = line.substr(31);
    if (line.starts_with("ReadWritePaths=")) writable = " " + line.substr(15) + " ";
  }
  EXPECT_NE(writable.find(" " + data + " "), std::string::npos) << data;
  EXPECT_NE(writable.find(" " + logs + " "), std::string::npos) << logs;

  // A run on an isolated machine, its data and log folders standing for the unit's, changes nothing else
  // of the machine: the key the secrets are protected with is only read.
  HubFolder hub;
  hub.enrol();
  hub.release();
  const auto before = files_under(hub.folders.root(), {hub.data, hub.logs});
  const auto port = free_port();
  {
    HubProcess process({"run", "--port", std::to_string(port), "--no-mdns", "--data", hub.data.string()},
                       {{"VORLEK_HUB_BIND_HOST", "127.0.0.1"}});
    ASSERT_TRUE(eventually([&] {
      return https_get("https://127.0.0.1:" + std::to_string(port) + "/hub/v1/health").status == 200;
    })) << process.wait(1s).err;
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait().code, 0);
  }
  EXPECT_EQ(files_under(hub.folders.root(), {hub.data, hub.logs}), before);
  EXPECT_NE(hub.log_text(), "");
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
