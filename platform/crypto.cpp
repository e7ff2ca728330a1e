/*
 * Wraps OpenSSL for random bytes, AES-256-GCM, HKDF, PBKDF2 and a reusable HMAC. seal appends the
 * ciphertext and then the tag, and open expects that layout along with the same key, nonce and
 * associated data. Cipher, KDF and MAC objects are held in unique_ptrs, so an early return frees
 * them. Failures come back as CryptoError values, with OpenSSL's own text added by last_error
 * where there is one; open instead answers nullopt for every failure, without saying which check
 * failed.
 */
#include "platform/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>

namespace platform::crypto {
namespace {

// This and the structs below give unique_ptr a deleter type for each OpenSSL object, because each
// kind has its own free function.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Takes the oldest queued code, then empties the queue. OpenSSL keeps that queue per thread, so a
// leftover entry would otherwise be blamed for a later, unrelated failure.
CryptoError last_error(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  // Zero means OpenSSL queued nothing, as when a length check failed before it was called. The
  // text is then just the caller's words.
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return CryptoError{std::move(text), code};
}

// The OpenSSL calls guarded by this take int lengths, and a larger size would change its value in
// the cast.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out) {
  // The size test has to stand first: the || stops there, so an oversized length is never cast or
  // passed on.
  if (!fits_int(out.size()) || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    return std::unexpected(last_error("the random source failed"));
  return {};
}

// The caller must use a new nonce for each message under the same key. GCM loses both its secrecy
// and its protection against forgery when a nonce repeats.
std::expected<void, CryptoError> seal(std::span<const std::uint8_t, kKeySize> key,
                                      std::span<const std::uint8_t, kNonceSize> nonce,
                                      std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad,
                                      std::vector<std::uint8_t>& out) {
  // Tested before out is touched, so a text that is too long leaves it as it was.
  if (!fits_int(plaintext.size()) || !fits_int(aad.size()))
    return std::unexpected(CryptoError{"the text is too long to encrypt", 0});
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // A null output pointer tells OpenSSL that the bytes are associated data: covered by the tag but
  // not encrypted. Empty data is skipped, which gives the same tag as passing none.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1))
    return std::unexpected(last_error("AES-GCM set-up failed"));
  // What out already holds is kept. With 12 bytes in it and a 5-byte text, the ciphertext takes
  // bytes 12 to 16 and the tag starts at 17. The resize can move the buffer, so plaintext and aad
  // must not point into out.
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kTagSize);
  int written = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data() + start, &written, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1)
    return std::unexpected(last_error("AES-GCM encryption failed"));
  // The tag exists only after the final call, so it is fetched second. GCM adds no padding, so the
  // ciphertext is as long as the text and the tag's place is known beforehand.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + start + written, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + start + plaintext.size()) != 1)
    return std::unexpected(last_error("AES-GCM encryption failed"));
  return {};
}

std::optional<secure::Bytes> open(std::span<const std::uint8_t, kKeySize> key,
                                  std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> sealed,
                                  std::span<const std::uint8_t> aad) {
  // Input shorter than a tag cannot have come from seal, and letting it through would make the
  // subtraction below wrap to a huge size.
  if (sealed.size() < kTagSize || !fits_int(sealed.size()) || !fits_int(aad.size())) return std::nullopt;
  const std::size_t n = sealed.size() - kTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)) {
    // No error text is returned from here, so the queue is emptied to keep this failure out of a
    // later last_error.
    ERR_clear_error();
    return std::nullopt;
  }
  secure::Bytes plain(n);
  int written = 0;
  // The tag is a const input, but OpenSSL's control call takes a plain pointer.
  std::uint8_t tag[kTagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag);
  // The decrypt step writes bytes that are not yet verified; only the final call compares the tag,
  // which must be set before it. So plain is returned only when the whole chain holds. With n at 0
  // the decrypt step is skipped, but the tag is still checked.
  const bool ok =
      (n == 0 || EVP_DecryptUpdate(ctx.get(), plain.data(), &written, sealed.data(), static_cast<int>(n)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + written, &len) == 1;
  ERR_clear_error();
  if (!ok) return std::nullopt;  // plain wipes itself
  return plain;
}

std::expected<secure::Bytes, CryptoError> hkdf_sha256(std::span<const std::uint8_t> key_material,
                                                      std::span<const std::uint8_t> salt,
                                                      std::span<const std::uint8_t> info, std::size_t length) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return std::unexpected(last_error("HKDF is not available"));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return std::unexpected(last_error("HKDF set-up failed"));
  // An array and not a literal, because the parameter constructor takes a non-const char pointer.
  char digest[] = "SHA256";
  // OSSL_PARAM takes non-const pointers; the buffers are only read.
  auto octets = [](const char* name, std::span<const std::uint8_t> s) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(s.data()), s.size());
  };
  // The entries hold pointers and not copies, so digest and the input spans must outlive the
  // derive call. The end entry is how OpenSSL finds the end of the list, and the digest's length
  // of 0 makes it measure the string itself.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, key_material),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  secure::Bytes out(length);
  // HKDF yields at most 255 blocks, which with SHA-256 is 255 x 32 = 8160 bytes; a longer request
  // fails here.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::unexpected(last_error("HKDF failed"));
  return out;
}

std::expected<secure::Bytes, CryptoError> pbkdf2_hmac(std::string_view digest, std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t> salt, unsigned iterations,
                                                      std::size_t length) {
  // Copied because a string_view need not end in a null character, which the lookup by name relies
  // on.
  const std::string name(digest);
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  if (md == nullptr) return std::unexpected(CryptoError{"no digest " + name, 0});
  // iterations is unsigned but passed as an int, so a count above INT_MAX would turn negative in
  // the cast.
  if (!fits_int(password.size()) || !fits_int(salt.size()) || !fits_int(length) || iterations > INT_MAX)
    return std::unexpected(CryptoError{"PBKDF2 input too long", 0});
  secure::Bytes out(length);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), md, static_cast<int>(length),
                        out.data()) != 1)
    return std::unexpected(last_error("PBKDF2 failed"));
  return out;
}

// size is kept beside the context so that code can check the output buffer before it starts.
struct Hmac::Context {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac;
  std::size_t size = 0;
};

Hmac::Hmac(std::unique_ptr<Context> context) : context_(std::move(context)) {}
// Defaulted here, where Context is complete, because unique_ptr needs the full type to destroy it.
// A moved-from Hmac holds no context, so it may only be assigned to or destroyed; size and code
// would dereference null.
Hmac::Hmac(Hmac&&) noexcept = default;
Hmac& Hmac::operator=(Hmac&&) noexcept = default;
Hmac::~Hmac() = default;

std::expected<Hmac, CryptoError> Hmac::make(std::string_view digest, std::span<const std::uint8_t> key) {
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return std::unexpected(last_error("HMAC is not available"));
  auto context = std::make_unique<Context>();
  // The new context keeps its own reference to the algorithm, so mac can be freed when this
  // function ends.
  context->mac.reset(EVP_MAC_CTX_new(mac.get()));
  if (!context->mac) return std::unexpected(last_error("HMAC set-up failed"));
  std::string name(digest);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  // The digest name is first looked up here, so an unknown one fails at this call.
  if (EVP_MAC_init(context->mac.get(), key.data(), key.size(), params) != 1)
    return std::unexpected(last_error("HMAC set-up failed"));
  // Known only after the init, since it depends on the digest: 32 bytes for SHA-256, 64 for
  // SHA-512.
  context->size = EVP_MAC_CTX_get_mac_size(context->mac.get());
  return Hmac(std::move(context));
}

std::size_t Hmac::size() const { return context_->size; }

// Gives the code of first followed directly by second, with no mark between them: "ab" with "c"
// equals "a" with "bc". Callers for whom the split matters must encode it in the data. A buffer
// larger than size() is filled only up to size().
std::expected<void, CryptoError> Hmac::code(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                                            std::span<std::uint8_t> out) {
  // The one context is reused and changed by each call even though the key stays, so two threads
  // must not call this on the same Hmac at once.
  EVP_MAC_CTX* mac = context_->mac.get();
  std::size_t written = 0;
  // Started again with the key it was made with.
  if (out.size() < context_->size || EVP_MAC_init(mac, nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(mac, first.data(), first.size()) != 1 || EVP_MAC_update(mac, second.data(), second.size()) != 1 ||
      EVP_MAC_final(mac, out.data(), &written, out.size()) != 1)
    return std::unexpected(last_error("HMAC failed"));
  return {};
}

}  // namespace platform::crypto
