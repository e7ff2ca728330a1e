#pragma once
// Small facts about catalogue items that the selling screens ask for one item at a time, the deposit
// items, and the quick-key record.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/packages.hpp"

// An item a customer may bring back for a deposit refund.
struct DepositItem {
  std::string uuid;
  std::string name;
  std::int64_t price_cents = 0;

  bool operator==(const DepositItem&) const = default;
};

// One key of a quick-key layout, keys ordered by page, then position.
struct QuickKey {
  std::string uuid;
  std::int64_t page = 0;
  std::int64_t position = 0;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> item_unit_uuid;
  std::optional<std::string> category_uuid;
  std::string label;  // the key's own, else the item's name, else the category's name, else empty
  std::optional<std::string> colour;
  std::optional<std::int64_t> price_cents;  // the sale unit's, else the variant's, else the item's
  bool is_active = false;                   // the item's (or, without an item, the category's); false when missing

  bool operator==(const QuickKey&) const = default;
};

namespace repo::catalogue {

// Active deposit items by sort_order, then name.
std::expected<std::vector<DepositItem>, db::DbError> deposit_items(db::Connection& conn);

// False for an item the till does not hold.
std::expected<bool, db::DbError> is_age_restricted(db::Connection& conn, std::string_view item_uuid);

// Empty for an item the till does not hold and for stored text that is not such a list.
std::expected<std::vector<PackageItem>, db::DbError> package_items(db::Connection& conn, std::string_view item_uuid);

// No text, or text that does not read as a list of package items, gives an empty list.
std::vector<PackageItem> parse_package_items(const std::optional<std::string>& text);

}  // namespace repo::catalogue
