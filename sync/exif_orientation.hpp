#pragma once
// The orientation tag of EXIF metadata. EXIF is a TIFF structure; every offset in it comes from the
// picture, so each is checked against the data before it is followed.
#include <cstdint>
#include <optional>
#include <span>

namespace images {

// The orientation (1 to 8) of the first image directory of TIFF data, as found in a PNG eXIf or a WebP
// EXIF chunk; none when there is no readable orientation tag or its value is outside 1 to 8.
std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> tiff);

// The same for the payload of a JPEG APP1 segment, whose TIFF data follows "Exif\0\0"; none for other
// APP1 segments (XMP and the like).
std::optional<std::uint16_t> exif_orientation_app1(std::span<const std::uint8_t> segment);

}  // namespace images
