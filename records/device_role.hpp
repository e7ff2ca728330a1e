#pragma once
// What this device runs as: a till, the branch's hub, or both. Stored and answered as its lower-case text.
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

class DeviceRole {
 public:
  enum Value { Till, Hub, TillAndHub };

  // The stored and JSON texts, in the order of the values.
  static constexpr std::array<std::string_view, 3> texts{"till", "hub", "till_and_hub"};

  constexpr DeviceRole(Value v = Till) : value_(v) {}
  constexpr operator Value() const { return value_; }
  constexpr std::size_t index() const { return static_cast<std::size_t>(value_); }

  // Exact comparison; any other text reads as Till.
  static DeviceRole parse(std::string_view text);
  std::string_view as_str() const { return texts[index()]; }

 private:
  Value value_;
};
