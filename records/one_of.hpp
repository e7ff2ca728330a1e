#pragma once
// A value that is one of a list of kinds, held immutable behind a shared pointer together with its
// position in the list. The list is a std::variant type used as a list only: naming it instantiates
// nothing, so a file that makes, passes on or inspects such a value pays for the kinds it names and
// no more. Sources that need every kind (to render or compare) use records/one_of_visit.hpp.
#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace one_of {

namespace detail {
template <class K, class List>
inline constexpr bool is_in = false;
template <class K, class... Ts>
inline constexpr bool is_in<K, std::variant<Ts...>> = (std::same_as<K, Ts> || ...);

// Matching the list's type does not instantiate the variant.
template <class K, class... Ts>
consteval std::size_t index_in(const std::variant<Ts...>*) {
  constexpr bool same[] = {std::same_as<K, Ts>...};
  std::size_t i = 0;
  while (!same[i]) ++i;
  return i;
}
}  // namespace detail

struct Access;

template <class List>
class Value {
 public:
  using Kinds = List;
  template <class K>
  static constexpr bool holds = detail::is_in<K, List>;
  template <class K>
    requires holds<K>
  static constexpr std::size_t index_of = detail::index_in<K>(static_cast<const List*>(nullptr));

  // Only the kinds themselves, so that a bare text or number never turns into whichever kind happens
  // to start with such a field.
  template <class K>
    requires holds<std::remove_cvref_t<K>>
  Value(K&& k)
      : index_(index_of<std::remove_cvref_t<K>>),
        held_(std::make_shared<const std::remove_cvref_t<K>>(std::forward<K>(k))) {}

  // Copies share the kind; a move copies too, so that a moved-from value still reads as before.
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;

  template <class K>
  bool is() const {
    return index_ == index_of<K>;
  }
  template <class K>
  const K* get() const {
    return is<K>() ? static_cast<const K*>(held_.get()) : nullptr;
  }
  // The kind's position in the list.
  std::size_t index() const { return index_; }

 private:
  friend struct Access;
  std::size_t index_;
  std::shared_ptr<const void> held_;
};

}  // namespace one_of
