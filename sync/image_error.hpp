#pragma once
// The error of all picture code, and a picture ready to be shrunk or stored.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/io_error.hpp"

namespace images {

namespace image_error {
struct NotHttps {
  std::string address;  // as passed in
};
struct Download {
  std::string text;  // the HTTP client's description
};
struct Status {
  std::uint16_t status = 0;
};
struct NotPicture {
  std::string content_type;  // as received; may be empty
};
struct TooLarge {
  std::uint64_t limit = 0;
};
struct Save {
  std::string text;  // the file system's description
  std::error_code code;  // the system's error behind it; none for a failure of the picture code's own
};
struct FolderFull {
  std::uint64_t budget = 0;
};
struct TooBigToShrink {
  std::string text;
};
struct Read {
  std::string text;
};
}  // namespace image_error

struct ImageError {
  std::variant<image_error::NotHttps, image_error::Download, image_error::Status, image_error::NotPicture,
               image_error::TooLarge, image_error::Save, image_error::FolderFull, image_error::TooBigToShrink,
               image_error::Read>
      value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  // The display text ("the picture server answered 404").
  std::string message() const;
};

// A file-system failure as a picture error: always Save with the failure's text and code.
ImageError io_error(const platform::IoError& error);
ImageError io_error(const std::error_code& error);

// A picture with the extension it is stored under: "jpg", "png", "webp", "gif" or "avif".
struct Picture {
  std::vector<std::uint8_t> bytes;
  std::string extension;
};

}  // namespace images
