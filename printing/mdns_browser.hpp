#pragma once
// A small multicast-DNS browser: asks for the instances of a service type and reports each instance once
// its port and an address are known from the answers and additional records, with its TXT strings when
// they came. On request it asks again, for the instances and for the records still missing.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/dns_message.hpp"

namespace mdns {

// Where the question goes; tests send it to a responder on loopback.
struct Destination {
  std::string address = "224.0.0.251";
  std::uint16_t port = 5353;
  // The IPv4 interface a multicast question leaves by; none: the system's choice.
  std::optional<std::string> interface_address{};
};

struct BrowseOptions {
  // Asks again for the records an instance still lacks as soon as a response leaves them missing, and asks
  // the whole question again after 1 s, 2 s, 4 s ... with what is still missing. Off: one question only.
  bool ask_again = false;
  std::chrono::milliseconds first_repeat{1000};
};

struct ResolvedService {
  std::string full_name;  // "Kitchen Printer._pdl-datastream._tcp.local."
  std::string host;       // the SRV target, "printer-7.local."
  std::uint16_t port = 0;
  std::vector<std::string> ipv4;  // dotted, in the order they came
  std::vector<std::string> ipv6;  // standard text form, in the order they came
  std::vector<std::string> txt;   // the TXT record's strings; empty until one came

  bool operator==(const ResolvedService&) const = default;
};

// The records of the responses seen so far, for one service type.
class ServiceTracker {
 public:
  explicit ServiceTracker(dns::Name service_type) : service_type_(std::move(service_type)) {}

  // Takes the answers and additional records of one response; answers the instances that became
  // resolved by it or whose port, addresses or TXT strings changed. Records with TTL 0 (goodbyes) and
  // classes other than IN are passed over.
  std::vector<ResolvedService> add(const dns::Message& response);

  // The questions for what the known instances still lack: SRV and TXT of the instance, A and AAAA of
  // its host once the SRV names it.
  std::vector<dns::Question> missing() const;

 private:
  dns::Name service_type_;
  std::vector<dns::Name> instances_;                      // in the order first seen
  std::map<std::string, dns::Srv> srv_;                   // by lower-case owner name text
  std::map<std::string, std::vector<std::string>> ipv4_;  // by lower-case host name text
  std::map<std::string, std::vector<std::string>> ipv6_;  // by lower-case host name text
  std::map<std::string, std::vector<std::string>> txt_;   // by lower-case owner name text
  std::map<std::string, ResolvedService> reported_;       // by lower-case instance name text
};

// The PTR question for the service type, from a port other than 5353: responders answer it straight to
// the asking socket.
std::vector<std::uint8_t> ptr_query(const dns::Name& service_type);

// Receives on a thread of its own and hands resolved services over to the caller's thread.
class Browser {
 public:
  // Opens a UDP socket on an ephemeral port, sends the question and starts receiving; an error text
  // when the socket cannot be set up or the question cannot be sent.
  static std::expected<std::unique_ptr<Browser>, std::string> start(std::string_view service_type,
                                                                    const Destination& destination,
                                                                    BrowseOptions options = {});
  // Joins the receiving thread (which ends at once after shutdown).
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The next resolved service; none when the deadline passed first or receiving has ended.
  std::optional<ResolvedService> next(std::chrono::steady_clock::time_point deadline);
  // Tells the receiving thread to stop; does not wait for it.
  void shutdown();

  struct State;

 private:
  explicit Browser(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mdns
