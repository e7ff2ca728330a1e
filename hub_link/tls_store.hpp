#pragma once
// The store hub's certificate and private key, kept in the device secrets, and the fingerprint it reports
// to the back office (local setting "hub.tls_fingerprint").
#include <expected>
#include <optional>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/secure.hpp"

namespace hub_link {

struct StoredTlsPair {
  secure::String certificate_pem;
  secure::String key_pem;
};

// Both PEM texts when the secrets hold both; none when either is missing. must_set_up_again "no saved
// secrets" when the device has no secrets record.
std::expected<std::optional<StoredTlsPair>, errors::PosError> hub_tls_identity(till::Till& till);

// Saves the pair into the secrets (every other secret kept), then the fingerprint setting in its own write.
std::expected<void, errors::PosError> save_tls_identity(till::Till& till, std::string_view certificate_pem,
                                                        std::string_view key_pem, std::string_view fingerprint);

}  // namespace hub_link
