/*
 * Decodes PNG, JPEG and WebP bytes held in memory, and encodes 8-bit pixels as JPEG or PNG.
 * Opening picks a codec by format, reads the header, applies the side limit and fills the codec's
 * fields; decoding later sizes its buffer from those same fields, so they must not change in
 * between. The JPEG and PNG codecs keep their library state on the heap from opening to decoding,
 * and that state points back at the reader and at the caller's bytes. Pixels and library working
 * memory share one byte limit: libjpeg is told the remainder, libpng's allocations are counted,
 * and libwebp's buffer is computed beforehand. Failures return as values, with limit refusals
 * flagged apart from other errors.
 */
#include "sync/picture_codecs.hpp"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include "sync/exif_orientation.hpp"

// libjpeg and libpng report errors by longjmp. Each call that may fail runs in a small function that sets
// the jump point and holds only plain locals; the library state it works on is plain data owned by a C++
// object outside those frames, so no destructor is ever skipped.

namespace images {

unsigned channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::Grey16:
      return 1;
    case PixelLayout::GreyAlpha8:
    case PixelLayout::GreyAlpha16:
      return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F:
      return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F:
      return 4;
  }
  // Reached for a value outside the enumeration; the switch has no default, so a compiler can warn
  // when a new layout is not handled.
  return 0;
}

// Works because alpha is the one extra channel on top of 1 or 3 colour channels: 2 and 4 are even,
// 1 and 3 are odd. A layout with another channel count would break this.
bool has_alpha(PixelLayout layout) { return channel_count(layout) % 2 == 0; }

// Channel count times sample size of 1, 2 or 4 bytes: Rgb16 gives 2 * 3 = 6, Rgba32F gives 4 * 4 =
// 16.
unsigned bytes_per_pixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey8:
    case PixelLayout::GreyAlpha8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8:
      return channel_count(layout);
    case PixelLayout::Grey16:
    case PixelLayout::GreyAlpha16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16:
      return 2 * channel_count(layout);
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F:
      return 4 * channel_count(layout);
  }
  return 0;
}

// Common base of the three format codecs. A derived open() fills the public fields from the
// header, and decode() relies on them for its buffer size and row length. The defaults for
// orientation and icc stand when the picture carries neither.
class PictureDecoder::Codec {
 public:
  virtual ~Codec() = default;
  virtual std::expected<DecodedPicture, DecoderFailure> decode() = 0;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  // Stays 1, meaning as stored, unless open() finds an EXIF value.
  std::uint16_t orientation = 1;
  std::optional<std::vector<std::uint8_t>> icc;

  // The side limit alone does not bound this: 12000 x 12000 in Rgba16 is 1,152,000,000 bytes, far
  // over MAX_DECODER_BYTES, so decode() has to check the byte limit as well.
  std::uint64_t decoded_bytes() const {
    return std::uint64_t{width} * height * bytes_per_pixel(layout);
  }
};

namespace {

// The first member is over_limit: false here, true in the two helpers below, which lets a caller
// tell a refusal for size from other failures without comparing texts.
DecoderFailure failure(std::string text) { return {false, std::move(text)}; }
DecoderFailure size_limit() { return {true, std::string(SIZE_LIMIT_TEXT)}; }
DecoderFailure memory_limit() { return {true, std::string(MEMORY_LIMIT_TEXT)}; }

// The limit itself is allowed: 12000 passes and 12001 is refused. Each side is tested by itself,
// so no product is formed that could overflow.
bool over_side_limit(std::uint64_t width, std::uint64_t height) {
  return width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE;
}

// Allocates the pixel buffer of a decoded picture.
DecodedPicture pixel_buffer(const PictureDecoder::Codec& codec) {
  // The samples start empty and are replaced below by a vector of the type that matches the
  // layout; decode() later fetches that type with std::get or through first_byte().
  DecodedPicture picture{codec.width, codec.height, codec.layout, {}};
  const std::size_t samples = std::size_t{codec.width} * codec.height * channel_count(codec.layout);
  // Bytes per pixel over channels is the sample size: Rgba16 gives 8 / 4 = 2 and so 16-bit
  // samples. The codecs here set 8-bit and 16-bit layouts, never a floating-point one.
  if (bytes_per_pixel(codec.layout) / channel_count(codec.layout) == 2) {
    picture.samples = std::vector<std::uint16_t>(samples);
  } else {
    picture.samples = std::vector<std::uint8_t>(samples);
  }
  return picture;
}

// Gives libpng one byte pointer whichever sample type the variant holds. It is valid as long as
// the vector is not resized.
unsigned char* first_byte(DecodedPicture& picture) {
  return std::visit([](auto& v) { return reinterpret_cast<unsigned char*>(v.data()); }, picture.samples);
}

// ---- JPEG ----

struct JpegErrorManager {
  jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's default handler, which would end the process. The message is formatted
// before the jump because the library state may be torn down afterwards; failed() and
// encode_jpeg() read it from the text buffer. It must not return, since libjpeg assumes that
// error_exit does not.
void on_jpeg_error(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, error->text);
  std::longjmp(error->jump, 1);
}

// Drops warnings, which libjpeg would otherwise print to stderr.
void on_jpeg_message(j_common_ptr) {}

// Must run before the library object is created, since creation itself can fail and needs the
// handler. jpeg_std_error fills in the defaults first; the two overrides would be lost if they
// came before it.
void use_error_manager(jpeg_common_struct& info, JpegErrorManager& error) {
  info.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = on_jpeg_error;
  error.mgr.output_message = on_jpeg_message;
}

// Plain data: zero it before use so that destroying it is safe whatever step failed.
struct JpegReader {
  jpeg_decompress_struct info;
  JpegErrorManager error;
};

// Reads up to the end of the header and decodes no pixels. Markers have to be requested before
// jpeg_read_header, because libjpeg discards those it was not told to save. The data is not
// copied, so the bytes must stay in place until decoding is done.
bool open_jpeg_reader(JpegReader* r, const unsigned char* data, std::size_t size) {
  use_error_manager(*reinterpret_cast<jpeg_common_struct*>(&r->info), r->error);
  // Control comes back here with a nonzero value when a later call fails. The jump point dies with
  // this function's frame, which is why each of the following wrappers sets its own before calling
  // the library.
  if (setjmp(r->error.jump)) return false;
  jpeg_create_decompress(&r->info);
  jpeg_mem_src(&r->info, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&r->info, JPEG_APP0 + 1, 0xFFFF);  // EXIF
  jpeg_save_markers(&r->info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile
  jpeg_read_header(&r->info, TRUE);
  return true;
}

// A false return covers both a missing profile and one that cannot be put together; open() then
// goes on without a profile instead of refusing the picture. The buffer comes from malloc and
// belongs to the caller.
bool read_jpeg_profile(JpegReader* r, JOCTET** data, unsigned int* size) {
  if (setjmp(r->error.jump)) return false;
  return jpeg_read_icc_profile(&r->info, data, size) != 0;
}

// Runs after the header is read, since jpeg_read_header sets its own default output colour space.
// Both settings must be in place before jpeg_start_decompress, which chooses the colour conversion
// and allocates the working buffers.
bool start_jpeg_pixels(JpegReader* r, J_COLOR_SPACE space, long max_memory) {
  if (setjmp(r->error.jump)) return false;
  r->info.out_color_space = space;
  r->info.mem->max_memory_to_use = max_memory;
  jpeg_start_decompress(&r->info);
  return true;
}

// The row buffer must hold one full output row: width times 1, 3 or 4 bytes for grey, RGB or CMYK
// output.
bool read_jpeg_row(JpegReader* r, unsigned char* row) {
  if (setjmp(r->error.jump)) return false;
  JSAMPROW rows[1] = {row};
  if (jpeg_read_scanlines(&r->info, rows, 1) == 1) return true;
  // A row count other than 1 is not a library error and leaves no message, so the text is written
  // here for failed() to pick up.
  std::strcpy(r->error.text, "the JPEG data ends too soon");
  return false;
}

// Keeps the reader on the heap because libjpeg holds pointers into it, such as the one to the
// error manager; moving the owning PictureDecoder leaves those addresses unchanged.
class JpegCodec final : public PictureDecoder::Codec {
 public:
  JpegCodec() : reader_(std::make_unique<JpegReader>()) { std::memset(reader_.get(), 0, sizeof(JpegReader)); }
  // Also correct when creation failed or never ran: on zeroed state libjpeg finds no memory
  // manager and does nothing.
  ~JpegCodec() override { jpeg_destroy_decompress(&reader_->info); }
  JpegCodec(const JpegCodec&) = delete;
  JpegCodec& operator=(const JpegCodec&) = delete;

  std::optional<DecoderFailure> open(std::span<const std::uint8_t> bytes) {
    // failed() returns an optional that always holds a value, so it can be returned as the refusal
    // here and dereferenced in decode().
    if (!open_jpeg_reader(reader_.get(), bytes.data(), bytes.size())) return failed();
    const auto& info = reader_->info;
    if (over_side_limit(info.image_width, info.image_height)) return size_limit();
    width = info.image_width;
    height = info.image_height;

    // Settles both what libjpeg is asked to output and the layout reported to the caller. They
    // differ for four-colour pictures only.
    switch (info.jpeg_color_space) {
      case JCS_GRAYSCALE:
        space_ = JCS_GRAYSCALE;
        layout = PixelLayout::Grey8;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        // libjpeg turns YCCK into CMYK but neither of them into RGB, so CMYK is requested and
        // cmyk_to_rgb() makes the reported Rgb8 rows.
        space_ = JCS_CMYK;
        layout = PixelLayout::Rgb8;
        break;
      default:
        // Covers YCbCr and RGB. A colour space that libjpeg cannot convert to RGB is not noticed
        // here but fails when decoding starts.
        space_ = JCS_RGB;
        layout = PixelLayout::Rgb8;
        break;
    }
    // APP1 segments can hold other data such as XMP, so the search goes on past those without an
    // orientation and stops at the first that has one.
    for (auto* m = info.marker_list; m != nullptr; m = m->next) {
      if (m->marker != JPEG_APP0 + 1) continue;
      if (auto found = exif_orientation_app1({m->data, m->data_length})) {
        orientation = *found;
        break;
      }
    }
    JOCTET* profile = nullptr;
    unsigned int profile_size = 0;
    if (read_jpeg_profile(reader_.get(), &profile, &profile_size) && profile != nullptr) {
      icc.emplace(profile, profile + profile_size);
    }
    // Runs on both outcomes; the pointer is still null if no profile was produced, and freeing
    // null does nothing.
    std::free(profile);
    return std::nullopt;
  }

  std::expected<DecodedPicture, DecoderFailure> decode() override {
    DecodedPicture picture = pixel_buffer(*this);
    // libjpeg's own allocations (whole-picture coefficient buffers of progressive pictures above all)
    // share the limit with the pixels.
    const auto max_memory = static_cast<long>(MAX_DECODER_BYTES - std::min(decoded_bytes(), MAX_DECODER_BYTES));
    // Zero means the pixels alone use up the limit, so it is refused here and not passed on as a
    // library setting. A 4000 x 3000 RGB picture takes 36,000,000 bytes and leaves 98,217,728 for
    // libjpeg.
    if (max_memory == 0) return std::unexpected(memory_limit());
    if (!start_jpeg_pixels(reader_.get(), space_, max_memory)) return std::unexpected(*failed());

    auto& out = std::get<std::vector<std::uint8_t>>(picture.samples);
    const std::size_t row_size = std::size_t{width} * channel_count(layout);
    // One reusable row of 4 bytes a pixel, needed since the output row has room for 3; it stays
    // empty for grey and RGB pictures.
    std::vector<std::uint8_t> cmyk(space_ == JCS_CMYK ? std::size_t{width} * 4 : 0);
    for (std::uint32_t y = 0; y < height; ++y) {
      unsigned char* row = out.data() + y * row_size;
      if (!read_jpeg_row(reader_.get(), space_ == JCS_CMYK ? cmyk.data() : row)) return std::unexpected(*failed());
      if (space_ == JCS_CMYK) cmyk_to_rgb(cmyk.data(), row);
    }
    return picture;
  }

 private:
  std::optional<DecoderFailure> failed() const {
    // libjpeg raises this code when its buffers would pass max_memory_to_use and it has no
    // temporary storage to spill to, so it is reported as the memory limit and not as damaged
    // data.
    if (reader_->error.mgr.msg_code == JERR_NO_BACKING_STORE) return memory_limit();
    return failure(reader_->error.text);
  }

  // Adobe writes CMYK inverted (255 = no ink); others write ink amounts.
  void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb) const {
    // Both conventions are brought to 255 = no ink, after which each colour is its value times
    // black over 255, and adding 127 rounds to nearest. Inverted C = 200 with K = 128 gives (25600
    // + 127) / 255 = 100; the same colour as ink amounts, 55 and 127, becomes 200 and 128 first
    // and gives 100 too.
    const bool inverted = reader_->info.saw_Adobe_marker != 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned k = inverted ? cmyk[4 * x + 3] : 255u - cmyk[4 * x + 3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? cmyk[4 * x + c] : 255u - cmyk[4 * x + c];
        rgb[3 * x + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
      }
    }
  }

  std::unique_ptr<JpegReader> reader_;
  J_COLOR_SPACE space_ = JCS_RGB;
};

// Plain data that is zeroed before use, like the reader. The output buffer is allocated by libjpeg
// and released by encode_jpeg().
struct JpegWriter {
  jpeg_compress_struct info;
  JpegErrorManager error;
  unsigned char* out;
  unsigned long out_size;
};

// The order is libjpeg's: size and input colour space before jpeg_set_defaults, which derives
// settings from them; quality after it, or the defaults would replace it; the profile after
// jpeg_start_compress and before the first row, where markers may still be written.
bool write_jpeg(JpegWriter* w, const unsigned char* rgb, std::uint32_t width, std::uint32_t height, int quality,
                    const unsigned char* icc, unsigned int icc_size) {
  use_error_manager(*reinterpret_cast<jpeg_common_struct*>(&w->info), w->error);
  if (setjmp(w->error.jump)) return false;
  jpeg_create_compress(&w->info);
  jpeg_mem_dest(&w->info, &w->out, &w->out_size);
  w->info.image_width = width;
  w->info.image_height = height;
  w->info.input_components = 3;
  w->info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&w->info);
  jpeg_set_quality(&w->info, quality, TRUE);
  jpeg_start_compress(&w->info, TRUE);
  if (icc_size > 0) jpeg_write_icc_profile(&w->info, icc, icc_size);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The const is cast away because libjpeg's row type is not const; compression reads the rows
    // without changing them. The offset is widened first so that it is computed in std::size_t.
    JSAMPROW row = const_cast<unsigned char*>(rgb + std::size_t{y} * width * 3);
    jpeg_write_scanlines(&w->info, &row, 1);
  }
  // Flushes the last data and sets out and out_size to their final values, so they describe the
  // complete file after this call.
  jpeg_finish_compress(&w->info);
  return true;
}

// ---- PNG ----

// Counts what libpng allocates, so that its share of the decoding limit holds.
struct PngBudget {
  std::uint64_t used;
  std::uint64_t limit;
  // Set once an allocation is refused and not cleared again; failed() uses it to report the memory
  // limit instead of libpng's own message.
  bool hit;
};

constexpr std::size_t BLOCK_HEADER = 16;  // keeps malloc's alignment

// Each block is counted with its header, and its size is stored in front of the pointer handed
// out, because libpng does not pass a size when freeing. A request for 100 bytes counts as 116.
png_voidp counted_malloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<PngBudget*>(png_get_mem_ptr(png));
  const std::uint64_t block = std::uint64_t{size} + BLOCK_HEADER;
  // Compares with what is left instead of adding to used, so the sum cannot wrap; the min keeps
  // the subtraction from going below zero.
  if (block > budget->limit - std::min(budget->used, budget->limit)) {
    budget->hit = true;
    return nullptr;
  }
  auto* p = static_cast<unsigned char*>(std::malloc(block));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &block, sizeof block);
  budget->used += block;
  return p + BLOCK_HEADER;
}

// Steps back to the header to learn how much to return to the budget. It must therefore be given
// nothing but pointers from counted_malloc.
void counted_free(png_structp png, png_voidp ptr) {
  if (ptr == nullptr) return;
  auto* budget = static_cast<PngBudget*>(png_get_mem_ptr(png));
  auto* p = static_cast<unsigned char*>(ptr) - BLOCK_HEADER;
  std::uint64_t block = 0;
  std::memcpy(&block, p, sizeof block);
  budget->used -= block;
  std::free(p);
}

// Serves libpng as error pointer and read source at once, and its budget as memory pointer, so its
// address must not change while the png struct exists.
struct PngReader {
  png_structp png;
  png_infop info;
  const unsigned char* data;
  std::size_t size;
  std::size_t pos;
  PngBudget budget;
  char text[200];
};

struct PngWriter {
  png_structp png;
  png_infop info;
  unsigned char* out;
  std::size_t size;
  std::size_t capacity;
  char text[200];
};

// Shared by reader and writer, which both register themselves as the error pointer. State must be
// the type that was registered, since the cast is not checked. Messages longer than the buffer are
// cut off.
template <class State>
void keep_text(png_structp png, png_const_charp message) {
  auto* state = static_cast<State*>(png_get_error_ptr(png));
  std::snprintf(state->text, sizeof state->text, "%s", message);
}

// libpng requires that an error handler not return; the jump goes to the latest setjmp on this png
// struct.
void on_png_read_error(png_structp png, png_const_charp message) {
  keep_text<PngReader>(png, message);
  png_longjmp(png, 1);
}

void on_png_write_error(png_structp png, png_const_charp message) {
  keep_text<PngWriter>(png, message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng expects exactly the requested length or an error. As pos never passes size, the
// subtraction cannot wrap, and png_error leaves the function before the copy.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (length > r->size - r->pos) png_error(png, "the PNG data ends too soon");
  std::memcpy(out, r->data + r->pos, length);
  r->pos += length;
}

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  if (length > w->capacity - w->size) {
    // Doubling keeps the number of reallocations low, while the second term covers a write larger
    // than that. From zero, two writes of 8 bytes give capacities of 8 and then 16.
    std::size_t capacity = std::max(w->capacity * 2, w->size + length);
    auto* grown = static_cast<unsigned char*>(std::realloc(w->out, capacity));
    // A failed realloc leaves the old block in w->out, where encode_png() frees it.
    if (grown == nullptr) png_error(png, "out of memory");
    w->out = grown;
    w->capacity = capacity;
  }
  std::memcpy(w->out + w->size, data, length);
  w->size += length;
}

void flush_nothing(png_structp) {}

// Reads everything ahead of the pixel data and sets the conversions up. Before the struct exists
// there is no jump point, so a failed creation is reported by its null return; from setjmp on,
// errors arrive as jumps.
bool open_png_reader(PngReader* r) {
  r->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, r, on_png_read_error, on_png_warning, &r->budget,
                                    counted_malloc, counted_free);
  if (r->png == nullptr) {
    std::strcpy(r->text, "the PNG decoder could not be made");
    return false;
  }
  if (setjmp(png_jmpbuf(r->png))) return false;
  r->info = png_create_info_struct(r->png);
  if (r->info == nullptr) png_error(r->png, "the PNG decoder could not be made");
  png_set_read_fn(r->png, r, read_from_memory);
  png_read_info(r->png, r->info);
  png_set_expand(r->png);  // palette to RGB, grey under 8 bits to 8, tRNS to an alpha channel
  // PNG stores 16-bit samples with the high byte first; swapping lets them be read directly as
  // uint16_t on a little-endian machine.
  if (png_get_bit_depth(r->png, r->info) == 16 && std::endian::native == std::endian::little) png_set_swap(r->png);
  // Has to come before png_read_update_info for png_read_image to assemble interlaced pictures
  // over their passes.
  png_set_interlace_handling(r->png);
  // Makes the getters report the converted layout. Without it, channels and bit depth in open()
  // would still describe the stored form, for instance 1 channel for a palette picture, and the
  // buffer would be sized wrongly.
  png_read_update_info(r->png, r->info);
  return true;
}

// The jump point set while opening belongs to a frame that has returned, so a new one is needed.
// The row pointers must cover the full height.
bool read_png_pixels(PngReader* r, unsigned char** rows) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_read_image(r->png, rows);
  return true;
}

// Header fields, settings and profile are set before png_write_info sends them out; rows follow
// from top to bottom at 4 bytes a pixel, and png_write_end closes the file.
bool write_png(PngWriter* w, const unsigned char* rgba, std::uint32_t width, std::uint32_t height,
                   const unsigned char* icc, std::uint32_t icc_size) {
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, on_png_write_error, on_png_warning);
  if (w->png == nullptr) {
    std::strcpy(w->text, "the PNG encoder could not be made");
    return false;
  }
  if (setjmp(png_jmpbuf(w->png))) return false;
  w->info = png_create_info_struct(w->png);
  if (w->info == nullptr) png_error(w->png, "the PNG encoder could not be made");
  png_set_write_fn(w->png, w, write_to_memory, flush_nothing);
  // A profile libpng finds unusable is left out rather than failing the picture.
  png_set_benign_errors(w->png, 1);
  png_set_IHDR(w->png, w->info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(w->png, 1);
  png_set_filter(w->png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  if (icc_size > 0) png_set_iCCP(w->png, w->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc, icc_size);
  png_write_info(w->png, w->info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(w->png, rgba + std::size_t{y} * width * 4);
  png_write_end(w->png, nullptr);
  return true;
}

std::uint32_t big_endian_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Ties libpng's allocations and the decoded pixels to one budget, which starts at the full
// decoding limit and is reduced when decoding begins.
class PngCodec final : public PictureDecoder::Codec {
 public:
  PngCodec() : reader_(std::make_unique<PngReader>()) {
    std::memset(reader_.get(), 0, sizeof(PngReader));
    reader_->budget.limit = MAX_DECODER_BYTES;
  }
  ~PngCodec() override {
    // Runs before the reader is released, so the budget is still there for the frees this causes.
    if (reader_->png != nullptr) png_destroy_read_struct(&reader_->png, &reader_->info, nullptr);
  }
  PngCodec(const PngCodec&) = delete;
  PngCodec& operator=(const PngCodec&) = delete;

  std::optional<DecoderFailure> open(std::span<const std::uint8_t> bytes) {
    // The size in IHDR, always the first chunk, is checked before libpng reads anything; a damaged
    // IHDR is left for libpng to report.
    if (bytes.size() >= 33 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0 &&
        crc32(0, bytes.data() + 12, 17) == big_endian_u32(bytes.data() + 29) &&
        over_side_limit(big_endian_u32(bytes.data() + 16), big_endian_u32(bytes.data() + 20))) {
      return size_limit();
    }
    // Must be set before open_png_reader(), which starts reading through read_from_memory() at
    // once.
    reader_->data = bytes.data();
    reader_->size = bytes.size();
    if (!open_png_reader(reader_.get())) return failed();

    png_structp png = reader_->png;
    png_infop info = reader_->info;
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    // Repeats the limit on the size libpng itself reports, for headers that the early check did
    // not match.
    if (over_side_limit(width, height)) return size_limit();
    // Read after the conversions, so what remains is 8 or 16 bits per sample.
    const bool wide = png_get_bit_depth(png, info) == 16;
    switch (png_get_channels(png, info)) {
      case 1: layout = wide ? PixelLayout::Grey16 : PixelLayout::Grey8; break;
      case 2: layout = wide ? PixelLayout::GreyAlpha16 : PixelLayout::GreyAlpha8; break;
      case 3: layout = wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8; break;
      case 4: layout = wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8; break;
      default: return failure("unsupported PNG pixel layout");
    }

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) != 0 && profile != nullptr) {
      icc.emplace(profile, profile + profile_size);
    }
    png_uint_32 exif_size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exif_size, &exif) != 0 && exif != nullptr) {
      // EXIF data without a usable orientation counts as 1.
      orientation = exif_orientation({exif, exif_size}).value_or(1);
    }
    return std::nullopt;
  }

  std::expected<DecodedPicture, DecoderFailure> decode() override {
    auto& budget = reader_->budget;
    // What libpng already holds counts too, so pixels must fit in what is left, and this is
    // checked before they are allocated.
    if (decoded_bytes() > budget.limit - std::min(budget.used, budget.limit)) return std::unexpected(memory_limit());
    // Sets the pixels' share aside, so that libpng's later allocations are held to the rest. For
    // 8000 x 4000 in Rgba8 the pixels take 128,000,000 bytes, leaving 6,217,728 for libpng,
    // including what it already uses.
    budget.limit -= decoded_bytes();

    DecodedPicture picture = pixel_buffer(*this);
    const std::size_t row_size = std::size_t{width} * bytes_per_pixel(layout);
    std::vector<unsigned char*> rows(height);
    // Points libpng straight into the sample buffer, with no copy per row; the offset is in bytes,
    // also for 16-bit samples.
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = first_byte(picture) + y * row_size;
    if (!read_png_pixels(reader_.get(), rows.data())) return std::unexpected(*failed());
    return picture;
  }

 private:
  std::optional<DecoderFailure> failed() const {
    if (reader_->budget.hit) return memory_limit();
    return failure(reader_->text);
  }

  std::unique_ptr<PngReader> reader_;
};

// ---- WebP ----

std::string webp_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory while decoding WebP";
    case VP8_STATUS_INVALID_PARAM: return "invalid WebP decoding parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "the WebP data is invalid";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP picture uses an unsupported feature";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the WebP data ends too soon";
    case VP8_STATUS_USER_ABORT: return "WebP decoding was stopped";
    case VP8_STATUS_OK: break;
  }
  return "WebP decoding failed";
}

// Holds no library state between opening and decoding, just the view of the caller's bytes, which
// decode() reads again from the start.
class WebpCodec final : public PictureDecoder::Codec {
 public:
  std::optional<DecoderFailure> open(std::span<const std::uint8_t> bytes) {
    bytes_ = bytes;
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return failure(webp_text(status));
    // Tested before the side limit, where a negative value would turn into a huge unsigned one and
    // be reported as too large instead of invalid.
    if (features.width < 0 || features.height < 0) return failure("the WebP data is invalid");
    if (over_side_limit(features.width, features.height)) return size_limit();
    width = static_cast<std::uint32_t>(features.width);
    height = static_cast<std::uint32_t>(features.height);
    layout = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    // A lossless picture is decoded through a whole-picture buffer of 4 bytes a pixel inside libwebp.
    inner_bytes_ = features.format == 2 ? std::uint64_t{width} * height * 4 : 0;

    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    // Without a demuxer there is no way to the metadata chunks, but the picture may still decode,
    // so it keeps orientation 1 and no profile.
    if (demux == nullptr) return std::nullopt;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
      orientation = exif_orientation({chunk.chunk.bytes, chunk.chunk.size}).value_or(1);
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
      // The chunk points into the caller's bytes and the iterator is about to be released, so the
      // profile is copied.
      icc.emplace(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return std::nullopt;
  }

  std::expected<DecodedPicture, DecoderFailure> decode() override {
    // Checked before allocating. A lossless opaque 5000 x 4000 picture needs 60,000,000 +
    // 80,000,000 bytes and is refused; a lossy one of that size counts 60,000,000 and goes ahead.
    if (decoded_bytes() + inner_bytes_ > MAX_DECODER_BYTES) return std::unexpected(memory_limit());
    DecodedPicture picture = pixel_buffer(*this);
    auto& out = std::get<std::vector<std::uint8_t>>(picture.samples);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(failure("the WebP decoder could not be made"));
    config.output.colorspace = has_alpha(layout) ? MODE_RGBA : MODE_RGB;
    // Makes libwebp write straight into the sample vector; freeing the output buffer below then
    // leaves that memory alone. Stride and size must match the layout chosen in open().
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.data();
    config.output.u.RGBA.stride = static_cast<int>(width * channel_count(layout));
    config.output.u.RGBA.size = out.size();
    const VP8StatusCode status = WebPDecode(bytes_.data(), bytes_.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected(failure(webp_text(status)));
    return picture;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t inner_bytes_ = 0;
};

// Gives the three codecs one way in: the codec is handed on only if its open() refused nothing,
// otherwise it is destroyed with whatever library state it had built up.
template <class C>
std::expected<std::unique_ptr<PictureDecoder::Codec>, DecoderFailure> open_codec(std::span<const std::uint8_t> bytes) {
  auto codec = std::make_unique<C>();
  if (auto refused = codec->open(bytes)) return std::unexpected(std::move(*refused));
  return codec;
}

}  // namespace

// Construction, moves and destruction are defined here because Codec is incomplete in the header,
// and unique_ptr needs the full type to delete it.
PictureDecoder::PictureDecoder(std::unique_ptr<Codec> codec) : codec_(std::move(codec)) {}
PictureDecoder::PictureDecoder(PictureDecoder&&) noexcept = default;
PictureDecoder& PictureDecoder::operator=(PictureDecoder&&) noexcept = default;
PictureDecoder::~PictureDecoder() = default;

std::expected<PictureDecoder, DecoderFailure> PictureDecoder::open(std::span<const std::uint8_t> bytes,
                                                                   PictureFormat format) {
  std::expected<std::unique_ptr<Codec>, DecoderFailure> codec;
  switch (format) {
    case PictureFormat::Png: codec = open_codec<PngCodec>(bytes); break;
    case PictureFormat::Jpeg: codec = open_codec<JpegCodec>(bytes); break;
    case PictureFormat::WebP: codec = open_codec<WebpCodec>(bytes); break;
  }
  if (!codec) return std::unexpected(std::move(codec.error()));
  return PictureDecoder(std::move(*codec));
}

// These accessors read what open() stored and do not touch the picture data. They need a codec, so
// a moved-from decoder must not be asked.
std::uint32_t PictureDecoder::width() const { return codec_->width; }
std::uint32_t PictureDecoder::height() const { return codec_->height; }
PixelLayout PictureDecoder::layout() const { return codec_->layout; }
std::uint64_t PictureDecoder::decoded_bytes() const { return codec_->decoded_bytes(); }
std::uint16_t PictureDecoder::orientation() const { return codec_->orientation; }
const std::optional<std::vector<std::uint8_t>>& PictureDecoder::icc_profile() const { return codec_->icc; }
// Uses up the codec's state: the JPEG and PNG read positions move on and the PNG budget shrinks,
// so a second call would not start afresh.
std::expected<DecodedPicture, DecoderFailure> PictureDecoder::decode() { return codec_->decode(); }

// The pixels must amount to width * height * 3 bytes, as the rows are read without a length check.
std::expected<std::vector<std::uint8_t>, DecoderFailure> encode_jpeg(std::span<const std::uint8_t> rgb,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     int quality, std::span<const std::uint8_t> icc) {
  auto writer = std::make_unique<JpegWriter>();
  // The zeroed output pointer and size tell jpeg_mem_dest to allocate the buffer itself, and
  // zeroed library state can be destroyed even if creation failed.
  std::memset(writer.get(), 0, sizeof(JpegWriter));
  const bool written = write_jpeg(writer.get(), rgb.data(), width, height, quality, icc.data(),
                                      static_cast<unsigned int>(icc.size()));
  jpeg_destroy_compress(&writer->info);
  std::expected<std::vector<std::uint8_t>, DecoderFailure> result;
  if (written) {
    result = std::vector<std::uint8_t>(writer->out, writer->out + writer->out_size);
  } else {
    result = std::unexpected(failure(writer->error.text));
  }
  std::free(writer->out);
  return result;
}

// The pixels must amount to width * height * 4 bytes; the span's own length is not consulted.
std::expected<std::vector<std::uint8_t>, DecoderFailure> encode_png(std::span<const std::uint8_t> rgba,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::span<const std::uint8_t> icc) {
  auto writer = std::make_unique<PngWriter>();
  std::memset(writer.get(), 0, sizeof(PngWriter));
  const bool written = write_png(writer.get(), rgba.data(), width, height, icc.data(),
                                     static_cast<std::uint32_t>(icc.size()));
  // Null when the encoder could not be made. Destroying it does not touch the output buffer, which
  // write_to_memory() allocated apart from libpng.
  if (writer->png != nullptr) png_destroy_write_struct(&writer->png, &writer->info);
  std::expected<std::vector<std::uint8_t>, DecoderFailure> result;
  if (written) {
    result = std::vector<std::uint8_t>(writer->out, writer->out + writer->size);
  } else {
    result = std::unexpected(failure(writer->text));
  }
  // Needed on both outcomes, since a failed encoding may have written part of the file; the result
  // holds its own copy by now.
  std::free(writer->out);
  return result;
}

}  // namespace images
