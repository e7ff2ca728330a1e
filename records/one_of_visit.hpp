#pragma once
// Calls a function with a one_of::Value's kind as its own type. Instantiates every kind of the list:
// include it only in the sources that render or compare such values, never in a header.
#include <cstddef>
#include <utility>
#include <variant>

#include "records/one_of.hpp"

namespace one_of {

struct Access {
  template <class List>
  static const void* held(const Value<List>& value) {
    return value.held_.get();
  }
};

template <class R, class List, class F>
R visit(const Value<List>& value, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> R {
    using Call = R (*)(const void*, F&);
    static constexpr Call calls[] = {[](const void* held, F& g) -> R {
      return g(*static_cast<const std::variant_alternative_t<I, List>*>(held));
    }...};
    return calls[value.index()](Access::held(value), f);
  }(std::make_index_sequence<std::variant_size_v<List>>{});
}

// Equal when of the same kind with equal fields.
template <class List>
bool equal(const Value<List>& a, const Value<List>& b) {
  if (a.index() != b.index()) return false;
  return visit<bool>(a, [&]<class K>(const K& k) { return k == *b.template get<K>(); });
}

}  // namespace one_of
