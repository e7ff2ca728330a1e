#pragma once
// Printers to offer on the printer settings screen. Needs no opened device and no session; only the
// discovery time and whether searches stay on loopback are read from the till's host configuration.
#include <expected>
#include <vector>

#include "core/till_gate.hpp"
#include "printing/discovery.hpp"
#include "records/printer_transport.hpp"

namespace printing_ops {

// The browse and scan of printing::discover_printers for `printer_discovery_seconds`; the platform's
// serial ports and spooler queues unless `options` names its own; on loopback only, the browse asks on
// 127.0.0.1 and the subnet is not scanned. ScanFailed ends the command's task
// without an answer.
std::expected<std::vector<DiscoveredPrinter>, printing::ScanFailed> discover_printers(
    const till::Till& till, printing::DiscoveryOptions options = {});

}  // namespace printing_ops
