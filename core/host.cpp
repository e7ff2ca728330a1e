#include "core/host.hpp"

#include <spdlog/spdlog.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace host {

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  std::error_code ec;
  std::filesystem::path probe = std::filesystem::absolute(folder, ec).lexically_normal();
  if (!ec) {
    while (!std::filesystem::exists(probe, ec) && probe.has_parent_path() && probe != probe.parent_path())
      probe = probe.parent_path();
  }
  struct statvfs st {};
  if (ec || ::statvfs(probe.c_str(), &st) != 0) {
    const std::string why = ec ? ec.message() : std::strerror(errno);
    spdlog::warn("free disk space could not be measured folder={} error={}", folder.string(), why);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace host
