#pragma once
#include <cstdint>
#include <string>

#include "secrets/device_secrets.hpp"

namespace testing_support {

// A record with every kind of field filled, texts needing escapes included.
inline secrets::DeviceSecrets sample_secrets() {
  secrets::DeviceSecrets s;
  s.access_token = secure::String("tok-current-0123456789abcdef");
  s.pending_access_token = secure::String("tok-pending-\"quoted\"\\slash");
  for (std::size_t i = 0; i < s.database_key.size(); ++i) s.database_key[i] = static_cast<std::uint8_t>(i * 8 + 3);
  s.lan_secret = secure::Bytes{0, 1, 127, 128, 255};
  s.hub_tls_key_pem = secure::String("-----BEGIN PRIVATE KEY-----\nAAA\n-----END PRIVATE KEY-----\n");
  s.hub_tls_certificate_pem = secure::String("caf\xC3\xA9 \xF0\x9F\x98\x80\t\x01");
  return s;
}

}  // namespace testing_support
