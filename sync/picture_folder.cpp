/*
 * Reads one folder level, turns each file name into a stem and a kind, and reduces the files of
 * each stem to one preferred path plus extras. scan_folder asks name_parts about each regular
 * file, gathers the matches by stem and sorts each group, so the result does not depend on the
 * order in which the directory yields them. Nothing is written or deleted here.
 */
#include "sync/picture_folder.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "sync/picture_kinds.hpp"

namespace images {

namespace {

namespace fs = std::filesystem;

struct NamedFile {
  std::string stem;
  FileKind kind;
};

// Splits at every dot, so a stem can hold none: "ab.tile-640.jpg" gives three pieces and counts as
// Tile640, while "ab.tile.jpg.tmp" gives four and is refused. The comparison is case-sensitive.
std::optional<NamedFile> name_parts(std::string_view name) {
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t dot = name.find('.', from);
    pieces.push_back(name.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  FileKind kind;
  if (pieces.size() == 2) {
    kind = FileKind::Full;
  } else if (pieces.size() == 3 && pieces[1] == "tile-640") {
    kind = FileKind::Tile640;
  } else if (pieces.size() == 3 && pieces[1] == "tile") {
    kind = FileKind::Tile;
  } else {
    return std::nullopt;
  }
  if (std::ranges::find(PICTURE_KINDS, pieces.back()) == PICTURE_KINDS.end()) return std::nullopt;
  return NamedFile{std::string(pieces.front()), kind};
}

}  // namespace

std::expected<std::map<std::string, KeptFile>, ImageError> scan_folder(const fs::path& folder) {
  std::map<std::string, std::vector<std::pair<FileKind, fs::path>>> groups;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::map<std::string, KeptFile>{};
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(status)) continue;
    auto named = name_parts(it->path().filename().string());
    if (!named) continue;
    groups[std::move(named->stem)].emplace_back(named->kind, it->path());
  }
  if (ec) return std::unexpected(io_error(ec));

  std::map<std::string, KeptFile> listing;
  for (auto& [stem, files] : groups) {
    // Pairs compare by kind, then by path, so ab.jpg comes before ab.png when both are full size.
    // A group exists only once a file was added to it, which makes front() valid.
    std::ranges::sort(files);
    KeptFile kept{files.front().second, files.front().first, {}};
    for (std::size_t i = 1; i < files.size(); ++i) kept.extras.push_back(std::move(files[i].second));
    listing.emplace(stem, std::move(kept));
  }
  return listing;
}

}  // namespace images
