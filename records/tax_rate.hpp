#pragma once
// A business's own rate and name for a tax band.
#include <cstdint>
#include <string>

#include "records/pricing_values.hpp"

struct TaxRate {
  pricing::tax::TaxType code;
  std::string name;
  std::int64_t rate_basis_points = 0;

  bool operator==(const TaxRate &) const = default;
};
