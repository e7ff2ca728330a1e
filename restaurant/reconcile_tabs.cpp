/*
 * Brings the bills on this till in line with the back office in four ordered steps: kept copies,
 * refused closes, refused line additions, then announcements. The steps hand results to each other
 * through the database, in the bill rows, the kept copies, the conflict marks and the refused
 * outbox entries, so a later step sees what an earlier one stored. Reading from the back office
 * happens between database calls, and events are emitted only after the write they report has
 * succeeded. The first error ends the pass and leaves the remaining steps for another call.
 */
#include "restaurant/reconcile_tabs.hpp"

#include <spdlog/spdlog.h>

#include <limits>
#include <utility>

#include "core/db_errors.hpp"
#include "core/events.hpp"
#include "core/bill_summary_lines.hpp"
#include "core/tab_place.hpp"
#include "db/kitchen_ticket_numbers.hpp"
#include "db/orphaned_lines.hpp"
#include "db/outbox_refusals.hpp"
#include "db/server_tabs.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "db/tab_tickets.hpp"
#include "records/money.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/orphaned_lines.hpp"
#include "restaurant/shared_bill_state.hpp"
#include "sync/staff_calls.hpp"
#include "till/back_office.hpp"

namespace shared_bills {

namespace {

using errors::PosError;
using repo::restaurant::Tab;

// A copy's "tab_version"; 0 when missing, not an integer or out of range.
std::int64_t copy_version(const nlohmann::json& copy) {
  // A copy without a version counts as 0, so the callers treat it as older than any positive
  // recorded version and do not apply it; with no recorded version it is still applied.
  if (!copy.is_object()) return 0;
  const auto found = copy.find("tab_version");
  if (found == copy.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(value)
               : 0;
  }
  return 0;
}

// None when the payload is no object or the field is missing or no string; the callers then leave
// the entry untouched and go on to the next.
std::optional<std::string> payload_sale_uuid(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto found = payload.find("sale_uuid");
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Step 1: kept copies applied or dropped, stale payment marks cleared, server tickets dated.
std::expected<void, PosError> apply_kept_copies(till::OpenTill& device, const settings::Settings& settings) {
  return device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    const std::int64_t now = time_util::now_ms();
    // A payment that began after this moment counts as still running. The same limit serves the
    // release below and the check in the loop, so both judge a hold alike.
    const std::int64_t window_start = now - OWN_HOLD_WINDOW_MS;
    VORLEK_TRY_VOID_AS(repo::restaurant::release_payment_holds(conn, window_start), errors::from_db);
    VORLEK_TRY_AS(const auto bills, repo::restaurant::tabs_with_snapshot(conn), errors::from_db);
    for (const std::string& sale_uuid : bills) {
      VORLEK_TRY_AS(const auto state, repo::restaurant::tab_shared_state(conn, sale_uuid), errors::from_db);
      // A bill being paid must not change under the cashier, so its copy stays kept for a later
      // pass. The same goes for a bill with a conflict mark.
      if (state.paying_since && *state.paying_since > window_start) continue;
      if (state.conflict_kind) continue;
      VORLEK_TRY_AS(const auto unsent, repo::outbox::count_unsent_for_sale(conn, sale_uuid, false), errors::from_db);
      // Applying the copy now could overwrite changes the back office has not received yet; it
      // waits until they are sent.
      if (unsent > 0) continue;
      VORLEK_TRY_AS(const auto copy, repo::restaurant::server_snapshot(conn, sale_uuid), errors::from_db);
      // Cleared before the version check, so a copy that turns out to be too old is dropped as
      // well and not looked at again.
      VORLEK_TRY_VOID_AS(repo::restaurant::clear_snapshot(conn, sale_uuid), errors::from_db);
      if (!copy) continue;
      // With version 7 recorded, a copy at 6 is dropped, while one at 7 or 8 is applied.
      if (state.server_version && copy_version(*copy) < *state.server_version) continue;
      VORLEK_TRY_VOID_AS(repo::restaurant::apply_server_tab(conn, *copy, now), errors::from_db);
    }
    // Last in the same write, so undated tickets that came with the copies just applied are dated
    // too.
    return date_server_tickets(conn, settings);
  });
}

// Step 2, one refused void or left-unpaid.
std::expected<void, PosError> settle_refused_close(till::Till& till, till::OpenTill& device,
                                                   const repo::outbox::OutboxEntry& entry) {
  // Works in three stages: read the bill's state, ask the back office, then settle everything in
  // one write. The result is either a bill that is closed after all, with the refusal dismissed,
  // or an open bill marked with the conflict and an event for the screens.
  const auto sale_uuid = payload_sale_uuid(entry.payload);
  if (!sale_uuid) return {};
  VORLEK_TRY(const auto state, device.db.read([&](db::Connection& conn) -> std::expected<repo::restaurant::TabSharedState, PosError> {
    VORLEK_TRY_AS(auto read, repo::restaurant::tab_shared_state(conn, *sale_uuid), errors::from_db);
    return read;
  }));
  // Handled before, or the bill carries another refusal's mark: that one is settled first.
  if (state.conflict_mutation_uuid) return {};

  // Fetched before the write begins, so a slow answer does not hold the database. None is no
  // failure here; the kept copy is tried instead.
  const auto fetched = fetch_server_tab(till, device, *sale_uuid);
  // The status this till gave the bill when it made the close that was refused.
  const std::string closed_status = entry.kind == "tab.left_unpaid" ? "left_unpaid" : "voided";
  VORLEK_TRY(const auto conflict, device.db.write([&](db::Connection& conn) -> std::expected<std::optional<events::kinds::TabConflict>, PosError> {
    const std::int64_t now = time_util::now_ms();
    VORLEK_TRY_AS(auto tab, repo::restaurant::tab(conn, *sale_uuid), errors::from_db);
    // Without the bill there is nothing to reopen, so the refusal is dismissed and no event
    // follows.
    if (!tab) {
      VORLEK_TRY_VOID_AS(repo::outbox::dismiss(conn, entry.mutation_uuid), errors::from_db);
      return std::nullopt;
    }
    // Undoes the local close only if the bill still carries it; any other status is left alone.
    if (tab->status == closed_status) {
      tab->status = "open";
      tab->closed_at.reset();
      tab->closed_reason.reset();
      VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, *tab), errors::from_db);
    }
    std::optional<nlohmann::json> copy = fetched;
    if (!copy) {
      VORLEK_TRY_AS(auto kept, repo::restaurant::server_snapshot(conn, *sale_uuid), errors::from_db);
      // Read again inside the write, because the recorded version may have moved on during the
      // fetch. A kept copy older than it is not used.
      VORLEK_TRY_AS(const auto now_state, repo::restaurant::tab_shared_state(conn, *sale_uuid), errors::from_db);
      if (kept && !(now_state.server_version && copy_version(*kept) < *now_state.server_version)) copy = std::move(kept);
    }
    if (copy) {
      VORLEK_TRY_VOID_AS(repo::restaurant::clear_snapshot(conn, *sale_uuid), errors::from_db);
      VORLEK_TRY_VOID_AS(repo::restaurant::apply_server_tab(conn, *copy, now), errors::from_db);
    }
    // The copy may have changed the stored bill, so the earlier value is out of date and must not
    // decide what follows.
    VORLEK_TRY_AS(tab, repo::restaurant::tab(conn, *sale_uuid), errors::from_db);
    // The bill is not open by now, so the refused close needs no decision from staff: entry and
    // mark both go.
    if (!tab || tab->status != "open") {
      VORLEK_TRY_VOID_AS(repo::outbox::dismiss(conn, entry.mutation_uuid), errors::from_db);
      VORLEK_TRY_VOID_AS(repo::restaurant::set_conflict(conn, *sale_uuid, std::nullopt), errors::from_db);
      return std::nullopt;
    }
    // The entry itself is not dismissed. Its uuid in the mark makes the next pass return early, so
    // the conflict is not raised again while the mark stands.
    VORLEK_TRY_VOID_AS(repo::restaurant::set_conflict(conn, *sale_uuid,
                                                      repo::restaurant::ConflictMark{entry.kind, entry.mutation_uuid}),
                       errors::from_db);
    events::kinds::TabConflict event;
    event.sale_uuid = *sale_uuid;
    VORLEK_TRY(event.place, restaurant_ops::tab_place(conn, *tab));
    event.kind = entry.kind;
    VORLEK_TRY(event.server_bill, server_bill(conn, *tab));
    return event;
  }));
  if (conflict) till.events.emit(events::TillEvent(*conflict));
  return {};
}

// Step 3, one refused "tab.lines_added": its lines become orphaned and the bill closed here.
std::expected<void, PosError> orphan_refused_lines(till::Till& till, till::OpenTill& device,
                                                   const repo::outbox::OutboxEntry& entry, std::int64_t now) {
  // Takes the refused lines out of the outbox and keeps them as orphaned, so they are not lost
  // with the bill that closed without them.
  const auto sale_uuid = payload_sale_uuid(entry.payload);
  if (!sale_uuid) return {};
  const std::vector<std::string> line_uuids = orphaned_line_uuids(entry.payload);
  VORLEK_TRY(const auto place, device.db.write([&](db::Connection& conn) -> std::expected<std::optional<std::string>, PosError> {
    VORLEK_TRY_VOID_AS(repo::restaurant::record_orphaned_line(conn, *sale_uuid, entry.mutation_uuid, line_uuids, now),
                       errors::from_db);
    // In the same write as the orphan record, so a refusal cannot be recorded without being
    // dismissed, which would orphan its lines again on the next pass.
    VORLEK_TRY_VOID_AS(repo::outbox::dismiss(conn, entry.mutation_uuid), errors::from_db);
    VORLEK_TRY_AS(auto tab, repo::restaurant::tab(conn, *sale_uuid), errors::from_db);
    // The lines stay recorded even when the bill is not on this till; only the event is skipped,
    // since there is no place to name.
    if (!tab) return std::nullopt;
    // A bill that is already closed keeps its status, time and reason.
    if (tab->status == "open") {
      tab->status = "closed_elsewhere";
      tab->closed_at = now;
      tab->closed_reason = "closed";
      VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, *tab), errors::from_db);
      // Leaves the close to be announced by announce_closes, which runs after this step.
      VORLEK_TRY_VOID_AS(conn.execute("UPDATE tabs SET closed_unannounced = 1 WHERE sale_uuid = ?1", *sale_uuid),
                         errors::from_db);
    }
    VORLEK_TRY(std::string where, restaurant_ops::tab_place(conn, *tab));
    return where;
  }));
  // Sent also when the bill was closed already, because the lines are orphaned either way.
  if (place) till.events.emit(events::TillEvent(events::kinds::LinesOrphaned{*sale_uuid, *place, line_uuids}));
  return {};
}

// Step 4: closes made elsewhere, once each, then the bills-changed mark.
std::expected<void, PosError> announce_closes(till::Till& till, till::OpenTill& device) {
  // Collected inside the write and emitted after it, so listeners do not run while the write is
  // open.
  struct Notices {
    std::vector<events::kinds::TabClosedElsewhere> closes;
    bool bills_changed = false;
  };
  VORLEK_TRY(const Notices notices, device.db.write([&](db::Connection& conn) -> std::expected<Notices, PosError> {
    Notices out;
    VORLEK_TRY_AS(const auto closes, repo::restaurant::take_unannounced_closes(conn), errors::from_db);
    for (const auto& [sale_uuid, reason] : closes) {
      VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, sale_uuid), errors::from_db);
      // A close whose bill has no row is passed over without an event.
      if (!tab) continue;
      VORLEK_TRY(std::string place, restaurant_ops::tab_place(conn, *tab));
      out.closes.push_back({sale_uuid, std::move(place), reason.value_or("closed")});
    }
    VORLEK_TRY_AS(out.bills_changed, repo::restaurant::take_bills_changed(conn), errors::from_db);
    return out;
  }));
  // The closes go out before the general change event.
  for (const auto& close : notices.closes) till.events.emit(events::TillEvent(close));
  if (notices.bills_changed) till.events.emit(events::TillEvent(events::kinds::TabsChanged{}));
  return {};
}

// Refused outbox entries of the given kinds, narrowed to one refusal code, so entries refused for
// other reasons are not touched by the steps here.
std::expected<std::vector<repo::outbox::OutboxEntry>, PosError> refused(till::OpenTill& device,
                                                                        std::vector<std::string> kinds,
                                                                        std::string_view code) {
  return device.db.read([&](db::Connection& conn) -> std::expected<std::vector<repo::outbox::OutboxEntry>, PosError> {
    VORLEK_TRY_AS(auto entries, repo::outbox::rejected_with_code(conn, kinds, code), errors::from_db);
    return entries;
  });
}

}  // namespace

// The order matters: applying copies first lets the later steps judge bills by their newest state,
// and announcing last picks up the closes made on the way. Each entry is settled in its own write,
// so those already done stand if a later one fails.
std::expected<void, PosError> reconcile_tabs(till::Till& till, till::OpenTill& device) {
  VORLEK_TRY(const settings::Settings settings, device.db.settings());
  VORLEK_TRY_VOID(apply_kept_copies(device, settings));

  VORLEK_TRY(const auto closes, refused(device, {"tab.voided", "tab.left_unpaid"}, "tab_conflict"));
  for (const auto& entry : closes) {
    VORLEK_TRY_VOID(settle_refused_close(till, device, entry));
  }

  // One time for the whole batch, so bills closed in this pass share the same closing time.
  const std::int64_t now = time_util::now_ms();
  VORLEK_TRY(const auto added, refused(device, {"tab.lines_added"}, "tab_closed"));
  for (const auto& entry : added) {
    VORLEK_TRY_VOID(orphan_refused_lines(till, device, entry, now));
  }

  return announce_closes(till, device);
}

// Having no client and getting a failed answer both give none and not an error, so being offline
// does not stop the pass.
std::optional<nlohmann::json> fetch_server_tab(till::Till& till, till::OpenTill& device, std::string_view sale_uuid) {
  auto client = till::api_client(till, device);
  if (!client) return std::nullopt;
  auto answer = api::server_tab(*client, sale_uuid);
  if (!answer) {
    SPDLOG_INFO("could not read the bill from Vorlek error={} sale={}", answer.error().message(), sale_uuid);
    return std::nullopt;
  }
  return std::move(answer->record);
}

std::expected<void, PosError> date_server_tickets(db::Connection& conn, const settings::Settings& settings) {
  VORLEK_TRY_AS(const auto tickets, repo::restaurant::tickets_without_date(conn), errors::from_db);
  for (const auto& ticket : tickets) {
    // Taken from the time the ticket was sent, not from now, so a ticket that arrives a day late
    // still belongs to the day it was sent.
    const std::string day = restaurant_ops::business_date(settings, ticket.sent_at);
    VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_business_date(conn, ticket.uuid, day), errors::from_db);
    // Numbers are kept per station and business day, so a ticket lacking a station or a number is
    // dated but raises nothing.
    if (ticket.station_uuid && ticket.ticket_number) {
      VORLEK_TRY_VOID_AS(repo::restaurant::raise_ticket_number(conn, *ticket.station_uuid, day, *ticket.ticket_number),
                         errors::from_db);
    }
  }
  return {};
}

// Sums up the bill as stored on this till at the moment of the call. settle_refused_close calls it
// after applying the server's copy, so the event shows that copy if there was one and the local
// lines otherwise.
std::expected<BillSummary, PosError> server_bill(db::Connection& conn, const Tab& tab) {
  VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY_AS(const auto state, repo::restaurant::tab_shared_state(conn, tab.sale_uuid), errors::from_db);
  BillSummary bill;
  VORLEK_TRY(bill.place, restaurant_ops::tab_place(conn, tab));
  bill.receipt_number = tab.receipt_number;
  for (const TabLine& line : lines) {
    // A sum that does not fit fails the call and so never shows a wrong total; charges of 1200 and
    // 300 simply give 1500.
    if (!money::add_to(bill.total_cents, line.charged_cents)) {
      return std::unexpected(errors::from_db(db::DbError::invalid_data("the bill's lines add up beyond the largest sum")));
    }
  }
  bill.lines = summary_lines(lines);
  bill.edited = edited_elsewhere(state);
  return bill;
}

}  // namespace shared_bills
