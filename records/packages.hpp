#pragma once
// Packages kept as JSON text: the services of a package item (catalogue_items.package_items and
// sale_lines.package_items) and a reservation's per-head package (reservations.package).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.hpp"

// One service of a package item.
struct PackageItem {
  std::optional<std::int64_t> service_id;
  std::optional<std::string> service_uuid;
  std::string name;
  std::int64_t quantity = 0;
  std::vector<std::string> vehicle_types;

  // A whole column text holding a JSON array of items.
  static std::expected<std::vector<PackageItem>, json::Error> from_json_text(std::string_view text);
  // Compact, keys in declared order; "[]" for no items.
  static std::string to_json_text(const std::vector<PackageItem>& items);
  // A sale line's parsed "package_items" array (a stored receipt's lines).
  static std::expected<std::vector<PackageItem>, json::Error> from_json(const nlohmann::json& items);
  // The items of a catalogue item change's "package_items" value; anything but an array gives none, and
  // an element without a name that is more than white space is dropped.
  static std::vector<PackageItem> from_change(const nlohmann::json& package_items);

  bool operator==(const PackageItem&) const = default;
};

// One line of a reservation package.
struct PackageLine {
  std::string uuid;
  std::string service_uuid;
  std::optional<std::string> variant_uuid;
  std::string name;
  std::int64_t quantity = 0;
  std::int64_t unit_price_cents = 0;
  std::int64_t discount_cents = 0;
  std::optional<std::string> note;

  // One element of a reservation change's package "lines"; none without a uuid, a service uuid and a
  // quantity above 0.
  static std::optional<PackageLine> from_change(const nlohmann::json& element);
  // The elements of a package's "lines" array in order, skipping those that make no line.
  static std::vector<PackageLine> from_change(const nlohmann::json::array_t& elements);

  bool operator==(const PackageLine&) const = default;
};

// A package priced per head for a reservation's party.
struct ReservationPackage {
  std::optional<std::string> uuid;
  std::string name;
  std::int64_t price_per_head_cents = 0;
  std::int64_t head_count = 0;
  std::int64_t total_cents = 0;
  // Milliseconds since 1970.
  std::optional<std::int64_t> final_numbers_at;
  bool final_numbers_locked = false;
  bool lines_on_bill = false;
  std::vector<PackageLine> lines;

  static std::expected<ReservationPackage, json::Error> from_json_text(std::string_view text);
  // Compact, keys in declared order, null for an absent value.
  std::string to_json_text() const;

  bool operator==(const ReservationPackage&) const = default;
};
