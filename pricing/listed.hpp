#pragma once
// The rule of the branch and vehicle lists of offers, promotions and memberships.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pricing {

// An empty list sets no limit; otherwise the value must be given and be in the list.
inline bool listed_or_open(const std::vector<std::string>& list, std::optional<std::string_view> value) {
  if (list.empty()) return true;
  return value && std::ranges::find(list, *value) != list.end();
}

}  // namespace pricing
