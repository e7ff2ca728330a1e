#pragma once
#include <string>
#include <system_error>

namespace platform {

// A file-system failure: the system's error code, and its text as shown to people.
struct IoError {
  std::error_code code;
  std::string text;  // when empty, the code's own message

  std::string message() const;
  static IoError from_errno(int err);
  static IoError from_code(std::error_code ec);
  static IoError invalid_input(std::string text);
};

}  // namespace platform
