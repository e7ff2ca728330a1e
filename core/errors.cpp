/*
 * Answers a PosError's code and message by visiting the kind it holds; each kind's branch is
 * chosen at compile time from the members it has. Two kinds build their message from their fields
 * here.
 */
#include "core/errors.hpp"

#include <cctype>

#include "records/one_of_visit.hpp"

namespace errors {

namespace {

template <class K>
concept WrapsLowerLayer = K::wraps_lower_layer;

}  // namespace

// Turns "tenant.sales.void_line" into "SalesVoidLine". The text must begin with "tenant.", since
// the prefix is cut off by its length alone.
std::string permission_name(Permission permission) {
  std::string_view text = permission_text(permission);
  text.remove_prefix(std::string_view("tenant.").size());
  std::string name;
  bool word_start = true;
  for (const char c : text) {
    if (c == '.' || c == '_') {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return name;
}

std::string PosError::code() const {
  return one_of::visit<std::string>(*this, []<class K>(const K& k) -> std::string {
    if constexpr (WrapsLowerLayer<K>)
      return k.code;
    else if constexpr (std::same_as<K, kinds::Pricing>)
      return std::string(k.error.code());
    else
      return std::string(K::tag);
  });
}

namespace kinds {

std::string DiskFull::message() const {
  if (!floor_bytes) return "the disk takes no more: no space, inode or quota is left";
  // In whole MB rounded up, so that the text stays true for a floor that is no whole number of them.
  constexpr std::uint64_t kMegabyte = 1'048'576;
  // 1,048,576 bytes give 1 and one byte more gives 2; rounding after the division cannot overflow.
  const std::uint64_t megabytes = *floor_bytes / kMegabyte + (*floor_bytes % kMegabyte != 0 ? 1 : 0);
  return "less than " + std::to_string(megabytes) + " MB of disk space is free";
}

std::string AccessDenied::message() const {
  return "the till's user " + user + " may not use " + path + " (it belongs to " + owner + ")";
}

}  // namespace kinds

// A kind's own message() wins over its fixed text, so a kind needs at least one of the two to
// compile.
std::string PosError::message() const {
  return one_of::visit<std::string>(*this, []<class K>(const K& k) -> std::string {
    if constexpr (requires { k.message(); })
      return k.message();
    else
      return std::string(K::text);
  });
}

}  // namespace errors
