#pragma once
// Decoders (PNG, JPEG, WebP) and encoders (JPEG, PNG) of the picture code, over libpng, libjpeg and
// libwebp. A decoder reports the stored size, pixel layout, EXIF orientation and colour profile from the
// header, and refuses pictures over the decoding limits with our own texts before the library allocates
// for their pixels.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace images {

// Decoding limits, the same for every picture.
inline constexpr std::uint32_t MAX_PICTURE_SIDE = 12000;
inline constexpr std::uint64_t MAX_DECODER_BYTES = 134'217'728;
inline constexpr std::string_view SIZE_LIMIT_TEXT = "Image size exceeds limit";
inline constexpr std::string_view MEMORY_LIMIT_TEXT = "Memory limit exceeded";

enum class PictureFormat { Png, Jpeg, WebP };

enum class PixelLayout { Grey8, GreyAlpha8, Rgb8, Rgba8, Grey16, GreyAlpha16, Rgb16, Rgba16, Rgb32F, Rgba32F };

unsigned channel_count(PixelLayout layout);
bool has_alpha(PixelLayout layout);
unsigned bytes_per_pixel(PixelLayout layout);

// 8-bit layouts hold uint8_t samples, 16-bit ones uint16_t, the floating-point ones float.
using Samples = std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;

// Pixels row by row, channels interleaved: grey or R, G, B, then alpha.
struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb8;
  Samples samples;
};

// A failure of a decoder or an encoder, with its description.
struct DecoderFailure {
  bool over_limit = false;  // refused for the decoding limits
  std::string text;
};

// One picture's decoder over bytes in memory, which must outlive it.
class PictureDecoder {
 public:
  static std::expected<PictureDecoder, DecoderFailure> open(std::span<const std::uint8_t> bytes,
                                                            PictureFormat format);
  PictureDecoder(PictureDecoder&&) noexcept;
  PictureDecoder& operator=(PictureDecoder&&) noexcept;
  ~PictureDecoder();

  std::uint32_t width() const;
  std::uint32_t height() const;
  PixelLayout layout() const;
  // Size of the fully decoded picture.
  std::uint64_t decoded_bytes() const;
  // EXIF orientation, 1 (as stored) when the picture has none.
  std::uint16_t orientation() const;
  // The embedded colour profile, none when there is none or it cannot be read.
  const std::optional<std::vector<std::uint8_t>>& icc_profile() const;

  // Decodes the whole picture; call once.
  std::expected<DecodedPicture, DecoderFailure> decode();

  class Codec;

 private:
  explicit PictureDecoder(std::unique_ptr<Codec> codec);
  std::unique_ptr<Codec> codec_;
};

// Baseline JPEG of 8-bit RGB rows at the given quality (standard tables scaled by the usual rule); an
// empty profile embeds none.
std::expected<std::vector<std::uint8_t>, DecoderFailure> encode_jpeg(std::span<const std::uint8_t> rgb,
                                                                     std::uint32_t width, std::uint32_t height,
                                                                     int quality, std::span<const std::uint8_t> icc);

// 8-bit RGBA PNG, fastest compression, adaptive row filters; an empty profile embeds none.
std::expected<std::vector<std::uint8_t>, DecoderFailure> encode_png(std::span<const std::uint8_t> rgba,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::span<const std::uint8_t> icc);

}  // namespace images
