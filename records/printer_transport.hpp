#pragma once
// How a printer is reached, and a printer found on the computer or the network that can be set up.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "records/record_json.hpp"

enum class TransportKind { Network, Usb, WindowsSpooler, Serial };

template <>
struct json::EnumTexts<TransportKind> {
  static constexpr std::string_view name = "TransportKind";
  static constexpr std::array<std::string_view, 4> texts{"network", "usb", "windows_spooler", "serial"};
};

// Its transport and address can be saved unchanged as a printer's settings.
struct DiscoveredPrinter {
  std::string name;
  TransportKind transport = TransportKind::Network;
  std::string address;

  // The answer of a discovery: an array of {"name", "transport", "address"} in list order, compact.
  static std::string list_to_json_text(std::span<const DiscoveredPrinter> printers);

  bool operator==(const DiscoveredPrinter&) const = default;
};
