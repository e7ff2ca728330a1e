/*
 * Keeps the hub's known tills as a text file, a fixed first line and then a line of address, space
 * and milliseconds for each; a file that cannot be read or starts otherwise gives the same empty
 * list as one without tills.
 */
#include "hub/known_tills.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace server {

namespace {

constexpr std::string_view FIRST_LINE = "vorlek hub tills 1\n";

}  // namespace

std::filesystem::path known_tills_file(const std::filesystem::path& folder) { return folder / "hub-tills"; }

std::vector<ConnectionRegistry::Till> read_known_tills(const std::filesystem::path& file) {
  std::vector<ConnectionRegistry::Till> tills;
  const auto read = platform::files::read_file(file);
  if (!read || !*read) return tills;
  const std::string_view text(reinterpret_cast<const char*>((*read)->data()), (*read)->size());
  if (!text.starts_with(FIRST_LINE)) return tills;
  std::size_t at = FIRST_LINE.size();
  while (at < text.size() && tills.size() < MOST_KNOWN_TILLS) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // a line cut short
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t space = line.find(' ');
    // The address is what stands before the first space, 1 to 64 characters; the index of the
    // space is therefore also the address's length.
    if (space == 0 || space == std::string_view::npos || space > 64) continue;
    std::int64_t ms = 0;
    const auto digits = line.substr(space + 1);
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // The number must fill the rest of the line: for "1700x" the parse stops at the x, rest is not
    // the end, and the line is skipped.
    if (error != std::errc() || rest != digits.data() + digits.size()) continue;
    tills.emplace_back(std::string(line.substr(0, space)), ms);
  }
  return tills;
}

bool write_known_tills(const std::filesystem::path& file, const std::vector<ConnectionRegistry::Till>& tills) {
  std::string text(FIRST_LINE);
  for (const auto& [address, ms] : tills) text.append(address).append(" ").append(std::to_string(ms)).append("\n");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto temp = file;
  temp += ".new";
  return platform::files::write_file_replacing(file, temp, bytes).has_value();
}

}  // namespace server
