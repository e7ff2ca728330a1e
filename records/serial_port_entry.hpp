#pragma once
// One serial port of the computer, as the scale settings screen offers it.
#include <cstdint>
#include <optional>
#include <string>

enum class SerialPortKind { Usb, Pci, Bluetooth, Other };

struct SerialPortEntry {
  std::string port;  // the system's name ("COM3", "/dev/ttyUSB0")
  SerialPortKind kind = SerialPortKind::Other;
  std::string description;  // may be empty
  // USB ports only.
  std::optional<std::uint16_t> usb_vendor_id;
  std::optional<std::uint16_t> usb_product_id;

  bool operator==(const SerialPortEntry&) const = default;
};
