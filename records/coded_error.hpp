#pragma once
// An error that is one of several kinds, each kind a struct with its own `code` text and English
// `message()`. The error types of the printers, scales and back-office client are made of it.
#include <string>
#include <string_view>
#include <variant>

namespace coded {

template <class... Kinds>
struct Error {
  std::variant<Kinds...> value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  std::string_view code() const {
    return std::visit([](const auto& e) { return std::string_view(e.code); }, value);
  }
  // The display text ("the printer cannot be reached: connection refused").
  std::string message() const {
    return std::visit([](const auto& e) { return e.message(); }, value);
  }
};

}  // namespace coded
