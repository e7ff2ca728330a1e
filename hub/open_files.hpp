#pragma once
// The process's limit on open descriptors, which bounds the connections the hub can hold.
#include <cstdint>

namespace server {

// The soft limit; the largest value when there is none.
std::uint64_t open_files_limit();

// Raises the soft limit to the hard limit and answers the soft limit in force afterwards.
std::uint64_t raise_open_files_limit();

}  // namespace server
