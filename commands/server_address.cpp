/*
 * Accepts an address by its first eight characters alone, compared without regard to ASCII case.
 */
#include "commands/server_address.hpp"

#include <cstddef>

#include "records/utf8_text.hpp"

namespace commands {

std::expected<void, CommandError> check_server_address(std::string_view address) {
  constexpr std::string_view prefix = "https://";
  const std::string_view text = utf8::trim(address);
  // Keeps text[i] below within range, as the loop reads the full prefix length.
  if (text.size() < prefix.size()) return std::unexpected(CommandError::server_address_insecure());
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return std::unexpected(CommandError::server_address_insecure());
  }
  return {};
}

}  // namespace commands
