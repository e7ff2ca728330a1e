#pragma once
// Update signing as the release tooling does it, for the updater's tests: a key pair with its public-key
// file and signature files over chosen bytes, all in the base64 form the feed carries.
#include <sodium.h>
#include <sys/utsname.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace update_signing {

namespace fs = std::filesystem;

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A signing key as the release tooling makes one, with its public-key file.
struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  std::string key_id;

  SigningKey() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    key_id.resize(8);
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string public_key_text() const {
    const std::string body = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
    return base64("untrusted comment: minisign public key 0011223344556677\n" + base64(body) + "\n");
  }

  std::string sign(std::string_view data) const {
    std::string out(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(out.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk.data());
    return out;
  }

  struct Options {
    bool prehashed = false;
    std::string_view signed_bytes;  // what the signature is made over
    std::string key_id{};           // "" for this key's own id
    std::string comment = "timestamp:1765000000\tfile:vorlek-till";
    std::string shown_comment{};  // "" for the signed one
  };

  // The signature file, in base64 as the feed carries it.
  std::string signature(const Options& o) const {
    std::string message(o.signed_bytes);
    if (o.prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
    }
    const std::string sig = sign(message);
    const std::string body = std::string(o.prehashed ? "ED" : "Ed") + (o.key_id.empty() ? key_id : o.key_id) + sig;
    const std::string global = sign(sig + o.comment);
    const std::string shown = o.shown_comment.empty() ? o.comment : o.shown_comment;
    return base64("untrusted comment: signature from minisign secret key\n" + base64(body) + "\ntrusted comment: " +
                  shown + "\n" + base64(global) + "\n");
  }
};

inline std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string machine() {
  utsname name{};
  uname(&name);
  return name.machine;
}

// The feed address of this build on this machine.
inline std::string feed_path() { return "/api/v1/pos/app-updates/linux/" + machine() + "/0.4.2"; }

}  // namespace update_signing
