/*
 * Reads and writes packages in two ways. Stored text goes through the field tables, where a
 * failure comes back as a json::Error in place of the whole value. Change values are read key by
 * key with the repo::changes helpers, where an unusable element is dropped and the others are
 * kept. The two ways name their keys separately, so a new member of an item or a line has to be
 * added both to its table and to from_change.
 */
#include "records/packages.hpp"

#include "records/bounded_json.hpp"
#include "records/change_values.hpp"
#include "records/record_json.hpp"

// The tables stand above the functions that call json::to_text and json::from_text, because a
// specialisation must be declared before the first use that would instantiate it.
template <>
struct json::Table<PackageItem> {
  static constexpr std::string_view name = "struct PackageItem";
  static constexpr auto fields = std::tuple{
      json::field("service_id", &PackageItem::service_id, json::defaulted),
      json::field("service_uuid", &PackageItem::service_uuid, json::defaulted),
      json::field("name", &PackageItem::name),
      json::field("quantity", &PackageItem::quantity),
      json::field("vehicle_types", &PackageItem::vehicle_types, json::defaulted),
  };
};

template <>
struct json::Table<PackageLine> {
  static constexpr std::string_view name = "struct PackageLine";
  // Cents members go through json::Cents, while quantity, also a 64-bit integer, uses the plain
  // codec of its type.
  static constexpr auto fields = std::tuple{
      json::field("uuid", &PackageLine::uuid),
      json::field("service_uuid", &PackageLine::service_uuid),
      json::field("variant_uuid", &PackageLine::variant_uuid),
      json::field("name", &PackageLine::name),
      json::field("quantity", &PackageLine::quantity),
      json::field_as<json::Cents>("unit_price_cents", &PackageLine::unit_price_cents),
      json::field_as<json::Cents>("discount_cents", &PackageLine::discount_cents),
      json::field("note", &PackageLine::note),
  };
};

template <>
struct json::Table<ReservationPackage> {
  static constexpr std::string_view name = "struct ReservationPackage";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &ReservationPackage::uuid),
      json::field("name", &ReservationPackage::name),
      json::field_as<json::Cents>("price_per_head_cents", &ReservationPackage::price_per_head_cents),
      json::field("head_count", &ReservationPackage::head_count),
      json::field_as<json::Cents>("total_cents", &ReservationPackage::total_cents),
      json::field("final_numbers_at", &ReservationPackage::final_numbers_at),
      json::field("final_numbers_locked", &ReservationPackage::final_numbers_locked),
      json::field("lines_on_bill", &ReservationPackage::lines_on_bill),
      json::field("lines", &ReservationPackage::lines),
  };
};

std::expected<std::vector<PackageItem>, json::Error> PackageItem::from_json_text(std::string_view text) {
  return json::from_text<std::vector<PackageItem>>(text);
}

std::string PackageItem::to_json_text(const std::vector<PackageItem>& items) { return json::to_text(items); }

std::expected<std::vector<PackageItem>, json::Error> PackageItem::from_json(const nlohmann::json& items) {
  return json::from_value<std::vector<PackageItem>>(items);
}

std::expected<ReservationPackage, json::Error> ReservationPackage::from_json_text(std::string_view text) {
  return json::from_text<ReservationPackage>(text);
}

std::string ReservationPackage::to_json_text() const { return json::to_text(*this); }

std::vector<PackageItem> PackageItem::from_change(const nlohmann::json& package_items) {
  using repo::changes::json_i64;
  using repo::changes::json_text;
  std::vector<PackageItem> out;
  if (!package_items.is_array()) return out;
  for (const auto& element : package_items) {
    auto name = json_text(element, "name");
    // The trimmed text serves only for this test, so a name with spaces around it is stored with
    // them.
    if (!name || repo::changes::trim_white_space(*name).empty()) continue;
    PackageItem item;
    item.name = std::move(*name);
    item.service_id = json_i64(element, "service_id");
    item.service_uuid = json_text(element, "service_uuid");
    const auto quantity = json_i64(element, "quantity");
    // A missing quantity, 0 and -3 all become 1, while 4 stays 4. PackageLine::from_change is
    // stricter and gives no line for these.
    item.quantity = quantity && *quantity > 1 ? *quantity : 1;
    // Entries that are not text are skipped one by one: ["car", 5, "van"] gives "car" and "van".
    if (const auto types = element.find("vehicle_types"); types != element.end() && types->is_array())
      for (const auto& type : *types)
        if (type.is_string()) item.vehicle_types.push_back(type.get<std::string>());
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<PackageLine> PackageLine::from_change(const nlohmann::json& element) {
  using repo::changes::json_cents;
  using repo::changes::json_i64;
  using repo::changes::json_text;
  auto uuid = json_text(element, "uuid");
  if (!uuid) return std::nullopt;
  auto service_uuid = json_text(element, "service_uuid");
  if (!service_uuid) return std::nullopt;
  const auto quantity = json_i64(element, "quantity");
  if (!quantity || *quantity <= 0) return std::nullopt;
  // The values are matched to members by position, so their order must follow the declaration of
  // PackageLine. The quantity and the two cents values share a type, and swapping them would still
  // compile. A missing name becomes "" and missing cents become 0.
  return PackageLine{std::move(*uuid),
                     std::move(*service_uuid),
                     json_text(element, "variant_uuid"),
                     json_text(element, "name").value_or(""),
                     *quantity,
                     json_cents(element, "unit_price_cents").value_or(0),
                     json_cents(element, "discount_cents").value_or(0),
                     json_text(element, "note")};
}

// The call inside passes a nlohmann::json, which picks the overload for one element. Callers reach
// this one by passing the array_t itself.
std::vector<PackageLine> PackageLine::from_change(const nlohmann::json::array_t& elements) {
  std::vector<PackageLine> lines;
  for (const auto& element : elements)
    if (auto line = from_change(element)) lines.push_back(std::move(*line));
  return lines;
}
