/*
 * Makes large still pictures smaller and says whether a picture was shrunk, should stay as it is,
 * or could not be handled. shrink_or_keep picks a decoder by extension and holds the lock while
 * shrink_picture works; shrink_download adds the fallback for downloads. Size and memory limits
 * are checked between opening and decoding, so a picture over them is refused before its pixels
 * are unpacked. Samples then pass through premultiplying, averaging, turning upright and dividing
 * by alpha, in the decoder's own sample type, and become 8-bit only for encoding.
 */
#include "sync/picture_shrink.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace images {

// Lets one shrink run at a time through shrink_or_keep, so the memory limit checked for a single
// picture is not multiplied by the number of threads. shrink_picture does not take it itself, and
// the mutex is not recursive: calling shrink_or_keep while holding it would deadlock.
std::mutex SHRINK_LOCK;

namespace {

using shrink_outcome::CouldNotShrink;
using shrink_outcome::Keep;
using shrink_outcome::Shrunk;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Sums and products stop at the largest value instead of wrapping, so that a huge picture cannot
// come out with a small estimate and slip under the limits.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > U64_MAX / b ? U64_MAX : a * b;
}

// Only the still pictures go to a decoder; an animated WebP says so in its VP8X header.
bool is_animated_webp(std::span<const std::uint8_t> bytes) {
  const auto at = [&](std::size_t offset, const char* text) {
    return std::memcmp(bytes.data() + offset, text, 4) == 0;
  };
  // The size is tested first: it covers both the four-byte comparisons and the flags byte at
  // offset 20, whose bit 2 marks an animation.
  return bytes.size() > 20 && at(0, "RIFF") && at(8, "WEBP") && at(12, "VP8X") && (bytes[20] & 2) != 0;
}

// A very narrow picture must keep at least one pixel: a side of 3 at scale 0.1 gives 0.3, which
// rounds to 0 and is raised to 1.
std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double scaled = std::round(side * scale);
  return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, 4294967295.0));
}

// The decoded picture, twice the shrunk one in the decoded layout, and the 8-bit RGBA copy for encoding.
std::uint64_t memory_estimate(std::uint64_t decoded_bytes, std::uint32_t width, std::uint32_t height,
                              unsigned bytes_per_pixel) {
  // For a shrunk size of 100 by 50 at 3 bytes a pixel this adds 5000 * 3 * 2 = 30000 and 5000 * 4
  // = 20000 bytes to the decoded picture.
  const std::uint64_t pixels = saturating_mul(width, height);
  const std::uint64_t shrunk = saturating_mul(saturating_mul(pixels, bytes_per_pixel), 2);
  return saturating_add(saturating_add(decoded_bytes, shrunk), saturating_mul(pixels, 4));
}

std::vector<std::uint8_t> rgb_profile(const std::optional<std::vector<std::uint8_t>>& icc) {
  // Bytes 16 to 19 of an ICC header name the profile's colour space. The encoders are given RGB,
  // so a grey or CMYK profile would describe the wrong channels and is dropped.
  if (!icc || icc->size() < 20 || std::memcmp(icc->data() + 16, "RGB ", 4) != 0) return {};
  return *icc;
}

template <class T>
constexpr T sample_max() {
  if constexpr (std::is_floating_point_v<T>) {
    return T{1};
  } else {
    return std::numeric_limits<T>::max();
  }
}

template <class T>
T to_sample(double v) {
  // Floating-point samples are not clamped here, so values outside 0 to 1 survive until to_8bit.
  // Integer samples are rounded and clamped, because a cast out of range would be undefined.
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    return static_cast<T>(std::clamp(std::round(v), 0.0, static_cast<double>(sample_max<T>())));
  }
}

template <class T>
std::uint8_t to_8bit(T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    // Rounds to the nearest step, as 65535 / 255 is 257: 128 gives 0, 129 gives 1 and 65535 gives
    // 255.
    return static_cast<std::uint8_t>((std::uint32_t{v} + 128) / 257);
  } else {
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // becomes 0.
    if (!(v > 0)) return 0;
    return v >= 1 ? 255 : static_cast<std::uint8_t>(std::lround(v * 255));
  }
}

// For each new pixel along one side, the source pixels its span covers and the covered fraction of
// each, over the span's length so that they sum to 1.
struct AreaWeights {
  std::vector<std::uint32_t> first;   // first source pixel of each new pixel
  std::vector<std::size_t> start;     // its first weight in `weights`; one more entry closes the last
  std::vector<double> weights;
};

// Shrinking 5 pixels to 2 gives a span of 2.5. The first new pixel covers 0 to 2.5 with weights
// 0.4, 0.4, 0.2 and the second 2.5 to 5 with 0.2, 0.4, 0.4, so first is {0, 2} and start is {0, 3,
// 6}. Source pixel 2 is shared by both.
AreaWeights area_weights(std::uint32_t from, std::uint32_t to) {
  AreaWeights w;
  const double span = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double lo = i * span;
    // Both ends are capped at the source length, since a rounding error in the product could
    // otherwise reach one pixel past the end.
    const double hi = std::min(static_cast<double>(from), (i + 1) * span);
    const auto j0 = static_cast<std::uint32_t>(lo);
    const auto j1 = std::min(from, static_cast<std::uint32_t>(std::ceil(hi)));
    w.first.push_back(j0);
    w.start.push_back(w.weights.size());
    for (std::uint32_t j = j0; j < j1; ++j) {
      w.weights.push_back((std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j))) / span);
    }
  }
  // The closing entry lets readers use start[i + 1] for the last pixel too.
  w.start.push_back(w.weights.size());
  return w;
}

// Area-averaging shrink: each new pixel is the average of the source pixels its area covers, partly
// covered ones weighted by the covered fraction. Works a new row at a time.
template <class T>
std::vector<T> shrink_samples(const std::vector<T>& src, std::uint32_t width, std::uint32_t height, unsigned channels,
                              std::uint32_t new_width, std::uint32_t new_height) {
  const AreaWeights across = area_weights(width, new_width);
  const AreaWeights down = area_weights(height, new_height);
  const std::size_t row_samples = std::size_t{new_width} * channels;
  std::vector<T> out(row_samples * new_height);
  std::vector<double> row(row_samples);
  std::vector<double> sum(row_samples);

  for (std::uint32_t y = 0; y < new_height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0);
    // Each source row under the new row is first averaged across into row, then added to sum with
    // its vertical weight. A source row shared by two new rows is averaged twice, which spares
    // keeping more than one such row in memory.
    for (std::size_t k = down.start[y]; k < down.start[y + 1]; ++k) {
      const std::size_t source_y = down.first[y] + (k - down.start[y]);
      const T* line = src.data() + source_y * width * channels;
      for (std::uint32_t x = 0; x < new_width; ++x) {
        double* cell = row.data() + std::size_t{x} * channels;
        std::fill(cell, cell + channels, 0.0);
        for (std::size_t m = across.start[x]; m < across.start[x + 1]; ++m) {
          const T* pixel = line + (across.first[x] + (m - across.start[x])) * channels;
          for (unsigned c = 0; c < channels; ++c) cell[c] += across.weights[m] * pixel[c];
        }
      }
      const double weight = down.weights[k];
      for (std::size_t i = 0; i < row_samples; ++i) sum[i] += weight * row[i];
    }
    T* out_row = out.data() + y * row_samples;
    // Samples are rounded only here, after both directions, so rounding errors do not add up.
    for (std::size_t i = 0; i < row_samples; ++i) out_row[i] = to_sample<T>(sum[i]);
  }
  return out;
}

DecodedPicture shrink_area(const DecodedPicture& picture, std::uint32_t new_width, std::uint32_t new_height) {
  DecodedPicture out{new_width, new_height, picture.layout, {}};
  std::visit(
      [&](const auto& samples) {
        out.samples = shrink_samples(samples, picture.width, picture.height, channel_count(picture.layout), new_width,
                                     new_height);
      },
      picture.samples);
  return out;
}

// Turns the picture upright by its EXIF orientation: 2 mirrors, 3 turns half way round, 4 flips, 5
// transposes, 6 turns a quarter clockwise, 7 transverses, 8 turns a quarter anticlockwise.
DecodedPicture turn_upright(DecodedPicture picture, std::uint16_t orientation) {
  // Orientation 1 is already upright, and values outside the EXIF range leave the picture as it
  // is.
  if (orientation < 2 || orientation > 8) return picture;
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  const bool quarter_turn = orientation >= 5;
  // Orientations 5 to 8 swap the sides, so a 3 by 2 picture becomes 2 by 3.
  DecodedPicture out{quarter_turn ? h : w, quarter_turn ? w : h, picture.layout, {}};
  const unsigned channels = channel_count(picture.layout);
  std::visit(
      [&](const auto& samples) {
        std::remove_cvref_t<decltype(samples)> turned(samples.size());
        for (std::uint32_t y = 0; y < out.height; ++y) {
          for (std::uint32_t x = 0; x < out.width; ++x) {
            // The loops walk the new picture and look up where each pixel came from. For
            // orientation 6 and a 3 by 2 source, the new top left pixel (0, 0) reads (0, 1), the
            // old bottom left, as a clockwise quarter turn requires.
            std::uint32_t sx = x, sy = y;
            switch (orientation) {
              case 2: sx = w - 1 - x; break;
              case 3: sx = w - 1 - x; sy = h - 1 - y; break;
              case 4: sy = h - 1 - y; break;
              case 5: sx = y; sy = x; break;
              case 6: sx = y; sy = h - 1 - x; break;
              case 7: sx = w - 1 - y; sy = h - 1 - x; break;
              case 8: sx = w - 1 - y; sy = x; break;
            }
            // Source rows are w pixels long and new rows out.width long; after a quarter turn the
            // two differ.
            const auto from = samples.begin() + (std::size_t{sy} * w + sx) * channels;
            std::copy(from, from + channels, turned.begin() + (std::size_t{y} * out.width + x) * channels);
          }
        }
        out.samples = std::move(turned);
      },
      picture.samples);
  return out;
}

// 8-bit RGB or RGBA (grey repeated into R, G and B; alpha 255 when the layout has none).
std::vector<std::uint8_t> to_8bit_colour(const DecodedPicture& picture, unsigned out_channels) {
  const unsigned channels = channel_count(picture.layout);
  const bool grey = channels <= 2;
  const bool alpha = has_alpha(picture.layout);
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  std::vector<std::uint8_t> out(pixels * out_channels);
  std::visit(
      [&](const auto& samples) {
        for (std::size_t p = 0; p < pixels; ++p) {
          const auto* in = samples.data() + p * channels;
          std::uint8_t* o = out.data() + p * out_channels;
          for (unsigned c = 0; c < 3; ++c) o[c] = to_8bit(in[grey ? 0 : c]);
          // Alpha is the last channel, in grey layouts as well. With three output channels it is
          // left out.
          if (out_channels == 4) o[3] = alpha ? to_8bit(in[channels - 1]) : 255;
        }
      },
      picture.samples);
  return out;
}

template <class T>
void premultiply_samples(std::vector<T>& samples, unsigned channels, AlphaStep step) {
  for (std::size_t p = 0; p + channels <= samples.size(); p += channels) {
    // Copied before the colours change; the inner loop stops short of the last channel, so alpha
    // itself is never altered.
    const T a = samples[p + channels - 1];
    for (unsigned c = 0; c + 1 < channels; ++c) {
      T& v = samples[p + c];
      if constexpr (std::is_floating_point_v<T>) {
        if (step == AlphaStep::Multiply) {
          v = v * a;
        } else {
          v = a > 0 ? v / a : T{0};
        }
      } else {
        const std::uint64_t max = sample_max<T>();
        if (step == AlphaStep::Multiply) {
          // Adding half the divisor rounds to the nearest value: in 8 bits, 200 at alpha 128
          // becomes (25600 + 127) / 255 = 100.
          v = static_cast<T>((std::uint64_t{v} * a + max / 2) / max);
        } else {
          // Averaging rounds colour and alpha separately, so a colour can end up above its alpha.
          // 101 at alpha 100 would give 258 and is held at 255. Alpha 0 has no colour to recover
          // and gives 0 instead of a division by zero.
          v = a == 0 ? T{0} : static_cast<T>(std::min(max, (std::uint64_t{v} * max + a / 2) / a));
        }
      }
    }
  }
}

}  // namespace

// The two steps belong around the averaging: Multiply before it, so that the hidden colour of
// transparent pixels does not bleed into the edges, and Divide after it. Layouts without alpha are
// left alone.
void premultiply_alpha(DecodedPicture& picture, AlphaStep step) {
  if (!has_alpha(picture.layout)) return;
  std::visit([&](auto& samples) { premultiply_samples(samples, channel_count(picture.layout), step); },
             picture.samples);
}

// Going over a limit is an error for the caller, while any other decoder or encoder failure is an
// ordinary outcome, which lets shrink_download still keep the original.
std::expected<ShrinkOutcome, ImageError> from_decoder_error(const DecoderFailure& failure) {
  if (failure.over_limit) return std::unexpected(ImageError{image_error::TooBigToShrink{failure.text}});
  return ShrinkOutcome{CouldNotShrink{failure.text}};
}

std::expected<ShrinkOutcome, ImageError> shrink_picture(std::span<const std::uint8_t> bytes, PictureFormat format) {
  auto decoder = PictureDecoder::open(bytes, format);
  if (!decoder) return from_decoder_error(decoder.error());

  const std::uint16_t orientation = decoder->orientation();
  const std::uint32_t width = decoder->width();
  const std::uint32_t height = decoder->height();
  if (width == 0 || height == 0) return ShrinkOutcome{Keep{}};
  const bool quarter_turn = orientation >= 5;
  // The targets apply to the picture as it is shown: with orientation 6, a stored 400 by 300 is
  // measured as 300 by 400.
  const double shown_width = quarter_turn ? height : width;
  const double shown_height = quarter_turn ? width : height;
  // The larger ratio wins, so the shrunk picture still covers both targets, apart from rounding.
  // If both targets were 100, a 400 by 200 picture would have ratios 0.25 and 0.5 and become 200
  // by 100.
  const double scale = std::max(SHRINK_WIDTH / shown_width, SHRINK_HEIGHT / shown_height);
  // Pictures are never enlarged: one side at or below its target is enough to keep the picture as
  // it is.
  if (scale >= 1.0) return ShrinkOutcome{Keep{}};
  // These are sides in the stored orientation, because the picture is shrunk before it is turned;
  // turning then moves far fewer pixels.
  const std::uint32_t new_width = scaled_side(width, scale);
  const std::uint32_t new_height = scaled_side(height, scale);

  const std::uint64_t estimate =
      memory_estimate(decoder->decoded_bytes(), new_width, new_height, bytes_per_pixel(decoder->layout()));
  if (saturating_mul(width, height) > MAX_SHRINK_PIXELS || estimate > MAX_DECODER_BYTES) {
    return std::unexpected(ImageError{
        image_error::TooBigToShrink{std::to_string(width) + " by " + std::to_string(height) + " pixels need " +
                                    std::to_string(estimate) + " bytes"}});
  }
  const std::vector<std::uint8_t> icc = rgb_profile(decoder->icc_profile());

  auto decoded = decoder->decode();
  if (!decoded) return from_decoder_error(decoded.error());
  DecodedPicture picture = std::move(*decoded);
  const bool alpha = has_alpha(picture.layout);
  if (alpha) premultiply_alpha(picture, AlphaStep::Multiply);
  picture = shrink_area(picture, new_width, new_height);
  picture = turn_upright(std::move(picture), orientation);
  // PNG stores colours that are not multiplied by alpha, so the multiplication has to be undone
  // before encoding.
  if (alpha) premultiply_alpha(picture, AlphaStep::Divide);

  std::expected<std::vector<std::uint8_t>, DecoderFailure> encoded;
  std::string extension = "jpg";
  std::vector<std::uint8_t> rgb;
  if (alpha) {
    std::vector<std::uint8_t> rgba = to_8bit_colour(picture, 4);
    bool transparent = false;
    // Looks at the alpha bytes after the 8-bit conversion, so a 16-bit alpha of 65500, which
    // becomes 255, counts as opaque. A single lower value is enough to choose PNG.
    for (std::size_t i = 3; i < rgba.size() && !transparent; i += 4) transparent = rgba[i] < 255;
    if (transparent) {
      extension = "png";
      encoded = encode_png(rgba, picture.width, picture.height, icc);
    } else {
      // An alpha channel that is opaque throughout carries nothing, so it is dropped and the
      // picture can be a JPEG, which has no alpha.
      rgb.resize(rgba.size() / 4 * 3);
      for (std::size_t p = 0; p < rgba.size() / 4; ++p) std::copy_n(rgba.begin() + p * 4, 3, rgb.begin() + p * 3);
    }
  } else {
    rgb = to_8bit_colour(picture, 3);
  }
  if (extension == "jpg") encoded = encode_jpeg(rgb, picture.width, picture.height, JPEG_QUALITY, icc);
  if (!encoded) return from_decoder_error(encoded.error());

  // A result that saves no bytes is thrown away in favour of the original, which has not been
  // encoded a second time.
  if (encoded->size() >= bytes.size()) return ShrinkOutcome{Keep{}};
  return ShrinkOutcome{Shrunk{Picture{std::move(*encoded), std::move(extension)}}};
}

std::expected<ShrinkOutcome, ImageError> shrink_or_keep(const Picture& picture) {
  std::optional<PictureFormat> format;
  if (picture.extension == "png") {
    format = PictureFormat::Png;
  } else if (picture.extension == "jpg") {
    format = PictureFormat::Jpeg;
  } else if (picture.extension == "webp" && !is_animated_webp(picture.bytes)) {
    format = PictureFormat::WebP;
  }
  // GIF, AVIF and animated WebP end up here. They are never decoded, so size in bytes is the only
  // test: exactly the limit is still kept, and anything larger is an error.
  if (!format) {
    if (picture.bytes.size() <= MAX_KEPT_AS_IS_BYTES) return ShrinkOutcome{Keep{}};
    return std::unexpected(ImageError{image_error::TooLarge{MAX_KEPT_AS_IS_BYTES}});
  }
  std::lock_guard lock(SHRINK_LOCK);
  return shrink_picture(picture.bytes, *format);
}

std::expected<Picture, ImageError> shrink_download(Picture picture) {
  auto outcome = shrink_or_keep(picture);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (auto* shrunk = outcome->get<Shrunk>()) return std::move(shrunk->picture);
  // Both Keep and CouldNotShrink end here with the download unchanged; only an error such as a
  // size over the limits rejects it.
  return picture;
}

}  // namespace images
