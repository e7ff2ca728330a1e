#pragma once
// The two records a cart carries beside its lines: the confirmation that the buyer's age was checked,
// and a customer's birthday treat taken on the sale.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "records/json_reader.hpp"

struct AgeCheck {
  std::string confirmed_by_staff_uuid;
  std::int64_t confirmed_at = 0;  // ms since 1970

  // The cart's "age_check" value: null gives none, an object or an array gives the check.
  static std::expected<std::optional<AgeCheck>, json::Error> from_json(const nlohmann::json& value);
  // The cart's "age_check" member: the object, keys in byte order, or null.
  static nlohmann::json to_value(const std::optional<AgeCheck>& check);
  // The same as compact text, keys in field order.
  static void write_text(std::string& out, const std::optional<AgeCheck>& check);

  bool operator==(const AgeCheck&) const = default;
};

// The variants of a treat's kind, named BirthdayTreatKind::PercentOff and so on.
namespace birthday_treats {

struct PercentOff {
  static constexpr std::string_view tag = "percent_off";
  std::int64_t percent = 0;
  bool operator==(const PercentOff&) const = default;
};
struct FreeItem {
  static constexpr std::string_view tag = "free_item";
  std::optional<std::string> catalogue_item_uuid;  // none when the grant names no item
  bool operator==(const FreeItem&) const = default;
};

}  // namespace birthday_treats

// What a treat gives; tagged by its own "kind" key.
struct BirthdayTreatKind {
  using PercentOff = birthday_treats::PercentOff;
  using FreeItem = birthday_treats::FreeItem;

  std::variant<PercentOff, FreeItem> kind;

  static std::expected<BirthdayTreatKind, json::Error> from_json(const nlohmann::json& value);

  bool operator==(const BirthdayTreatKind&) const = default;
};

struct CartBirthdayTreat {
  std::string grant_uuid;
  std::string description;
  BirthdayTreatKind kind;
  std::optional<std::string> free_line_uuid;  // the cart line holding the free item
  // Amounts in cents fixed against cart lines, by line uuid; kept as given.
  std::vector<std::pair<std::string, std::int64_t>> fixed_line_offs;

  // The cart's "birthday_treat" value: null gives none, an object or an array gives the treat.
  static std::expected<std::optional<CartBirthdayTreat>, json::Error> from_json(const nlohmann::json& value);
  // The cart's "birthday_treat" member: all five keys in byte order, or null. The pairs are written in
  // the parked sale's cart too, so a recalled sale prices as it did when parked.
  static nlohmann::json to_value(const std::optional<CartBirthdayTreat>& treat);
  // The same as compact text, keys in field order ("kind" first inside the kind).
  static void write_text(std::string& out, const std::optional<CartBirthdayTreat>& treat);

  bool operator==(const CartBirthdayTreat&) const = default;
};
