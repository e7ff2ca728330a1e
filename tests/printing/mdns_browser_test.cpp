#include "printing/mdns_browser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "printing/discovery.hpp"
#include "tests/printing/mdns_responder.hpp"

namespace mdns_browser_test {

using namespace std::chrono_literals;
using Packet = std::vector<std::uint8_t>;

const dns::Name kService = dns::Name::from_text("_pdl-datastream._tcp.local.");

dns::Name instance(const std::string& name) { return dns::Name::from_text(name + "._pdl-datastream._tcp.local."); }

dns::Message response() {
  dns::Message m;
  m.flags = dns::kFlagResponse;
  return m;
}

// A printer's full answer: the PTR, its SRV and the host's A records.
dns::Message announcement(const std::string& name, const std::string& host, std::uint16_t port,
                          std::vector<dns::A> addresses) {
  dns::Message m = response();
  m.answers.push_back(dns::record(kService, 4500, dns::Ptr{instance(name)}));
  m.additionals.push_back(dns::record(instance(name), 120, dns::Srv{0, 0, port, dns::Name::from_text(host)}));
  for (const auto& a : addresses) m.additionals.push_back(dns::record(dns::Name::from_text(host), 120, a));
  return m;
}

TEST(ServiceTracker, ReportsAServiceOnceItsPortAndAddressesAreKnown) {
  mdns::ServiceTracker tracker(kService);

  // The PTR alone, then the SRV, then the address in a later packet with other letter case.
  dns::Message ptr = response();
  ptr.answers.push_back(dns::record(kService, 4500, dns::Ptr{instance("Kitchen Printer")}));
  EXPECT_TRUE(tracker.add(ptr).empty());
  dns::Message srv = response();
  srv.answers.push_back(
      dns::record(instance("kitchen printer"), 120, dns::Srv{0, 0, 9100, dns::Name::from_text("kp.local.")}));
  EXPECT_TRUE(tracker.add(srv).empty());
  dns::Message a = response();
  a.additionals.push_back(dns::record(dns::Name::from_text("KP.local."), 120, dns::A{{192, 168, 1, 50}}));
  const auto first = tracker.add(a);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (mdns::ResolvedService{"Kitchen Printer._pdl-datastream._tcp.local.", "kp.local.", 9100,
                                             {"192.168.1.50"}}));

  // The same again tells nothing new; a second address does.
  EXPECT_TRUE(tracker.add(a).empty());
  dns::Message second = response();
  second.additionals.push_back(dns::record(dns::Name::from_text("kp.local."), 120, dns::A{{10, 0, 0, 9}}));
  const auto grown = tracker.add(second);
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(grown[0].ipv4, (std::vector<std::string>{"192.168.1.50", "10.0.0.9"}));
}

TEST(ServiceTracker, PassesOverOtherServicesGoodbyesAndOtherClasses) {
  mdns::ServiceTracker tracker(kService);
  dns::Message other = announcement("Label", "l.local.", 9100, {dns::A{{10, 0, 0, 1}}});
  other.answers[0].name = dns::Name::from_text("_ipp._tcp.local.");
  EXPECT_TRUE(tracker.add(other).empty());

  dns::Message goodbye = announcement("Bar", "bar.local.", 9100, {dns::A{{10, 0, 0, 2}}});
  goodbye.answers[0].ttl = 0;
  EXPECT_TRUE(tracker.add(goodbye).empty());

  dns::Message chaos = announcement("Back", "back.local.", 9100, {dns::A{{10, 0, 0, 3}}});
  chaos.answers[0].record_class = 3;
  EXPECT_TRUE(tracker.add(chaos).empty());

  // The cache-flush bit still counts as class IN.
  dns::Message flushed = announcement("Front", "front.local.", 9100, {dns::A{{10, 0, 0, 4}}});
  for (auto& r : flushed.additionals) r.record_class |= dns::kClassTopBit;
  EXPECT_EQ(tracker.add(flushed).size(), 1u);
}

TEST(PdlBrowse, AsksForTheServiceAndListsEachIpv4AddressOfTheAnswers) {
  testing_support::MdnsResponder responder([](const Packet& query) {
    auto asked = dns::parse(query);
    if (!asked || asked->questions.size() != 1 || asked->questions[0].type != dns::kTypePtr ||
        !asked->questions[0].name.same_as(kService))
      return std::vector<Packet>{};
    dns::Message aaaa_only = announcement("Six", "six.local.", 9100, {});
    aaaa_only.additionals.push_back(dns::record(dns::Name::from_text("six.local."), 120, dns::Aaaa{{0xfe, 0x80}}));
    return std::vector<Packet>{
        Packet{1, 2, 3},  // not a DNS message
        dns::encode(announcement("Kitchen Printer", "kp.local.", 9100, {dns::A{{10, 0, 0, 5}}, dns::A{{10, 0, 0, 6}}})),
        dns::encode(aaaa_only),
        dns::encode(announcement("Bar", "bar.local.", 9101, {dns::A{{10, 0, 0, 7}}})),
    };
  });

  const auto started = std::chrono::steady_clock::now();
  const auto found = printing::browse_pdl_printers(300ms, responder.destination());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);  // the whole browse time

  using P = DiscoveredPrinter;
  EXPECT_EQ(found, (std::vector<P>{{"Kitchen Printer", TransportKind::Network, "10.0.0.5:9100"},
                                   {"Kitchen Printer", TransportKind::Network, "10.0.0.6:9100"},
                                   {"Bar", TransportKind::Network, "10.0.0.7:9101"}}));
  const auto queries = responder.received();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0], mdns::ptr_query(kService));
}

TEST(PdlBrowse, NoTimeOrNoBrowserGivesNothing) {
  testing_support::MdnsResponder responder([](const Packet&) { return std::vector<Packet>{}; });
  EXPECT_TRUE(printing::browse_pdl_printers(0ms, responder.destination()).empty());
  EXPECT_TRUE(printing::browse_pdl_printers(100ms, {"not an address", 5353}).empty());
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(responder.received().empty());
}

}  // namespace mdns_browser_test
