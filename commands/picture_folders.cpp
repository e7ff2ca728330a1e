/*
 * Keeps the set of allowed folders behind one lock and hands out copies of it, so that readers can
 * walk the list without the lock.
 */
#include "commands/picture_folders.hpp"

namespace commands {

namespace fs = std::filesystem;

std::expected<void, std::string> PictureFolders::allow(const fs::path& folder) {
  if (!folder.is_absolute()) return std::unexpected("the picture folder " + folder.string() + " is not an absolute path");
  std::error_code error;
  // Worked out before the lock is taken, so slow disk access holds up no reader. A link /a to /b
  // enters both; on failure only the path as written is entered.
  const fs::path real = fs::canonical(folder, error);
  std::lock_guard lock(mutex_);
  folders_.insert(folder);
  if (!error) folders_.insert(real);
  return {};
}

std::vector<fs::path> PictureFolders::list() const {
  std::lock_guard lock(mutex_);
  return {folders_.begin(), folders_.end()};
}

}  // namespace commands
