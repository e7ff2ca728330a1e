#pragma once
// The quick-key layout of the sale screen (tables quick_key_layouts and quick_keys).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/catalogue_facts.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"

struct QuickKeyLayout {
  std::string uuid;
  std::string name;
  std::int64_t columns = 0;  // keys per row
  std::vector<QuickKey> keys;

  bool operator==(const QuickKeyLayout&) const = default;
};

namespace repo::catalogue {

// The named layout whatever its branch; without a name, the branch's own layouts before those for
// every branch, default ones first, then by name. None when no layout qualifies.
std::expected<std::optional<QuickKeyLayout>, db::DbError> quick_key_layout(
    db::Connection& conn, const std::optional<std::string>& layout_uuid, std::string_view branch_uuid);

}  // namespace repo::catalogue
