#include "bookings/booking_header.hpp"

#include <optional>
#include <string>

namespace reservation_ops {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json header_json(const repo::reservations::Reservation& reservation) {
  // nlohmann's object keeps its keys sorted, which is the byte order the header is written in.
  return nlohmann::json{
      {"uuid", reservation.uuid},
      {"reference", reservation.reference},
      {"party_size", reservation.party_size},
      {"occasion", text_or_null(reservation.occasion)},
      {"occasion_label", text_or_null(reservation.occasion_label)},
      {"birthday", reservation.birthday},
      {"allergies", text_or_null(reservation.allergies)},
      {"special_requests", text_or_null(reservation.special_requests)},
      {"deposit_cents", reservation.deposit_paid_cents},
  };
}

}  // namespace reservation_ops
