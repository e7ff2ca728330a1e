/*
 * Checks a typed PIN against a stored argon2id hash, and separately derives the keyed digest used
 * to look a PIN up. verify_pin tests the PIN's form, then parses the stored text itself, and only
 * then calls libargon2, so that a bad hash is told apart from a wrong PIN. pin_lookup_digest does
 * not test the PIN's form; a caller that needs a certain form must check it first.
 */
#include "auth/pin.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/base64.hpp"
#include "records/secure.hpp"
#include "records/utf8_text.hpp"

namespace auth {

namespace {

bool pin_is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// "0000" passes; "123" is too short and "12a4" has a letter. Sizes are in bytes, so digits outside
// ASCII fail too.
bool pin_form_ok(const secure::Bytes& pin) {
  if (pin.size() < 4 || pin.size() > 12) return false;
  for (const std::uint8_t c : pin)
    if (!pin_is_digit(c)) return false;
  return true;
}

bool phc_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
// Also the test for the salt, which may therefore hold '.' and '-'; the hash field uses the
// narrower set below.
bool phc_value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+' ||
         c == '.' || c == '-';
}
bool phc_b64_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '+';
}

template <class Pred>
bool pin_all_of_text(std::string_view text, Pred pred) {
  for (const char c : text)
    if (!pred(c)) return false;
  return true;
}

// "name=value" pairs separated by commas.
bool phc_params(std::string_view field) {
  // Each pass takes one pair: "m=64,t=2,p=1" needs three. A trailing comma, as in "m=64,", leaves
  // an empty pair without '=' and is refused.
  while (true) {
    const auto comma = field.find(',');
    const std::string_view pair = field.substr(0, comma);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = pair.substr(eq + 1);
    if (name.empty() || name.size() > 32 || !pin_all_of_text(name, phc_id_char)) return false;
    if (value.empty() || !pin_all_of_text(value, phc_value_char)) return false;
    if (comma == std::string_view::npos) return true;
    field.remove_prefix(comma + 1);
  }
}

// Both views point into the text given to phc_head and are valid only as long as that text.
struct PhcHead {
  std::string_view id;
  std::optional<std::string_view> version;
};

// The algorithm identifier and version of a PHC string ($id[$v=n][$params][$salt[$hash]]); none when the
// text is no such string.
std::optional<PhcHead> phc_head(std::string_view text) {
  if (!text.starts_with('$')) return std::nullopt;
  text.remove_prefix(1);
  // "$argon2id$v=19$m=64,t=2,p=1$c2FsdA$aGFzaA" splits into five fields. A trailing '$' adds an
  // empty field, which the checks below refuse.
  std::vector<std::string_view> fields;
  while (true) {
    const auto dollar = text.find('$');
    fields.push_back(text.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    text.remove_prefix(dollar + 1);
  }
  const std::string_view id = fields.front();
  if (id.empty() || id.size() > 32 || !pin_all_of_text(id, phc_id_char)) return std::nullopt;
  PhcHead head{id, std::nullopt};
  // Index of the next unread field. It moves only past a field that exists, so the unsigned
  // subtraction below cannot wrap.
  std::size_t next = 1;
  if (next < fields.size() && fields[next].starts_with("v=")) {
    head.version = fields[next].substr(2);
    if (head.version->empty() || !pin_all_of_text(*head.version, [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    ++next;
  }
  // A salt cannot hold '=', so that sign alone tells parameters from a salt.
  if (next < fields.size() && fields[next].find('=') != std::string_view::npos) {
    if (!phc_params(fields[next])) return std::nullopt;
    ++next;
  }
  // Then at most a salt and a hash.
  if (fields.size() - next > 2) return std::nullopt;
  if (next < fields.size() && (fields[next].empty() || !pin_all_of_text(fields[next], phc_value_char)))
    return std::nullopt;
  if (next + 1 < fields.size() && (fields[next + 1].empty() || !pin_all_of_text(fields[next + 1], phc_b64_char)))
    return std::nullopt;
  return head;
}

}  // namespace

std::expected<bool, PinRefusal> verify_pin(std::string_view pin, std::string_view stored_phc) {
  // The caller's text is not ours to wipe; this copy is, on every way out.
  const secure::Bytes typed(pin.begin(), pin.end());
  if (!pin_form_ok(typed)) return std::unexpected(PinRefusal::Form);
  const auto head = phc_head(stored_phc);
  if (!head) return std::unexpected(PinRefusal::UnreadableHash);
  if (head->id != "argon2id") return std::unexpected(PinRefusal::OtherAlgorithm);
  // libargon2 would hash under any other version number as if it were 19.
  if (head->version && *head->version != "16" && *head->version != "19")
    return std::unexpected(PinRefusal::UnreadableHash);
  const std::string encoded(stored_phc);  // libargon2 wants a terminated string
  // Other results, such as a string that parsed above but has no salt or hash, mean the stored
  // text is unusable, not that the PIN is wrong.
  switch (argon2id_verify(encoded.c_str(), typed.data(), typed.size())) {
    case ARGON2_OK:
      return true;
    case ARGON2_VERIFY_MISMATCH:
      return false;
    default:
      return std::unexpected(PinRefusal::UnreadableHash);
  }
}

std::optional<std::string> pin_lookup_digest(std::string_view key_base64, std::string_view pin) {
  // Trimming lets a key stored with white space around it still decode.
  const auto key = base64::decode_canonical(utf8::trim(key_base64));
  if (!key || key->empty()) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_length = 0;
  static constexpr unsigned char kNothing = 0;
  // An empty view may have a null data pointer, so HMAC is given a real address with length 0.
  const auto* message = pin.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(pin.data());
  const unsigned char* done =
      HMAC(EVP_sha256(), key->data(), static_cast<int>(key->size()), message, pin.size(), mac.data(), &mac_length);
  if (done == nullptr || mac_length != 32) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < mac_length; ++i) {
    // High half first: the byte 0x3F becomes "3f", and 32 bytes make 64 digits.
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0x0F]);
  }
  secure::wipe(mac.data(), mac.size());
  return out;
}

}  // namespace auth
