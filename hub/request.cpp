/*
 * Reads parts of a received request as views into its own strings, so a result holds only while
 * the request lives and that string is unchanged.
 */
#include "hub/request.hpp"

#include <algorithm>

namespace server {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, whatever the locale; names of different length are never equal.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string_view Request::path() const {
  std::string_view path(target);
  path = path.substr(0, path.find('?'));
  return path.empty() ? std::string_view("/") : path;
}

std::string_view Request::query() const {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
}

std::optional<std::string_view> header_text(const Request& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (!same_name(key, name)) continue;
    const bool plain = std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
    // The first matching header decides: a later duplicate is not tried.
    if (!plain) return std::nullopt;
    return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace server
