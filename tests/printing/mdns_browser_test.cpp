/*
 * Checks how printers are found over multicast DNS, on three levels: the tracker that pieces
 * services together from records, the browser that asks the questions, and the browse call that
 * lists printers. The tracker tests feed it hand-built messages, with no network involved. The
 * others talk to a responder on the loopback address, whose handler plays the printers and whose
 * log shows what was asked. A service needs a PTR, an SRV and at least one address before it is
 * reported, and these may arrive in separate packets.
 */
#include "printing/mdns_browser.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

// Starts each hand-built message with the response flag set, as an answer would have it.
dns::Message response() {
  dns::Message m;
  m.flags = dns::kFlagResponse;
  return m;
}

// A printer's full answer: the PTR, its SRV and the host's A records.
dns::Message announcement(const std::string& name, const std::string& host, std::uint16_t port,
                          std::vector<dns::A> addresses) {
  dns::Message m = response();
  // Only the PTR sits among the answers; the SRV and addresses go into the additionals, so the
  // tracker must read both sections. With an empty address list the service stays unresolved.
  m.answers.push_back(dns::record(kService, 4500, dns::Ptr{instance(name)}));
  m.additionals.push_back(dns::record(instance(name), 120, dns::Srv{0, 0, port, dns::Name::from_text(host)}));
  for (const auto& a : addresses) m.additionals.push_back(dns::record(dns::Name::from_text(host), 120, a));
  return m;
}

// Records are matched without regard to letter case, yet the report keeps the spelling of the PTR
// for the instance and that of the SRV for the host.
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
                                             {"192.168.1.50"}, {}, {}}));

  // The same again tells nothing new; a second address does.
  EXPECT_TRUE(tracker.add(a).empty());
  // A new address reports the whole service again, with the earlier address first, and not just
  // the change.
  dns::Message second = response();
  second.additionals.push_back(dns::record(dns::Name::from_text("kp.local."), 120, dns::A{{10, 0, 0, 9}}));
  const auto grown = tracker.add(second);
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(grown[0].ipv4, (std::vector<std::string>{"192.168.1.50", "10.0.0.9"}));
}

// Each message uses its own instance and host, so records kept from an earlier step can't complete
// a later one.
TEST(ServiceTracker, PassesOverOtherServicesGoodbyesAndOtherClasses) {
  mdns::ServiceTracker tracker(kService);
  dns::Message other = announcement("Label", "l.local.", 9100, {dns::A{{10, 0, 0, 1}}});
  // Only the PTR is renamed. The SRV and address still belong to the searched service type, which
  // shows that they don't make a service without a matching PTR.
  other.answers[0].name = dns::Name::from_text("_ipp._tcp.local.");
  EXPECT_TRUE(tracker.add(other).empty());

  dns::Message goodbye = announcement("Bar", "bar.local.", 9100, {dns::A{{10, 0, 0, 2}}});
  // A time to live of zero is how a multicast DNS sender withdraws a record, so this PTR must not
  // introduce the service.
  goodbye.answers[0].ttl = 0;
  EXPECT_TRUE(tracker.add(goodbye).empty());

  dns::Message chaos = announcement("Back", "back.local.", 9100, {dns::A{{10, 0, 0, 3}}});
  chaos.answers[0].record_class = 3;
  EXPECT_TRUE(tracker.add(chaos).empty());

  // The cache-flush bit still counts as class IN.
  dns::Message flushed = announcement("Front", "front.local.", 9100, {dns::A{{10, 0, 0, 4}}});
  // Multicast DNS uses the top bit of the class as a cache-flush mark, so it has to be masked off
  // before the class is compared.
  for (auto& r : flushed.additionals) r.record_class |= dns::kClassTopBit;
  EXPECT_EQ(tracker.add(flushed).size(), 1u);
}

TEST(ServiceTracker, KeepsIpv6AddressesAndTxtStringsAndNamesWhatIsMissing) {
  mdns::ServiceTracker tracker(kService);
  const dns::Name host = dns::Name::from_text("hub.local.");
  dns::Message ptr = response();
  ptr.answers.push_back(dns::record(kService, 4500, dns::Ptr{instance("Hub")}));
  EXPECT_TRUE(tracker.add(ptr).empty());
  using Q = dns::Question;
  // The host is unknown until the SRV arrives, so only the instance's own records can be asked for
  // at this point.
  EXPECT_EQ(tracker.missing(), (std::vector<Q>{{instance("Hub"), dns::kTypeSrv, dns::kClassIn},
                                               {instance("Hub"), dns::kTypeTxt, dns::kClassIn}}));

  dns::Message srv = response();
  srv.answers.push_back(dns::record(instance("hub"), 4500, dns::Srv{0, 0, 8443, host}));
  EXPECT_TRUE(tracker.add(srv).empty());
  // The SRV names the host, which replaces the SRV question with one for each address family.
  EXPECT_EQ(tracker.missing(), (std::vector<Q>{{instance("Hub"), dns::kTypeTxt, dns::kClassIn},
                                               {host, dns::kTypeA, dns::kClassIn},
                                               {host, dns::kTypeAaaa, dns::kClassIn}}));

  // An IPv6 address alone resolves it; the TXT strings come with the next report.
  dns::Message six = response();
  six.additionals.push_back(
      dns::record(host, 120, dns::Aaaa{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
  const auto first = tracker.add(six);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].ipv6, (std::vector<std::string>{"fe80::1"}));
  EXPECT_TRUE(first[0].ipv4.empty());
  EXPECT_TRUE(first[0].txt.empty());
  dns::Message txt = response();
  txt.additionals.push_back(dns::record(instance("Hub"), 4500, dns::Txt{{"tenant=t-1", "branch"}}));
  const auto second = tracker.add(txt);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].txt, (std::vector<std::string>{"tenant=t-1", "branch"}));
  // No A record ever came, but the IPv6 address is enough: once an address is known, the other
  // family no longer counts as missing.
  EXPECT_TRUE(tracker.missing().empty());
}

TEST(Browser, AsksAgainForTheServiceAndForTheRecordsStillMissing) {
  // The first PTR question goes unanswered; later ones get the PTR alone, the instance's questions its SRV
  // and TXT, the host's its A record.
  std::atomic<int> ptr_questions{0};
  testing_support::MdnsResponder responder([&](const Packet& query) {
    auto asked = dns::parse(query);
    if (!asked) return std::vector<Packet>{};
    dns::Message m = response();
    for (const auto& q : asked->questions) {
      // The counter moves only for PTR questions, as && stops at the type check. The first one
      // finds 0 and gets no answer, which forces the browser to repeat it.
      if (q.type == dns::kTypePtr && ptr_questions++ > 0)
        m.answers.push_back(dns::record(kService, 4500, dns::Ptr{instance("Hub")}));
      if (q.type == dns::kTypeSrv)
        m.answers.push_back(dns::record(instance("Hub"), 4500, dns::Srv{0, 0, 8443, dns::Name::from_text("h.local.")}));
      if (q.type == dns::kTypeTxt) m.answers.push_back(dns::record(instance("Hub"), 4500, dns::Txt{{"api=1"}}));
      if (q.type == dns::kTypeA)
        m.answers.push_back(dns::record(dns::Name::from_text("h.local."), 120, dns::A{{10, 0, 0, 7}}));
    }
    // No reply at all, rather than an empty message, imitates a question that was lost.
    if (m.answers.empty()) return std::vector<Packet>{};
    return std::vector<Packet>{dns::encode(m)};
  });
  // The short first repeat keeps the lost question from using up the three seconds allowed below.
  auto browser =
      mdns::Browser::start(kService.text(), responder.destination(), {.ask_again = true, .first_repeat = 100ms});
  ASSERT_TRUE(browser.has_value()) << browser.error();
  const auto found = (*browser)->next(std::chrono::steady_clock::now() + 3s);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (mdns::ResolvedService{"Hub._pdl-datastream._tcp.local.", "h.local.", 8443, {"10.0.0.7"}, {},
                                           {"api=1"}}));
  std::vector<std::vector<std::uint16_t>> asked;
  for (const auto& packet : responder.received()) {
    std::vector<std::uint16_t> types;
    // The message is held in a local variable because a loop over the questions of a temporary
    // could outlive it.
    const dns::Message query = dns::parse(packet).value();
    for (const auto& q : query.questions) types.push_back(q.type);
    asked.push_back(types);
  }
  // More questions may follow before the log is read, so only the first four packets are compared.
  // They show the chain: PTR, its repeat, then SRV with TXT, then the two address types.
  ASSERT_GE(asked.size(), 4u);
  asked.resize(4);
  EXPECT_EQ(asked, (std::vector<std::vector<std::uint16_t>>{{dns::kTypePtr},
                                                            {dns::kTypePtr},
                                                            {dns::kTypeSrv, dns::kTypeTxt},
                                                            {dns::kTypeA, dns::kTypeAaaa}}));
}

TEST(PdlBrowse, AsksForTheServiceAndListsEachIpv4AddressOfTheAnswers) {
  testing_support::MdnsResponder responder([](const Packet& query) {
    auto asked = dns::parse(query);
    // Anything but a single PTR question for the service gets silence, so a wrong query would show
    // up as an empty list.
    if (!asked || asked->questions.size() != 1 || asked->questions[0].type != dns::kTypePtr ||
        !asked->questions[0].name.same_as(kService))
      return std::vector<Packet>{};
    // This printer has an IPv6 address only. It must be left out of the result, which lists IPv4
    // addresses.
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
  // The answers come at once, yet the call keeps listening until the time is up, so that slower
  // printers are heard as well.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);  // the whole browse time

  using P = DiscoveredPrinter;
  // A printer with two addresses gives two entries, in the order of the answers. The name is the
  // instance label without the service type, and the port comes from the SRV. The three stray
  // bytes sent first don't end the browsing.
  EXPECT_EQ(found, (std::vector<P>{{"Kitchen Printer", TransportKind::Network, "10.0.0.5:9100"},
                                   {"Kitchen Printer", TransportKind::Network, "10.0.0.6:9100"},
                                   {"Bar", TransportKind::Network, "10.0.0.7:9101"}}));
  const auto queries = responder.received();
  // One question for the whole browse: unlike the browser test above, nothing is repeated.
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0], mdns::ptr_query(kService));
}

TEST(PdlBrowse, NoTimeOrNoBrowserGivesNothing) {
  testing_support::MdnsResponder responder([](const Packet&) { return std::vector<Packet>{}; });
  EXPECT_TRUE(printing::browse_pdl_printers(0ms, responder.destination()).empty());
  EXPECT_TRUE(printing::browse_pdl_printers(100ms, {"not an address", 5353}).empty());
  // The responder polls on its own thread, so a stray question needs a moment to reach its log
  // before the log can be called empty.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(responder.received().empty());
}

}  // namespace mdns_browser_test
