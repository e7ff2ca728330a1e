#pragma once
// The business's tax rates by band (table tax_rates).
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/pricing_values.hpp"

struct TaxRate {
  pricing::tax::TaxType code;
  std::string name;
  std::int64_t rate_basis_points = 0;

  bool operator==(const TaxRate &) const = default;
};

namespace repo::catalogue {

// All five bands: a stored row wins over the built-in rate of its band. Rows
// whose code is not one of the five bands are skipped; of two rows for one band
// the later wins.
std::expected<std::map<pricing::tax::TaxType, TaxRate>, db::DbError>
load_tax_rates(db::Connection &conn);

} // namespace repo::catalogue
