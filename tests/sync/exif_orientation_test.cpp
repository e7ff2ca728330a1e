/*
 * Checks how a picture's orientation is read from EXIF data, both from bare TIFF bytes and from a
 * JPEG segment that wraps them. Cases start from a well-formed sample and overwrite a few bytes at
 * known positions, so each one breaks a single rule. Unusable data must give no orientation
 * instead of an error.
 */
#include "sync/exif_orientation.hpp"

#include <gtest/gtest.h>

#include "tests/support/picture_maker.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::exif_tiff;

// Returns a changed copy, since the bytes come in by value. The new values must fit inside the
// existing data, because std::copy does not check the end.
Bytes with(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

TEST(ExifOrientation, ReadsTheTagAndRefusesEveryOffsetOutsideTheData) {
  // Entries are 12 bytes long, so the second spans bytes 22 to 33: tag at 22, type at 24, count at
  // 26, value at 30. Keeping 33 bytes therefore cuts off its last one.
  const Bytes little = exif_tiff(6);  // entries at 10 and 22; the orientation's value at 30
  const struct {
    const char* name;
    Bytes tiff;
    std::optional<std::uint16_t> orientation;
  } cases[] = {
      {"little-endian", little, 6},
      {"big-endian", exif_tiff(8, true), 8},
      {"every value from 1 to 8 counts", exif_tiff(1), 1},
      {"0 is no orientation", exif_tiff(0), std::nullopt},
      {"9 is no orientation", exif_tiff(9), std::nullopt},
      {"not a TIFF byte order", with(little, 0, {'X', 'X'}), std::nullopt},
      {"not the TIFF magic number", with(little, 2, {43, 0}), std::nullopt},
      {"directory offset past the end", with(little, 4, {0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},
      {"directory offset at the last byte", with(little, 4, {static_cast<std::uint8_t>(little.size() - 1), 0, 0, 0}),
       std::nullopt},
      {"more entries than the data holds, orientation among those that fit", with(little, 8, {0xFF, 0xFF}), 6},
      {"more entries than the data holds, no orientation among those that fit",
       with(with(little, 8, {0xFF, 0xFF}), 22, {0x13, 0x01}), std::nullopt},
      {"entry cut off", Bytes(little.begin(), little.begin() + 33), std::nullopt},
      {"orientation stored as LONG", with(little, 24, {4, 0}), std::nullopt},
      {"orientation with a count of 0", with(little, 26, {0, 0, 0, 0}), std::nullopt},
      {"no orientation entry", with(little, 22, {0x13, 0x01}), std::nullopt},
      {"shorter than a header", Bytes{'I', 'I', 42, 0}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(images::exif_orientation(c.tiff), c.orientation) << c.name;
}

TEST(ExifOrientation, JpegSegmentNeedsTheExifHeader) {
  Bytes segment{'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = exif_tiff(3);
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  EXPECT_EQ(images::exif_orientation_app1(segment), 3);

  // This prefix is also six bytes long, so the TIFF data sits where it would in a real EXIF
  // segment and only the prefix can cause the refusal.
  Bytes xmp{'h', 't', 't', 'p', ':', '/'};
  xmp.insert(xmp.end(), tiff.begin(), tiff.end());
  EXPECT_EQ(images::exif_orientation_app1(xmp), std::nullopt);
  EXPECT_EQ(images::exif_orientation_app1(Bytes{'E', 'x', 'i', 'f'}), std::nullopt);
}

}  // namespace
