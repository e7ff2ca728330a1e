/*
 * Marks a bill as being paid, asks the back office to hold it for this till, and renews or lets go
 * of that hold. The local mark, paying_since, ties the calls together: hold_tab_for_payment sets
 * it, renew_tab_hold needs it and restamps it, and release_tab_hold clears it. The mark is written
 * before the hold request goes out, and the answer is applied in a separate write, so neither
 * transaction spans that request. If the back office can't be reached, payment goes on without a
 * hold, while a refusal clears the mark.
 */
#include "restaurant/payment_holds.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "core/db_errors.hpp"
#include "core/events.hpp"
#include "core/later_ops.hpp"
#include "core/shared_reads.hpp"
#include "db/outbox_refusals.hpp"
#include "db/server_tabs.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_shared_state.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_pricing.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/reconcile_tabs.hpp"
#include "restaurant/shared_bill_state.hpp"
#include "sync/engine_state.hpp"
#include "sync/staff_calls.hpp"
#include "till/back_office.hpp"

namespace shared_bills {

namespace {

using errors::PosError;

// What the hold request needs, read with the payment mark set.
struct HoldStart {
  // hold_tab_for_payment and renew_tab_hold send a request only when both this and `online` are
  // true.
  bool shared = false;
  bool online = false;
  std::vector<std::string> line_uuids;
  // Compared with the bill's lines once the server's copy is applied. renew_tab_hold leaves it
  // empty, as it applies no copy.
  std::vector<LineQuantity> quantities;
  std::int64_t total_cents = 0;
};

// Callers keep the Frame for as long as they use the device reference taken from it, since its
// shared_ptr keeps the OpenTill alive.
struct Frame {
  std::shared_ptr<till::OpenTill> device;
  auth::Session session;
};

std::expected<Frame, PosError> frame(till::Till& till, const auth::Session& session) {
  VORLEK_TRY(auto device, till.opened_ready());
  VORLEK_TRY(auto live, restaurant_ops::require_restaurant(till, *device, session));
  return Frame{std::move(device), std::move(live)};
}

// Reads, prices and marks the bill in one transaction, so the uuids, quantities and total describe
// the same state. The bill must be open and its pricing must succeed before the mark is set.
std::expected<HoldStart, PosError> mark_paying(till::OpenTill& device, const auth::Session& session,
                                               std::string_view sale_uuid, std::int64_t now) {
  return device.db.write([&](db::Connection& conn) -> std::expected<HoldStart, PosError> {
    VORLEK_TRY(const auto tab, restaurant_ops::load_open_tab(conn, sale_uuid));
    VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
    VORLEK_TRY(const auto priced, restaurant_ops::price_tab_lines(conn, session, tab, lines));
    VORLEK_TRY_VOID_AS(repo::restaurant::set_paying_since(conn, sale_uuid, now), errors::from_db);
    HoldStart start;
    VORLEK_TRY(start.shared, shared_bills_enabled(conn));
    VORLEK_TRY(start.online, engine_state::is_online(conn));
    start.line_uuids = top_level_line_uuids(lines);
    start.quantities = top_level_line_quantities(lines);
    start.total_cents = priced.total_cents;
    return start;
  });
}

std::string holder_of(const api::api_error::Conflict& refusal) {
  return refusal.holder.value_or("another device");
}

// Reads the view afresh after the caller's writes, so staff see the bill as those writes left it.
// A failed read replaces the outcome with its error.
std::expected<HoldOutcome, PosError> outcome(till::Till& till, till::OpenTill& device, const auth::Session& session,
                                             std::string_view sale_uuid, bool held, bool changed) {
  VORLEK_TRY(auto view, read_tab_view(till, device, session, sale_uuid));
  return HoldOutcome{held, changed, std::move(view)};
}

// A failed release is logged and goes no further, so the caller's own result stands.
void release_quietly(const api::ApiClient& client, std::string_view sale_uuid) {
  if (auto released = api::release_tab_hold(client, sale_uuid); !released)
    SPDLOG_INFO("could not let go of the payment hold error={} sale={}", released.error().message(), sale_uuid);
}

}  // namespace

std::expected<HoldOutcome, PosError> hold_tab_for_payment(till::Till& till, const auth::Session& session,
                                                          std::string_view sale_uuid) {
  VORLEK_TRY(const Frame f, frame(till, session));
  till::OpenTill& device = *f.device;
  const std::int64_t now = time_util::now_ms();
  VORLEK_TRY(const HoldStart start, mark_paying(device, f.session, sale_uuid, now));
  // The payment mark stays set on this path: the bill counts as being paid on this till although
  // nobody else has been told.
  if (!start.shared || !start.online) return outcome(till, device, f.session, sale_uuid, false, false);

  auto client = till::api_client(till, device);
  if (!client) {
    SPDLOG_INFO("paying without a hold error={} sale={}", client.error().message(), sale_uuid);
    return outcome(till, device, f.session, sale_uuid, false, false);
  }
  auto granted = api::hold_tab_for_payment(*client, sale_uuid, start.line_uuids, start.total_cents,
                                           std::string_view(f.session.staff_uuid));
  if (!granted) {
    api::ApiError& failure = granted.error();
    // These failures do not stop the payment: it goes ahead unheld with the mark still set.
    // NotFound is one of them, so it never reaches the refusal handling below.
    const bool unreachable = failure.is<api::api_error::Network>() || failure.is<api::api_error::Timeout>() ||
                             failure.is<api::api_error::NotFound>() || failure.is<api::api_error::RateLimited>() ||
                             failure.is<api::api_error::ServerError>() ||
                             failure.is<api::api_error::UnexpectedResponse>() ||
                             failure.is<api::api_error::DecodeFailed>();
    if (unreachable) {
      SPDLOG_INFO("paying without a hold error={} sale={}", failure.message(), sale_uuid);
      return outcome(till, device, f.session, sale_uuid, false, false);
    }
    // Cleared before the reason is looked at, so the refusals handled below leave the bill
    // unmarked, whichever of them it is.
    VORLEK_TRY_VOID(clear_paying_since(device, sale_uuid));
    const auto* refusal = failure.get<api::api_error::Conflict>();
    if (!refusal) return std::unexpected(PosError::from_api_error(std::move(failure)));
    if (refusal->conflict_code == "tab_not_open") {
      // The server's copy, when it can be fetched, is stored and the tabs are rebuilt from it.
      // Staff get TabNotOpen even when the fetch brings nothing, because the hold was refused in
      // any case.
      if (const auto copy = fetch_server_tab(till, device, sale_uuid)) {
        VORLEK_TRY_VOID(apply_server_bill(device, *copy));
        if (!till.later_ops)
          return std::unexpected(PosError(errors::kinds::NotFound{"the kitchen tickets layer"}));
        VORLEK_TRY_VOID(till.later_ops->rebuild_tabs(till, device));
      }
      return std::unexpected(PosError(errors::kinds::TabNotOpen{}));
    }
    // Not an error for staff: the answer is the same as when offline, except that the mark is
    // already gone.
    if (refusal->conflict_code == "shared_bills_off") return outcome(till, device, f.session, sale_uuid, false, false);
    if (refusal->conflict_code == "tab_payment_in_progress") {
      return std::unexpected(PosError(errors::kinds::TabPaymentInProgress{holder_of(*refusal)}));
    }
    return std::unexpected(PosError(errors::kinds::Server{refusal->conflict_code, refusal->message_text}));
  }

  VORLEK_TRY(const settings::Settings settings, device.db.settings());
  // The hold was granted for the lines and total sent above. If the bill turns out different, that
  // total no longer fits, so the mark and the hold are both given up and the caller gets held =
  // false and changed = true, with the new view to start again from.
  VORLEK_TRY(const bool changed, apply_held_bill(device, sale_uuid, granted->record.bill, now, settings, start.quantities));
  if (!changed) return outcome(till, device, f.session, sale_uuid, true, false);
  VORLEK_TRY_VOID(clear_paying_since(device, sale_uuid));
  release_quietly(*client, sale_uuid);
  till.events.emit(events::TillEvent(events::kinds::TabsChanged{}));
  return outcome(till, device, f.session, sale_uuid, false, true);
}

std::expected<bool, PosError> renew_tab_hold(till::Till& till, const auth::Session& session,
                                             std::string_view sale_uuid) {
  VORLEK_TRY(const Frame f, frame(till, session));
  till::OpenTill& device = *f.device;
  const std::int64_t now = time_util::now_ms();
  // An empty result means there is nothing to renew: the bill is missing, not open or not marked.
  // Testing the mark in the transaction that restamps it keeps a late renewal from bringing back a
  // mark release_tab_hold has cleared.
  VORLEK_TRY(const auto start, device.db.write([&](db::Connection& conn) -> std::expected<std::optional<HoldStart>, PosError> {
    VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, sale_uuid), errors::from_db);
    if (!tab || tab->status != "open") return std::nullopt;
    VORLEK_TRY_AS(const auto state, repo::restaurant::tab_shared_state(conn, sale_uuid), errors::from_db);
    if (!state.paying_since) return std::nullopt;
    VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
    VORLEK_TRY(const auto priced, restaurant_ops::price_tab_lines(conn, f.session, *tab, lines));
    VORLEK_TRY_VOID_AS(repo::restaurant::set_paying_since(conn, sale_uuid, now), errors::from_db);
    HoldStart renewed;
    VORLEK_TRY(renewed.shared, shared_bills_enabled(conn));
    if (renewed.shared) {
      VORLEK_TRY(renewed.online, engine_state::is_online(conn));
    }
    renewed.line_uuids = top_level_line_uuids(lines);
    renewed.total_cents = priced.total_cents;
    return renewed;
  }));
  // For a marked bill the local stamp is already renewed here, even though false is returned when
  // shared bills are off or the till is offline.
  if (!start || !start->shared || !start->online) return false;

  VORLEK_TRY(const auto client, till::api_client(till, device));
  auto granted = api::hold_tab_for_payment(client, sale_uuid, start->line_uuids, start->total_cents,
                                           std::string_view(f.session.staff_uuid));
  if (granted) return true;
  // A payment in progress elsewhere is the one failed request passed on as an error. Other
  // failures are logged and answer false, with the local mark left in place.
  if (const auto* refusal = granted.error().get<api::api_error::Conflict>();
      refusal && refusal->conflict_code == "tab_payment_in_progress") {
    return std::unexpected(PosError(errors::kinds::TabPaymentInProgress{holder_of(*refusal)}));
  }
  SPDLOG_INFO("could not renew the payment hold error={} sale={}", granted.error().message(), sale_uuid);
  return false;
}

std::expected<void, PosError> release_tab_hold(till::Till& till, const auth::Session& session,
                                               std::string_view sale_uuid) {
  VORLEK_TRY(const Frame f, frame(till, session));
  till::OpenTill& device = *f.device;
  struct Released {
    bool marked = false;
    bool shared = false;
    bool online = false;
  };
  VORLEK_TRY(const Released released, device.db.write([&](db::Connection& conn) -> std::expected<Released, PosError> {
    Released out;
    VORLEK_TRY_AS(const auto state, repo::restaurant::tab_shared_state(conn, sale_uuid), errors::from_db);
    // Must be read before the next step clears the mark: the release request below goes out only
    // if this till had marked the bill.
    out.marked = state.paying_since.has_value();
    VORLEK_TRY_VOID_AS(repo::restaurant::set_paying_since(conn, sale_uuid, std::nullopt), errors::from_db);
    VORLEK_TRY(out.shared, shared_bills_enabled(conn));
    VORLEK_TRY(out.online, engine_state::is_online(conn));
    return out;
  }));
  if (!released.shared) return {};
  if (released.online && released.marked) {
    VORLEK_TRY(const auto client, till::api_client(till, device));
    release_quietly(client, sale_uuid);
  }
  // Runs whenever shared bills are on, also when the till is offline or the bill was never marked.
  return reconcile_tabs(till, device);
}

std::expected<bool, PosError> keep_bills_fresh(till::Till& till) {
  VORLEK_TRY(const auto device, till.opened());
  VORLEK_TRY(const bool shared, database::read_shared_bills_enabled(device->db));
  if (!shared) return false;
  const std::int64_t now = time_util::now_ms();
  // The exchange sets the new deadline and hands back the old one. With now = 10000, an old
  // deadline of 9000 has run out, so the sync is woken; one of 12000 means a fast spell is still
  // running and is merely extended, so repeated calls do not wake the sync each time.
  const std::int64_t before = till.fast_sync_until.exchange(now + FAST_SYNC_SPELL_MS);
  if (before <= now) till.sync_wake.notify();
  return true;
}

// The status is not tested: a closed bill that is still stored gets its view, and TabNotOpen here
// means that no row was found.
std::expected<TabView, PosError> read_tab_view(till::Till& till, till::OpenTill& device, const auth::Session& session,
                                               std::string_view sale_uuid) {
  return device.db.read([&](db::Connection& conn) -> std::expected<TabView, PosError> {
    VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, sale_uuid), errors::from_db);
    if (!tab) return std::unexpected(PosError(errors::kinds::TabNotOpen{}));
    return restaurant_ops::tab_view(till, conn, session, *tab);
  });
}

std::expected<void, PosError> clear_paying_since(till::OpenTill& device, std::string_view sale_uuid) {
  return device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::restaurant::set_paying_since(conn, sale_uuid, std::nullopt), errors::from_db);
    return {};
  });
}

std::expected<void, PosError> apply_server_bill(till::OpenTill& device, const nlohmann::json& copy) {
  return device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::restaurant::apply_server_tab(conn, copy, time_util::now_ms()), errors::from_db);
    return {};
  });
}

// Answers whether the bill differs from what the hold was asked for. Counting unsent changes,
// applying the copy and comparing share one transaction, so no other write can slip in between
// them.
std::expected<bool, PosError> apply_held_bill(till::OpenTill& device, std::string_view sale_uuid,
                                              const nlohmann::json& copy, std::int64_t now,
                                              const settings::Settings& settings,
                                              const std::vector<LineQuantity>& quantities_before) {
  return device.db.write([&](db::Connection& conn) -> std::expected<bool, PosError> {
    VORLEK_TRY_AS(const auto unsent, repo::outbox::count_unsent_for_sale(conn, sale_uuid, false), errors::from_db);
    // The copy may lack changes that are still waiting to be sent, so it is not applied over them.
    // False then means the local bill was left alone, and hold_tab_for_payment keeps the hold.
    if (unsent > 0) return false;
    VORLEK_TRY_VOID_AS(repo::restaurant::apply_server_tab(conn, copy, now), errors::from_db);
    VORLEK_TRY_VOID(date_server_tickets(conn, settings));
    VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
    VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, sale_uuid), errors::from_db);
    // A dish going from 2 to 3 counts as a change, and so does a bill that is gone or closed. The
    // earlier quantities come from mark_paying's transaction, so edits made on this till since
    // then show up as well. The null test has to come first because the last test dereferences
    // `tab`.
    return !tab || line_quantities_differ(quantities_before, top_level_line_quantities(lines)) ||
           tab_no_longer_open(*tab);
  });
}

bool tab_no_longer_open(const repo::restaurant::Tab& tab) { return tab.status != "open"; }

}  // namespace shared_bills
