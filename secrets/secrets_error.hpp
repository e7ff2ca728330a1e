#pragma once
// The error of every secret-store operation.
#include <filesystem>
#include <string>
#include <variant>

#include "platform/io_error.hpp"

namespace file_store {

namespace secrets_error {
struct Unavailable {
  std::string text;
};
struct CannotDecrypt {};
struct Corrupt {
  std::string text;
};
struct Io {
  platform::IoError error;
  std::filesystem::path file;  // the file that could not be read or written
};
}  // namespace secrets_error

struct SecretsError {
  std::variant<secrets_error::Unavailable, secrets_error::CannotDecrypt, secrets_error::Corrupt, secrets_error::Io>
      value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  std::string message() const;

  static SecretsError unavailable(std::string text);
  static SecretsError cannot_decrypt();
  static SecretsError corrupt(std::string text);
  static SecretsError io(platform::IoError error, std::filesystem::path file);
};

}  // namespace file_store
