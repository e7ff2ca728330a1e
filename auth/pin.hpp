#pragma once
// A typed PIN against a stored argon2id hash, and the keyed digest that finds a PIN's owner.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

enum class PinRefusal {
  Form,            // not 4 to 12 ASCII digits
  UnreadableHash,  // the stored text is no usable PHC string
  OtherAlgorithm,  // the stored hash is not argon2id
};

// True on a match, false on none.
std::expected<bool, PinRefusal> verify_pin(std::string_view pin, std::string_view stored_phc);

// 64 lower-case hex digits of HMAC-SHA256 over the PIN as typed, keyed by the branch's base64 key (trimmed);
// none when the key is no canonical base64 or decodes to nothing.
std::optional<std::string> pin_lookup_digest(std::string_view key_base64, std::string_view pin);

}  // namespace auth
