#pragma once
// A multicast-DNS responder for one service instance, on UDP port 5353 beside whatever responder the system
// runs (the port is shared). It announces the instance when it starts, answers the questions about it (PTR
// of the service type with SRV, TXT and addresses as additional records; SRV, TXT and address questions
// for its own names) and says goodbye (TTL 0) when withdrawn. A question from a port other than 5353 gets
// its answer straight back. Group, port and interfaces are options, so tests stay on loopback.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "printing/dns_message.hpp"

namespace mdns {

inline constexpr std::uint32_t ADDRESS_TTL_S = 120;
inline constexpr std::uint32_t RECORD_TTL_S = 4500;

struct ResponderOptions {
  std::string group = "224.0.0.251";
  std::uint16_t port = 5353;
  // The IPv4 interface to join the group on and send from; none: the system's choice.
  std::optional<std::string> interface_address;
  // The addresses announced for the host; none: every interface's but loopback (a till would dial itself).
  std::optional<std::vector<std::string>> host_addresses;
};

struct ServiceInstance {
  dns::Name service_type;  // "_vorlek-hub._tcp.local."
  dns::Name instance;      // "<name>." + service type
  dns::Name host;          // "<host>.local."
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value"
};

// The non-loopback addresses of the machine's interfaces that are up, IPv4 first.
std::vector<std::string> interface_addresses();

// The records of an answer or announcement about the instance: PTR, SRV, TXT, then the host's addresses.
struct InstanceRecords {
  dns::Record ptr;
  dns::Record srv;
  dns::Record txt;
  std::vector<dns::Record> addresses;
};
InstanceRecords instance_records(const ServiceInstance& service, const std::vector<std::string>& addresses,
                                 bool goodbye);

// The answer to a question packet, or none when it asks nothing about the instance.
std::optional<dns::Message> answer(const dns::Message& query, const ServiceInstance& service,
                                   const std::vector<std::string>& addresses, bool legacy_unicast);

class Responder {
 public:
  // Binds the port, joins the group, announces the instance and answers from a thread of its own.
  static std::expected<std::unique_ptr<Responder>, std::string> start(ServiceInstance service,
                                                                      const ResponderOptions& options);
  // Shuts down when not done yet, then joins the thread.
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Sends the goodbye of the instance and stops answering for it; not awaited.
  void unregister();
  // Ends the thread once what was asked before has been done; not awaited.
  void shutdown();

  struct State;

 private:
  explicit Responder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mdns
