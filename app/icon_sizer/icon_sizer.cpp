// vorlek_icon_sizer <square RGBA png> <size> <output png>: the picture shrunk to size x size pixels, each
// pixel the average of the square of source pixels it covers (weighted by their alpha, so transparent
// pixels lend no colour). The source's side must be a multiple of the size.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Picture {
  std::uint32_t side = 0;
  std::vector<std::uint8_t> rgba;  // side * side * 4 bytes
};

bool read_png(const char* path, Picture& out, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path) == 0) {
    error = image.message;
    return false;
  }
  if (image.width != image.height) {
    png_image_free(&image);
    error = "the picture is not square";
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.side = image.width;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    error = image.message;
    return false;
  }
  return true;
}

Picture shrink(const Picture& source, std::uint32_t side) {
  const std::uint32_t k = source.side / side;
  Picture out{side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint64_t colour[3] = {0, 0, 0};
      std::uint64_t alpha = 0;
      for (std::uint32_t dy = 0; dy < k; ++dy) {
        const std::uint8_t* row = &source.rgba[((std::size_t{y} * k + dy) * source.side + std::size_t{x} * k) * 4];
        for (std::uint32_t dx = 0; dx < k; ++dx) {
          const std::uint8_t* p = row + std::size_t{dx} * 4;
          for (int c = 0; c < 3; ++c) colour[c] += std::uint64_t{p[c]} * p[3];
          alpha += p[3];
        }
      }
      std::uint8_t* q = &out.rgba[(std::size_t{y} * side + x) * 4];
      for (int c = 0; c < 3; ++c) q[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>((colour[c] + alpha / 2) / alpha);
      const std::uint64_t cells = std::uint64_t{k} * k;
      q[3] = static_cast<std::uint8_t>((alpha + cells / 2) / cells);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vorlek_icon_sizer <square png> <size> <output png>\n");
    return 2;
  }
  Picture source;
  std::string error;
  if (!read_png(argv[1], source, error)) {
    std::fprintf(stderr, "vorlek_icon_sizer: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const long side = std::strtol(argv[2], nullptr, 10);
  if (side <= 0 || static_cast<std::uint32_t>(side) > source.side || source.side % static_cast<std::uint32_t>(side) != 0) {
    std::fprintf(stderr, "vorlek_icon_sizer: %s is %u pixels wide, not a multiple of %s\n", argv[1], source.side, argv[2]);
    return 1;
  }
  const Picture icon = shrink(source, static_cast<std::uint32_t>(side));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = icon.side;
  image.height = icon.side;
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, argv[3], 0, icon.rgba.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "vorlek_icon_sizer: %s: %s\n", argv[3], image.message);
    return 1;
  }
  return 0;
}
