/*
 * Checks the JSON arrays written for discovered printers and for saved ones. Both keep the order
 * of the input, and an empty input gives "[]" rather than null or empty text.
 */
#include "records/printer_transport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/printer_config.hpp"

namespace printer_transport_test {
namespace {

TEST(DiscoveredPrinter, ListsNameTransportAndAddressInOrder) {
  EXPECT_EQ(DiscoveredPrinter::list_to_json_text({}), "[]");
  // Each row uses a different TransportKind to pin its text, such as "windows_spooler" for
  // WindowsSpooler. Addresses are written as given, whatever their form.
  const std::vector<DiscoveredPrinter> found{
      {"COM3", TransportKind::Serial, "COM3"},
      {"EPSON TM-T20", TransportKind::WindowsSpooler, "EPSON TM-T20"},
      {"Kitchen", TransportKind::Network, "192.168.1.60:9100"},
      {"Bar", TransportKind::Usb, "usb:0416:5011"},
  };
  EXPECT_EQ(DiscoveredPrinter::list_to_json_text(found),
            R"([{"name":"COM3","transport":"serial","address":"COM3"},)"
            R"({"name":"EPSON TM-T20","transport":"windows_spooler","address":"EPSON TM-T20"},)"
            R"({"name":"Kitchen","transport":"network","address":"192.168.1.60:9100"},)"
            R"({"name":"Bar","transport":"usb","address":"usb:0416:5011"}])");
}

TEST(PrinterConfigList, SavedPrintersAreAnsweredInFieldOrder) {
  EXPECT_EQ(PrinterConfig::list_to_json_text({}), "[]");
  PrinterConfig front;
  front.id = "p1";
  front.name = "Front counter";
  front.transport = "network";
  front.address = "192.168.1.50:9100";
  front.characters_per_line = 48;
  front.code_page = "cp437";
  front.role = "receipt";
  // Copying front first means that the two printers differ in just id and is_default.
  PrinterConfig labels = front;
  labels.id = "p2";
  labels.is_default = true;
  const std::vector<PrinterConfig> both{front, labels};
  // Building the expected list from to_json_text keeps both ways of writing a printer in step.
  EXPECT_EQ(PrinterConfig::list_to_json_text(both), "[" + front.to_json_text() + "," + labels.to_json_text() + "]");
  // The list comparison would also pass if both texts were wrong alike, so the start and the end
  // are pinned here.
  EXPECT_TRUE(front.to_json_text().starts_with(R"({"id":"p1","name":"Front counter","transport":"network",)"));
  EXPECT_TRUE(front.to_json_text().ends_with(R"("is_default":false})"));
}

}  // namespace
}  // namespace printer_transport_test
