#pragma once
// The deposit items the returns dialog offers for empty bottles brought back.
#include <expected>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/catalogue_facts.hpp"

namespace deposit_ops {

// Active deposit items by sort order, then name; checks no session.
std::expected<std::vector<DepositItem>, errors::PosError> deposit_items(till::Till& till);

}  // namespace deposit_ops
