#pragma once
// The listing of a device's picture folder: which picture files each stem (the digest of a picture's
// address) has, best first.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sync/image_error.hpp"

namespace images {

// The kind of a picture file, told by its name; lower values are preferred.
enum class FileKind {
  Tile640 = 0,  // <stem>.tile-640.<extension>
  Full = 1,     // <stem>.<extension>
  Tile = 2,     // <stem>.tile.<extension>
};

// The files of one stem.
struct KeptFile {
  std::filesystem::path path;  // the preferred file
  FileKind kind = FileKind::Full;
  std::vector<std::filesystem::path> extras;  // the other files of the stem, in preference order

  bool operator==(const KeptFile&) const = default;
};

// The picture files of the folder by stem. A missing folder lists as empty; names of another form or
// extension, folders and symbolic links are left out. Any other failure fails the whole listing.
std::expected<std::map<std::string, KeptFile>, ImageError> scan_folder(const std::filesystem::path& folder);

}  // namespace images
