/*
 * Tests the hub's mDNS announcement by exchanging real UDP datagrams with the responder over
 * loopback. The fixture picks a free port, joins a multicast group on it and points the responder
 * at both, then each test calls advertise and reads what is sent. Announcements and goodbyes
 * arrive at the group listener, while direct questions go out from an asker socket and their
 * answers come back to it. Names and TXT pairs are also checked without a network.
 */
#include "hub/announcement.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "printing/dns_message.hpp"
#include "tests/hub/discovery_net.hpp"

namespace announcement_test {

using namespace std::chrono_literals;

// Not the standard mDNS group, so announcements from other devices or services do not reach the
// listener.
constexpr const char* GROUP = "239.255.42.99";
constexpr const char* UUID = "0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e";

// A UDP socket that either listens to the test group on loopback at the responder's port, or asks from a port
// of its own.
class Socket {
 public:
  static Socket group_listener(std::uint16_t port) {
    Socket s;
    // Both options let this socket share the port with the responder, and they take effect for
    // that only if set before bind.
    const int on = 1;
    ::setsockopt(s.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(s.fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(port);
    ::inet_pton(AF_INET, GROUP, &group.sin_addr);
    // Bound to the group, so that only its datagrams come here and questions to the port go to the responder.
    EXPECT_EQ(::bind(s.fd_, reinterpret_cast<sockaddr*>(&group), sizeof group), 0);
    ip_mreq membership{};
    ::inet_pton(AF_INET, GROUP, &membership.imr_multiaddr);
    ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    // Binding to the group only filters what is received; without joining it on the loopback
    // interface, the group's datagrams would not be delivered.
    EXPECT_EQ(::setsockopt(s.fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership), 0);
    return s;
  }
  static Socket asker() {
    Socket s;
    // The port stays 0 from the zeroed struct, so the system picks a free one. It therefore
    // differs from the responder's port, which is already in use.
    sockaddr_in here{};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s.fd_, reinterpret_cast<sockaddr*>(&here), sizeof here);
    return s;
  }
  // The moved-from socket is left with -1, which the destructor skips, so each descriptor is
  // closed once. Declaring this constructor also rules out copies.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }

  void send_to_responder(const dns::Message& message, std::uint16_t port) const {
    const auto bytes = dns::encode(message);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // The next message that `wanted` accepts, within the time.
  template <class Wanted>
  std::optional<dns::Message> next(Wanted wanted, std::chrono::milliseconds within = 3s) const {
    // Waits in slices of at most 50 ms so the deadline is looked at regularly; the last slice may
    // run slightly past it. Datagrams that do not parse or are not wanted are consumed for good,
    // so a later call cannot find them again.
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      std::vector<std::uint8_t> packet(9000);
      const auto size = ::recv(fd_, packet.data(), packet.size(), 0);
      if (size <= 0) continue;
      packet.resize(static_cast<std::size_t>(size));
      auto message = dns::parse(packet);
      if (message && wanted(*message)) return std::move(*message);
    }
    return std::nullopt;
  }

 private:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  int fd_;
};

hub_link::HubIdentity identity() {
  return hub_link::HubIdentity{std::nullopt, "tenant-1", "branch-1", UUID, "Store hub", "2.0.1"};
}

// Picks records by the type of their data, in message order. Only the data is returned, so a test
// that needs the name or TTL must go to the record itself.
template <class T>
std::vector<T> records_of(const std::vector<dns::Record>& records) {
  std::vector<T> out;
  for (const auto& r : records)
    if (const auto* data = std::get_if<T>(&r.data)) out.push_back(*data);
  return out;
}

// The check for emptiness matters because all_of is true for an empty range: without it, a
// response with no answers would pass for a goodbye.
bool all_ttl(const dns::Message& m, std::uint32_t ttl) {
  return !m.answers.empty() && std::ranges::all_of(m.answers, [&](const auto& r) { return r.ttl == ttl; });
}

// Hyphens are dropped before counting, so the host name takes 0b9f3c2e and 7a41. An id with fewer
// than twelve characters is used whole: "ab-c" gives "abc". The instance name keeps the full UUID
// with its hyphens.
TEST(HubNames, TakeTheFirstTwelveLettersAndDigitsOfTheUuid) {
  EXPECT_EQ(discovery::instance_name(UUID), "0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e._vorlek-hub._tcp.local.");
  EXPECT_EQ(discovery::host_name(UUID), "vorlek-hub-0b9f3c2e7a41.local.");
  EXPECT_EQ(discovery::host_name("ab-c"), "vorlek-hub-abc.local.");
  auto pairs = discovery::txt_properties(identity(), "f00d");
  // Sorted because the order of the pairs is not part of what is tested.
  std::ranges::sort(pairs);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"api", "1"}, {"branch", "branch-1"}, {"device", UUID}, {"fp", "f00d"}, {"tenant", "tenant-1"},
                       {"version", "2.0.1"}}));
}

// Members are initialized in declaration order, and both the listener and the options need the
// port first. The listener has joined the group before a test body calls advertise, so the first
// announcement cannot be missed.
class Announcement : public ::testing::Test {
 protected:
  std::uint16_t port = testing_support::free_port(SOCK_DGRAM);
  Socket listener = Socket::group_listener(port);
  // One fixed IPv4 and one fixed IPv6 address, so the expected A and AAAA records do not depend on
  // the machine's interfaces.
  mdns::ResponderOptions options{GROUP, port, "127.0.0.1", std::vector<std::string>{"10.0.0.7", "fe80::1"}};
};

TEST_F(Announcement, AnnouncesTheInstanceWithItsHostPortTxtAndAddresses) {
  auto advertised = discovery::advertise(identity(), 8443, "f00d", options);
  ASSERT_TRUE(advertised.has_value()) << advertised.error();
  EXPECT_EQ(advertised->full_name, "0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e._vorlek-hub._tcp.local.");
  const auto announced = listener.next([](const dns::Message& m) { return m.is_response() && !all_ttl(m, 0); });
  ASSERT_TRUE(announced.has_value());
  const auto ptr = records_of<dns::Ptr>(announced->answers);
  ASSERT_EQ(ptr.size(), 1u);
  EXPECT_EQ(ptr[0].target.text(), "0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e._vorlek-hub._tcp.local.");
  const auto srv = records_of<dns::Srv>(announced->answers);
  ASSERT_EQ(srv.size(), 1u);
  EXPECT_EQ(srv[0].port, 8443);
  EXPECT_EQ(srv[0].target.text(), "vorlek-hub-0b9f3c2e7a41.local.");
  // A missing TXT record makes at(0) throw, which fails the test instead of reading past the end.
  auto txt = records_of<dns::Txt>(announced->answers).at(0).strings;
  std::ranges::sort(txt);
  EXPECT_EQ(txt, (std::vector<std::string>{"api=1", "branch=branch-1", std::string("device=") + UUID, "fp=f00d",
                                           "tenant=tenant-1", "version=2.0.1"}));
  const auto a = records_of<dns::A>(announced->answers);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].address, (std::array<std::uint8_t, 4>{10, 0, 0, 7}));
  ASSERT_EQ(records_of<dns::Aaaa>(announced->answers).size(), 1u);
  // Address records live for 120 seconds, while the PTR, SRV and TXT records live for 4500.
  for (const auto& record : announced->answers)
    EXPECT_EQ(record.ttl, record.type == dns::kTypeA || record.type == dns::kTypeAaaa ? 120u : 4500u)
        << record.name.text();
}

// A question from a port other than the responder's is answered to the sender like ordinary DNS:
// the reply arrives at the asker's own socket and repeats the id and the question.
TEST_F(Announcement, AnswersAQuestionFromAnotherPortStraightBack) {
  auto advertised = discovery::advertise(identity(), 8443, "f00d", options);
  ASSERT_TRUE(advertised.has_value());
  const Socket asker = Socket::asker();
  dns::Message query;
  query.id = 77;
  query.questions.push_back(dns::Question{dns::Name::from_text("_vorlek-hub._tcp.local."), dns::kTypePtr, 1});
  asker.send_to_responder(query, port);
  const auto answer = asker.next([](const dns::Message& m) { return m.is_response(); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->id, 77);
  EXPECT_EQ(answer->questions, query.questions);
  // The PTR record is the answer proper; SRV, TXT and addresses ride along as additionals, so a
  // browser can reach the hub without asking again.
  ASSERT_EQ(records_of<dns::Ptr>(answer->answers).size(), 1u);
  EXPECT_EQ(records_of<dns::Srv>(answer->additionals).size(), 1u);
  EXPECT_EQ(records_of<dns::Txt>(answer->additionals).size(), 1u);
  EXPECT_EQ(records_of<dns::A>(answer->additionals).size(), 1u);
  EXPECT_EQ(records_of<dns::Aaaa>(answer->additionals).size(), 1u);

  struct Case {
    const char* name;
    std::uint16_t type;
    std::size_t srv, txt, a, aaaa;
  };
  // The counts are for the answers section alone. A question for SRV must bring one SRV record and
  // no TXT or address there, and so on for each type.
  for (const Case c : {Case{"0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e._vorlek-hub._tcp.local.", dns::kTypeSrv, 1, 0, 0, 0},
                       Case{"0b9f3c2e-7a41-4d2b-9c1e-5f6a7b8c9d0e._vorlek-hub._tcp.local.", dns::kTypeTxt, 0, 1, 0, 0},
                       Case{"vorlek-hub-0b9f3c2e7a41.local.", dns::kTypeA, 0, 0, 1, 0},
                       Case{"vorlek-hub-0b9f3c2e7a41.local.", dns::kTypeAaaa, 0, 0, 0, 1}}) {
    dns::Message q;
    q.questions.push_back(dns::Question{dns::Name::from_text(c.name), c.type, 1});
    asker.send_to_responder(q, port);
    // Reading each answer before the next question goes out keeps it from being taken for the
    // answer to a later one.
    const auto a = asker.next([](const dns::Message& m) { return m.is_response(); });
    ASSERT_TRUE(a.has_value()) << c.name << c.type;
    EXPECT_EQ(records_of<dns::Srv>(a->answers).size(), c.srv) << c.type;
    EXPECT_EQ(records_of<dns::Txt>(a->answers).size(), c.txt) << c.type;
    EXPECT_EQ(records_of<dns::A>(a->answers).size(), c.a) << c.type;
    EXPECT_EQ(records_of<dns::Aaaa>(a->answers).size(), c.aaaa) << c.type;
  }

  // A service the hub does not offer must get silence, not an empty or negative response. Passing
  // takes the full 300 ms, since only the timeout can show that nothing came.
  dns::Message other;
  other.questions.push_back(dns::Question{dns::Name::from_text("_printer._tcp.local."), dns::kTypePtr, 1});
  asker.send_to_responder(other, port);
  EXPECT_FALSE(asker.next([](const dns::Message& m) { return m.is_response(); }, 300ms).has_value());
}

TEST_F(Announcement, SaysGoodbyeWhenWithdrawn) {
  auto advertised = discovery::advertise(identity(), 8443, "f00d", options);
  ASSERT_TRUE(advertised.has_value());
  // Waits until the service has been announced, so the withdrawal has something to take back.
  ASSERT_TRUE(listener.next([](const dns::Message& m) { return m.is_response(); }).has_value());
  discovery::withdraw(*advertised);
  // A goodbye repeats the records with a TTL of 0, which tells caches to drop them. Repeated
  // announcements still queued have other TTLs and are skipped by the condition.
  const auto goodbye = listener.next([](const dns::Message& m) { return m.is_response() && all_ttl(m, 0); });
  ASSERT_TRUE(goodbye.has_value());
  EXPECT_EQ(records_of<dns::Ptr>(goodbye->answers).size(), 1u);
  // Withdrawing also clears the name in the caller's object, so it no longer names a live service.
  EXPECT_TRUE(advertised->full_name.empty());
}

// Also passes on a machine with no other interface, where the list may be empty and the loop does
// not run.
TEST(InterfaceAddresses, LeaveLoopbackOut) {
  for (const auto& address : mdns::interface_addresses()) {
    EXPECT_NE(address, "127.0.0.1");
    EXPECT_NE(address, "::1");
  }
}

}  // namespace announcement_test
