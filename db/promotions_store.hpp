#pragma once
// The back office's promotions as the till keeps them (table promotions): one row per promotion with
// its whole definition as JSON text.
#include <expected>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/promotions.hpp"

namespace repo::catalogue {

// Every promotion, switched-off ones included, by sort order and then uuid. The row's sort_order and
// is_active win over the definition's. A definition that no longer reads is left out without an error.
std::expected<std::vector<Promotion>, db::DbError> load_promotions(db::Connection& conn);

}  // namespace repo::catalogue
