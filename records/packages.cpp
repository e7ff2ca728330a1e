#include "records/packages.hpp"

#include "records/record_json.hpp"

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
  static constexpr auto fields = std::tuple{
      json::field("uuid", &PackageLine::uuid),
      json::field("service_uuid", &PackageLine::service_uuid),
      json::field("variant_uuid", &PackageLine::variant_uuid),
      json::field("name", &PackageLine::name),
      json::field("quantity", &PackageLine::quantity),
      json::field("unit_price_cents", &PackageLine::unit_price_cents),
      json::field("discount_cents", &PackageLine::discount_cents),
      json::field("note", &PackageLine::note),
  };
};

template <>
struct json::Table<ReservationPackage> {
  static constexpr std::string_view name = "struct ReservationPackage";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &ReservationPackage::uuid),
      json::field("name", &ReservationPackage::name),
      json::field("price_per_head_cents", &ReservationPackage::price_per_head_cents),
      json::field("head_count", &ReservationPackage::head_count),
      json::field("total_cents", &ReservationPackage::total_cents),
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
