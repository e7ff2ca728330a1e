/*
 * Reads and raises the soft RLIMIT_NOFILE, turning "no limit" into the largest 64-bit count.
 */
#include "hub/open_files.hpp"

#include <sys/resource.h>

#include <limits>

namespace server {

namespace {

std::uint64_t as_count(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

}  // namespace

std::uint64_t open_files_limit() {
  rlimit limit{};
  // A failed read gives the same answer as no limit, so a caller cannot tell the two apart.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::numeric_limits<std::uint64_t>::max();
  return as_count(limit.rlim_cur);
}

std::uint64_t raise_open_files_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return open_files_limit();
  // Raising the soft limit as far as the hard one needs no privilege.
  if (limit.rlim_cur != limit.rlim_max) {
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // Refused (a hard limit above the kernel's own ceiling): the old one stays.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = soft;
  }
  return as_count(limit.rlim_cur);
}

}  // namespace server
