#include "sync/exif_orientation.hpp"

#include <algorithm>
#include <array>

namespace images {

namespace {

constexpr std::uint16_t ORIENTATION_TAG = 0x0112;
constexpr std::uint16_t TYPE_SHORT = 3;
constexpr std::size_t IFD_ENTRY_SIZE = 12;

// Reads 16- and 32-bit numbers in the byte order the TIFF header names; the caller checks the range.
struct TiffReader {
  std::span<const std::uint8_t> data;
  bool big_endian = false;

  bool fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data.size() && length <= data.size() - offset;
  }
  std::uint16_t u16(std::size_t at) const {
    const std::uint16_t a = data[at], b = data[at + 1];
    return big_endian ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t hi = u16(at), lo = u16(at + 2);
    return big_endian ? (hi << 16 | lo) : (lo << 16 | hi);
  }
};

}  // namespace

std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return std::nullopt;
  TiffReader r{tiff};
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    r.big_endian = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return std::nullopt;
  }
  if (r.u16(2) != 42) return std::nullopt;

  const std::uint64_t ifd = r.u32(4);
  if (!r.fits(ifd, 2)) return std::nullopt;
  const std::uint64_t count = r.u16(static_cast<std::size_t>(ifd));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + i * IFD_ENTRY_SIZE;
    if (!r.fits(entry, IFD_ENTRY_SIZE)) return std::nullopt;
    const auto at = static_cast<std::size_t>(entry);
    if (r.u16(at) != ORIENTATION_TAG) continue;
    // One SHORT sits in the first two bytes of the entry's value field.
    if (r.u16(at + 2) != TYPE_SHORT || r.u32(at + 4) < 1) return std::nullopt;
    const std::uint16_t value = r.u16(at + 8);
    if (value < 1 || value > 8) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> exif_orientation_app1(std::span<const std::uint8_t> segment) {
  static constexpr std::array<std::uint8_t, 6> EXIF_HEADER{'E', 'x', 'i', 'f', 0, 0};
  if (segment.size() < EXIF_HEADER.size() || !std::equal(EXIF_HEADER.begin(), EXIF_HEADER.end(), segment.begin())) {
    return std::nullopt;
  }
  return exif_orientation(segment.subspan(EXIF_HEADER.size()));
}

}  // namespace images
