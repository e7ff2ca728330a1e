#pragma once
// The five picture kinds the till keeps, told by a download's content type and by its first bytes. Each
// kind is named by its file extension: "png", "jpg", "webp", "gif" or "avif".
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace images {

// Every kind, in the order the store looks for a picture's copies.
inline constexpr std::array<std::string_view, 5> PICTURE_KINDS = {"png", "jpg", "webp", "gif", "avif"};

// The kind whose signature starts the bytes; none for anything else.
std::optional<std::string_view> sniff_kind(std::span<const std::uint8_t> bytes);

// The kind of a Content-Type value: the media type before any ";", trimmed and compared without regard to
// the case of ASCII letters; none for a type the till does not keep.
std::optional<std::string_view> kind_from_content_type(std::string_view value);

}  // namespace images
