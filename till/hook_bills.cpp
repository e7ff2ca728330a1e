// Applied mutations of bills, the waitlist, reservations and birthday treats.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/place_of_sale.hpp"
#include "core/tab_place.hpp"
#include "db/birthday_grants.hpp"
#include "db/outbox.hpp"
#include "db/reservations.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tab_shared_state.hpp"
#include "db/tabs.hpp"
#include "db/waitlist.hpp"
#include "records/server_clock.hpp"
#include "records/try.hpp"
#include "till/hook_steps.hpp"
#include "till/sync_hooks.hpp"

namespace hooks {

namespace {

// Filter for bill_step: a stored warning outside this list yields no BillNotice. The two birthday
// warnings are left out because birthday_warning_step turns them into an event of their own.
constexpr std::array<std::string_view, 5> BILL_WARNINGS = {"table_shared", "tab_was_unpaid", "added_after_walkout",
                                                           "split_lines_missing", "lines_moved_to_new_bill"};

// The warnings the engine stored with the answer; none when the entry is gone.
std::expected<std::vector<std::string>, db::DbError> stored_warnings(db::Connection& conn,
                                                                     const repo::outbox::OutboxEntry& entry) {
  // The warnings are read from the outbox row under the mutation uuid, not from the entry passed
  // in, so the row has to be there still when the hooks run.
  VORLEK_TRY(auto stored, repo::outbox::get(conn, entry.mutation_uuid));
  if (!stored) return std::vector<std::string>{};
  return std::move(stored->warnings);
}

// A server version never goes down: an older answer arriving late leaves the newer one.
std::expected<void, db::DbError> raise_server_version(db::Connection& conn, std::string_view sale_uuid,
                                                      std::int64_t version) {
  // Writes the larger of both versions: with 7 stored, an answer of 5 writes 7 again and an answer
  // of 9 writes 9. A bill without a stored version counts as 0.
  VORLEK_TRY(auto state, repo::restaurant::tab_shared_state(conn, sale_uuid));
  return repo::restaurant::set_server_version(conn, sale_uuid, std::max(version, state.server_version.value_or(0)));
}

}  // namespace

// The key names the payload member that holds the local uuid, since the kinds store it under
// different names; the answer's member is the same for both callers. Without either uuid, or when
// both are equal, there is nothing to adopt and the step succeeds.
std::expected<void, db::DbError> adopt_reservation_uuid(db::Connection& conn, const repo::outbox::OutboxEntry& entry,
                                                        std::string_view key, const nlohmann::json& result) {
  const auto local = text_member(entry.payload, key);
  const auto server = text_member(result, "reservation_uuid");
  if (!local || !server || *local == *server) return {};
  return repo::reservations::adopt_server_uuid(conn, *local, *server);
}

// The answer is applied for every waitlist kind, but only seating a guest also creates a
// reservation whose local uuid may differ from the server's. An entry answered without a result
// changes nothing here.
std::expected<void, db::DbError> waitlist_step(db::Connection& conn, const repo::outbox::OutboxEntry& entry,
                                               const std::optional<nlohmann::json>& result) {
  if (!result) return {};
  VORLEK_TRY_VOID(repo::waitlist::apply_result(conn, entry.kind, *result));
  if (entry.kind != "waitlist.seated") return {};
  return adopt_reservation_uuid(conn, entry, "reservation_uuid", *result);
}

// Works like waitlist_step, except that a walk-in's payload is the reservation itself and so
// carries the local uuid as "uuid".
std::expected<void, db::DbError> reservation_step(db::Connection& conn, const repo::outbox::OutboxEntry& entry,
                                                  const std::optional<nlohmann::json>& result) {
  if (!result) return {};
  VORLEK_TRY_VOID(repo::reservations::apply_result(conn, *result));
  if (entry.kind != "reservation.walk_in") return {};
  return adopt_reservation_uuid(conn, entry, "uuid", *result);
}

// Puts the dish of a redeemed treat on the local bill and links it to the bill's reservation
// record. An answer lacking the sale, the grant or the line's uuid is accepted without writing
// anything, so it cannot hold up the outbox.
std::expected<void, db::DbError> free_line_step(db::Connection& conn, const nlohmann::json& result) {
  const auto sale = text_member(result, "sale_uuid");
  const auto grant = text_member(result, "grant_uuid");
  const auto free_line = result.find("free_line");
  if (!sale || !grant || free_line == result.end() || !free_line->is_object()) return {};
  const auto line_uuid = text_member(*free_line, "uuid");
  if (!line_uuid) return {};

  // The line is looked up by the server's uuid, which is also the uuid it is stored under below;
  // that is how a repeated answer avoids a second dish on the bill.
  VORLEK_TRY(auto existing, repo::restaurant::tab_line(conn, *line_uuid));
  VORLEK_TRY(auto link, repo::reservations::tab_reservation(conn, *sale));
  if (existing) {
    // A second answer for the same treat only fills a missing link to the line.
    if (link.birthday_grant_uuid != grant || link.birthday_free_line_uuid) return {};
    link.birthday_free_line_uuid = *line_uuid;
    return repo::reservations::save_tab_reservation(conn, link);
  }

  // The line enters at its full price: charged 0 with a discount of 850 gives a unit price and a
  // charge of 850 and a line discount of 0. Amounts missing from the answer count as 0.
  const std::int64_t charged = integer_member(*free_line, "charged_cents").value_or(0);
  const std::int64_t discount = integer_member(result, "discount_cents").value_or(0);
  VORLEK_TRY(auto tab, repo::restaurant::tab(conn, *sale));
  if (!tab) {
    // No copy of the bill to put the dish on (a line needs its bill): the link alone records the treat's line.
    link.birthday_free_line_uuid = *line_uuid;
    return repo::reservations::save_tab_reservation(conn, link);
  }
  VORLEK_TRY(auto position, repo::restaurant::next_line_position(conn, *sale));
  TabLine line;
  line.uuid = *line_uuid;
  line.sale_uuid = *sale;
  line.position = position;
  line.item_uuid = text_member(*free_line, "catalogue_item_uuid");
  line.name = text_member(*free_line, "name").value_or("Birthday treat");
  // The quantity is held in thousandths, so 1000 is one dish.
  line.quantity = pricing::Quantity{1000};
  line.unit_price_cents = charged + discount;
  line.discount_cents = 0;
  line.charged_cents = charged + discount;
  line.added_by_staff_uuid = tab->waiter_staff_uuid;
  line.added_at = server::now_ms();
  // The line goes in before the link is saved, so a failed insert returns without a link to a line
  // that was not stored.
  VORLEK_TRY_VOID(repo::restaurant::insert_tab_line(conn, line));
  link.birthday_free_line_uuid = *line_uuid;
  return repo::reservations::save_tab_reservation(conn, link);
}

// Only the first of the two birthday warnings is reported, even if both are stored. Without one of
// them nothing is detached and no event is made.
std::expected<std::optional<events::TillEvent>, db::DbError> birthday_warning_step(
    db::Connection& conn, const repo::outbox::OutboxEntry& entry) {
  VORLEK_TRY(auto warnings, stored_warnings(conn, entry));
  const auto warning = std::ranges::find_if(warnings, [](const std::string& w) {
    return w == "birthday_grant_after_payment" || w == "birthday_grant_used";
  });
  if (warning == warnings.end()) return std::nullopt;

  const nlohmann::json& payload = entry.payload;
  if (payload.is_object()) {
    // The grant's member name depends on the kind of mutation. The second name is tried only when
    // the first is absent, not when it is present with a null value.
    auto grant = payload.find("birthday_grant_uuid");
    if (grant == payload.end()) grant = payload.find("grant_uuid");
    if (grant != payload.end() && grant->is_string()) {
      VORLEK_TRY_VOID(repo::reservations::detach_grant_from_tabs(conn, grant->get<std::string>()));
    }
  }
  VORLEK_TRY_AS(auto place, reservation_ops::place_of_sale(conn, text_member(payload, "sale_uuid")), hook_error);
  return events::TillEvent(events::kinds::BirthdayTreatRefused{*warning, std::move(place)});
}

// The bill is sought in the answer first, then in the payload as "sale_uuid" and last as "uuid".
// Without a result the versions stay as they are, but stored warnings still become notices.
std::expected<std::vector<events::TillEvent>, db::DbError> bill_step(db::Connection& conn,
                                                                     const repo::outbox::OutboxEntry& entry,
                                                                     const std::optional<nlohmann::json>& result) {
  static const nlohmann::json no_result;
  const nlohmann::json& r = result ? *result : no_result;
  auto sale = text_member(r, "sale_uuid");
  if (!sale) sale = text_member(entry.payload, "sale_uuid");
  if (!sale) sale = text_member(entry.payload, "uuid");
  if (!sale) return std::vector<events::TillEvent>{};

  if (r.is_object()) {
    if (const auto version = integer_member(r, "tab_version")) {
      VORLEK_TRY_VOID(raise_server_version(conn, *sale, *version));
    }
    // One answer may carry versions for several bills. An element without a uuid or version is
    // skipped and the remaining ones are still applied.
    if (const auto sales = r.find("sales"); sales != r.end() && sales->is_array()) {
      for (const auto& element : *sales) {
        const auto other = text_member(element, "sale_uuid");
        const auto version = integer_member(element, "tab_version");
        if (!other || !version) continue;
        VORLEK_TRY_VOID(raise_server_version(conn, *other, *version));
      }
    }
  }

  std::vector<events::TillEvent> notices;
  VORLEK_TRY(auto warnings, stored_warnings(conn, entry));
  for (const auto& warning : warnings) {
    if (std::ranges::find(BILL_WARNINGS, warning) == BILL_WARNINGS.end()) continue;
    VORLEK_TRY(auto tab, repo::restaurant::tab(conn, *sale));
    // A notice needs the local bill to say where it belongs, so a bill without a copy here gives
    // none.
    if (!tab) continue;
    VORLEK_TRY_AS(auto place, restaurant_ops::tab_place(conn, *tab), hook_error);
    notices.emplace_back(events::kinds::BillNotice{*sale, std::move(place), warning});
  }
  return notices;
}

}  // namespace hooks
