/*
 * Fetches the list in one read on the opened device, passing a failed opening back unchanged.
 */
#include "core/deposit_items.hpp"

namespace deposit_ops {

std::expected<std::vector<DepositItem>, errors::PosError> deposit_items(till::Till& till) {
  auto device = till.opened();
  if (!device) return std::unexpected(std::move(device.error()));
  return (*device)->database().read(
      [](db::Connection& conn) -> std::expected<std::vector<DepositItem>, errors::PosError> {
        auto items = repo::catalogue::deposit_items(conn);
        // Converted inside the operation, because read accepts only PosError and judges it after
        // releasing the reader.
        if (!items) return std::unexpected(errors::PosError::from_db_error(std::move(items.error())));
        return std::move(*items);
      });
}

}  // namespace deposit_ops
