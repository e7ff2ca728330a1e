/*
 * Turns local picture paths into addresses and serves the files those addresses name.
 * picture_address encodes the whole path and serve_picture undoes it, resolves the real file and
 * compares its parent with the real picture folders before it reads. The two must agree on the
 * encoding.
 */
#include "app/webview_pages.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace app {
namespace {

namespace fs = std::filesystem;

// The case is kept, and a dot in a folder name does not count: "/a/b.PNG" gives "PNG", "/a.b/c"
// gives nothing.
std::string_view extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// `suffix` must be given in lower case, since just the ASCII letters of `text` are lowered.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" has i + 2 = 2 and size 2, so it is refused, while "%41"
    // gives 4 * 16 + 1 = 65, an 'A'.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string_view picture_type(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type types[] = {{"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
                                   {"webp", "image/webp"}, {"gif", "image/gif"}};
  const auto ext = extension_of(path);
  // Equal lengths make the suffix test a match of the whole extension, so "xpng" is not taken for
  // "png".
  for (const auto& t : types)
    if (ext.size() == t.ext.size() && ends_with_ci(ext, t.ext)) return t.type;
  return "application/octet-stream";
}

// Directly inside: a picture folder opens its own files, not those of its sub-folders.
bool inside(const fs::path& file, const fs::path& folder) { return file.parent_path() == folder; }

}  // namespace

std::string picture_address(const fs::path& file) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string address = std::string(picture_scheme) + "://localhost/";
  // Unsigned, so that a byte above 127 gives valid indexes into `digits`: 0xC3 becomes "%C3".
  // Slashes are encoded too, and "/a b.png" ends the address as "%2Fa%20b.png".
  for (const unsigned char c : file.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += digits[c >> 4];
      address += digits[c & 15];
    }
  }
  return address;
}

std::expected<Page, std::string> serve_picture(std::string_view address_path, std::span<const fs::path> folders) {
  // This slash belongs to the address; the file path's own arrives as %2F. "/%2Fpics%2Fa.png"
  // decodes to "/pics/a.png", but "/pics/a.png" becomes the relative "pics/a.png" and is refused.
  if (address_path.starts_with('/')) address_path.remove_prefix(1);
  const auto decoded = percent_decoded(address_path);
  if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos)
    return std::unexpected("not a file address");
  if (!fs::path(*decoded).is_absolute()) return std::unexpected("not an absolute path");
  std::error_code error;
  // Resolves links and ".." first, so the folder test sees where the file really lies.
  const auto file = fs::canonical(fs::path(*decoded), error);
  if (error) return std::unexpected("no such file");
  bool allowed = false;
  for (const auto& folder : folders) {
    // The folder is resolved as well, or one reached through a link would not equal the file's
    // parent. A folder that cannot be resolved is passed over and the others still count.
    const auto real = fs::canonical(folder, error);
    if (!error && inside(file, real)) allowed = true;
  }
  if (!allowed) return std::unexpected("outside the picture folders");
  if (!fs::is_regular_file(file, error)) return std::unexpected("not a file");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::unexpected("the file cannot be read");
  return Page{std::move(bytes), std::string(picture_type(file.string())), {}};
}

}  // namespace app
