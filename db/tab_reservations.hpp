#pragma once
// The reservation link of a bill (tab): the reservation seated on it, the deposit carried onto it, the
// reservation's header for printing, and the birthday treat it holds (one per bill). A bill without a row
// has none of them.
//
// Writes run inside the caller's write transaction; nothing here begins or commits.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/sqlite.hpp"

namespace repo::reservations {

struct TabReservation {
  std::string sale_uuid;
  std::optional<std::string> reservation_uuid;
  std::int64_t deposit_cents = 0;
  // A JSON object describing the reservation (uuid, reference, party_size, occasion ...).
  std::optional<nlohmann::json> header;
  std::optional<std::string> birthday_grant_uuid;
  std::optional<std::string> birthday_free_line_uuid;  // the bill line carrying a "free_item" treat
  std::optional<std::int64_t> treat_in_lines_cents;

  // The link of a bill without a row: no reservation, no deposit, no treat.
  static TabReservation empty_link(std::string_view sale_uuid);

  bool operator==(const TabReservation&) const = default;
};

// The sale's link; without a row, a link holding nothing. A stored header that is not JSON reads as none.
std::expected<TabReservation, db::DbError> tab_reservation(db::Connection& conn, std::string_view sale_uuid);
// Inserts or replaces the whole link; the header is written compact. Does not raise the reservations flag.
std::expected<void, db::DbError> save_tab_reservation(db::Connection& conn, const TabReservation& link);
// Moves the treat of one bill to another when bills are split or merged. A target that already holds a
// treat keeps it, and the moved grant then stays marked as used on the source sale; the source loses its
// treat either way.
std::expected<void, db::DbError> move_grant(db::Connection& conn, std::string_view from_sale_uuid,
                                            std::string_view to_sale_uuid);
// Takes the reservation, deposit and birthday treat of the back office's record of a bill into the
// bill's link. While a seating of the bill is unsent the till's reservation, deposit and header stay. A
// bill that lost its treat frees the grant once nothing about it is unsent.
std::expected<void, db::DbError> apply_server_tab_reservation(db::Connection& conn, const nlohmann::json& bill);

}  // namespace repo::reservations
