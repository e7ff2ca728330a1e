#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "db/paths.hpp"

namespace removable {
namespace {

namespace fs = std::filesystem;

// Tests point this at a fake tree.
fs::path sysfs_root() {
  const char* root = std::getenv("VORLEK_SYSFS_ROOT");
  return root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/sys");
}

// The device holding the path, judged by its nearest part that exists (the folder may not be made yet).
std::optional<dev_t> device_of(fs::path p) {
  for (;;) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
}

bool reads_one(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  in >> value;
  return value == "1";
}

}  // namespace

std::expected<bool, platform::IoError> is_removable_drive(const std::filesystem::path& path) {
  if (path.empty()) return std::unexpected(platform::IoError::invalid_input("cannot make an empty path absolute"));
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec) return std::unexpected(platform::IoError::from_code(ec));

  const auto device = device_of(absolute);
  if (!device) return false;
  // Only block devices have an entry here; tmpfs, overlay and network mounts do not.
  const fs::path entry =
      sysfs_root() / "dev" / "block" / (std::to_string(major(*device)) + ":" + std::to_string(minor(*device)));
  fs::path folder = fs::canonical(entry, ec);
  if (ec) return false;
  // A partition sits inside its disk's folder and has no "removable" of its own.
  if (fs::exists(folder / "partition", ec)) folder = folder.parent_path();
  return reads_one(folder / "removable");
}

}  // namespace removable
