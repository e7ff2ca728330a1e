/*
 * Exercises printer discovery from its small helpers up to the whole search. Names, sorting,
 * subnet candidates and the merging of scan finds are checked on plain values; the subnet scan
 * runs against listeners on loopback addresses. The full search gets its serial ports, queues,
 * local address and thread starter through option hooks and its network answers from a local mDNS
 * responder, so results do not depend on the machine's printers. Hooks that must not be used
 * report a failure when they are called.
 */
#include "printing/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "tests/printing/mdns_responder.hpp"

namespace discovery_test {

using namespace std::chrono_literals;
using P = DiscoveredPrinter;
constexpr auto kNetwork = TransportKind::Network;
constexpr auto kSpooler = TransportKind::WindowsSpooler;
constexpr auto kSerial = TransportKind::Serial;

// A TCP port that takes connections (the kernel completes them; nothing is accepted or read).
class Listener {
 public:
  // With port 0 the kernel picks a free port, and getsockname then reads it back, so port() is
  // right in both cases.
  Listener(const char* address, std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_port = htons(port);
    inet_pton(AF_INET, address, &here.sin_addr);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // False when either the bind or the listen fails. The constructor reports nothing itself, so
    // the tests assert bound() before they go on.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&here), sizeof here) == 0 && ::listen(fd_, 16) == 0;
    socklen_t length = sizeof here;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&here), &length);
    port_ = ntohs(here.sin_port);
  }
  ~Listener() { ::close(fd_); }
  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

// The match is exact: another service or other letter case keeps its type and loses only the final
// dot. "Bar.." shows that dots left before the type go too, and a bare service type leaves an
// empty name.
TEST(PrinterDiscovery, InstanceNamesLoseTheServiceTypeAndTrailingDots) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Kitchen Printer._pdl-datastream._tcp.local.", "Kitchen Printer"},
      {"Bar.._pdl-datastream._tcp.local.", "Bar"},
      {"Front._ipp._tcp.local.", "Front._ipp._tcp.local"},
      {"Front._PDL-datastream._tcp.local.", "Front._PDL-datastream._tcp.local"},
      {"_pdl-datastream._tcp.local.", ""},
  };
  for (const auto& [full, name] : cases) EXPECT_EQ(printing::instance_name(full), name) << full;
}

// The order is by byte value, so "bar" comes after "Serial COM3". For the two entries named "Bar"
// the address decides, and "1" sorts before "B". Of the three network entries for the kitchen, the
// two alike become one.
TEST(PrinterDiscovery, SortsByNameThenAddressAndDropsRepeats) {
  std::vector<P> list = {
      {"Kitchen Printer", kNetwork, "10.0.0.6:9100"}, {"Bar", kSpooler, "Bar"},
      {"Kitchen Printer", kNetwork, "10.0.0.5:9100"}, {"Bar", kNetwork, "10.0.0.7:9100"},
      {"Kitchen Printer", kNetwork, "10.0.0.5:9100"}, {"Serial COM3", kSerial, "COM3"},
      {"bar", kSpooler, "bar"},
  };
  printing::sort_unique(list);
  EXPECT_EQ(list, (std::vector<P>{{"Bar", kNetwork, "10.0.0.7:9100"},
                                  {"Bar", kSpooler, "Bar"},
                                  {"Kitchen Printer", kNetwork, "10.0.0.5:9100"},
                                  {"Kitchen Printer", kNetwork, "10.0.0.6:9100"},
                                  {"Serial COM3", kSerial, "COM3"},
                                  {"bar", kSpooler, "bar"}}));
}

// Entries equal in name and address must keep their order, which takes a stable sort. Repeats are
// judged after sorting, by address and transport with the neighbour before: "Kitchen" sorts ahead
// of "Kitchen 2" and so survives, though it joined second. "A" and "C" share an address, but "B"
// stands between them and both stay.
TEST(PrinterDiscovery, EntriesAlikeButForTransportKeepJoinOrderAndRepeatsNeedNotShareTheName) {
  const struct {
    const char* what;
    std::vector<P> joined;
    std::vector<P> sorted;
  } cases[] = {
      {"transport does not sort",
       {{"Bar", kSerial, "Bar"}, {"Bar", kSpooler, "Bar"}, {"Bar", kNetwork, "Bar"}},
       {{"Bar", kSerial, "Bar"}, {"Bar", kSpooler, "Bar"}, {"Bar", kNetwork, "Bar"}}},
      {"a run of one address and transport keeps its first",
       {{"Kitchen 2", kNetwork, "192.0.2.5:9100"}, {"Kitchen", kNetwork, "192.0.2.5:9100"},
        {"Kitchen 3", kNetwork, "192.0.2.5:9100"}},
       {{"Kitchen", kNetwork, "192.0.2.5:9100"}}},
      {"a repeat is only against the entry just before",
       {{"A", kNetwork, "192.0.2.5:9100"}, {"B", kNetwork, "192.0.2.6:9100"}, {"C", kNetwork, "192.0.2.5:9100"}},
       {{"A", kNetwork, "192.0.2.5:9100"}, {"B", kNetwork, "192.0.2.6:9100"}, {"C", kNetwork, "192.0.2.5:9100"}}},
  };
  for (const auto& c : cases) {
    std::vector<P> list = c.joined;
    printing::sort_unique(list);
    EXPECT_EQ(list, c.sorted) << c.what;
  }
}

// Hosts run from 1 to 254. Leaving out the machine's own 7 makes 253, and the gap shows at index 5
// (.6) and index 6 (.8). 0 and 255 are outside that range, so nothing is left out and all 254
// remain.
TEST(PrinterDiscovery, CandidatesAreTheOtherAddressesOfTheSlash24) {
  const auto of_7 = printing::subnet_candidates({10, 1, 2, 7});
  ASSERT_EQ(of_7.size(), 253u);
  EXPECT_EQ(of_7.front(), "10.1.2.1");
  EXPECT_EQ(of_7[5], "10.1.2.6");
  EXPECT_EQ(of_7[6], "10.1.2.8");
  EXPECT_EQ(of_7.back(), "10.1.2.254");
  for (std::uint8_t last : {0, 255}) {
    const auto all = printing::subnet_candidates({192, 168, 0, last});
    ASSERT_EQ(all.size(), 254u) << int(last);
    EXPECT_EQ(all.front(), "192.168.0.1");
    EXPECT_EQ(all.back(), "192.168.0.254");
  }
}

TEST(PrinterDiscovery, ScanFindsAreAddedUnlessANetworkEntryHasTheirHost) {
  std::vector<P> list = {
      {"192.168.1.60", kSpooler, "192.168.1.60"},          // a spooler queue named by its printer's address
      {"Kitchen Printer", kNetwork, "192.168.1.50:9101"},  // announced on another port
  };
  const std::vector<std::string> finds = {"10.1.2.20:9100", "10.1.2.3:9100", "192.168.1.50:9100",
                                          "192.168.1.60:9100"};
  printing::append_scan_finds(list, finds);
  EXPECT_EQ(list, (std::vector<P>{{"192.168.1.60", kSpooler, "192.168.1.60"},
                                  {"Kitchen Printer", kNetwork, "192.168.1.50:9101"},
                                  {"Network printer at 10.1.2.20", kNetwork, "10.1.2.20:9100"},
                                  {"Network printer at 10.1.2.3", kNetwork, "10.1.2.3:9100"},
                                  {"Network printer at 192.168.1.60", kNetwork, "192.168.1.60:9100"}}));
}

TEST(PrinterDiscovery, ScanProbesEveryCandidateAndSortsTheFindsAsText) {
  Listener at_20("127.0.0.20", 0);
  ASSERT_TRUE(at_20.bound());
  // The scan tries one port on all candidates, so the second listener must take the port the
  // kernel gave the first.
  Listener at_3("127.0.0.3", at_20.port());
  ASSERT_TRUE(at_3.bound());
  std::vector<std::string> candidates;
  for (int last = 1; last <= 40; ++last) candidates.push_back("127.0.0." + std::to_string(last));

  std::atomic<int> threads{0};
  printing::ScanOptions options;
  options.port = at_20.port();
  options.start_thread = [&](std::function<void()> body) {
    ++threads;
    return std::thread(std::move(body));
  };
  const auto finds = printing::scan_subnet(candidates, options);
  ASSERT_TRUE(finds.has_value());
  const std::string port = std::to_string(at_20.port());
  EXPECT_EQ(*finds, (std::vector<std::string>{"127.0.0.20:" + port, "127.0.0.3:" + port}));
  EXPECT_EQ(threads.load(), 3);  // shares of 16, 16 and 8
}

// 40 candidates need three threads and the third start throws. The two already running use the
// scan's data, so they must be joined before the error is returned.
TEST(PrinterDiscovery, AScanThreadThatCannotStartFailsTheScanAfterTheOthersEnded) {
  std::vector<std::string> candidates(40, "127.0.0.1");
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  printing::ScanOptions options;
  options.port = 1;  // refused at once
  options.start_thread = [&](std::function<void()> body) {
    if (++started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread([&finished, body = std::move(body)] {
      // The delay keeps the first two threads busy while the third start fails. A scan that
      // returned without joining them would leave finished below 2.
      std::this_thread::sleep_for(20ms);
      body();
      ++finished;
    });
  };
  const auto finds = printing::scan_subnet(candidates, options);
  ASSERT_FALSE(finds.has_value());
  EXPECT_TRUE(finds.error().message.starts_with("a scan thread could not start: ")) << finds.error().message;
  EXPECT_EQ(finished.load(), 2);
}

// A time of zero must skip the mDNS query, the lookup of the local address and the scan, while the
// local sources are still read. The second "Kitchen" is dropped, and "/dev/ttyS1" sorts before
// "COM3" because "/" is less than "C".
TEST(PrinterDiscovery, WithTimeZeroOnlySerialPortsAndSpoolerQueuesAreListed) {
  testing_support::MdnsResponder responder([](const std::vector<std::uint8_t>&) {
    return std::vector<std::vector<std::uint8_t>>{};
  });
  bool address_asked = false;
  printing::DiscoveryOptions options;
  options.sources.serial_ports = [] { return std::vector<std::string>{"COM3", "/dev/ttyS1"}; };
  options.sources.spooler_queues = [] { return std::vector<std::string>{"Kitchen", "Bar", "Kitchen"}; };
  options.destination = responder.destination();
  options.local_address = [&] {
    address_asked = true;
    return std::optional<printing::Ipv4>({10, 1, 2, 7});
  };
  options.scan.start_thread = [](std::function<void()>) -> std::thread {
    // ADD_FAILURE is used because FAIL returns without a value, which a lambda that returns a
    // thread does not allow.
    ADD_FAILURE() << "no scan with time 0";
    return {};
  };

  const auto found = printing::discover_printers(0s, options);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (std::vector<P>{{"Bar", kSpooler, "Bar"},
                                    {"Kitchen", kSpooler, "Kitchen"},
                                    {"Serial /dev/ttyS1", kSerial, "/dev/ttyS1"},
                                    {"Serial COM3", kSerial, "COM3"}}));
  EXPECT_FALSE(address_asked);
  // Gives a stray query time to arrive; without the wait the check could pass before the responder
  // had seen it.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(responder.received().empty());
}

TEST(PrinterDiscovery, NoScanWithoutAnIpv4AddressOffLoopback) {
  testing_support::MdnsResponder responder([](const std::vector<std::uint8_t>&) {
    dns::Message m;
    m.flags = dns::kFlagResponse;
    const auto service = dns::Name::from_text("_pdl-datastream._tcp.local.");
    const auto instance = dns::Name::from_text("Kitchen Printer._pdl-datastream._tcp.local.");
    const auto host = dns::Name::from_text("kp.local.");
    m.answers.push_back(dns::record(service, 4500, dns::Ptr{instance}));
    m.additionals.push_back(dns::record(instance, 120, dns::Srv{0, 0, 9100, host}));
    m.additionals.push_back(dns::record(host, 120, dns::A{{192, 168, 1, 50}}));
    // The same reply is sent twice, and the printer must still be listed once.
    return std::vector<std::vector<std::uint8_t>>{dns::encode(m), dns::encode(m)};
  });
  for (const auto local : {std::optional<printing::Ipv4>(), std::optional<printing::Ipv4>({127, 0, 1, 1})}) {
    printing::DiscoveryOptions options;
    options.sources.serial_ports = [] { return std::vector<std::string>{"COM3"}; };
    options.destination = responder.destination();
    options.local_address = [local] { return local; };
    options.scan.start_thread = [](std::function<void()>) -> std::thread {
      ADD_FAILURE() << "no scan without a local IPv4 address off loopback";
      return {};
    };
    const auto found = printing::discover_printers(1s, options);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (std::vector<P>{{"Kitchen Printer", kNetwork, "192.168.1.50:9100"},
                                      {"Serial COM3", kSerial, "COM3"}}));
  }
}

}  // namespace discovery_test
