#pragma once
// Inside the hub server: the addresses of the tills the hub knows, kept in its folder across restarts.
#include <filesystem>
#include <vector>

#include "hub/connections.hpp"

namespace server {

// The file in the hub's folder.
std::filesystem::path known_tills_file(const std::filesystem::path& folder);

// What the file holds: a line of each address and the time of its last accepted caller (ms since 1970). A missing
// file holds none, a line that does not read is skipped, and no more than MOST_KNOWN_TILLS are read.
inline constexpr std::size_t MOST_KNOWN_TILLS = 4096;
std::vector<ConnectionRegistry::Till> read_known_tills(const std::filesystem::path& file);

// Replaces the file whole (a power cut leaves the old one or the new one); false when it could not be written.
bool write_known_tills(const std::filesystem::path& file, const std::vector<ConnectionRegistry::Till>& tills);

}  // namespace server
