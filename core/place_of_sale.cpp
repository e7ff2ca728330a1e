/*
 * Follows a sale's uuid to its tab and then to the tab's place label; a missing uuid or tab ends
 * early with no label, while a failed read is an error.
 */
#include "core/place_of_sale.hpp"

#include "core/tab_place.hpp"
#include "db/tabs.hpp"
#include "records/try.hpp"

namespace reservation_ops {

std::expected<std::optional<std::string>, errors::PosError> place_of_sale(db::Connection& conn,
                                                                          const std::optional<std::string>& sale_uuid) {
  if (!sale_uuid) return std::nullopt;
  VORLEK_TRY_AS(auto tab, repo::restaurant::tab(conn, *sale_uuid), errors::PosError::from_db_error);
  if (!tab) return std::nullopt;
  VORLEK_TRY(auto place, restaurant_ops::tab_place(conn, *tab));
  return place;
}

}  // namespace reservation_ops
