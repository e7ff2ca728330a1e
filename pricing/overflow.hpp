#pragma once
// The error of a sum or product of money that leaves the range of int64 cents.
#include "records/pricing_error.hpp"

namespace pricing::engine {

inline PricingError overflow() { return PricingError{perr::Overflow{}}; }

}  // namespace pricing::engine
