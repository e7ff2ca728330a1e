/*
 * Maps picture bytes and content types to the names in PICTURE_KINDS: sniff_kind compares
 * signatures at fixed offsets, and kind_from_content_type looks a cleaned-up media type up in a
 * table. The two are independent, and the views they return point at string literals, so they stay
 * valid after the input is gone.
 */
#include "sync/picture_kinds.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace images {

namespace {

// The length check comes first, so short input simply does not match. Both sides are compared as
// unsigned bytes, because char may be signed and "\x89" would then be negative.
bool starts_with_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  if (bytes.size() < offset + text.size()) return false;
  return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> CONTENT_TYPES = {{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/jpg", "jpg"},
    {"image/webp", "webp"},
    {"image/gif", "gif"},
    {"image/avif", "avif"},
}};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string_view> sniff_kind(std::span<const std::uint8_t> bytes) {
  if (starts_with_at(bytes, 0, "\x89PNG\r\n\x1a\n")) return "png";
  if (bytes.size() < 3) return std::nullopt;
  if (starts_with_at(bytes, 0, "\xff\xd8\xff")) return "jpg";
  if (starts_with_at(bytes, 0, "RIFF") && starts_with_at(bytes, 8, "WEBP")) return "webp";
  if (bytes.size() < 6) return std::nullopt;
  if (starts_with_at(bytes, 0, "GIF87a") || starts_with_at(bytes, 0, "GIF89a")) return "gif";
  // The brand follows "ftyp" at offset 8, and both avif and avis count. The size check also covers
  // the direct read of bytes[11].
  if (bytes.size() >= 12 && starts_with_at(bytes, 4, "ftyp") && starts_with_at(bytes, 8, "avi") &&
      (bytes[11] == 'f' || bytes[11] == 's'))
    return "avif";
  return std::nullopt;
}

// For example, " Image/JPEG ; q=1" is cut to " Image/JPEG ", trimmed, lowered to "image/jpeg" and
// found as "jpg".
std::optional<std::string_view> kind_from_content_type(std::string_view value) {
  std::string_view media = value.substr(0, value.find(';'));
  while (!media.empty() && is_blank(media.front())) media.remove_prefix(1);
  while (!media.empty() && is_blank(media.back())) media.remove_suffix(1);
  std::string lower(media);
  std::ranges::transform(lower, lower.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  for (const auto& [type, kind] : CONTENT_TYPES)
    if (lower == type) return kind;
  return std::nullopt;
}

}  // namespace images
