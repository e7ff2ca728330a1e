#pragma once
// The one open connection to the till's active scale that the core keeps between weighings.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/scale_driver.hpp"

namespace till {

struct ScaleConnection {
  std::string device_text;  // the opened device it belongs to
  std::string scale_id;
  std::unique_ptr<scale::ScaleDriver> driver;  // dropping it closes the port
  std::int64_t updated_at = 0;  // the scale row's, when opened
};

using ScaleDriverOpener =
    std::function<std::expected<std::unique_ptr<scale::ScaleDriver>, scale::ScaleError>(const scale::DriverSettings&)>;

// What Till::scale_connection guards.
struct ScaleSlot {
  std::optional<ScaleConnection> connection;
  // Empty: scale::open_driver. Tests put a scale of their own here.
  ScaleDriverOpener open;
};

// The slot behind Till::scale_connection's value, made on first use; call it with the lock held.
inline ScaleSlot& scale_slot(std::shared_ptr<ScaleSlot>& held) {
  if (!held) held = std::make_shared<ScaleSlot>();
  return *held;
}

}  // namespace till
