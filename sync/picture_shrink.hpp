#pragma once
// Turns a downloaded or saved picture into the form the till stores. Still PNG, JPEG and WebP pictures
// are decoded, shrunk to just cover 640 by 400, turned upright and written again as JPEG, or as PNG when
// they have transparency; GIF, AVIF and animated WebP pictures are kept as they are, up to 2 MiB.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <variant>

#include "sync/image_error.hpp"
#include "sync/picture_codecs.hpp"
#include "sync/picture_folder.hpp"

namespace images {

inline constexpr std::uint32_t SHRINK_WIDTH = 640;
inline constexpr std::uint32_t SHRINK_HEIGHT = 400;
inline constexpr std::uint64_t MAX_SHRINK_PIXELS = 40'000'000;
inline constexpr std::uint64_t MAX_KEPT_AS_IS_BYTES = 2'097'152;  // GIF, AVIF, animated WebP
inline constexpr int JPEG_QUALITY = 80;

namespace picture_source {
struct Remote {
  std::string address;
};
// A picture file already in the picture folder. The address and kind are the pass's bookkeeping;
// fetching reads only the file.
struct Saved {
  std::string address;
  std::filesystem::path path;
  FileKind kind = FileKind::Full;
};
}  // namespace picture_source

// What the picture pass asks for.
struct PictureSource {
  std::variant<picture_source::Remote, picture_source::Saved> value;
};

namespace shrink_outcome {
// Store the picture as it is.
struct Keep {};
// The picture could not be decoded or encoded; the decoder's or encoder's description.
struct CouldNotShrink {
  std::string text;
};
// The picture to store instead, with the extension "jpg" or "png".
struct Shrunk {
  Picture picture;
};
}  // namespace shrink_outcome

struct ShrinkOutcome {
  std::variant<shrink_outcome::Keep, shrink_outcome::CouldNotShrink, shrink_outcome::Shrunk> value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&value);
  }
};

// Held while a picture is decoded, shrunk and encoded: one picture at a time in the whole process, so the
// decoding memory of at most one picture is in use.
extern std::mutex SHRINK_LOCK;

// Decides by the picture's extension: PNG, JPEG and still WebP are shrunk under SHRINK_LOCK; the other
// kinds are kept when they have at most 2 MiB, else TooLarge.
std::expected<ShrinkOutcome, ImageError> shrink_or_keep(const Picture& picture);

// The picture to store for a fresh download: the shrunk one, or the download itself when it is kept or
// cannot be decoded (it already passed the download's type checks).
std::expected<Picture, ImageError> shrink_download(Picture picture);

// Decodes, shrinks, turns upright and encodes one picture. The caller holds SHRINK_LOCK.
std::expected<ShrinkOutcome, ImageError> shrink_picture(std::span<const std::uint8_t> bytes, PictureFormat format);

enum class AlphaStep { Multiply, Divide };

// Multiplies the colour channels by alpha, or divides them again; layouts without alpha are left alone.
void premultiply_alpha(DecodedPicture& picture, AlphaStep step);

// A refusal for the decoding limits is TooBigToShrink with the limit's text; any other failure is a
// CouldNotShrink outcome with its description.
std::expected<ShrinkOutcome, ImageError> from_decoder_error(const DecoderFailure& failure);

}  // namespace images
