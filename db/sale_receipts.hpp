#pragma once
// The receipt of each sale as it was laid out when the sale was recorded. The first one stored for a
// sale is kept for good; reprints and copies never replace it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace repo::sales {

struct StoredReceipt {
  std::string blocks;  // JSON text of the receipt's layout blocks
  std::int64_t characters_per_line = 0;
  bool supports_qr = false;
  bool printed_on_paper = false;  // false: kept for the screen only

  bool operator==(const StoredReceipt&) const = default;
};

// Does nothing when the sale has a stored receipt already. The sale must be in sales.
std::expected<void, db::DbError> save_receipt(db::Connection& conn, std::string_view sale_uuid,
                                              const StoredReceipt& receipt, std::int64_t created_at);
std::expected<std::optional<StoredReceipt>, db::DbError> load_receipt(db::Connection& conn,
                                                                      std::string_view sale_uuid);

}  // namespace repo::sales
