#pragma once
// The folders whose pictures the web view may load through the window's picture scheme: each folder
// entered opens the files directly inside it, not those of its sub-folders. Entries stay for the life
// of the program; "item_images" enters the opened device's images folder.
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace commands {

class PictureFolders {
 public:
  // Enters the folder as written and, when it can be worked out, its canonical path. A folder entered
  // before changes nothing. Refused for a path that is not absolute.
  std::expected<void, std::string> allow(const std::filesystem::path& folder);
  std::vector<std::filesystem::path> list() const;

 private:
  mutable std::mutex mutex_;  // guards folders_
  std::set<std::filesystem::path> folders_;
};

}  // namespace commands
