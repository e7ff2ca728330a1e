#pragma once
// A saved scale as the scale settings screens list it, with the state of its verification stamp.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "records/scale_config.hpp"

// The variants of a stamp's state, named ScaleStamp::Current and so on. Dates are "%Y-%m-%d".
namespace scale_stamps {

struct NotRecorded {
  static constexpr std::string_view tag = "not_recorded";
  bool operator==(const NotRecorded&) const = default;
};
struct Current {
  static constexpr std::string_view tag = "current";
  std::string expires_on;
  std::int64_t days_left = 0;
  bool operator==(const Current&) const = default;
};
// Valid, but the expiry is within the warning distance.
struct DueSoon {
  static constexpr std::string_view tag = "due_soon";
  std::string expires_on;
  std::int64_t days_left = 0;
  bool operator==(const DueSoon&) const = default;
};
struct Expired {
  static constexpr std::string_view tag = "expired";
  std::string expired_on;
  std::int64_t days_over = 0;
  bool operator==(const Expired&) const = default;
};

}  // namespace scale_stamps

// Worked out by the scale operations; written as it is given, tagged by "status".
struct ScaleStamp {
  using NotRecorded = scale_stamps::NotRecorded;
  using Current = scale_stamps::Current;
  using DueSoon = scale_stamps::DueSoon;
  using Expired = scale_stamps::Expired;

  std::variant<NotRecorded, Current, DueSoon, Expired> status;

  // Appends the object: "status" first, then only that state's keys.
  void to_json(std::string& out) const;

  bool operator==(const ScaleStamp&) const = default;
};

struct ScaleEntry {
  std::string id;  // the stored scale's, never none (unlike config.id)
  ScaleConfig config;
  std::int64_t minimum_grams = 0;  // the stored smallest weight
  ScaleStamp stamp;
  std::int64_t updated_at = 0;  // ms since 1970

  // Compact, every field in order.
  std::string to_json_text() const;
  // The answer of "scales": an array of entries in list order; [] for none.
  static std::string list_to_json_text(std::span<const ScaleEntry> entries);

  bool operator==(const ScaleEntry&) const = default;
};
