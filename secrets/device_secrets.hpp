#pragma once
// Everything secret about an enrolled device, and its JSON text as the secret stores keep it.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "records/json_reader.hpp"
#include "records/secure.hpp"

namespace secrets {

// Plain data; copies are independent. Dropping a value zeroes every byte it holds first (short texts
// kept inside the string object included), and so does assigning over it.
struct DeviceSecrets {
  std::optional<secure::String> access_token;
  std::optional<secure::String> pending_access_token;
  std::optional<secure::String> previous_access_token;
  std::array<std::uint8_t, 32> database_key{};
  std::optional<secure::Bytes> lan_secret;
  std::optional<secure::String> hub_tls_key_pem;
  std::optional<secure::String> hub_tls_certificate_pem;

  DeviceSecrets() = default;
  DeviceSecrets(const DeviceSecrets&) = default;
  DeviceSecrets(DeviceSecrets&&) noexcept = default;
  DeviceSecrets& operator=(const DeviceSecrets& other);
  DeviceSecrets& operator=(DeviceSecrets&& other) noexcept;
  ~DeviceSecrets();

  bool operator==(const DeviceSecrets&) const = default;

  // Compact JSON: all seven members in declaration order, absent ones as null.
  secure::String to_json() const;

  // Strict reading; the error's message is what the stores report as damage.
  static std::expected<DeviceSecrets, json::Error> from_json(std::string_view text);
  static std::expected<DeviceSecrets, json::Error> from_json(std::span<const std::uint8_t> bytes);

 private:
  void wipe() noexcept;
};

}  // namespace secrets
