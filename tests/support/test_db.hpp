#pragma once
#include <array>
#include <cstdint>
#include <filesystem>

#include "db/connection.hpp"

namespace testing_support {

// A fixed key for test databases, and a second one that must not open them.
std::array<std::uint8_t, 32> test_key(std::uint8_t seed = 7);

// Opens (creating) a writable keyed database; fails the test on error.
db::Connection open_test_db(const std::filesystem::path& path, std::uint8_t seed = 7);

}  // namespace testing_support
