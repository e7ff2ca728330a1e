#pragma once
// The sales of the current business day (or shift) as the sale screen's recent-sales list shows them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/catalogue_view_records.hpp"

namespace repo::sales {

// Sales made at or after `since_ms` or under the shift `shift_uuid` ("" for none), newest first, at most `limit`. A
// pattern (LIKE, "_" and "%" as wildcards) keeps only the sales whose receipt number, customer name or customer phone
// matches it. A row that does not read fails the whole call.
std::expected<std::vector<RecentSale>, db::DbError> recent_sales(db::Connection& conn, std::int64_t since_ms,
                                                                 std::string_view shift_uuid,
                                                                 const std::optional<std::string>& pattern,
                                                                 std::int64_t limit);

}  // namespace repo::sales
