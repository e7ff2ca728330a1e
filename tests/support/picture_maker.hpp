#pragma once
// Pictures made at test time with the picture libraries, and what an encoded picture holds, read back
// with them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Fills row y of a picture.
using RowFill = std::function<void(std::uint32_t y, std::span<Rgba> row)>;

RowFill solid(Rgba colour);
// Colour noise, the same for every run; pictures of it do not compress.
RowFill noise();
// Noise with a red block in the top-left and a green block in the top-right corner, each a quarter of
// the width and height: they show where a turn put the picture's corners.
RowFill marked_corners();

struct PictureExtras {
  std::optional<std::uint16_t> orientation;  // written as EXIF
  std::vector<std::uint8_t> icc;             // embedded when not empty
};

struct JpegOptions {
  PictureExtras extras;
  bool progressive = false;
  int quality = 90;
};

enum class PngLayout { Grey8, Rgb8, Rgba8, Rgba16 };

std::vector<std::uint8_t> make_jpeg(std::uint32_t width, std::uint32_t height, const RowFill& fill,
                                    const JpegOptions& options = {});
std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height, PngLayout layout, const RowFill& fill,
                                   const PictureExtras& extras = {});
// Lossless WebP, RGBA when `alpha`, else RGB; EXIF and ICC go in their chunks.
std::vector<std::uint8_t> make_webp(std::uint32_t width, std::uint32_t height, bool alpha, const RowFill& fill,
                                    const PictureExtras& extras = {});

// TIFF data holding one orientation tag.
std::vector<std::uint8_t> exif_tiff(std::uint16_t orientation, bool big_endian = false);
// A minimal ICC profile header for a colour space such as "RGB ", "GRAY" or "CMYK".
std::vector<std::uint8_t> icc_profile(std::string_view colour_space);

// A JPEG or PNG decoded to 8-bit RGBA, with its embedded colour profile.
struct ReadBack {
  std::string format;  // "jpg" or "png"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> icc;
  std::vector<Rgba> pixels;

  Rgba at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};
std::optional<ReadBack> read_back(std::span<const std::uint8_t> bytes);

}  // namespace testing_support
