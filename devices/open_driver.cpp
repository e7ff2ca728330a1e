#include "devices/open_driver.hpp"

#include <utility>

#include "devices/cas_db2.hpp"
#include "devices/continuous_scale.hpp"
#include "devices/mettler8217.hpp"
#include "devices/serial_link.hpp"

namespace scale {

std::expected<void, std::string> validate_settings(const DriverSettings& settings) {
  if (auto serial = settings.serial.validate(); !serial) return serial;
  if (settings.stability.samples < 2 || settings.stability.samples > 20)
    return std::unexpected(std::string("a stable weight needs between 2 and 20 equal readings"));
  if (settings.stability.span_ms > 10000)
    return std::unexpected(std::string("the readings for a stable weight must span 10 seconds or less"));
  if (settings.capacity_grams < 1) return std::unexpected(std::string("the scale's capacity must be more than zero"));
  if (std::holds_alternative<ScaleProtocol::Mettler8217>(settings.protocol.protocol)) {
    if (settings.serial.data_bits != 7 || settings.serial.parity != Parity::Even)
      return std::unexpected(std::string("the 8217 line is 7 data bits with even parity; set the scale and the till to 7E1"));
  } else if (const auto* cas = std::get_if<ScaleProtocol::CasDb2>(&settings.protocol.protocol)) {
    if (cas->scale_id < 0x01 || cas->scale_id > 0xFE)
      return std::unexpected(std::string("the DB-II scale ID is 01 to FE; FF only finds an unknown ID"));
  } else if (const auto* continuous = std::get_if<ScaleProtocol::Continuous>(&settings.protocol.protocol)) {
    return continuous->format.check();
  }
  return {};
}

std::expected<std::unique_ptr<ScaleDriver>, ScaleError> open_driver(const DriverSettings& settings) {
  if (auto valid = validate_settings(settings); !valid)
    return std::unexpected(ScaleError{scale_error::Refused{std::move(valid.error())}});
  auto link = serial::open(settings.serial);
  if (!link) return std::unexpected(std::move(link.error()));
  std::unique_ptr<ScaleDriver> driver;
  if (std::holds_alternative<ScaleProtocol::Mettler8217>(settings.protocol.protocol)) {
    driver = std::make_unique<Mettler8217Driver>(std::move(*link), settings.description, settings.capacity_grams);
  } else if (const auto* cas = std::get_if<ScaleProtocol::CasDb2>(&settings.protocol.protocol)) {
    driver = std::make_unique<CasDb2Driver>(std::move(*link), settings.description, settings.capacity_grams,
                                            settings.stability, cas->scale_id);
  } else {
    const auto& continuous = std::get<ScaleProtocol::Continuous>(settings.protocol.protocol);
    driver = std::make_unique<ContinuousDriver>(std::move(*link), settings.description, settings.capacity_grams,
                                                settings.stability, continuous.format);
  }
  return driver;
}

}  // namespace scale
