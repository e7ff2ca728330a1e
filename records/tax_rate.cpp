/*
 * Searches the business's own rates once; a found entry wins even when its name is empty.
 */
#include "records/tax_rate.hpp"

namespace pricing::tax {

std::string tax_label(const std::map<TaxType, TaxRate>& tax_rates, TaxType band) {
  if (const auto found = tax_rates.find(band); found != tax_rates.end()) return found->second.name;
  return std::string(band.builtin_label());
}

}  // namespace pricing::tax
