/*
 * Keeps the hub's stored kitchen tickets: takes in posted ones, hands changed ones to screens and
 * tills, and tells whether a device may act on a ticket. A post is checked, looked up by uuid, and
 * only then written, together with the effect a VOID has on tickets stored earlier. Readers pass
 * the seq they have reached and get the tickets changed since, along with a seq for the next call.
 * Functions that write go through opened_ready, while the plain reads use opened.
 */
#include "kitchen/hub_ticket_store.hpp"

#include <algorithm>
#include <utility>

#include "core/db_errors.hpp"
#include "db/hub_tickets.hpp"
#include "kitchen/hub_ticket_report.hpp"
#include "kitchen/lines_ready.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"
#include "restaurant/kitchen_text.hpp"

namespace kitchen_screen {

namespace {

using repo::restaurant::KitchenStation;

// 24 hours in milliseconds: at now_ms 100'000'000 the purge limit is 13'600'000.
constexpr std::int64_t kBumpedKeptMs = 86'400'000;
// 2 hours in milliseconds, the limit for bumped tickets in a screen's fetch. It has to stay below
// kBumpedKeptMs, or tickets would be purged while screens could still ask for them.
constexpr std::int64_t kBumpedShownMs = 7'200'000;
// The refusal text in check_post spells this number out, so change both together.
constexpr std::size_t kMostLines = 200;

errors::PosError invalid_post(std::string detail) {
  return errors::PosError(errors::kinds::KitchenTicketInvalid{std::move(detail)});
}

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

// Answers the first rule broken and runs before the database is touched. Only what a ticket cannot
// do without is refused; overlong texts are clipped later in new_hub_ticket. The kind must match
// exactly in lower case, because later code compares it with "void".
std::expected<void, errors::PosError> check_post(const HubTicketPost& post) {
  if (blank(post.uuid) || blank(post.sale_uuid))
    return std::unexpected(invalid_post("uuid and sale_uuid are required"));
  if (blank(post.station_uuid)) return std::unexpected(invalid_post("station_uuid is required"));
  if (post.kind != "order" && post.kind != "course" && post.kind != "void" && post.kind != "reprint")
    return std::unexpected(invalid_post("kind must be order, course, void or reprint"));
  if (post.lines.empty() || post.lines.size() > kMostLines)
    return std::unexpected(invalid_post("a ticket needs between 1 and 200 lines"));
  if (std::any_of(post.lines.begin(), post.lines.end(), [](const TicketLine& l) { return blank(l.name); }))
    return std::unexpected(invalid_post("every line needs a name"));
  return {};
}

// The fallback stands in when clipping leaves no text, so the station, place and waiter shown on a
// ticket have a value.
std::string clipped_or(const std::string& text, std::size_t limit, std::string_view otherwise) {
  return kitchen_ops::clip_optional_text(text, limit).value_or(std::string(otherwise));
}

// Takes the lines this VOID names off the tickets already stored, each ticket reported.
std::expected<void, errors::PosError> void_stored_lines(db::Connection& conn, const HubTicketPost& post,
                                                        std::string_view device_uuid, std::int64_t now_ms) {
  // Tickets are loaded anew for each posted line, after the updates of the line before. A ticket
  // that holds two of the voided lines is therefore stored twice, and the second pass sees the
  // first line already voided.
  for (const TicketLine& posted : post.lines) {
    // A line without a uuid cannot be matched to a stored one, so it appears on the VOID ticket
    // alone.
    if (!posted.line_uuid) continue;
    VORLEK_TRY_AS(std::vector<HubTicket> named,
                  repo::kitchen_screen::hub_tickets_with_line(conn, repo::kitchen_screen::LineTicketKind::NotVoid,
                                                              *posted.line_uuid),
                  errors::from_db);
    for (HubTicket& ticket : named) {
      for (HubTicketLine& line : ticket.lines) {
        // The first void time is kept when a second VOID names the same line.
        if (line.line_uuid == posted.line_uuid && !line.voided_at) line.voided_at = now_ms;
      }
      // The voided line may have been the last one open, so the ticket's readiness is derived
      // again.
      ticket.ready_at = kitchen_ops::lines_ready_at(ticket.lines);
      ticket.updated_at = now_ms;
      ticket.updated_by_device_uuid = std::string(device_uuid);
      VORLEK_TRY_AS(ticket.seq, repo::kitchen_screen::update_hub_ticket(conn, ticket), errors::from_db);
      // No staff uuid is given, so the report falls to the waiter of the stored ticket, not the
      // waiter on the VOID.
      VORLEK_TRY_VOID(queue_ticket_update(conn, ticket, std::nullopt));
    }
  }
  return {};
}

// Builds the ticket in memory from a post that passed check_post. The seq is left for the insert
// to give.
std::expected<HubTicket, errors::PosError> new_hub_ticket(db::Connection& conn, const HubTicketPost& post,
                                                          std::string_view device_uuid, std::int64_t now_ms) {
  const bool is_void = post.kind == "void";
  HubTicket t;
  for (const TicketLine& posted : post.lines) {
    HubTicketLine line;
    line.line_uuid = posted.line_uuid;
    // Trimmed before the cut, so leading spaces do not use up the 120 characters.
    line.name = kitchen_ops::truncate_chars(utf8::trim(posted.name), 120);
    line.quantity = posted.quantity;
    line.modifiers_text = kitchen_ops::clip_optional_text(posted.modifiers_text, 500);
    line.note = kitchen_ops::clip_optional_text(posted.note, 255);
    line.seat = posted.seat;
    // A VOID that came before its order takes the line off from the start.
    if (!is_void && line.line_uuid) {
      // Together with void_stored_lines this makes the order of arrival irrelevant: an order
      // stored first is voided there, one that comes later is voided here. The time comes from the
      // earlier VOID, not from now_ms.
      VORLEK_TRY_AS(line.voided_at, repo::kitchen_screen::first_void_received_at(conn, *line.line_uuid),
                    errors::from_db);
    }
    t.lines.push_back(std::move(line));
  }
  t.uuid = post.uuid;
  // The device uuid comes from the caller's argument, not from the post; hub_ticket_for_action
  // later compares it to recognise the Sender.
  t.from_device_uuid = std::string(device_uuid);
  t.sale_uuid = post.sale_uuid;
  t.station_uuid = post.station_uuid;
  t.station_name = clipped_or(post.station_name, 40, "Kitchen");
  t.kind = post.kind;
  t.ticket_number = post.ticket_number;
  t.course = post.course;
  t.place = clipped_or(post.place, 80, "Bill");
  t.covers = post.covers;
  t.waiter_name = clipped_or(post.waiter_name, 80, "Staff");
  t.waiter_staff_uuid = post.waiter_staff_uuid;
  t.void_reason = kitchen_ops::clip_optional_text(post.void_reason, 120);
  t.reprint_of_ticket_uuid = post.reprint_of_ticket_uuid;
  // sent_at is the time given in the post and received_at the hub's own, so the two may come from
  // different clocks.
  t.sent_at = post.sent_at;
  t.received_at = now_ms;
  // A ticket is either on the screen or given to a print device from the start;
  // hub_print_instead_action makes the same switch later.
  t.on_screen = !post.print_device_uuid;
  t.print_device_uuid = post.print_device_uuid;
  for (const std::string& alert : post.alerts) {
    // An alert with no text left after clipping is dropped.
    if (auto kept = kitchen_ops::clip_optional_text(alert, 120)) t.alerts.push_back(std::move(*kept));
  }
  t.updated_by_device_uuid = std::string(device_uuid);
  t.updated_at = now_ms;
  return t;
}

// Makes a missing ticket an error, where the public hub_ticket answers an empty optional.
std::expected<HubTicket, errors::PosError> stored_hub_ticket(db::Connection& conn, std::string_view ticket_uuid) {
  VORLEK_TRY_AS(std::optional<HubTicket> ticket, repo::kitchen_screen::hub_ticket(conn, ticket_uuid), errors::from_db);
  if (!ticket) return std::unexpected(errors::PosError(errors::kinds::KitchenTicketUnknown{}));
  return std::move(*ticket);
}

}  // namespace

std::expected<StoredHubTicket, errors::PosError> hub_store_ticket(till::Till& till, std::string_view device_uuid,
                                                                  const HubTicketPost& post) {
  return hub_store_ticket(till, device_uuid, post, time_util::now_ms());
}

// The whole store is one write, so the lookup by uuid and the insert belong together.
std::expected<StoredHubTicket, errors::PosError> hub_store_ticket(till::Till& till, std::string_view device_uuid,
                                                                  const HubTicketPost& post, std::int64_t now_ms) {
  VORLEK_TRY_VOID(check_post(post));
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  return device->db.write([&](db::Connection& conn) -> std::expected<StoredHubTicket, errors::PosError> {
    VORLEK_TRY_AS(std::optional<HubTicket> known, repo::kitchen_screen::hub_ticket(conn, post.uuid), errors::from_db);
    // A till may post the same ticket again after a lost answer. It gets the stored ticket with
    // false, and neither the purge nor the voiding runs a second time.
    if (known) return StoredHubTicket{std::move(*known), false};
    VORLEK_TRY_VOID_AS(repo::kitchen_screen::purge_bumped_hub_tickets(conn, now_ms - kBumpedKeptMs), errors::from_db);
    if (post.kind == "void") VORLEK_TRY_VOID(void_stored_lines(conn, post, device_uuid, now_ms));
    VORLEK_TRY(HubTicket ticket, new_hub_ticket(conn, post, device_uuid, now_ms));
    VORLEK_TRY_AS(ticket.seq, repo::kitchen_screen::insert_hub_ticket(conn, ticket), errors::from_db);
    return StoredHubTicket{std::move(ticket), true};
  });
}

std::expected<TicketChanges, errors::PosError> hub_screen_fetch(till::Till& till, std::string_view device_uuid,
                                                                const std::vector<std::string>& station_uuids,
                                                                std::int64_t since) {
  return hub_screen_fetch(till, device_uuid, station_uuids, since, time_util::now_ms());
}

std::expected<TicketChanges, errors::PosError> hub_screen_fetch(till::Till& till, std::string_view device_uuid,
                                                                const std::vector<std::string>& station_uuids,
                                                                std::int64_t since, std::int64_t now_ms) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  // A write although it answers a query, because the first fetch by the station's screen is
  // recorded as the delivery.
  return device->db.write([&](db::Connection& conn) -> std::expected<TicketChanges, errors::PosError> {
    TicketChanges changes;
    VORLEK_TRY_AS(changes.tickets,
                  repo::kitchen_screen::screen_tickets_since(conn, station_uuids, since, now_ms - kBumpedShownMs),
                  errors::from_db);
    for (HubTicket& ticket : changes.tickets) {
      if (ticket.delivered_at) continue;
      VORLEK_TRY_AS(const std::optional<KitchenStation> station,
                    repo::restaurant::kitchen_station(conn, ticket.station_uuid), errors::from_db);
      // Another device may fetch the same stations, but only the screen set for the station counts
      // as delivery.
      if (!station || station->screen_device_uuid != device_uuid) continue;
      ticket.delivered_at = now_ms;
      ticket.updated_at = now_ms;
      // The delivery takes a new seq, so that hub_states_since can show it to the till that sent
      // the ticket.
      VORLEK_TRY_AS(ticket.seq, repo::kitchen_screen::update_hub_ticket(conn, ticket), errors::from_db);
    }
    // Read after the deliveries above have taken their seqs. Read earlier, it would lie behind
    // them, and the screen would get the same tickets again on its next fetch.
    VORLEK_TRY_AS(changes.seq, repo::kitchen_screen::hub_ticket_seq(conn), errors::from_db);
    return changes;
  });
}

std::expected<TicketChanges, errors::PosError> hub_states_since(till::Till& till, std::int64_t since) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<TicketChanges, errors::PosError> {
    TicketChanges changes;
    // Read before the tickets: a change falling between the two reads could then be sent twice,
    // but not missed.
    VORLEK_TRY_AS(changes.seq, repo::kitchen_screen::hub_ticket_seq(conn), errors::from_db);
    VORLEK_TRY_AS(
        changes.tickets,
        repo::kitchen_screen::select_hub_tickets(conn, repo::kitchen_screen::HubTicketSelect::ChangedSince, since),
        errors::from_db);
    return changes;
  });
}

std::expected<std::optional<HubTicket>, errors::PosError> hub_ticket(till::Till& till, std::string_view ticket_uuid) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<std::optional<HubTicket>, errors::PosError> {
    VORLEK_TRY_AS(std::optional<HubTicket> ticket, repo::kitchen_screen::hub_ticket(conn, ticket_uuid),
                  errors::from_db);
    return ticket;
  });
}

// Answers the stored station, or none, without judging it; what counts as usable is left to the
// caller.
std::expected<std::optional<KitchenStation>, errors::PosError> hub_station_check(till::Till& till,
                                                                                 std::string_view station_uuid) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<std::optional<KitchenStation>, errors::PosError> {
    VORLEK_TRY_AS(std::optional<KitchenStation> station, repo::restaurant::kitchen_station(conn, station_uuid),
                  errors::from_db);
    return station;
  });
}

// An unknown ticket is an error, while a known ticket and the wrong device give false, so the
// caller can tell the two apart.
std::expected<bool, errors::PosError> hub_ticket_for_action(till::Till& till, std::string_view device_uuid,
                                                            std::string_view ticket_uuid, HubActor actor) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<bool, errors::PosError> {
    VORLEK_TRY(const HubTicket ticket, stored_hub_ticket(conn, ticket_uuid));
    switch (actor) {
      case HubActor::StationScreen: {
        VORLEK_TRY_AS(const std::optional<KitchenStation> station,
                      repo::restaurant::kitchen_station(conn, ticket.station_uuid), errors::from_db);
        // Judged by the station as it is set now, not when the ticket was sent: after a station
        // moves to another screen, the new device may act on older tickets and the former one may
        // not.
        return station && station->shows_on_screen() && station->screen_device_uuid == device_uuid;
      }
      case HubActor::Sender:
        return ticket.from_device_uuid == device_uuid;
      case HubActor::Printer:
        // A ticket without a print device equals no device uuid, so this is false until one has
        // been set.
        return ticket.print_device_uuid == device_uuid;
    }
    return false;
  });
}

}  // namespace kitchen_screen
