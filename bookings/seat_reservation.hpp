#pragma once
// Seating a booked party: its bill opened at a table inside one write transaction, linked to the
// reservation with the booking header and deposit, and the set menu booked with it put on the bill.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/sqlite.hpp"
#include "db/tabs.hpp"
#include "records/packages.hpp"
#include "records/staff_session.hpp"
#include "records/tab_views.hpp"

namespace reservation_ops {

struct SeatReservationInput {
  std::string reservation_uuid;
  std::optional<std::string> dining_table_uuid;  // none: the reservation's first table
  std::optional<std::int64_t> covers;            // none: the party size
  std::optional<std::string> tab_name;           // none or blank: the guest's name
  bool age_confirmed = false;

  bool operator==(const SeatReservationInput&) const = default;
};

// A package line made ready for a bill.
struct PreparedPackageLine {
  PackageLine line;
  std::string name;  // the line's own name, else the catalogue item's
  bool age_restricted = false;

  bool operator==(const PreparedPackageLine&) const = default;
};

// The new bill's view.
std::expected<TabView, errors::PosError> seat_reservation(till::Till& till, const auth::Session& session,
                                                          const SeatReservationInput& input);

// Inside the seating's write transaction: the package's lines on the bill, priced as booked, with one
// "tab.lines_added" change, and the reservation marked as having its package on this bill. Nothing at all
// when the list is empty or one of the lines is already on the bill. A quantity or charge beyond 64 bits
// fails with the pricing error "overflow".
std::expected<void, errors::PosError> put_package_lines(db::Connection& conn, std::string_view actor_staff_uuid,
                                                        repo::restaurant::Tab& tab,
                                                        std::string_view reservation_uuid,
                                                        const std::vector<PreparedPackageLine>& lines,
                                                        std::int64_t now_ms);

}  // namespace reservation_ops
