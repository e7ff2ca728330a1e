#pragma once
// Tagged unions: one key names the variant, the variant's fields stand beside it. How a union declares
// itself (json::Tagged) and how it is read and written is told at the top of records/record_json.hpp;
// this header holds the codec, so include it wherever such a union is read or written.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "records/one_of_visit.hpp"
#include "records/record_json.hpp"

namespace json {

// ---- Tagged unions ----------------------------------------------------------------------------------

namespace detail {

template <class U>
using VariantOf = std::remove_cvref_t<decltype(std::declval<U&>().*Tagged<U>::member)>;

template <class V>
struct VariantTags;
template <class... Ts>
struct VariantTags<std::variant<Ts...>> {
  static constexpr std::array<std::string_view, sizeof...(Ts)> tags{Ts::tag...};
};

template <class U>
inline constexpr auto& tags_of = VariantTags<VariantOf<U>>::tags;

template <class U>
constexpr std::string_view tag_wanted() {
  if constexpr (requires { Tagged<U>::tag_wanted; })
    return Tagged<U>::tag_wanted;
  else
    return "variant identifier";
}

template <class U>
std::size_t tag_index(std::string_view text) {
  std::size_t i = 0;
  while (i < tags_of<U>.size() && tags_of<U>[i] != text) ++i;
  return i;
}

// Makes the i-th alternative the variant's value and calls f on it.
template <class... Ts, class F>
Result emplace_alternative(std::variant<Ts...>& v, std::size_t i, F&& f) {
  Result result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == i ? (result = f(v.template emplace<I>()), true) : false) || ...);
  }(std::index_sequence_for<Ts...>{});
  return result;
}

template <class U>
std::expected<std::size_t, Error> tag_from_value(const Value& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, tag_wanted<U>()));
  const auto& text = value.get_ref<const std::string&>();
  const std::size_t i = tag_index<U>(text);
  if (i == tags_of<U>.size()) return std::unexpected(Error{unknown_variant(text, tags_of<U>)});
  return i;
}

}  // namespace detail

// Reads the value of a tagged union's tag key at the reader's place: the index of the variant it names.
template <TaggedUnion U>
std::expected<std::size_t, Error> read_tag(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::String) return std::unexpected(reader.unexpected_value(detail::tag_wanted<U>()));
  std::string text;
  if (auto ok = reader.read_string(text, detail::tag_wanted<U>()); !ok) return std::unexpected(ok.error());
  const std::size_t i = detail::tag_index<U>(text);
  if (i == detail::tags_of<U>.size()) return std::unexpected(reader.error(unknown_variant(text, detail::tags_of<U>)));
  return i;
}

template <TaggedUnion U>
struct Codec<U> {
  static constexpr std::string_view key = Tagged<U>::key;
  static constexpr std::string_view wanted = Tagged<U>::name;

  static Result read_text(Reader& reader, U& out) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    auto& variant = out.*Tagged<U>::member;
    if (*kind == Kind::Array) {
      if (auto ok = reader.begin_array(wanted); !ok) return ok;
      auto more = reader.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(reader.missing_field(key));
      auto i = read_tag<U>(reader);
      if (!i) return std::unexpected(i.error());
      return detail::emplace_alternative(variant, *i,
                                         [&](auto& alternative) { return detail::read_text_elements(reader, alternative); });
    }
    if (auto ok = reader.begin_object(wanted); !ok) return ok;
    // Members met before the tag: each key with the reader as it stood at the key's value.
    std::vector<std::pair<std::string, Reader>> held;
    for (;;) {
      auto member = reader.next_key();
      if (!member) return std::unexpected(member.error());
      if (!*member) return std::unexpected(reader.missing_field(key));
      if (**member != key) {
        held.emplace_back(std::move(**member), reader);
        if (auto ok = reader.skip_value(); !ok) return ok;
        continue;
      }
      auto i = read_tag<U>(reader);
      if (!i) return std::unexpected(i.error());
      return detail::emplace_alternative(variant, *i, [&]<class A>(A& alternative) -> Result {
        detail::Members<A> members;
        for (auto& [held_key, at] : held)
          if (auto ok = members.read_text(at, alternative, held_key); !ok) return ok;
        for (;;) {
          auto rest = reader.next_key();
          if (!rest) return std::unexpected(rest.error());
          if (!*rest) break;
          if (**rest == key) return std::unexpected(reader.duplicate_field(key));
          if (auto ok = members.read_text(reader, alternative, **rest); !ok) return ok;
        }
        return members.check_present([&](std::string_view name) { return reader.missing_field(name); });
      });
    }
  }

  static Result read_value(const Value& value, U& out) {
    auto& variant = out.*Tagged<U>::member;
    if (value.is_array()) {
      if (value.empty()) return std::unexpected(detail::missing_in_value(key));
      auto i = detail::tag_from_value<U>(value[0]);
      if (!i) return std::unexpected(i.error());
      return detail::emplace_alternative(
          variant, *i, [&](auto& alternative) { return detail::read_value_elements(value, 1, alternative, true); });
    }
    if (!value.is_object()) return std::unexpected(invalid_type(value, wanted));
    const auto tag = value.find(std::string(key));
    if (tag == value.end()) return std::unexpected(detail::missing_in_value(key));
    auto i = detail::tag_from_value<U>(*tag);
    if (!i) return std::unexpected(i.error());
    return detail::emplace_alternative(variant, *i, [&]<class A>(A& alternative) -> Result {
      detail::Members<A> members;
      for (const auto& [member, element] : value.items())
        if (member != key)
          if (auto ok = members.read_value(element, alternative, member); !ok) return ok;
      return members.check_present(detail::missing_in_value);
    });
  }

  // The tag first, then the variant's fields in declared order.
  static void write_text(std::string& out, const U& union_value) {
    std::visit(
        [&]<class A>(const A& alternative) {
          out += '{';
          write_string(out, key);
          out += ':';
          write_string(out, A::tag);
          detail::write_members_text(out, alternative, false);
          out += '}';
        },
        union_value.*Tagged<U>::member);
  }

  static Value to_value(const U& union_value) {
    Value object = Value::object();
    std::visit(
        [&]<class A>(const A& alternative) {
          object[std::string(key)] = std::string(A::tag);
          detail::add_members(object, alternative);
        },
        union_value.*Tagged<U>::member);
    return object;
  }
};

// Adds the tag under `tag_key` and the alternative's fields to `object`, which may already hold other
// keys (a wrapping error's own tag). Alternatives without a table add the tag alone.
template <class... Ts>
void write_tagged(Value& object, std::string_view tag_key, const std::variant<Ts...>& record) {
  std::visit(
      [&]<class T>(const T& alternative) {
        object[std::string(tag_key)] = std::string(T::tag);
        detail::add_members(object, alternative);
      },
      record);
}

template <class... Ts>
Value tagged_value(std::string_view tag_key, const std::variant<Ts...>& record) {
  Value object = Value::object();
  write_tagged(object, tag_key, record);
  return object;
}

// The same for a one_of::Value: instantiates every kind of its list, so only in sources.
template <class List>
void write_tagged(Value& object, std::string_view tag_key, const one_of::Value<List>& record) {
  one_of::visit<void>(record, [&]<class T>(const T& alternative) {
    object[std::string(tag_key)] = std::string(T::tag);
    detail::add_members(object, alternative);
  });
}

template <class List>
Value tagged_value(std::string_view tag_key, const one_of::Value<List>& record) {
  Value object = Value::object();
  write_tagged(object, tag_key, record);
  return object;
}

}  // namespace json
