/*
 * Turns a text into the role at its index in `texts`.
 */
#include "records/device_role.hpp"

DeviceRole DeviceRole::parse(std::string_view text) {
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return static_cast<Value>(i);
  return Till;
}
