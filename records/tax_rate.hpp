#pragma once
// A business's own rate and name for a tax band.
#include <cstdint>
#include <map>
#include <string>

#include "records/pricing_values.hpp"

struct TaxRate {
  pricing::tax::TaxType code;
  std::string name;
  std::int64_t rate_basis_points = 0;

  bool operator==(const TaxRate &) const = default;
};

namespace pricing::tax {

// The business's name for the band, else its built-in label ("VAT 16%").
std::string tax_label(const std::map<TaxType, TaxRate>& tax_rates, TaxType band);

}  // namespace pricing::tax
