#pragma once
// What a receipt printer reports about itself.
#include <array>
#include <cstddef>
#include <string_view>

namespace printing {

enum class PrinterStatus { Ready, PaperOut, CoverOpen, Offline, Unknown };

// The status's name as it stands ("PaperOut"), where a status is shown as text.
constexpr std::string_view printer_status_name(PrinterStatus status) {
  constexpr std::array<std::string_view, 5> names{"Ready", "PaperOut", "CoverOpen", "Offline", "Unknown"};
  return names[static_cast<std::size_t>(status)];
}

}  // namespace printing
