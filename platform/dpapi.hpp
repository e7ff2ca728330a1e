#pragma once
// Data protection bound to this user or this computer: the Linux stand-in for the Windows data
// protection API. Blobs are AES-256-GCM under a 32-byte key kept in a key file of the scope (the user's
// configuration folder, or the machine-wide data folder), never in the device folder, so a copied device
// folder does not decrypt elsewhere. The key file is made on first use and never replaced.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "records/secure.hpp"

namespace platform::dpapi {

enum class Scope { User, Machine };

// The failure's text and its code (an errno value, or OpenSSL's error code).
struct DpapiError {
  std::string text;
  std::uint64_t code = 0;
  // The key file, when it is there and could not be read (code is then the errno): a failure of the disk or
  // the system, which says nothing about the blob.
  std::filesystem::path unreadable_key;

  // The text followed by the code in hexadecimal: "Permission denied (0x0000000D)".
  std::string message() const;
};

// Where the scope's key file lives.
std::filesystem::path key_file(Scope scope);

// Encrypts bytes under the scope's key, creating the key file on first use.
std::expected<std::vector<std::uint8_t>, DpapiError> protect(std::span<const std::uint8_t> data, Scope scope);

// Decrypts a blob made by protect in the same scope. Never creates the key file.
std::expected<secure::Bytes, DpapiError> unprotect(std::span<const std::uint8_t> blob, Scope scope);

}  // namespace platform::dpapi
