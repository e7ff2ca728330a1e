#pragma once
// What the web view's two schemes answer: the till's own pages, from a source the program gives, and the
// item pictures from the till's picture folders.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/csp.hpp"

namespace app {

// The scheme of the till's own pages and the scheme of the pictures.
inline constexpr std::string_view page_scheme = "vorlek";
inline constexpr std::string_view picture_scheme = asset_scheme;
inline constexpr std::string_view start_address = "vorlek://localhost/index.html";

struct Page {
  std::string bytes;
  std::string content_type;
  std::string policy;  // the content-security-policy header; empty for none
};

// The page for a request path ("/index.html", "/assets/..."), with its fallbacks; none when not found.
using PageSource = std::function<std::optional<Page>(std::string_view path)>;

// The address the page loads a local file by: the picture scheme and the path, percent-encoded.
std::string picture_address(const std::filesystem::path& file);

// The file of a picture address's path ("/" and the percent-encoded absolute file path), when its real
// path lies directly inside one of the folders (not in a sub-folder); otherwise why not.
std::expected<Page, std::string> serve_picture(std::string_view address_path,
                                               std::span<const std::filesystem::path> folders);

}  // namespace app
