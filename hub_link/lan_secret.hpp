#pragma once
// The branch LAN secret that signs every request between the tills and the store hub.
#include <expected>
#include <optional>
#include <string_view>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "records/secure.hpp"

namespace hub_link {

// The shortest secret taken, in decoded bytes.
inline constexpr std::size_t SHORTEST_LAN_SECRET = 32;

// The secret in the device's secrets record, after taking a newer one from the back office's settings:
// "branch_lan_secret", else the "branch_lan_secret" member of "device_settings", as standard base64. A
// text that does not decode or is shorter than 32 bytes is ignored, and the stored secret stays. None
// when no secret was ever taken; must_set_up_again when the device has no saved secrets.
std::expected<std::optional<secure::Bytes>, errors::PosError> lan_secret(till::OpenTill& device);

// The newer secret of the settings as lan_secret takes it: decoded and at least 32 bytes long, else none.
std::expected<std::optional<secure::Bytes>, errors::PosError> lan_secret_candidate(db::Connection& conn);

// lan_secret with the settings' candidate already read.
std::expected<std::optional<secure::Bytes>, errors::PosError> adopt_lan_secret(
    till::OpenTill& device, const std::optional<secure::Bytes>& candidate);

// Standard base64 with "=" padding, white space around it ignored; none for any other text.
std::optional<secure::Bytes> decode_base64(std::string_view text);

}  // namespace hub_link
