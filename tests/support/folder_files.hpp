#pragma once
// Writing a test file whole and listing the names in a test folder.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

namespace testing_support {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace testing_support
