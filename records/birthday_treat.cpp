/*
 * Ties the birthday treat and age check records to JSON. Each table lists a record's members, and
 * the functions at the end pass the work to the json templates, which read and write by those
 * tables. A member added to a struct is therefore neither read nor written until its table names
 * it.
 */
#include "records/birthday_treat.hpp"

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

template <>
struct json::Table<AgeCheck> {
  static constexpr std::string_view name = "struct AgeCheck";
  static constexpr auto fields = std::tuple{
      json::field("confirmed_by_staff_uuid", &AgeCheck::confirmed_by_staff_uuid),
      json::field("confirmed_at", &AgeCheck::confirmed_at),
  };
};

template <>
struct json::Table<BirthdayTreatKind::PercentOff> {
  static constexpr std::string_view name = "struct variant BirthdayTreatKind::PercentOff";
  static constexpr auto fields = std::tuple{json::field("percent", &BirthdayTreatKind::PercentOff::percent)};
};

// Not defaulted: the object form may leave the item out, the array form must carry it (null or text).
template <>
struct json::Table<BirthdayTreatKind::FreeItem> {
  static constexpr std::string_view name = "struct variant BirthdayTreatKind::FreeItem";
  static constexpr auto fields =
      std::tuple{json::field("catalogue_item_uuid", &BirthdayTreatKind::FreeItem::catalogue_item_uuid)};
};

// The tag lies in the same object as the fields of the kind it names: `percent` stands beside
// `kind`, not in an object nested under it.
template <>
struct json::Tagged<BirthdayTreatKind> {
  static constexpr std::string_view key = "kind";
  static constexpr std::string_view name = "internally tagged enum BirthdayTreatKind";
  static constexpr auto member = &BirthdayTreatKind::kind;
};

template <>
struct json::Table<CartBirthdayTreat> {
  static constexpr std::string_view name = "struct CartBirthdayTreat";
  // A short array names the first required field it leaves off: ["g1"] lacks `kind`, at 2.
  static constexpr bool short_at_first_required = true;
  // The order gives the positions in the array form: grant_uuid is 0, description 1 and kind 2.
  // Moving a field would change how arrays already written are read. The defaulted fields may be
  // left out.
  static constexpr auto fields = std::tuple{
      json::field("grant_uuid", &CartBirthdayTreat::grant_uuid),
      json::field("description", &CartBirthdayTreat::description, json::defaulted),
      json::field("kind", &CartBirthdayTreat::kind),
      json::field("free_line_uuid", &CartBirthdayTreat::free_line_uuid, json::defaulted),
      json::field("fixed_line_offs", &CartBirthdayTreat::fixed_line_offs, json::defaulted),
  };
};

// The result has three outcomes: an error, no check, or a check. A caller has to test for the
// error before looking at the optional inside.
std::expected<std::optional<AgeCheck>, json::Error> AgeCheck::from_json(const nlohmann::json& value) {
  return json::from_value<std::optional<AgeCheck>>(value);
}

nlohmann::json AgeCheck::to_value(const std::optional<AgeCheck>& check) { return json::to_value(check); }

void AgeCheck::write_text(std::string& out, const std::optional<AgeCheck>& check) { json::write(out, check); }

std::expected<BirthdayTreatKind, json::Error> BirthdayTreatKind::from_json(const nlohmann::json& value) {
  return json::from_value<BirthdayTreatKind>(value);
}

std::expected<std::optional<CartBirthdayTreat>, json::Error> CartBirthdayTreat::from_json(
    const nlohmann::json& value) {
  return json::from_value<std::optional<CartBirthdayTreat>>(value);
}

nlohmann::json CartBirthdayTreat::to_value(const std::optional<CartBirthdayTreat>& treat) {
  return json::to_value(treat);
}

// Appends to `out` and keeps what it already holds, so the treat can be written into the middle of
// a larger text.
void CartBirthdayTreat::write_text(std::string& out, const std::optional<CartBirthdayTreat>& treat) {
  json::write(out, treat);
}
