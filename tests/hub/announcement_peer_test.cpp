// The hub's announcement as an independent browser sees it: the hub and python-zeroconf in a network namespace of
// their own whose loopback carries multicast, each on a loopback address of its own, so no packet leaves it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub/announcement.hpp"
#include "tests/support/temp_dir.hpp"

namespace announcement_peer_test {

constexpr const char* UUID = "0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e";
constexpr const char* HUB_ADDRESS = "127.0.67.1";
constexpr const char* TILL_ADDRESS = "127.0.67.2";

// Browses for the service on one interface, resolves the first instance and prints what it read as JSON.
constexpr const char* BROWSER = R"(import json, sys, threading
from zeroconf import IPVersion, ServiceBrowser, Zeroconf
TYPE = "_vorlek-hub._tcp.local."
zc = Zeroconf(interfaces=[sys.argv[1]], ip_version=IPVersion.V4Only)
found, names = threading.Event(), []
class Listener:
    def add_service(self, zc, type_, name):
        names.append(name)
        found.set()
    def update_service(self, zc, type_, name): pass
    def remove_service(self, zc, type_, name): pass
browser = ServiceBrowser(zc, TYPE, Listener())
out = {}
if found.wait(15):
    info = zc.get_service_info(TYPE, names[0], timeout=5000)
    out = {"name": names[0]}
    if info is not None:
        out.update(server=info.server, port=info.port, addresses=info.parsed_addresses(),
                   txt={k.decode(): None if v is None else v.decode() for k, v in info.properties.items()})
browser.cancel()
zc.close()
print(json.dumps(out))
)";

// Runs a command through the shell: its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A network namespace whose `lo` is up, takes multicast and holds both addresses; removed again at the end.
class LoopbackNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root; this run is not root";
    if (run("ip -V").first != 0) GTEST_SKIP() << "the ip command is missing (Debian package iproute2)";
    if (run("/usr/bin/python3 -c 'import zeroconf'").first != 0)
      GTEST_SKIP() << "/usr/bin/python3 cannot import zeroconf (Debian package python3-zeroconf)";
    const std::string name = "vk" + std::to_string(::getpid() % 100000) + "mdns";
    if (auto [rc, out] = run("ip netns add " + name); rc != 0) GTEST_SKIP() << "no network namespace here: " << out;
    namespace_ = name;
    // No route beyond lo: both sides name the interface they send on, and a packet for anywhere else has no way out.
    for (const std::string& step :
         {"ip -n " + name + " link set lo up multicast on", "ip -n " + name + " addr add " + HUB_ADDRESS + "/32 dev lo",
          "ip -n " + name + " addr add " + TILL_ADDRESS + "/32 dev lo"}) {
      auto [rc, out] = run(step);
      if (rc != 0) GTEST_SKIP() << "cannot set up the namespace's loopback: " << step << ": " << out;
    }
  }
  void TearDown() override {
    if (!namespace_.empty()) run("ip netns delete " + namespace_);
  }

  std::string namespace_;
};

TEST_F(LoopbackNamespace, AnIndependentBrowserReadsTheServiceItsHostPortAndTxt) {
  // The namespace is the calling thread's; the responder's socket and thread are made on this one.
  std::promise<std::string> started;
  std::promise<void> done;
  std::thread hub([&] {
    int ns = ::open(("/run/netns/" + namespace_).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
      started.set_value("cannot enter the namespace");
      return;
    }
    ::close(ns);
    mdns::ResponderOptions options;
    options.interface_address = HUB_ADDRESS;
    options.host_addresses = std::vector<std::string>{HUB_ADDRESS};
    auto advertised = discovery::advertise(
        hub_link::HubIdentity{std::nullopt, "tenant-1", "branch-1", UUID, "Store hub", "2.0.1"}, 8443, "f00d",
        options);
    started.set_value(advertised ? "" : advertised.error());
    done.get_future().wait();
  });
  const std::string failure = started.get_future().get();

  testing_support::TempDir dir;
  std::ofstream(dir / "browse.py") << BROWSER;
  const std::string browse = "ip netns exec " + namespace_ + " timeout 40 /usr/bin/python3 " +
                             (dir / "browse.py").string() + " " + TILL_ADDRESS;
  auto [rc, out] = failure.empty() ? run(browse) : std::pair<int, std::string>{-1, ""};
  done.set_value();
  hub.join();
  ASSERT_EQ(failure, "");
  ASSERT_EQ(rc, 0) << out;

  const auto seen = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << out;
  EXPECT_EQ(seen.value("name", ""), std::string(UUID) + "._vorlek-hub._tcp.local.") << out;
  EXPECT_EQ(seen.value("server", ""), "vorlek-hub-0b9f3c2e7a41.local.") << out;
  EXPECT_EQ(seen.value("port", 0), 8443) << out;
  EXPECT_EQ(seen.value("addresses", nlohmann::json::array()), nlohmann::json::array({HUB_ADDRESS})) << out;
  EXPECT_EQ(seen.value("txt", nlohmann::json::object()),
            (nlohmann::json{{"tenant", "tenant-1"}, {"branch", "branch-1"}, {"device", UUID}, {"version", "2.0.1"},
                            {"api", "1"}, {"fp", "f00d"}}))
      << out;
}

}  // namespace announcement_peer_test
