/*
 * Builds the error values through small factories and turns them into text by visiting the
 * variant.
 */
#include "secrets/secrets_error.hpp"

namespace file_store {
namespace {
// Joins several lambdas into one visitor, and std::visit picks the one that matches the held type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
}  // namespace

// Each alternative needs its own lambda here, or the visit does not compile. CannotDecrypt carries
// no text, so it returns an explicit std::string to match the others' return type.
std::string SecretsError::message() const {
  return std::visit(
      Overload{
          [](const secrets_error::Unavailable& e) { return "the secret store is not available: " + e.text; },
          [](const secrets_error::CannotDecrypt&) {
            return std::string("the stored secrets cannot be read on this machine");
          },
          [](const secrets_error::Corrupt& e) { return "the stored secrets are damaged: " + e.text; },
          [](const secrets_error::Io& e) { return "file system: " + e.file.string() + ": " + e.error.message(); },
      },
      value);
}

SecretsError SecretsError::unavailable(std::string text) {
  return SecretsError{secrets_error::Unavailable{std::move(text)}};
}
SecretsError SecretsError::cannot_decrypt() { return SecretsError{secrets_error::CannotDecrypt{}}; }
SecretsError SecretsError::corrupt(std::string text) { return SecretsError{secrets_error::Corrupt{std::move(text)}}; }
SecretsError SecretsError::io(platform::IoError error, std::filesystem::path file) {
  return SecretsError{secrets_error::Io{std::move(error), std::move(file)}};
}

}  // namespace file_store
