#pragma once
// A network receipt printer on 80 mm paper (48 characters, cp858, QR codes) for tests.
#include <cstdint>
#include <optional>
#include <string>

#include "records/printer_config.hpp"

namespace testing_support {

inline PrinterConfig sample_receipt_printer(std::string id, std::optional<std::int64_t> drawer_pin,
                                            std::string address, bool is_default) {
  PrinterConfig p;
  p.id = std::move(id);
  p.name = "Counter " + p.id;
  p.transport = "network";
  p.address = std::move(address);
  p.paper_width_mm = 80;
  p.characters_per_line = 48;
  p.code_page = "cp858";
  p.supports_qr = true;
  p.drawer_pin = drawer_pin;
  p.role = "receipt";
  p.is_default = is_default;
  return p;
}

}  // namespace testing_support
