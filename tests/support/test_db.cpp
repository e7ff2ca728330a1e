/*
 * Opens keyed test databases whose key is derived from a one-byte seed, so the same seed opens the
 * same file again.
 */
#include "tests/support/test_db.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/migrated_db.hpp"

namespace testing_support {

std::array<std::uint8_t, 32> test_key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> k{};
  // The cast keeps the low byte: seed 7 gives 217, 224 and so on, and wraps from 252 to 3 at index
  // 6.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return k;
}

db::Connection open_test_db(const std::filesystem::path& path, std::uint8_t seed) {
  const auto key = test_key(seed);
  auto conn = db::open_connection(path, key, db::Access::create);
  if (!conn) throw std::runtime_error("open_test_db: " + conn.error().message());
  return std::move(*conn);
}

db::Connection open_migrated_test_db(const std::filesystem::path& path, std::uint8_t seed) {
  return open_migrated_db(path, test_key(seed));
}

}  // namespace testing_support
