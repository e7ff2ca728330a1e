/*
 * Makes JPEG, PNG and WebP pictures in memory from a function that fills one row at a time, and
 * decodes JPEG and PNG back to RGBA pixels. The public makers own the vectors and library objects,
 * while the helpers that call libjpeg and libpng hold the setjmp and report failure as false. The
 * maker or reader then destroys the library object on both paths and returns an empty vector or
 * nullopt on failure. Orientation and colour profile travel as the byte blocks that exif_tiff and
 * icc_profile build.
 */
#include "tests/support/picture_maker.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

// The libraries jump out on errors; each jump lands in a function holding only plain locals.

namespace testing_support {

namespace {

// Hashes two numbers with wrapping unsigned arithmetic, so a picture comes out the same in every
// run. The right shifts bring high bits down into the low bytes that noise() and icc_profile()
// use. mix(0, 0) is 0.
std::uint32_t mix(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 73856093u ^ y * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

// The span handed to the fill is exactly `width` long; marked_corners relies on that to find the
// right edge.
std::vector<Rgba> picture_rows(std::uint32_t width, std::uint32_t y, const RowFill& fill) {
  std::vector<Rgba> row(width);
  fill(y, row);
  return row;
}

// mgr must stay the first member: libjpeg knows only its address, and jump_out casts that address
// back to the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return. The jump goes to the latest setjmp on this struct,
// so each helper sets its own before calling the library; one left by a function that has returned
// must not be used.
void jump_out(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Replaces the default handler, which prints to stderr.
void say_nothing(j_common_ptr) {}

// The library keeps pointers to error, out and out_size, so the object must stay at one address
// from jpeg_start until it is destroyed. A null `out` at the start makes libjpeg allocate the
// buffer with malloc, and the caller frees it.
struct JpegMaker {
  jpeg_compress_struct info;
  JpegError error;
  unsigned char* out;
  unsigned long out_size;
};

bool jpeg_start(JpegMaker* m, std::uint32_t width, std::uint32_t height, const JpegOptions* options,
                const unsigned char* exif, unsigned exif_size) {
  // The handlers and the landing point come before jpeg_create_compress because creation can
  // already fail.
  m->info.err = jpeg_std_error(&m->error.mgr);
  m->error.mgr.error_exit = jump_out;
  m->error.mgr.output_message = say_nothing;
  if (setjmp(m->error.jump)) return false;
  jpeg_create_compress(&m->info);
  jpeg_mem_dest(&m->info, &m->out, &m->out_size);
  m->info.image_width = width;
  m->info.image_height = height;
  m->info.input_components = 3;
  m->info.in_color_space = JCS_RGB;
  // Needs in_color_space set first, and resets quality and scan order, so both of those are chosen
  // after it.
  jpeg_set_defaults(&m->info);
  jpeg_set_quality(&m->info, options->quality, TRUE);
  if (options->progressive) jpeg_simple_progression(&m->info);
  jpeg_start_compress(&m->info, TRUE);
  // Markers are accepted only between jpeg_start_compress and the first scanline. Exif goes in
  // APP1; jpeg_write_icc_profile writes APP2, in several markers if the profile is long.
  if (exif_size > 0) jpeg_write_marker(&m->info, JPEG_APP0 + 1, exif, exif_size);
  if (!options->extras.icc.empty()) {
    jpeg_write_icc_profile(&m->info, options->extras.icc.data(), static_cast<unsigned>(options->extras.icc.size()));
  }
  return true;
}

bool jpeg_row(JpegMaker* m, unsigned char* rgb) {
  if (setjmp(m->error.jump)) return false;
  JSAMPROW row = rgb;
  jpeg_write_scanlines(&m->info, &row, 1);
  return true;
}

bool jpeg_end(JpegMaker* m) {
  if (setjmp(m->error.jump)) return false;
  jpeg_finish_compress(&m->info);
  return true;
}

struct JpegReader {
  jpeg_decompress_struct info;
  JpegError error;
};

bool jpeg_read_all(JpegReader* r, const unsigned char* data, std::size_t size, ReadBack* out) {
  r->info.err = jpeg_std_error(&r->error.mgr);
  r->error.mgr.error_exit = jump_out;
  r->error.mgr.output_message = say_nothing;
  if (setjmp(r->error.jump)) return false;
  jpeg_create_decompress(&r->info);
  jpeg_mem_src(&r->info, data, static_cast<unsigned long>(size));
  // Must come before jpeg_read_header: APP2 markers not asked for by then are dropped, and the
  // profile would read as absent.
  jpeg_save_markers(&r->info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&r->info, TRUE);
  JOCTET* icc = nullptr;
  unsigned icc_size = 0;
  if (jpeg_read_icc_profile(&r->info, &icc, &icc_size)) {
    out->icc.assign(icc, icc + icc_size);
    std::free(icc);
  }
  // jpeg_read_header picks a default output space, so this comes after it. RGB output makes three
  // bytes per pixel hold for grey pictures as well.
  r->info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&r->info);
  out->width = r->info.output_width;
  out->height = r->info.output_height;
  out->pixels.resize(std::size_t{out->width} * out->height);
  unsigned char* row = static_cast<unsigned char*>(std::malloc(std::size_t{out->width} * 3));
  while (r->info.output_scanline < r->info.output_height) {
    // Taken before the read, which moves output_scanline on. With width 4, y 2 and x 1, bytes 3 to
    // 5 of the row become pixel 9.
    const std::size_t y = r->info.output_scanline;
    jpeg_read_scanlines(&r->info, &row, 1);
    for (std::uint32_t x = 0; x < out->width; ++x) {
      out->pixels[y * out->width + x] = {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
    }
  }
  std::free(row);
  jpeg_finish_decompress(&r->info);
  return true;
}

// Serves both directions: reading uses data, size and pos, writing uses only out, and the other
// members stay null or zero.
struct PngStream {
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
  std::vector<std::uint8_t>* out;
};

void png_take(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<PngStream*>(png_get_io_ptr(png));
  // The callback cannot return a short count, so missing bytes become an error that jumps back to
  // png_read_all. Subtracting cannot wrap since pos never exceeds size: with size 100 and pos 96,
  // a request for 8 fails because only 4 are left.
  if (length > s->size - s->pos) png_error(png, "short");
  std::memcpy(out, s->data + s->pos, length);
  s->pos += length;
}

void png_give(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<PngStream*>(png_get_io_ptr(png));
  s->out->insert(s->out->end(), data, data + length);
}

// A real function although there is nothing to flush: given null, libpng may use its own flush,
// which treats the stream pointer as a FILE.
void png_nothing(png_structp) {}
void png_no_warning(png_structp, png_const_charp) {}

// The vectors come from the caller, so a jump back to this setjmp skips no destructor.
bool png_read_all(png_structp png, png_infop info, PngStream* stream, ReadBack* out,
                  std::vector<unsigned char*>* rows, std::vector<std::uint8_t>* buffer) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, stream, png_take);
  png_read_info(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep icc = nullptr;
  png_uint_32 icc_size = 0;
  // The profile still belongs to `info`, so it is copied and not freed, unlike the one
  // jpeg_read_icc_profile hands over.
  if (png_get_iCCP(png, info, &name, &compression, &icc, &icc_size)) out->icc.assign(icc, icc + icc_size);
  // Together these turn every layout into four 8-bit channels, which the buffer size below relies
  // on: palettes and small depths expand, 16 bits drop to 8, grey spreads to RGB, and a picture
  // without alpha gets 255. Grey 7 reads as 7, 7, 7, 255.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  buffer->resize(std::size_t{out->width} * out->height * 4);
  rows->resize(out->height);
  for (std::uint32_t y = 0; y < out->height; ++y) (*rows)[y] = buffer->data() + std::size_t{y} * out->width * 4;
  png_read_image(png, rows->data());
  return true;
}

bool png_write_all(png_structp png, png_infop info, PngStream* stream, std::uint32_t width, std::uint32_t height,
                   int colour_type, int depth, const std::vector<std::uint8_t>* icc,
                   const std::vector<std::uint8_t>* exif, const std::vector<unsigned char*>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, stream, png_give, png_nothing);
  png_set_IHDR(png, info, width, height, depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  // Profile and Exif are attached before png_write_info, which writes the chunks that precede the
  // pixels.
  if (!icc->empty()) {
    png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, icc->data(), static_cast<png_uint_32>(icc->size()));
  }
  if (!exif->empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif->size()), const_cast<png_bytep>(exif->data()));
  }
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows->data()));
  png_write_end(png, info);
  return true;
}

// 0x0112 becomes 01 12 in big-endian order and 12 01 in little-endian.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v, bool big_endian) {
  if (big_endian) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}

// The order of the halves follows the byte order too: 8 becomes 00 00 00 08 or 08 00 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v, bool big_endian) {
  put_u16(out, static_cast<std::uint16_t>(big_endian ? v >> 16 : v), big_endian);
  put_u16(out, static_cast<std::uint16_t>(big_endian ? v : v >> 16), big_endian);
}

// Overwrites four bytes in place, so at + 4 must not exceed the size.
void put_be32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

RowFill solid(Rgba colour) {
  return [colour](std::uint32_t, std::span<Rgba> row) { std::fill(row.begin(), row.end(), colour); };
}

// A pixel depends only on its position, not on the picture's size. Pixel (0, 0) is black, since
// its hash is 0.
RowFill noise() {
  return [](std::uint32_t y, std::span<Rgba> row) {
    for (std::uint32_t x = 0; x < row.size(); ++x) {
      const std::uint32_t h = mix(x, y);
      row[x] = {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h >> 16),
                255};
    }
  };
}

// Noise with a red square at the top left and a green one at the top right. Each of the eight Exif
// orientations moves the pair to different corners, so turns and mirrorings can be told apart. At
// width 40 the marks cover rows 0 to 9, columns 0 to 9 and 30 to 39; under width 4 there are none.
RowFill marked_corners() {
  return [](std::uint32_t y, std::span<Rgba> row) {
    noise()(y, row);
    const auto width = static_cast<std::uint32_t>(row.size());
    // The fill does not know the height: the marks are a quarter of the width high.
    if (y >= width / 4) return;
    for (std::uint32_t x = 0; x < width / 4; ++x) {
      row[x] = {255, 0, 0, 255};
      row[width - 1 - x] = {0, 255, 0, 255};
    }
  };
}

std::vector<std::uint8_t> make_jpeg(std::uint32_t width, std::uint32_t height, const RowFill& fill,
                                    const JpegOptions& options) {
  std::vector<std::uint8_t> exif;
  if (options.extras.orientation) {
    // JPEG wants this six-byte prefix before the TIFF block; PNG and WebP take the block bare.
    exif = {'E', 'x', 'i', 'f', 0, 0};
    const auto tiff = exif_tiff(*options.extras.orientation);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
  }
  JpegMaker maker{};
  bool ok = jpeg_start(&maker, width, height, &options, exif.data(), static_cast<unsigned>(exif.size()));
  std::vector<unsigned char> rgb(std::size_t{width} * 3);
  std::vector<Rgba> row(width);
  for (std::uint32_t y = 0; ok && y < height; ++y) {
    // The same row vector is reused, so a fill that skips a pixel leaves the value of the row
    // above there. Alpha is dropped below, as JPEG has none.
    fill(y, row);
    for (std::uint32_t x = 0; x < width; ++x) {
      rgb[3 * x] = row[x].r;
      rgb[3 * x + 1] = row[x].g;
      rgb[3 * x + 2] = row[x].b;
    }
    ok = jpeg_row(&maker, rgb.data());
  }
  ok = ok && jpeg_end(&maker);
  jpeg_destroy_compress(&maker.info);
  std::vector<std::uint8_t> out;
  // jpeg_finish_compress sets the final buffer address and size, so they are read only when it
  // succeeded.
  if (ok) out.assign(maker.out, maker.out + maker.out_size);
  std::free(maker.out);
  return out;
}

std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height, PngLayout layout, const RowFill& fill,
                                   const PictureExtras& extras) {
  int colour_type = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  unsigned bytes_per_pixel = 3;
  switch (layout) {
    case PngLayout::Grey8: colour_type = PNG_COLOR_TYPE_GRAY; bytes_per_pixel = 1; break;
    case PngLayout::Rgb8: break;
    case PngLayout::Rgba8: colour_type = PNG_COLOR_TYPE_RGB_ALPHA; bytes_per_pixel = 4; break;
    case PngLayout::Rgba16: colour_type = PNG_COLOR_TYPE_RGB_ALPHA; depth = 16; bytes_per_pixel = 8; break;
  }
  // Large pictures repeat one row, so that making them stays cheap.
  const bool one_row = std::uint64_t{width} * height > 4'000'000;
  const std::size_t row_size = std::size_t{width} * bytes_per_pixel;
  std::vector<std::uint8_t> buffer(row_size * (one_row ? 1 : height));
  std::vector<unsigned char*> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // With one_row every entry of `rows` points at the same bytes, filled at y 0 only: 3000 x 2000
    // in Rgb8 takes 9,000 bytes instead of 18,000,000. Marks from marked_corners then run down the
    // full height.
    unsigned char* out = buffer.data() + (one_row ? 0 : y * row_size);
    rows[y] = out;
    if (one_row && y > 0) continue;
    const auto pixels = picture_rows(width, y, fill);
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba p = pixels[x];
      const std::uint8_t channels[4] = {p.r, p.g, p.b, p.a};
      if (layout == PngLayout::Grey8) {
        // Grey is the green channel alone, not a weighted mix, so a pure red pixel becomes 0.
        out[x] = p.g;
      } else if (layout == PngLayout::Rgba16) {
        // Each byte is written twice, 0x80 becoming 0x8080. Byte order then does not matter, and
        // dropping to 8 bits gives back the same value.
        for (int c = 0; c < 4; ++c) out[8 * x + 2 * c] = out[8 * x + 2 * c + 1] = channels[c];
      } else {
        std::memcpy(out + x * bytes_per_pixel, channels, bytes_per_pixel);
      }
    }
  }
  const std::vector<std::uint8_t> exif = extras.orientation ? exif_tiff(*extras.orientation) : std::vector<std::uint8_t>{};

  std::vector<std::uint8_t> result;
  PngStream stream{nullptr, 0, 0, &result};
  // The null error handler keeps libpng's default one, which jumps to the setjmp in the helper.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_no_warning);
  png_infop info = png_create_info_struct(png);
  const bool ok = png_write_all(png, info, &stream, width, height, colour_type, depth, &extras.icc, &exif, &rows);
  png_destroy_write_struct(&png, &info);
  // Drops the bytes written before an error, so a caller gets a whole file or none.
  if (!ok) result.clear();
  return result;
}

std::vector<std::uint8_t> make_webp(std::uint32_t width, std::uint32_t height, bool alpha, const RowFill& fill,
                                    const PictureExtras& extras) {
  const unsigned channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto row = picture_rows(width, y, fill);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t c[4] = {row[x].r, row[x].g, row[x].b, row[x].a};
      std::memcpy(pixels.data() + (std::size_t{y} * width + x) * channels, c, channels);
    }
  }
  std::uint8_t* encoded = nullptr;
  const int stride = static_cast<int>(width * channels);
  // Lossless, yet by default libwebp may change the colour under fully transparent pixels.
  const std::size_t size = alpha ? WebPEncodeLosslessRGBA(pixels.data(), static_cast<int>(width),
                                                          static_cast<int>(height), stride, &encoded)
                                 : WebPEncodeLosslessRGB(pixels.data(), static_cast<int>(width),
                                                         static_cast<int>(height), stride, &encoded);
  // A failed encoding has size 0 and gives an empty vector, returned by the check below.
  std::vector<std::uint8_t> plain(encoded, encoded + size);
  WebPFree(encoded);
  if (size == 0 || (!extras.orientation && extras.icc.empty())) return plain;

  WebPMux* mux = WebPMuxNew();
  const WebPData image{plain.data(), plain.size()};
  // The last argument, 1, makes the mux keep its own copy of the data.
  WebPMuxSetImage(mux, &image, 1);
  const std::vector<std::uint8_t> exif = extras.orientation ? exif_tiff(*extras.orientation) : std::vector<std::uint8_t>{};
  if (!exif.empty()) {
    const WebPData chunk{exif.data(), exif.size()};
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
  }
  if (!extras.icc.empty()) {
    const WebPData chunk{extras.icc.data(), extras.icc.size()};
    WebPMuxSetChunk(mux, "ICCP", &chunk, 1);
  }
  WebPData assembled{};
  std::vector<std::uint8_t> out;
  if (WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK) out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

// Builds a 38-byte TIFF block: 8 bytes of header, a 2-byte count, two 12-byte entries and a 4-byte
// end. The orientation's value sits at byte 30 and is written as given, even outside 1 to 8.
std::vector<std::uint8_t> exif_tiff(std::uint16_t orientation, bool big_endian) {
  std::vector<std::uint8_t> out;
  out.push_back(big_endian ? 'M' : 'I');
  out.push_back(big_endian ? 'M' : 'I');
  put_u16(out, 42, big_endian);
  // Offset of the directory, which follows the header directly.
  put_u32(out, 8, big_endian);
  put_u16(out, 2, big_endian);  // two entries: a resolution unit first, then the orientation
  for (const auto& [tag, value] : {std::pair<std::uint16_t, std::uint16_t>{0x0128, 2}, {0x0112, orientation}}) {
    put_u16(out, tag, big_endian);
    // Type 3 is a 16-bit number, count 1. It fills the first half of the four-byte value field in
    // either byte order, hence the zero after it.
    put_u16(out, 3, big_endian);
    put_u32(out, 1, big_endian);
    put_u16(out, value, big_endian);
    put_u16(out, 0, big_endian);
  }
  // No further directory follows.
  put_u32(out, 0, big_endian);
  return out;
}

// colour_space must hold at least four characters, such as "RGB " with its space, because exactly
// four are copied.
std::vector<std::uint8_t> icc_profile(std::string_view colour_space) {
  // Header, a white point and a private tag of noise: libpng refuses an iCCP chunk that compresses to
  // under 92 bytes.
  constexpr std::uint32_t SIZE = 176 + 512;
  std::vector<std::uint8_t> p(SIZE, 0);
  put_be32(p, 0, SIZE);
  put_be32(p, 8, 0x02100000);  // version 2.1
  std::memcpy(p.data() + 12, "mntr", 4);
  std::memcpy(p.data() + 16, colour_space.data(), 4);
  std::memcpy(p.data() + 20, "XYZ ", 4);
  std::memcpy(p.data() + 36, "acsp", 4);
  // Fixed-point numbers with 16 fraction bits: 0xF6D6 / 65536 is about 0.9642, then 1.0 and about
  // 0.8249.
  put_be32(p, 68, 0x0000F6D6);  // D50
  put_be32(p, 72, 0x00010000);
  put_be32(p, 76, 0x0000D32D);
  // The tag table: a count, then signature, offset and size for each tag. Data starts at 128 + 4 +
  // 2 * 12 = 156; the white point's 20 bytes end at 176, and 512 bytes of noise end at SIZE, 688.
  // Changing one size means moving the offsets after it.
  put_be32(p, 128, 2);
  std::memcpy(p.data() + 132, "wtpt", 4);
  put_be32(p, 136, 156);
  put_be32(p, 140, 20);
  std::memcpy(p.data() + 144, "priv", 4);
  put_be32(p, 148, 176);
  put_be32(p, 152, 512);
  std::memcpy(p.data() + 156, "XYZ ", 4);
  put_be32(p, 164, 0x0000F6D6);
  put_be32(p, 168, 0x00010000);
  put_be32(p, 172, 0x0000D32D);
  for (std::uint32_t i = 176; i < SIZE; ++i) p[i] = static_cast<std::uint8_t>(mix(i, 7));
  return p;
}

// Tells the format by the leading bytes. Anything but JPEG or PNG, WebP included, gives nullopt,
// as does a picture that fails to decode.
std::optional<ReadBack> read_back(std::span<const std::uint8_t> bytes) {
  ReadBack out;
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    out.format = "jpg";
    JpegReader reader{};
    const bool ok = jpeg_read_all(&reader, bytes.data(), bytes.size(), &out);
    jpeg_destroy_decompress(&reader.info);
    if (!ok) return std::nullopt;
    return out;
  }
  // The size test comes first because png_sig_cmp reads eight bytes. The stream still starts at 0,
  // since libpng reads the signature again itself.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;
  out.format = "png";
  PngStream stream{bytes.data(), bytes.size(), 0, nullptr};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_no_warning);
  png_infop info = png_create_info_struct(png);
  std::vector<unsigned char*> rows;
  std::vector<std::uint8_t> buffer;
  const bool ok = png_read_all(png, info, &stream, &out, &rows, &buffer);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  out.pixels.resize(buffer.size() / 4);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    out.pixels[i] = {buffer[4 * i], buffer[4 * i + 1], buffer[4 * i + 2], buffer[4 * i + 3]};
  }
  return out;
}

}  // namespace testing_support
