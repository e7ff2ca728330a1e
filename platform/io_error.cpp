/*
 * Builds file-system failures and words them for people: a text given by the maker wins, and
 * otherwise the code's own message is used.
 */
#include "platform/io_error.hpp"

#include <cerrno>

namespace platform {

std::string IoError::message() const {
  if (!text.empty()) return text;
  // Errno 2 reads "No such file or directory (os error 2)"; codes of other categories show no
  // number.
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return code.message() + " (os error " + std::to_string(code.value()) + ")";
  return code.message();
}

IoError IoError::from_errno(int err) { return IoError{std::error_code(err, std::system_category()), {}}; }

IoError IoError::from_code(std::error_code ec) { return IoError{ec, {}}; }

IoError IoError::invalid_input(std::string text) {
  return IoError{std::make_error_code(std::errc::invalid_argument), std::move(text)};
}

}  // namespace platform
