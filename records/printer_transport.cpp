/*
 * Writes discovered printers as a JSON array, taking each object's keys from the field table.
 */
#include "records/printer_transport.hpp"

#include <vector>

template <>
struct json::Table<DiscoveredPrinter> {
  static constexpr std::string_view name = "struct DiscoveredPrinter";
  // Key order in the written text follows this order.
  static constexpr auto fields = std::tuple{
      json::field("name", &DiscoveredPrinter::name),
      json::field("transport", &DiscoveredPrinter::transport),
      json::field("address", &DiscoveredPrinter::address),
  };
};

std::string DiscoveredPrinter::list_to_json_text(std::span<const DiscoveredPrinter> printers) {
  std::string out = "[";
  for (std::size_t i = 0; i < printers.size(); ++i) {
    // Skipped for the first printer, so no comma leads or trails.
    if (i) out += ',';
    json::write(out, printers[i]);
  }
  return out + "]";
}
