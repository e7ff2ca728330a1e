#pragma once
// Quick keys as the sale screen shows them: each key with its item's age restriction and package items.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/catalogue_facts.hpp"
#include "db/sqlite.hpp"
#include "records/packages.hpp"

namespace catalogue_ops {

struct QuickKeyView {
  std::string uuid;
  std::int64_t page = 0;
  std::int64_t position = 0;
  std::optional<std::string> item_uuid;
  std::optional<std::string> variant_uuid;
  std::optional<std::string> item_unit_uuid;
  std::optional<std::string> category_uuid;
  std::string label;
  std::optional<std::string> colour;
  std::optional<std::int64_t> price_cents;
  bool is_active = false;
  bool age_restricted = false;             // false for a key without an item
  std::vector<PackageItem> package_items;  // in stored order; empty for a key without an item

  bool operator==(const QuickKeyView&) const = default;
};

// One view per key, in key order, reading each key's item on the caller's connection. The first failed
// read is the answer; no partial list is given and the keys after it are not read.
std::expected<std::vector<QuickKeyView>, errors::PosError> quick_key_views(db::Connection& conn,
                                                                           std::vector<QuickKey> keys);

}  // namespace catalogue_ops
