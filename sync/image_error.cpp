/*
 * Turns picture errors into display text by a visit over the variant, and wraps file-system
 * failures as Save errors, which that text then covers too.
 */
#include "sync/image_error.hpp"

namespace images {

namespace {
// Gathers the lambdas' call operators into one overload set, so that std::visit picks one by the
// alternative's type. An alternative added to the variant without a lambda here fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

std::string ImageError::message() const {
  using namespace image_error;
  return std::visit(
      Overload{
          [](const NotHttps& e) { return "the picture address is not https: " + e.address; },
          [](const Download& e) { return "the picture could not be downloaded: " + e.text; },
          [](const Status& e) { return "the picture server answered " + std::to_string(e.status); },
          [](const NotPicture& e) { return "the download is not a picture the till can show: " + e.content_type; },
          [](const TooLarge& e) { return "the picture is larger than " + std::to_string(e.limit) + " bytes"; },
          [](const Save& e) { return "the picture could not be saved: " + e.text; },
          [](const FolderFull& e) { return "the picture folder is full at " + std::to_string(e.budget) + " bytes"; },
          [](const TooBigToShrink& e) { return "the picture is too big to shrink: " + e.text; },
          [](const Read& e) { return "the picture could not be read: " + e.text; },
      },
      value);
}

ImageError io_error(const platform::IoError& error) { return {image_error::Save{error.message(), error.code}}; }

// Goes through IoError so that both overloads build the Save in one place.
ImageError io_error(const std::error_code& error) { return io_error(platform::IoError::from_code(error)); }

}  // namespace images
