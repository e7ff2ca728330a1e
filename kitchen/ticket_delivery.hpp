#pragma once
// Delivering kitchen tickets to the kitchen screens through the store hub: one claimed attempt per ticket,
// printing instead when no screen takes a ticket of a screen-only station, retries and giving up. The
// states of ticket_screen_states and who moves them are described in db/screen_delivery.hpp.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/till_gate.hpp"
#include "db/screen_delivery.hpp"
#include "records/kitchen_tickets.hpp"

namespace kitchen_screen {

inline constexpr std::int64_t RETRY_AFTER_MS = 5'000;
inline constexpr std::int64_t WAIT_FOR_EARLIER_MS = 1'000;
// How long after its sending a ticket that is printed anyway ('both') is still offered to the screen.
inline constexpr std::int64_t BOTH_DEADLINE_MS = 120'000;
// How long after its sending a screen-only ticket that nothing could print yet is tried again.
inline constexpr std::int64_t SCREEN_DEADLINE_MS = 43'200'000;
inline constexpr std::size_t DELIVERY_ERROR_CHARS = 255;

inline constexpr std::string_view NO_STATION = "no station";
inline constexpr std::string_view BILL_CLOSED = "bill closed";
inline constexpr std::string_view SCREEN_DID_NOT_TAKE = "the kitchen screen did not take the ticket";

// What one attempt ends with; the texts are the failures the screen state keeps.
namespace delivery {
struct Shown {};
struct PrintedBefore {
  std::optional<std::string> error;
};
struct PrintingHere {
  std::string payload;  // printer bytes
  std::optional<std::string> error;
};
struct PrintingElsewhere {
  std::optional<std::string> error;
};
struct RetryLater {
  std::optional<std::string> error;
};
struct GaveUp {
  std::string error;
};
struct BillClosed {};
struct WaitForEarlierTicket {};
}  // namespace delivery

using DeliveryOutcome =
    std::variant<delivery::Shown, delivery::PrintedBefore, delivery::PrintingHere, delivery::PrintingElsewhere,
                 delivery::RetryLater, delivery::GaveUp, delivery::BillClosed, delivery::WaitForEarlierTicket>;

// One delivery attempt of a ticket, each request within `limit`. A ticket another attempt holds, or that
// no longer waits, is left alone. Failures of the hub are recorded on the screen state, not answered;
// errors are the device's, the store's and ticket_not_found. `now_ms` for tests (the clock else).
std::expected<void, errors::PosError> deliver_ticket(till::Till& till, std::string_view ticket_uuid,
                                                     std::chrono::milliseconds limit);
std::expected<void, errors::PosError> deliver_ticket(till::Till& till, std::string_view ticket_uuid,
                                                     std::chrono::milliseconds limit, std::int64_t now_ms);

// Writes the outcome in one transaction and releases the claim, then raises its events (and prints a
// ticket printed here). `state` is the screen state the attempt read, `post` the ticket as posted.
std::expected<void, errors::PosError> record_delivery(till::Till& till, till::OpenTill& device,
                                                      std::string_view ticket_uuid,
                                                      const repo::kitchen_screen::TicketScreenState& state,
                                                      const HubTicketPost& post, const DeliveryOutcome& outcome,
                                                      std::int64_t now_ms);

// Gives up on a ticket the screen never fetched and nothing can print: 'not_shown', counted as an attempt.
std::expected<void, errors::PosError> mark_not_shown(::database::Database& database, std::string_view ticket_uuid,
                                                     std::int64_t now_ms);

}  // namespace kitchen_screen
