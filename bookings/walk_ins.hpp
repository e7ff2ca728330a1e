#pragma once
// Walk-ins: a party without a booking, recorded as a reservation made on this till, either seated at once
// on a new bill or left on the day's list to be seated later.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "records/booking_views.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace reservation_ops {

struct WalkInInput {
  std::int64_t party_size = 0;
  std::optional<std::string> name;
  std::optional<std::string> phone;
  std::optional<std::string> customer_uuid;
  std::optional<std::string> dining_table_uuid;
  std::optional<std::string> occasion;
  std::optional<std::string> allergies;
  std::optional<std::string> special_requests;
  bool open_bill = false;

  bool operator==(const WalkInInput&) const = default;
};

struct WalkInOutcome {
  ReservationView reservation;
  std::optional<TabView> tab;  // the bill opened for the party

  bool operator==(const WalkInOutcome&) const = default;
};

// Texts kept of a walk-in, in characters.
inline constexpr std::size_t kWalkInNameChars = 80;
inline constexpr std::size_t kWalkInPhoneChars = 20;
inline constexpr std::size_t kWalkInNoteChars = 2000;  // allergies and requests as sent

std::expected<WalkInOutcome, errors::PosError> record_walk_in(till::Till& till, const auth::Session& session,
                                                              const WalkInInput& input);

}  // namespace reservation_ops
