// What a pricing step pays for its error.
#include <expected>

#include "records/pricing_error.hpp"

std::expected<int, pricing::PricingError> probe_inner(int x);

std::expected<int, pricing::PricingError> probe_outer(int x) {
  auto r = probe_inner(x);
  if (!r) return std::unexpected(r.error());
  if (*r < 0) return std::unexpected(pricing::PricingError{pricing::perr::EmptyCart{}});
  return *r + 1;
}
