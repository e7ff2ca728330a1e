#pragma once
// Loading catalogue items, and the catalogue version that parked sales compare against.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/catalogue_item.hpp"

namespace repo::catalogue {

// The item whatever its is_active; none when the till does not hold it.
std::expected<std::optional<CatalogueItem>, db::DbError> load_item(db::Connection& conn, std::string_view item_uuid);

// The held items among these uuids, each once and each as load_item gives it, in no particular order; a few
// queries for the lot instead of four for each item.
std::expected<std::vector<CatalogueItem>, db::DbError> load_items(db::Connection& conn,
                                                                  std::span<const std::string> item_uuids);

// None without a uuid (nothing is read) or when no unit has it; the unit's is_active is not looked at.
std::expected<std::optional<Unit>, db::DbError> load_unit(db::Connection& conn,
                                                          const std::optional<std::string>& unit_uuid);

// The largest updated_seq of items, variants, offers and sale units; 0 for an empty catalogue.
std::expected<std::int64_t, db::DbError> catalogue_seq(db::Connection& conn);

}  // namespace repo::catalogue
