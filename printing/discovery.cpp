#include "printing/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <tuple>
#include <utility>

#include "records/try.hpp"

namespace printing {

namespace {

constexpr std::size_t kShare = 16;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool takes_connection(const std::string& address, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return false;
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd waiting{s.fd(), POLLOUT, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

std::string_view host_of(std::string_view address) { return address.substr(0, address.find(':')); }

}  // namespace

void sort_unique(std::vector<DiscoveredPrinter>& printers) {
  const auto key = [](const DiscoveredPrinter& p) { return std::tie(p.name, p.transport, p.address); };
  std::sort(printers.begin(), printers.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  printers.erase(std::unique(printers.begin(), printers.end()), printers.end());
}

std::string instance_name(std::string_view full_name) {
  if (full_name.ends_with(kPdlService)) full_name.remove_suffix(kPdlService.size());
  while (full_name.ends_with('.')) full_name.remove_suffix(1);
  return std::string(full_name);
}

std::vector<DiscoveredPrinter> browse_pdl_printers(std::chrono::milliseconds browse_time,
                                                   const mdns::Destination& destination) {
  if (browse_time <= std::chrono::milliseconds::zero()) return {};
  auto browser = mdns::Browser::start(kPdlService, destination);
  if (!browser) return {};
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

std::optional<Ipv4> local_ipv4() {
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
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
  for (int last = 1; last <= 254; ++last)
    if (last != local[3]) candidates.push_back(prefix + std::to_string(last));
  return candidates;
}

void probe_port_9100(std::span<const std::string> share, std::chrono::milliseconds limit, FoundList& found,
                     std::uint16_t port) {
  for (const auto& address : share) {
    if (!takes_connection(address, port, limit)) continue;
    std::lock_guard lock(found.mutex);
    found.found.push_back(address + ":" + std::to_string(port));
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
      threads.push_back(start([share, &found, &options] {
        pthread_setname_np(pthread_self(), "vorlek-scan");
        probe_port_9100(share, options.limit, found, options.port);
      }));
    } catch (const std::system_error& e) {
      failed = ScanFailed{std::string("a scan thread could not start: ") + e.what()};
      break;
    }
  }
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
  if (!local || (*local)[0] == 127) return printers;
  const auto candidates = subnet_candidates(*local);
  VORLEK_TRY(const auto finds, scan_subnet(candidates, options.scan));
  append_scan_finds(printers, finds);
  return printers;
}

}  // namespace printing
