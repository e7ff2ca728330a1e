#pragma once
// The business's tax rates by band (table tax_rates).
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/tax_rate.hpp"

namespace repo::catalogue {

// All five bands: a stored row wins over the built-in rate of its band. Rows
// whose code is not one of the five bands are skipped; of two rows for one band
// the later wins.
std::expected<std::map<pricing::tax::TaxType, TaxRate>, db::DbError>
load_tax_rates(db::Connection &conn);

} // namespace repo::catalogue
