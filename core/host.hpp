#pragma once
// Facts about the computer the core runs on.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace host {

// Free bytes available to this process on the volume holding the folder; nullopt when unknown. A folder
// that does not exist yet is measured by its nearest existing parent.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);

}  // namespace host
