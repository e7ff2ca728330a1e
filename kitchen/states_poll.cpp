/*
 * Asks the hub which tickets changed after a stored cursor and brings the till's copies up to
 * date. Each ticket is compared with the copy kept from before, which shows which lines became
 * ready and which lost that state, and the waiters' notices follow from the difference. Tickets,
 * notices and the new cursor are written in one transaction. The ready dishes are gathered per
 * bill during that write and announced only after it has succeeded.
 */
#include "kitchen/states_poll.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/ready_notices.hpp"
#include "db/tabs.hpp"
#include "db/ticket_printing.hpp"
#include "db/ticket_states.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/ready_notices.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace kitchen_screen {

namespace {

using errors::PosError;
using repo::kitchen_screen::KitchenTicketState;

// A signed decimal; a missing or unreadable cursor starts from 0.
std::int64_t cursor_value(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, value);
  // The whole text must be a number: "12x" parses as 12 but stops before the end, so it gives 0,
  // as does a value too large for 64 bits.
  return ec == std::errc{} && stop == end ? value : 0;
}

struct PollStart {
  std::string device_uuid;
  std::int64_t cursor = 0;
};

std::expected<PollStart, PosError> read_poll_start(db::Connection& conn) {
  VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
  VORLEK_TRY_AS(const auto cursor, repo::local_settings::get(conn, kStatesCursor), errors::from_db);
  return PollStart{state.device_uuid, cursor_value(cursor)};
}

// The pointer leads into `stored`, so it is valid only while that copy lives. Null covers a
// missing copy, a line without a uuid and a line the copy does not have.
const KitchenStateLine* stored_line(const std::optional<KitchenTicketState>& stored,
                                    const std::optional<std::string>& line_uuid) {
  if (!stored || !line_uuid) return nullptr;
  const auto found = std::find_if(stored->lines.begin(), stored->lines.end(),
                                  [&](const KitchenStateLine& l) { return l.line_uuid == line_uuid; });
  return found == stored->lines.end() ? nullptr : &*found;
}

bool stored_ready(const std::optional<KitchenTicketState>& stored, const std::string& line_uuid) {
  return stored && std::any_of(stored->lines.begin(), stored->lines.end(), [&](const KitchenStateLine& l) {
           return l.line_uuid == line_uuid && l.ready_at;
         });
}

// Lines whose ready mark the kitchen took back, or that were voided since the stored copy.
std::vector<std::string> lines_no_longer_ready(const HubTicket& ticket, const std::optional<KitchenTicketState>& stored) {
  std::vector<std::string> lost;
  // Without lines on both sides there is nothing to compare, so an answer that carries no lines
  // removes no notices.
  if (ticket.lines.empty() || !stored || stored->lines.empty()) return lost;
  for (const HubTicketLine& line : ticket.lines) {
    const KitchenStateLine* before = stored_line(stored, line.line_uuid);
    if (!before) continue;
    // A line counts once its ready time disappears or a void time appears. A line voided before it
    // was ever ready is listed too. The uuid is present here, because stored_line finds nothing
    // without one.
    if ((before->ready_at && !line.ready_at) || (!before->voided_at && line.voided_at)) lost.push_back(*line.line_uuid);
  }
  return lost;
}

// The ready dishes of one bill in this poll, by sale uuid so that the events come in that order.
using ReadyBills = std::map<std::string, events::kinds::DishesReady>;

std::expected<void, PosError> add_notices(db::Connection& conn, const HubTicket& ticket,
                                          const std::optional<KitchenTicketState>& stored, std::int64_t now_ms,
                                          ReadyBills& ready) {
  for (const HubTicketLine& line : ticket.lines) {
    // Only a line that is ready now and was not ready in the earlier copy goes on. With no earlier
    // copy, every ready line that has a uuid and is not voided counts as new.
    if (!line.ready_at || line.voided_at || !line.line_uuid || stored_ready(stored, *line.line_uuid)) continue;
    repo::kitchen_screen::ReadyNotice notice;
    notice.line_uuid = *line.line_uuid;
    notice.ticket_uuid = ticket.uuid;
    notice.sale_uuid = ticket.sale_uuid;
    notice.place = ticket.place;
    // The lookup starts from the bill and place the hub gave. Its answer replaces both further
    // down, so the notice and the event carry the bill as resolved here, and a bill no longer open
    // gets no notice.
    VORLEK_TRY(const NoticeBill bill, notice_bill(conn, notice));
    if (!bill.open) continue;
    VORLEK_TRY_AS(const auto here, repo::restaurant::tab(conn, bill.sale_uuid), errors::from_db);
    // The till's own bill decides the waiter when it exists, even if it names none; the ticket's
    // waiter serves only when the bill is not here. With no waiter there is nobody to notify, so
    // the line is skipped.
    notice.waiter_staff_uuid = here ? here->waiter_staff_uuid : ticket.waiter_staff_uuid.value_or("");
    if (notice.waiter_staff_uuid.empty()) continue;
    notice.sale_uuid = bill.sale_uuid;
    notice.place = bill.place;
    notice.dish = ready_dish(line.quantity, line.name);
    notice.created_at = now_ms;
    VORLEK_TRY_AS(const bool added, repo::kitchen_screen::add_ready_notice(conn, notice), errors::from_db);
    // A notice that was not added leaves the dish out of the event as well.
    if (!added) continue;
    // The first dish of a bill sets the event's place and waiter. Later dishes, also from other
    // tickets of that bill, only join its list.
    auto [entry, first] = ready.try_emplace(notice.sale_uuid);
    if (first) {
      entry->second.sale_uuid = notice.sale_uuid;
      entry->second.place = notice.place;
      entry->second.waiter_staff_uuid = notice.waiter_staff_uuid;
    }
    entry->second.dishes.push_back(std::move(notice.dish));
  }
  return {};
}

std::expected<void, PosError> take_ticket(db::Connection& conn, const HubTicket& ticket, std::string_view device_uuid,
                                          std::int64_t now_ms, ReadyBills& ready) {
  // The earlier copy must be read before the next step overwrites it. Read afterwards, it would
  // equal the new ticket and no line would look newly ready or taken back.
  VORLEK_TRY_AS(const std::optional<KitchenTicketState> stored,
                repo::kitchen_screen::kitchen_ticket_state(conn, ticket.uuid), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::kitchen_screen::store_kitchen_ticket_state(conn, ticket, now_ms), errors::from_db);
  // The hub's print time is taken over only for tickets this device sent.
  if (ticket.from_device_uuid == device_uuid && ticket.printed_at) {
    VORLEK_TRY_VOID_AS(repo::kitchen_screen::mark_ticket_printed(conn, ticket.uuid, *ticket.printed_at),
                       errors::from_db);
  }
  // Runs before the return below, so void tickets and tickets of closed bills can still remove
  // notices, though they never add any.
  VORLEK_TRY_VOID_AS(repo::kitchen_screen::remove_ready_notice(conn, lines_no_longer_ready(ticket, stored)),
                     errors::from_db);
  if (ticket.kind == "void" || ticket.sale_closed_at) return {};
  return add_notices(conn, ticket, stored, now_ms, ready);
}

// The clock is read once the answer is in, unless the caller fixed it.
std::expected<std::size_t, PosError> poll_states(till::Till& till, till::OpenTill& device,
                                                 std::optional<std::int64_t> fixed_now) {
  VORLEK_TRY(const host::HubClient client, hub_client(till, device));
  // The cursor is read in a short read of its own, which has ended before the request to the hub
  // starts.
  VORLEK_TRY(const PollStart start, device.db.read([](db::Connection& conn) { return read_poll_start(conn); }));
  const std::string path = "/hub/v1/tickets/states?since=" + std::to_string(start.cursor) + "&wait=1";
  VORLEK_TRY(const nlohmann::json answer, hub_request(client, "GET", path, std::nullopt, kStatesPollLimit));
  VORLEK_TRY_AS(const TicketChanges changes, TicketChanges::from_json(answer), answer_unreadable);
  const std::int64_t now_ms = fixed_now.value_or(time_util::now_ms());

  // A sequence number below the cursor means the cursor no longer fits the hub's numbering. With
  // cursor 500 and an answer at 12, the cursor is set to 0, the tickets in this answer are left
  // alone, and the next poll asks from 0. An equal number is normal and goes on.
  if (changes.seq < start.cursor) {
    VORLEK_TRY_VOID(device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
      VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, kStatesCursor, "0", now_ms), errors::from_db);
      return {};
    }));
    return 0;
  }

  // The cursor is set only after each ticket has been taken. If one fails, the lambda returns
  // first, so the cursor does not move past changes that were not stored.
  VORLEK_TRY(const ReadyBills ready, device.db.write([&](db::Connection& conn) -> std::expected<ReadyBills, PosError> {
    ReadyBills found;
    for (const HubTicket& ticket : changes.tickets)
      VORLEK_TRY_VOID(take_ticket(conn, ticket, start.device_uuid, now_ms, found));
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, kStatesCursor, std::to_string(changes.seq), now_ms),
                       errors::from_db);
    VORLEK_TRY_VOID_AS(repo::local_settings::set(conn, kLastStatesPoll, std::to_string(now_ms), now_ms),
                       errors::from_db);
    // Old states are cleared by a cutoff counted back from the same moment used for the writes
    // above.
    VORLEK_TRY_VOID_AS(repo::kitchen_screen::purge_kitchen_states(conn, now_ms - kKeptStatesMs), errors::from_db);
    return found;
  }));
  // One event per bill, in sale uuid order, then a single general change event however many
  // tickets came. That last one is sent even when no dish became ready, since other ticket details
  // may have changed.
  for (const auto& [sale_uuid, dishes] : ready) till.events.emit(events::TillEvent(dishes));
  if (!changes.tickets.empty()) till.events.emit(events::TillEvent(events::kinds::TabsChanged{}));
  return changes.tickets.size();
}

}  // namespace

std::expected<std::size_t, PosError> poll_ticket_states(till::Till& till, till::OpenTill& device) {
  return poll_states(till, device, std::nullopt);
}

std::expected<std::size_t, PosError> poll_ticket_states(till::Till& till, till::OpenTill& device, std::int64_t now_ms) {
  return poll_states(till, device, now_ms);
}

}  // namespace kitchen_screen
