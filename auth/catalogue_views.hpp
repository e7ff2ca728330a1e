#pragma once
// The read models behind the retail sale screen: recent sales, the category tree, the item grids, one item's sale
// options and the scale barcode formats. Each takes the opened device and one pooled reader, needs no session and
// writes nothing; any failed read fails the whole call.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/catalogue_scale_formats.hpp"
#include "records/catalogue_view_records.hpp"

namespace screen_ops {

// The sales of the current business day and of the shift open now, newest first, at most 200. A query (trimmed; "%"
// removed) keeps the sales whose receipt number, customer name or phone contains it.
std::expected<std::vector<RecentSale>, errors::PosError> recent_sales(till::Till& till,
                                                                      const std::optional<std::string>& query);
std::expected<std::vector<RecentSale>, errors::PosError> recent_sales_at(till::Till& till,
                                                                         const std::optional<std::string>& query,
                                                                         std::int64_t now_ms);

std::expected<std::vector<CategoryEntry>, errors::PosError> categories(till::Till& till);

// The items filed under the category; without one, the items that have none. At most 500.
std::expected<std::vector<CatalogueListItem>, errors::PosError> category_items(
    till::Till& till, const std::optional<std::string>& category_uuid);

// Every active item, at most 500.
std::expected<std::vector<CatalogueListItem>, errors::PosError> all_items(till::Till& till);

// not_found with the item uuid when the item cannot be read.
std::expected<ItemOptions, errors::PosError> item_options(till::Till& till, std::string_view item_uuid);

std::expected<std::vector<ScaleBarcodeFormat>, errors::PosError> scale_barcode_formats(till::Till& till);

}  // namespace screen_ops
