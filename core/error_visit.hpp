#pragma once
// Calls a function with an error's kind as its own type. Instantiates every kind: include it only in
// the sources that render errors, never in a header.
#include <cstddef>
#include <utility>
#include <variant>

#include "core/errors.hpp"

namespace errors::detail {

struct KindAccess {
  static const void* held(const PosError& error) { return error.held_.get(); }
};

template <class R, class F>
R visit_kind(const PosError& error, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> R {
    using Call = R (*)(const void*, F&);
    static constexpr Call calls[] = {[](const void* held, F& g) -> R {
      return g(*static_cast<const std::variant_alternative_t<I, PosError::Kind>*>(held));
    }...};
    return calls[error.index()](KindAccess::held(error), f);
  }(std::make_index_sequence<std::variant_size_v<PosError::Kind>>{});
}

}  // namespace errors::detail
