#pragma once
// What a bill shows of the reservation seated on it: its header, the short notes for the kitchen and the
// same notes for the printed bill, which leave the allergies to the kitchen.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "db/sqlite.hpp"
#include "records/tab_views.hpp"

namespace reservation_ops {

// From the live reservation when the till holds it, else from the header stored with the bill; none when
// the bill has neither.
std::expected<std::optional<TabReservationHeader>, errors::PosError> tab_reservation_header(db::Connection& conn,
                                                                                         std::string_view sale_uuid);

// "Date", "Anniversary", "Celebration", "Birthday", "Business"; "Occasion" for any other code.
std::string occasion_label(std::string_view occasion);

// "Birthday", the occasion and "Allergies: ..." as they apply; at most three.
std::expected<std::vector<std::string>, errors::PosError> tab_notes(db::Connection& conn, std::string_view sale_uuid);

// The notes without the allergy line.
std::expected<std::vector<std::string>, errors::PosError> bill_notes(db::Connection& conn, std::string_view sale_uuid);

}  // namespace reservation_ops
