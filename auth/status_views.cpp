/*
 * Gathers what the setup and settings screens show about the host, the network and the sync
 * backlog. probe_tcp is the shared building block: it splits an address, resolves it and tries one
 * non-blocking connect, and both check_connection and hub_status use it. Unreachable targets
 * become false fields in the answer, while a till that can't be opened is returned as an error.
 * The device handle is let go before the store hub is probed, so a slow hub does not keep it held.
 */
#include "auth/status_views.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "core/disk_failure.hpp"
#include "core/host.hpp"
#include "core/hub_link.hpp"
#include "core/shared_reads.hpp"
#include "db/outbox.hpp"
#include "db/paths.hpp"
#include "platform/io_error.hpp"
#include "records/try.hpp"
#include "sync/device_calls.hpp"
#include "till/back_office.hpp"

namespace screen_ops {
namespace {

// Host and port of a probe address; the port text must be a whole 16-bit number.
std::optional<std::pair<std::string, std::string>> probe_host_port(std::string_view address,
                                                                  std::uint16_t default_port) {
  // Splits at the last colon, so an IPv6 address needs both brackets and a port: "[::1]:8443"
  // gives "::1" and "8443". "shop" gets the default port, and "shop:99999" is refused because the
  // number doesn't fit 16 bits.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::pair{std::string(address), std::to_string(default_port)};
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size()) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{std::string(host), std::string(port)};
}

// Closes the socket on each way out of connects_within. A copy would close the same descriptor
// twice, so keep it as a single local.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool connects_within(const addrinfo& target, std::chrono::milliseconds time_limit) {
  FdCloser socket_fd{::socket(target.ai_family, target.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              target.ai_protocol)};
  if (socket_fd.fd < 0) return false;
  if (::connect(socket_fd.fd, target.ai_addr, target.ai_addrlen) == 0) return true;
  // EINPROGRESS is the normal answer of a non-blocking connect that is still under way; other
  // errors mean that it has already failed.
  if (errno != EINPROGRESS) return false;
  pollfd waiting{socket_fd.fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(time_limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int failure = 0;
  socklen_t length = sizeof failure;
  // A socket also becomes writable when the connection is refused, so poll alone proves nothing.
  // SO_ERROR holds the outcome, with 0 for connected.
  if (::getsockopt(socket_fd.fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return false;
  return failure == 0;
}

std::string_view hub_source_text(database::HubSource source) {
  switch (source) {
    case database::HubSource::Typed: return "typed";
    case database::HubSource::Found: return "found";
    case database::HubSource::Server: return "server";
  }
  // Reached only for a value that is none of the enumerators, and gives it the same text as Typed.
  return "typed";
}

}  // namespace

std::vector<ProbeTarget> internet_probe_targets() {
  auto target = [](const char* variable, std::string_view address, std::uint16_t port) {
    const char* set = std::getenv(variable);
    return ProbeTarget{std::string(set != nullptr && *set != '\0' ? set : address), port};
  };
  return {target("VORLEK_INTERNET_PROBE", "1.1.1.1", 443), target("VORLEK_INTERNET_PROBE_FALLBACK", "8.8.8.8", 53)};
}

// Unknown free space passes, so a host that can't report it does not block setup. Exactly 1 GiB is
// enough.
bool enough_disk(std::optional<std::uint64_t> free_bytes) { return !free_bytes || *free_bytes >= kEnoughDiskBytes; }

std::expected<SystemCheck, errors::PosError> system_check(till::Till& till) {
  const std::filesystem::path& folder = till.config.data_dir;
  std::error_code ec;
  // Comes first so that the disk and drive queries below have an existing folder to look at. A
  // folder that is already there is not an error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(errors::file_failure(platform::IoError::from_code(ec), folder));
  SystemCheck check;
  check.free_bytes = host::free_disk_bytes(folder);
  check.enough_disk = enough_disk(check.free_bytes);
  // When the drive type can't be told, the folder is shown as not on removable media.
  check.removable_media = removable::is_removable_drive(folder).value_or(false);
  const host::OsCheck os = host::windows_build();
  check.os_name = os.label;
  check.os_supported = os.supported;
  check.os_detail = os.detail;
  check.data_folder = folder;
  return check;
}

bool probe_tcp(std::string_view address, std::uint16_t default_port, std::chrono::milliseconds time_limit) {
  const auto host_port = probe_host_port(address, default_port);
  if (!host_port) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host_port->first.c_str(), host_port->second.c_str(), &hints, &found) != 0 || !found)
    return false;
  // Frees the whole result list on return, although only its first entry is tried. An address that
  // does not answer is not followed by the next one in the list.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
  return connects_within(*found, time_limit);
}

std::expected<ConnectionCheck, errors::PosError> check_connection(till::Till& till, const ProbeTargets& targets) {
  ConnectionCheck check;
  for (const auto& target : targets.internet) {
    if (probe_tcp(target.address, target.default_port, targets.time_limit)) {
      check.internet = true;
      break;
    }
  }

  VORLEK_TRY(auto device, till.opened());
  // The lambda keeps a failed VORLEK_TRY from leaving check_connection: a refused client or a
  // failed request becomes server = false plus an error code, and the hub is still checked.
  auto asked = [&]() -> std::expected<void, errors::PosError> {
    VORLEK_TRY(auto client, till::api_client(till, *device));
    auto answer = api::send_for_device(client, api::Request{api::Method::Get, "/pos/device", {}, {}});
    if (!answer) return std::unexpected(errors::PosError::from_api_error(std::move(answer.error())));
    return {};
  }();
  check.server = asked.has_value();
  if (!asked) check.server_detail = asked.error().code();
  device.reset();

  // Opened again just for the address read and released before the probe, which may wait for the
  // full time limit, 3000 ms by default.
  VORLEK_TRY(device, till.opened());
  VORLEK_TRY(auto hub, device->db.store_hub());
  device.reset();
  // Without a stored hub the hub fields keep their defaults, which is not reported as an error.
  if (hub) {
    check.hub_address = hub->address;
    check.hub = probe_tcp(hub->address, targets.hub_default_port, targets.time_limit);
  }
  return check;
}

std::expected<HubLinkStatus, errors::PosError> hub_status(till::Till& till, const ProbeTargets& targets) {
  std::optional<database::HubTarget> hub;
  {
    // The block ends the handle's life before runs_store_hub and the probe. The hub target is
    // copied out because it is used after that.
    VORLEK_TRY(auto device, till.opened());
    VORLEK_TRY(hub, device->db.store_hub());
  }
  HubLinkStatus status;
  VORLEK_TRY(status.runs_here, hub_link::runs_store_hub(till));
  if (hub) {
    status.address = hub->address;
    status.fingerprint_known = hub->fingerprint.has_value();
    status.reachable = probe_tcp(hub->address, targets.hub_default_port, targets.time_limit);
    status.source = std::string(hub_source_text(hub->source));
  }
  return status;
}

std::expected<std::int64_t, errors::PosError> unsynced_record_count(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::int64_t, errors::PosError> {
    // The same count that sign_out_of_till takes, so the number on the screen and the one in the
    // confirmation phrase follow one definition.
    VORLEK_TRY_AS(const std::int64_t count, repo::outbox::unsynced_count(conn), errors::PosError::from_db_error);
    return count;
  });
}

}  // namespace screen_ops
