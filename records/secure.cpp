#include "records/secure.hpp"

#include <openssl/crypto.h>

namespace secure {

void wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

void wipe(std::string& s) noexcept {
  // Short strings live inside the object; capacity() covers both cases.
  wipe(s.data(), s.capacity());
  s.clear();
}

void wipe(std::vector<std::uint8_t>& v) noexcept {
  wipe(v.data(), v.capacity());
  v.clear();
}

}  // namespace secure
