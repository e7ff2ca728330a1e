#pragma once
// Finding printers to set up: the computer's serial ports and spooler queues, printers that announce
// "_pdl-datastream._tcp.local." by multicast DNS, and hosts of the local /24 that take a connection on
// port 9100. Every source is best-effort: one that fails adds nothing and is not reported.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "printing/mdns_browser.hpp"
#include "records/printer_transport.hpp"

namespace printing {

inline constexpr std::string_view kPdlService = "_pdl-datastream._tcp.local.";

using Ipv4 = std::array<std::uint8_t, 4>;

// Lists of the computer's devices; an empty function lists nothing.
struct LocalSources {
  std::function<std::vector<std::string>()> serial_ports;
  std::function<std::vector<std::string>()> spooler_queues;
};

// The computer's serial ports and spooler queues; a list that fails is empty.
LocalSources platform_sources();

// Sorted stably by name, then address; an entry with the address and transport of the one kept just
// before it is removed.
void sort_unique(std::vector<DiscoveredPrinter>& printers);

// The instance name of a service's full name: the service type taken off its end when it ends with it,
// then every trailing dot.
std::string instance_name(std::string_view full_name);

// One network entry per IPv4 address of each service resolved within the browse time, in the order
// they came; nothing for a time of 0 or when the browser cannot start.
std::vector<DiscoveredPrinter> browse_pdl_printers(std::chrono::milliseconds browse_time,
                                                   const mdns::Destination& destination = {});

// Serial ports, spooler queues and the multicast-DNS printers, sorted without repeats.
std::vector<DiscoveredPrinter> discover_local(std::chrono::milliseconds browse_time, const LocalSources& sources,
                                              const mdns::Destination& destination = {});

// The address the system would send from on its default route (learnt from a UDP socket connected to a
// public resolver; nothing is sent); none when it is not IPv4 or cannot be learnt.
std::optional<Ipv4> local_ipv4();

// x.y.z.1 to x.y.z.254 of the local address's /24, without the local address; the real netmask is not
// looked at.
std::vector<std::string> subnet_candidates(const Ipv4& local);

// The addresses that took a connection, as "address:port", appended under the lock.
struct FoundList {
  std::mutex mutex;  // guards found
  std::vector<std::string> found;
};

// One scan thread's work: connects to each address in turn within the time limit and closes at once,
// sending nothing.
void probe_port_9100(std::span<const std::string> share, std::chrono::milliseconds limit, FoundList& found,
                     std::uint16_t port = 9100);

// A scan thread could not be started; the threads started before it were joined.
struct ScanFailed {
  std::string message;
};

struct ScanOptions {
  std::uint16_t port = 9100;
  std::chrono::milliseconds limit{250};
  // Starts one scan thread; throws std::system_error when it cannot, as std::thread does.
  std::function<std::thread(std::function<void()>)> start_thread;
};

// Probes the candidates in shares of 16, one thread per share, and answers the finds sorted by text.
std::expected<std::vector<std::string>, ScanFailed> scan_subnet(std::span<const std::string> candidates,
                                                                const ScanOptions& options = {});

// Appends a "Network printer at <host>" entry for each find whose host (the text before the first ":")
// no network entry of the list has yet.
void append_scan_finds(std::vector<DiscoveredPrinter>& printers, std::span<const std::string> finds);

struct DiscoveryOptions {
  LocalSources sources;
  mdns::Destination destination;
  std::function<std::optional<Ipv4>()> local_address = local_ipv4;
  ScanOptions scan;
};

// The local sources, then (unless the time is 0) the subnet scan's new hosts after them.
std::expected<std::vector<DiscoveredPrinter>, ScanFailed> discover_printers(std::chrono::seconds browse_time,
                                                                            const DiscoveryOptions& options);

}  // namespace printing
