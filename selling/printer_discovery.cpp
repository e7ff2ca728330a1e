/*
 * Fills in the sources the caller left unset, pins the search to loopback when the till is
 * configured so, then blocks in printing::discover_printers for the configured number of seconds.
 */
#include "selling/printer_discovery.hpp"

#include <chrono>
#include <utility>

namespace printing_ops {

std::expected<std::vector<DiscoveredPrinter>, printing::ScanFailed> discover_printers(
    const till::Till& till, printing::DiscoveryOptions options) {
  const auto platform = printing::platform_sources();
  if (!options.sources.serial_ports) options.sources.serial_ports = platform.serial_ports;
  if (!options.sources.spooler_queues) options.sources.spooler_queues = platform.spooler_queues;
  // Overrides even an interface or local address that the caller put in `options`.
  if (till.config.loopback_only) {
    options.destination.interface_address = "127.0.0.1";
    // A loopback address: no subnet scan.
    options.local_address = [] { return printing::Ipv4{127, 0, 0, 1}; };
  }
  const std::chrono::seconds browse_time(till.config.printer_discovery_seconds);
  return printing::discover_printers(browse_time, options);
}

}  // namespace printing_ops
