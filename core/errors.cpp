#include "core/errors.hpp"

#include <cctype>

#include "records/one_of_visit.hpp"

namespace errors {

namespace {

template <class K>
concept WrapsLowerLayer = K::wraps_lower_layer;

}  // namespace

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

std::string PosError::message() const {
  return one_of::visit<std::string>(*this, []<class K>(const K& k) -> std::string {
    if constexpr (requires { k.message(); })
      return k.message();
    else
      return std::string(K::text);
  });
}

}  // namespace errors
