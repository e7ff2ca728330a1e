/*
 * Runs printer discovery on a till without a device, with stubbed sources, and checks that the
 * search time comes from the host config and that the results are returned as one list.
 */
#include "selling/printer_discovery.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace printer_discovery_test {

TEST(PrinterDiscoveryOnTheTill, ReadsTheDiscoveryTimeAndNeedsNoDevice) {
  till::HostConfig config;
  config.start_workers = false;
  config.file_logging = false;
  // Zero seconds switches off the network scan, while serial ports and spooler queues are still
  // listed.
  config.printer_discovery_seconds = 0;
  const auto till = std::make_shared<till::Till>(config);

  printing::DiscoveryOptions options;
  options.sources.serial_ports = [] { return std::vector<std::string>{"COM3"}; };
  options.sources.spooler_queues = [] { return std::vector<std::string>{"Bar"}; };
  options.local_address = [] {
    ADD_FAILURE() << "no scan with time 0";
    return std::optional<printing::Ipv4>();
  };
  const auto found = printing_ops::discover_printers(*till, options);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(DiscoveredPrinter::list_to_json_text(*found),
            R"([{"name":"Bar","transport":"windows_spooler","address":"Bar"},)"
            R"({"name":"Serial COM3","transport":"serial","address":"COM3"}])");
}

}  // namespace printer_discovery_test
