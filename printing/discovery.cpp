/*
 * Gathers printers into one list: serial ports, spooler queues and multicast-DNS finds, then hosts
 * of the local /24 that accept a connection. discover_printers drives it: discover_local collects
 * and sorts the first three, local_ipv4 by default supplies the address from which
 * subnet_candidates builds the scan list, and append_scan_finds puts new hosts at the end without
 * sorting again. Scan threads share a FoundList under its mutex, and scan_subnet joins them before
 * reading it. Device lists and browsing that fail count as empty, but a scan thread that cannot
 * start makes the whole call fail.
 */
#include "printing/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/serial_port.hpp"
#include "platform/spooler.hpp"
#include "printing/network_transport.hpp"
#include "records/try.hpp"

namespace printing {

namespace {

// With the default limit of 250 ms a full share waits about 4 s at worst (16 x 250 ms). The 253
// candidates of a /24 make 16 threads: 15 full shares and one of 13.
constexpr std::size_t kShare = 16;

// Without a colon the whole address is the host. The result views the argument's text and must not
// outlive it.
std::string_view host_of(std::string_view address) { return address.substr(0, address.find(':')); }

}  // namespace

void sort_unique(std::vector<DiscoveredPrinter>& printers) {
  const auto key = [](const DiscoveredPrinter& p) { return std::tie(p.name, p.address); };
  // Stable: of two entries alike but for their transport, the one joined first comes first.
  std::stable_sort(printers.begin(), printers.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  // The name is not compared: of neighbours "A" and "B" with one address and transport, only "A"
  // stays.
  const auto repeat = [](const DiscoveredPrinter& kept, const DiscoveredPrinter& next) {
    return kept.address == next.address && kept.transport == next.transport;
  };
  printers.erase(std::unique(printers.begin(), printers.end(), repeat), printers.end());
}

std::string instance_name(std::string_view full_name) {
  // Taking the service type off "Kitchen._pdl-datastream._tcp.local." leaves "Kitchen.", whose dot
  // the loop then drops. The match is case-sensitive; a name without the suffix loses only its
  // trailing dots.
  if (full_name.ends_with(kPdlService)) full_name.remove_suffix(kPdlService.size());
  while (full_name.ends_with('.')) full_name.remove_suffix(1);
  return std::string(full_name);
}

std::vector<DiscoveredPrinter> browse_pdl_printers(std::chrono::milliseconds browse_time,
                                                   const mdns::Destination& destination) {
  if (browse_time <= std::chrono::milliseconds::zero()) return {};
  auto browser = mdns::Browser::start(kPdlService, destination);
  if (!browser) return {};
  // One deadline for all calls of next, set after the browser has started, so the wait does not
  // grow with each service found.
  const auto deadline = std::chrono::steady_clock::now() + browse_time;
  std::vector<DiscoveredPrinter> found;
  while (auto service = (*browser)->next(deadline)) {
    const std::string name = instance_name(service->full_name);
    for (const auto& address : service->ipv4)
      found.push_back(DiscoveredPrinter{name, TransportKind::Network, address + ":" + std::to_string(service->port)});
  }
  (*browser)->shutdown();
  return found;
}

std::vector<DiscoveredPrinter> discover_local(std::chrono::milliseconds browse_time, const LocalSources& sources,
                                              const mdns::Destination& destination) {
  std::vector<DiscoveredPrinter> found;
  if (sources.serial_ports)
    for (auto& port : sources.serial_ports()) found.push_back({"Serial " + port, TransportKind::Serial, port});
  if (sources.spooler_queues)
    for (auto& queue : sources.spooler_queues()) found.push_back({queue, TransportKind::WindowsSpooler, queue});
  for (auto& printer : browse_pdl_printers(browse_time, destination)) found.push_back(std::move(printer));
  sort_unique(found);
  return found;
}

LocalSources platform_sources() {
  LocalSources sources;
  sources.serial_ports = [] {
    auto ports = platform::list_serial_ports();
    return ports ? std::move(*ports) : std::vector<std::string>{};
  };
  sources.spooler_queues = [] {
    auto queues = platform::system_spooler()->list_queues();
    return queues ? std::move(*queues) : std::vector<std::string>{};
  };
  return sources;
}

std::optional<Ipv4> local_ipv4() {
  transport::Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  // A public resolver; connecting a UDP socket only picks the route, nothing is sent.
  sockaddr_in resolver{};
  resolver.sin_family = AF_INET;
  resolver.sin_port = htons(53);
  inet_pton(AF_INET, "1.1.1.1", &resolver.sin_addr);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
    return std::nullopt;
  const std::uint32_t host = ntohl(local.sin_addr.s_addr);
  return Ipv4{static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
              static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
}

std::vector<std::string> subnet_candidates(const Ipv4& local) {
  const std::string prefix =
      std::to_string(local[0]) + "." + std::to_string(local[1]) + "." + std::to_string(local[2]) + ".";
  std::vector<std::string> candidates;
  // 0 and 255 are left out as the network and broadcast addresses of a /24. A local address ending
  // in 20 leaves 253 candidates.
  for (int last = 1; last <= 254; ++last)
    if (last != local[3]) candidates.push_back(prefix + std::to_string(last));
  return candidates;
}

void probe_port_9100(std::span<const std::string> share, std::chrono::milliseconds limit, FoundList& found,
                     std::uint16_t port) {
  transport::NetworkLimits limits;
  limits.connect = limit;
  for (const auto& address : share) {
    const std::string target = address + ":" + std::to_string(port);
    // Closed at once: nothing is sent.
    if (!transport::connect(target, limits)) continue;
    // Locked only after the connection attempt, so a thread waiting on a silent host does not hold
    // up the others.
    std::lock_guard lock(found.mutex);
    found.found.push_back(target);
  }
}

std::expected<std::vector<std::string>, ScanFailed> scan_subnet(std::span<const std::string> candidates,
                                                                const ScanOptions& options) {
  const auto start = options.start_thread
                         ? options.start_thread
                         : [](std::function<void()> body) { return std::thread(std::move(body)); };
  FoundList found;
  std::vector<std::thread> threads;
  std::optional<ScanFailed> failed;
  for (std::size_t first = 0; first < candidates.size(); first += kShare) {
    const auto share = candidates.subspan(first, std::min(kShare, candidates.size() - first));
    try {
      // The body borrows found, options and the candidates' strings, so each started thread has to
      // be joined before scan_subnet returns, also after a failed start.
      threads.push_back(start([share, &found, &options] {
        pthread_setname_np(pthread_self(), "vorlek-scan");
        probe_port_9100(share, options.limit, found, options.port);
      }));
    } catch (const std::system_error& e) {
      failed = ScanFailed{std::string("a scan thread could not start: ") + e.what()};
      break;
    }
  }
  // A caller's start_thread may hand back a thread that is not joinable, on which join would
  // throw. After the joins found is read without the lock.
  for (auto& t : threads)
    if (t.joinable()) t.join();
  if (failed) return std::unexpected(std::move(*failed));
  std::sort(found.found.begin(), found.found.end());
  return std::move(found.found);
}

void append_scan_finds(std::vector<DiscoveredPrinter>& printers, std::span<const std::string> finds) {
  for (const auto& find : finds) {
    const std::string_view host = host_of(find);
    const bool listed = std::any_of(printers.begin(), printers.end(), [&](const DiscoveredPrinter& p) {
      return p.transport == TransportKind::Network && host_of(p.address) == host;
    });
    if (!listed) printers.push_back({"Network printer at " + std::string(host), TransportKind::Network, find});
  }
}

std::expected<std::vector<DiscoveredPrinter>, ScanFailed> discover_printers(std::chrono::seconds browse_time,
                                                                            const DiscoveryOptions& options) {
  auto printers = discover_local(browse_time, options.sources, options.destination);
  if (browse_time.count() == 0) return printers;
  const auto local = options.local_address ? options.local_address() : std::nullopt;
  // A loopback address has no neighbours on a network to scan.
  if (!local || (*local)[0] == 127) return printers;
  const auto candidates = subnet_candidates(*local);
  VORLEK_TRY(const auto finds, scan_subnet(candidates, options.scan));
  append_scan_finds(printers, finds);
  return printers;
}

}  // namespace printing
