/*
 * Tests the hub search at three levels: reading one resolved service into a hub, browsing for a
 * set time, and probing an address over TCP. The reading tests pass hand-built services straight
 * to hub_of. The browse tests get their answers either from a responder that returns prepared DNS
 * packets, or from hubs announced on a HubGroup, whose one port both the announcements and the
 * search must use. The probe tests connect to loopback listeners, and some then count the
 * connections that arrived.
 */
#include "hub/discovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hub/mdns_responder.hpp"
#include "tests/hub/discovery_net.hpp"
#include "tests/printing/mdns_responder.hpp"

namespace discovery_test {

using namespace std::chrono_literals;
using discovery::FoundHub;
using Packet = std::vector<std::uint8_t>;
using testing_support::CountingListener;
using testing_support::HubGroup;

// The host name expected in the group test, vorlek-hub-0b9f3c2e7a41, is cut from this value, so
// the two change together.
constexpr const char* UUID = "0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e";

// Instance, host and port stay fixed, which is why each hub expected in the table has port 8443; a
// case varies only the TXT strings and the addresses.
mdns::ResolvedService answer(std::vector<std::string> txt, std::vector<std::string> ipv4 = {"10.0.0.7"},
                             std::vector<std::string> ipv6 = {}) {
  return mdns::ResolvedService{"hub._vorlek-hub._tcp.local.", "h.local.", 8443, std::move(ipv4), std::move(ipv6),
                               std::move(txt)};
}

TEST(HubOf, KeepsOnlyAnswersOfTheTenantAndBranchWithTheirAddress) {
  // The api string has no counterpart in the expected FoundHub; the other five strings decide the
  // match or fill a field.
  const std::vector<std::string> ours{"tenant=tenant-1", "branch=branch-1", "device=hub-1", "version=2.0.1",
                                      "api=1", "fp=ab12"};
  struct Case {
    const char* what;
    mdns::ResolvedService service;
    const char* branch;
    std::optional<FoundHub> found;
  };
  // In the row for a key without value, "branch" equals the wanted empty branch, and the missing
  // device becomes "" while version and fingerprint stay nullopt. In the row for a repeated key
  // the wanted branch is branch-2, so a reader that let the last string win would wrongly find a
  // hub.
  const Case cases[] = {
      {"the branch's hub", answer(ours), "branch-1", FoundHub{"hub-1", "10.0.0.7", 8443, "2.0.1", "ab12"}},
      {"IPv4 before IPv6", answer(ours, {"10.0.0.7"}, {"fe80::1"}), "branch-1",
       FoundHub{"hub-1", "10.0.0.7", 8443, "2.0.1", "ab12"}},
      {"only IPv6, in brackets", answer(ours, {}, {"fe80::1", "fe80::2"}), "branch-1",
       FoundHub{"hub-1", "[fe80::1]", 8443, "2.0.1", "ab12"}},
      {"no address", answer(ours, {}, {}), "branch-1", std::nullopt},
      {"another tenant", answer({"tenant=tenant-2", "branch=branch-1"}), "branch-1", std::nullopt},
      {"another branch", answer({"tenant=tenant-1", "branch=branch-2"}), "branch-1", std::nullopt},
      {"no branch", answer({"tenant=tenant-1"}), "branch-1", std::nullopt},
      {"branch differs in case", answer({"tenant=tenant-1", "branch=Branch-1"}), "branch-1", std::nullopt},
      {"a key without value is the empty text", answer({"tenant=tenant-1", "branch"}), "",
       FoundHub{"", "10.0.0.7", 8443, std::nullopt, std::nullopt}},
      {"the first string of a key counts", answer({"tenant=tenant-1", "branch=branch-1", "branch=branch-2"}),
       "branch-2", std::nullopt},
      {"no TXT yet", answer({}), "branch-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(discovery::hub_of(c.service, "tenant-1", c.branch), c.found) << c.what;

  // address_text only joins address and port with a colon; the brackets are already part of the
  // address that hub_of gives.
  EXPECT_EQ(discovery::address_text(FoundHub{"hub-1", "[fe80::1]", 8443, {}, {}}), "[fe80::1]:8443");
  EXPECT_EQ(discovery::address_text(FoundHub{"hub-1", "10.0.0.7", 9000, {}, {}}), "10.0.0.7:9000");
}

// A hub's answer as the responder builds it, under the instance label, with TXT strings and addresses.
Packet hub_packet(const std::string& label, std::vector<std::string> txt, const std::vector<std::string>& addresses) {
  mdns::ServiceInstance service;
  service.service_type = dns::Name::from_text(discovery::SERVICE_TYPE);
  service.instance = dns::Name::from_text(label + "." + std::string(discovery::SERVICE_TYPE));
  service.host = dns::Name::from_text(label + ".local.");
  service.port = 8443;
  service.txt = std::move(txt);
  const auto records = mdns::instance_records(service, addresses, false);
  dns::Message m;
  m.flags = dns::kFlagResponse;
  // The PTR record is the answer, and SRV, TXT and addresses travel along as additionals, so this
  // one packet holds everything needed to resolve the hub.
  m.answers.push_back(records.ptr);
  m.additionals = {records.srv, records.txt};
  m.additionals.insert(m.additionals.end(), records.addresses.begin(), records.addresses.end());
  return dns::encode(m);
}

std::vector<std::string> txt_of(const std::string& tenant, const std::string& branch, const std::string& device) {
  return {"tenant=" + tenant, "branch=" + branch, "device=" + device, "version=2.0.1", "api=1", "fp=f00d"};
}

// A packet that does not parse, or has no question, counts as no; the emptiness check must come
// before questions[0]. Only the type of the first question is looked at, not its name.
bool asks_for_hubs(const Packet& query) {
  auto asked = dns::parse(query);
  return asked && !asked->questions.empty() && asked->questions[0].type == dns::kTypePtr;
}

TEST(Browse, ListsTheBranchHubsInTheirOrderFirstAnswerPerDevice) {
  testing_support::MdnsResponder network([](const Packet& query) {
    if (!asks_for_hubs(query)) return std::vector<Packet>{};
    return std::vector<Packet>{
        hub_packet("a", txt_of("tenant-1", "branch-1", "hub-a"), {"10.0.0.7", "fe80::1"}),
        Packet{0, 1, 0x84, 0, 0, 9},  // cut short
        hub_packet("b", txt_of("tenant-2", "branch-1", "hub-b"), {"10.0.0.8"}),
        hub_packet("c", txt_of("tenant-1", "branch-2", "hub-c"), {"10.0.0.9"}),
        hub_packet("d", {"tenant=tenant-1", "device=hub-d"}, {"10.0.0.10"}),
        hub_packet("e", txt_of("tenant-1", "branch-1", "hub-a"), {"10.0.0.11"}),
        hub_packet("f", txt_of("tenant-1", "branch-1", "hub-f"), {"fe80::1"}),
    };
  });
  auto options = HubGroup{}.find();
  options.destination = network.destination();
  const auto started = std::chrono::steady_clock::now();
  // The 400 ms given here exceed the 300 ms that find() puts into browse_time, so a browse that
  // stopped at browse_time would fail the next check.
  const auto found = discovery::browse("tenant-1", "branch-1", 400ms, options);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms) << "a browse lasts the whole time";
  EXPECT_EQ(found, (std::vector<FoundHub>{{"hub-a", "10.0.0.7", 8443, "2.0.1", "f00d"},
                                          {"hub-f", "[fe80::1]", 8443, "2.0.1", "f00d"}}));
}

TEST(Browse, NoAnswerGivesAnEmptyListAfterTheWholeTime) {
  const HubGroup group;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(discovery::browse("tenant-1", "branch-1", 300ms, group.find()).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  auto nowhere = group.find();
  // A destination that cannot be parsed must give an empty list, just as silence does.
  nowhere.destination.address = "not an address";
  EXPECT_TRUE(discovery::browse("tenant-1", "branch-1", 100ms, nowhere).empty());
}

TEST(Browse, FindsTheAnnouncedHubsOnTheGroup) {
  const HubGroup group;
  const hub_link::HubIdentity ours{std::nullopt, "tenant-1", "branch-1", UUID, "Store hub", "2.0.1"};
  hub_link::HubIdentity other_tenant = ours;
  other_tenant.tenant_uuid = "tenant-2";
  other_tenant.device_uuid = "7f1a2b3c-0000-4000-8000-000000000002";
  hub_link::HubIdentity six_only = ours;
  six_only.device_uuid = "8e4d5c6b-0000-4000-8000-000000000003";
  auto a = group.announce(ours, 8443, {"10.0.0.7", "fe80::1"});
  auto b = group.announce(other_tenant, 8443, {"10.0.0.8"});
  auto c = group.announce(six_only, 9443, {"fe80::1"}, "beef");

  // The host name the hub announces carries the first twelve letters and digits of its uuid.
  auto browser = mdns::Browser::start(discovery::SERVICE_TYPE, group.find().destination).value();
  std::vector<std::string> hosts;
  // One deadline, fixed before the loop, bounds the whole listening; computed anew for each call,
  // it would move on with every answer.
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (auto service = browser->next(until)) hosts.push_back(service->host);
  EXPECT_NE(std::ranges::find(hosts, "vorlek-hub-0b9f3c2e7a41.local."), hosts.end());

  auto found = discovery::browse("tenant-1", "branch-1", 400ms, group.find());
  // Separate announcers may answer in any order, so the list is sorted by uuid before comparing:
  // "0b9f..." comes before "8e4d...".
  std::ranges::sort(found, {}, &FoundHub::device_uuid);
  EXPECT_EQ(found, (std::vector<FoundHub>{{UUID, "10.0.0.7", 8443, "2.0.1", "f00d"},
                                          {six_only.device_uuid, "[fe80::1]", 9443, "2.0.1", "beef"}}));
}

TEST(Probe, ConnectsToTheAddressWithThePortOr8443) {
  CountingListener open;
  // Binding and then closing yields a port number on which this test no longer listens, so
  // connecting there should be refused.
  CountingListener closed;
  const std::uint16_t closed_port = closed.port();
  closed.close();
  struct Case {
    std::string address;
    bool answers;
  };
  // Names under .invalid are reserved never to resolve. The last three texts are malformed, and
  // probe must answer false for them too.
  for (const Case& c : {Case{open.address(), true}, Case{"localhost:" + std::to_string(open.port()), true},
                        Case{"127.0.0.1:" + std::to_string(closed_port), false},
                        Case{"no-such-hub.invalid:8443", false}, Case{"no-such-hub.invalid", false},
                        Case{"127.0.0.1:not-a-port", false}, Case{":8443", false}, Case{"", false}}) {
    EXPECT_EQ(discovery::probe(c.address, 1s), c.answers) << c.address;
  }
  // The two are the numeric address and localhost. The kernel completes connections into the
  // listen queue, so the probes succeed before count() accepts them.
  EXPECT_EQ(open.count(), 2) << "each probe connects once";
}

// Port8443 tests run on their own (the test build keeps them apart from each other).
TEST(ProbePort8443, WithoutAPortTheProbeGoesThere) {
  CountingListener hub_port(8443);
  // If another program holds the port, a successful probe would prove nothing about this listener,
  // so the test is skipped.
  if (!hub_port.bound()) GTEST_SKIP() << "port 8443 is taken here";
  EXPECT_TRUE(discovery::probe("127.0.0.1", 1s));
  EXPECT_EQ(hub_port.count(), 1);
}

TEST(Probe, AnIpv6HostIsWrittenInBrackets) {
  // CountingListener is IPv4 only, hence the plain socket here. The port is left at zero, so the
  // kernel picks one and getsockname reads it back.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 here{};
  here.sin6_family = AF_INET6;
  here.sin6_addr = in6addr_loopback;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 || ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  socklen_t length = sizeof here;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &length);
  // The brackets keep the colons of the address apart from the one before the port, as in
  // "[::1]:50000".
  EXPECT_TRUE(discovery::probe("[::1]:" + std::to_string(ntohs(here.sin6_port)), 1s));
  ::close(fd);
}

}  // namespace discovery_test
