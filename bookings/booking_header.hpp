#pragma once
// The booking header a bill keeps of the reservation seated on it: what the kitchen, the printed bill and
// the bill view show of the booking once the reservation itself has left the till.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "db/reservations.hpp"

namespace reservation_ops {

// The text, or JSON null for none.
nlohmann::json text_or_null(const std::optional<std::string>& text);

// "uuid", "reference", "party_size", "occasion", "occasion_label", "birthday", "allergies",
// "special_requests" and "deposit_cents" (the deposit paid); an absent text is null.
nlohmann::json header_json(const repo::reservations::Reservation& reservation);

}  // namespace reservation_ops
