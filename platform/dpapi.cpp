/*
 * Encrypts and decrypts small blobs under a key file that belongs to a scope. protect loads the
 * key, making it if there is none, and builds magic, nonce, ciphertext and tag in one vector;
 * unprotect checks that layout and then takes the same key, without making one. Both go through
 * load_key, which tells a missing key file from a damaged or unreadable one by the error code
 * ENOENT. Keys travel in secure::Bytes, and failures of the system and of the cipher end up in the
 * same DpapiError.
 */
#include "platform/dpapi.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace platform::dpapi {
namespace {

namespace fs = std::filesystem;

// Blob layout: magic, nonce, ciphertext, tag. The scope's name is authenticated with it, so a blob
// never opens in the other scope.
constexpr std::array<std::uint8_t, 4> kMagic{'V', 'D', 'P', '1'};
// 4 bytes of magic and 12 of nonce make 16, the offset where the ciphertext starts.
constexpr std::size_t kHeader = kMagic.size() + crypto::kNonceSize;

std::string_view scope_name(Scope scope) { return scope == Scope::User ? "user" : "machine"; }

// The bytes are the magic and then the scope's name, 8 bytes for "user" and 11 for "machine".
// protect and unprotect must build them identically: changing a name here makes the blobs already
// stored under it fail to open.
std::vector<std::uint8_t> associated_data(Scope scope) {
  std::vector<std::uint8_t> aad(kMagic.begin(), kMagic.end());
  const std::string_view name = scope_name(scope);
  aad.insert(aad.end(), name.begin(), name.end());
  return aad;
}

DpapiError os_error(const std::string& what, int err) {
  return DpapiError{what + ": " + std::system_category().message(err), static_cast<std::uint64_t>(err), {}};
}

DpapiError from_crypto(const crypto::CryptoError& e) { return DpapiError{e.text, e.code, {}}; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The key file's content when it holds exactly a key; ENOENT when there is none.
std::expected<secure::Bytes, DpapiError> read_key(const fs::path& path) {
  // ENOENT leaves unreadable_key empty, since load_key takes that code as "no key yet"; other
  // errors carry the path, so a caller can tell a failing disk from a bad blob.
  const auto unreadable = [&](int err) {
    DpapiError error = os_error("key file " + path.string(), err);
    if (err != ENOENT) error.unreadable_key = path;
    return std::unexpected(std::move(error));
  };
  Fd f{files::open_file(path, O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return unreadable(errno);
  // One byte of room more than a key shows up a file that is too long: 33 bytes or more give got =
  // 33, which fails the size check below, while a proper file stops at 32 when the next read
  // returns 0.
  secure::Bytes key(crypto::kKeySize + 1);
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // EBADMSG rather than ENOENT, so load_key reports a file of the wrong size and does not go on to
  // create a key.
  if (got != crypto::kKeySize)
    return std::unexpected(DpapiError{"key file " + path.string() + " does not hold a key", EBADMSG, {}});
  key.resize(crypto::kKeySize);
  return key;
}

// Writes a new key to a private temporary file and links it into place. The link fails when another
// process got there first, so a key file is never replaced and never seen half-written.
std::expected<secure::Bytes, DpapiError> create_key(const fs::path& path) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error("key folder " + folder.string(), ec.value()));

  secure::Bytes key(crypto::kKeySize);
  std::array<std::uint8_t, 8> tag{};
  if (auto ok = crypto::random_bytes(key); !ok) return std::unexpected(from_crypto(ok.error()));
  if (auto ok = crypto::random_bytes(tag); !ok) return std::unexpected(from_crypto(ok.error()));
  char suffix[32];
  // Process 42 with random bytes 0a 1b 2c 3d gets ".42.0a1b2c3d". The temporary name stays in the
  // key's own folder because a hard link cannot cross file systems.
  std::snprintf(suffix, sizeof suffix, ".%d.%02x%02x%02x%02x", static_cast<int>(::getpid()), tag[0], tag[1], tag[2],
                tag[3]);
  const fs::path temp = path.string() + suffix;
  {
    // O_EXCL refuses a name that is already taken, and mode 0600 applies from the moment of
    // creation, so the key is at no time readable by other users.
    Fd f{files::open_file(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (f.fd < 0) return std::unexpected(os_error("key file " + temp.string(), errno));
    std::size_t done = 0;
    while (done < key.size()) {
      const ssize_t n = ::write(f.fd, key.data() + done, key.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that wrote nothing and gave no error would be tried again for ever.
        const int err = n < 0 ? errno : EIO;
        ::unlink(temp.c_str());
        return std::unexpected(os_error("key file " + temp.string(), err));
      }
      done += static_cast<std::size_t>(n);
    }
    // The content must be on the disk before the link gives it its final name; otherwise a power
    // cut could leave a key file that is empty or cut short.
    if (::fsync(f.fd) != 0) {
      const int err = errno;
      ::unlink(temp.c_str());
      return std::unexpected(os_error("key file " + temp.string(), err));
    }
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  // Kept before the unlink, which may overwrite errno.
  const int link_err = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    // The other process's key is the one on the disk, so the key made here is dropped. Returning
    // it would encrypt blobs that no later call could open.
    if (link_err == EEXIST) return read_key(path);
    return std::unexpected(os_error("key file " + path.string(), link_err));
  }
  // Makes the new name itself last through a power cut before a blob depends on the key. If this
  // fails the key file stays in place, and the next call reads it.
  if (auto ok = files::flush_folder(folder); !ok)
    return std::unexpected(DpapiError{"key folder " + folder.string() + ": " + ok.error().message(),
                                      static_cast<std::uint64_t>(ok.error().code.value()), {}});
  return key;
}

std::expected<secure::Bytes, DpapiError> load_key(Scope scope, bool create) {
  const fs::path path = key_file(scope);
  auto key = read_key(path);
  // A key is made only when the caller allows it and the file is truly missing. Replacing a
  // damaged or unreadable one would lose the blobs encrypted under it.
  if (key || !create || key.error().code != ENOENT) return key;
  return create_key(path);
}

}  // namespace

// Eight digits are a minimum, so a code wider than 32 bits is printed in full.
std::string DpapiError::message() const {
  char hex[32];
  std::snprintf(hex, sizeof hex, " (0x%08llX)", static_cast<unsigned long long>(code));
  return text + hex;
}

// The path follows the environment variables that folders reads; pointing them elsewhere selects
// another key, and blobs made under the former one stop opening.
fs::path key_file(Scope scope) {
  const fs::path base = scope == Scope::User ? folders::user_config() : folders::program_data();
  return base / "vorlek" / "data-protection.key";
}

std::expected<std::vector<std::uint8_t>, DpapiError> protect(std::span<const std::uint8_t> data, Scope scope) {
  auto key = load_key(scope, true);
  if (!key) return std::unexpected(key.error());
  std::vector<std::uint8_t> blob(kMagic.begin(), kMagic.end());
  blob.resize(kHeader);
  const std::span<std::uint8_t, crypto::kNonceSize> nonce(blob.data() + kMagic.size(), crypto::kNonceSize);
  // GCM needs a nonce that does not repeat under one key, so each call draws a new one. Protecting
  // the same data twice therefore gives different blobs. Ten bytes of data become 16 + 10 + 16 =
  // 42.
  if (auto ok = crypto::random_bytes(nonce); !ok) return std::unexpected(from_crypto(ok.error()));
  if (auto ok = crypto::seal(std::span<const std::uint8_t, crypto::kKeySize>(key->data(), crypto::kKeySize), nonce,
                             data, associated_data(scope), blob);
      !ok)
    return std::unexpected(from_crypto(ok.error()));
  return blob;
}

std::expected<secure::Bytes, DpapiError> unprotect(std::span<const std::uint8_t> blob, Scope scope) {
  // The length is tested first because the comparison reads four bytes from the blob. The least
  // that passes is 32 bytes: a header, no ciphertext and a tag.
  if (blob.size() < kHeader + crypto::kTagSize || !std::equal(kMagic.begin(), kMagic.end(), blob.begin()))
    return std::unexpected(DpapiError{"not a protected blob", EBADMSG, {}});
  // A newly made key could not open an existing blob, so a missing key file is reported as ENOENT
  // instead.
  auto key = load_key(scope, false);
  if (!key) return std::unexpected(key.error());
  auto plain = crypto::open(std::span<const std::uint8_t, crypto::kKeySize>(key->data(), crypto::kKeySize),
                            blob.subspan(kMagic.size()).first<crypto::kNonceSize>(), blob.subspan(kHeader),
                            associated_data(scope));
  if (!plain)
    return std::unexpected(
        DpapiError{"the blob does not open with this " + std::string(scope_name(scope)) + " scope's key", EBADMSG, {}});
  return std::move(*plain);
}

}  // namespace platform::dpapi
