/*
 * Builds the restaurant screens' answers from the local database. For the floor, open bills are
 * summarised once, and the first bill of each table is placed on it while its sale uuid is added
 * to a shared list; bills missing from that list become the other bills. A table's second bill is
 * therefore counted on the table and also listed among the others. Dish options combine the
 * catalogue with the day's sold-out marks. An error in any query ends the answer, so a screen does
 * not get a partly filled view.
 */
#include "restaurant/restaurant_view.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/catalogue_items.hpp"
#include "db/device_state.hpp"
#include "db/dish_options.hpp"
#include "db/floor_plans.hpp"
#include "db/screen_delivery.hpp"
#include "db/sign_in_lookups.hpp"
#include "db/sold_out.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "records/pricing_error.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/booking_days.hpp"
#include "restaurant/orphaned_lines.hpp"
#include "restaurant/shared_bill_state.hpp"
#include "restaurant/sold_out_marks.hpp"

namespace restaurant_ops {

namespace {

using Expected = reservation_ops::ExpectedReservation;

// A booked party that has not come once its start and the branch's grace have passed is no longer shown.
bool still_expected(const Expected& expected, std::int64_t now_ms) {
  const auto& r = expected.reservation;
  // Grace applies just to parties still waited for; a reservation in another status stays, however
  // late it is.
  if (r.status != "confirmed" && r.status != "reconfirmed") return true;
  // Without a start time there is nothing to measure lateness from, so the reservation stays.
  if (!r.starts_at) return true;
  std::int64_t given_up_at = 0;
  // On overflow the sum is unusable, but the sign of the grace tells which way it went. A positive
  // grace puts the end beyond the largest time, so the party is still expected; a negative one
  // puts it before the smallest, so it is not.
  if (__builtin_add_overflow(*r.starts_at, expected.grace_ms, &given_up_at)) return expected.grace_ms > 0;
  // The end is exclusive: a start of 1000000 with a grace of 900000 is shown up to 1899999 and
  // gone at 1900000.
  return now_ms < given_up_at;
}

// Takes the first match in list order, so the order of the list decides which of two reservations
// a table shows. A reservation over several tables is found for each of them.
std::optional<TableReservation> reservation_at(const std::vector<Expected>& expected, const std::string& table_uuid,
                                               std::int64_t now_ms) {
  for (const Expected& e : expected) {
    const auto& tables = e.reservation.table_uuids;
    if (std::find(tables.begin(), tables.end(), table_uuid) == tables.end()) continue;
    // A lapsed reservation is passed over without ending the search, so a later party at the same
    // table can take its place.
    if (!still_expected(e, now_ms)) continue;
    const auto& r = e.reservation;
    return TableReservation{r.uuid,
                            r.local_time,
                            r.guest_name,
                            r.party_size,
                            r.status,
                            reservation_ops::status_words(r),
                            r.package ? std::optional(r.package->name) : std::nullopt};
  }
  return std::nullopt;
}

// Appends to `shown` the sale uuid of each bill placed on a table. A table whose plan is not in
// the list is never visited, so its bills are not added and stay among the other bills.
std::vector<FloorPlanView> floor_plans_view(const std::vector<repo::restaurant::FloorPlan>& plans,
                                            const std::vector<repo::restaurant::DiningTable>& tables,
                                            const std::vector<TabSummary>& summaries,
                                            const std::vector<Expected>& expected, std::int64_t now_ms,
                                            std::vector<std::string>& shown) {
  std::vector<FloorPlanView> views;
  for (const auto& plan : plans) {
    FloorPlanView view{plan.uuid, plan.name, plan.width, plan.height, {}};
    for (const auto& table : tables) {
      if (table.floor_plan_uuid != plan.uuid) continue;
      TableView t{table.uuid, table.name, table.seats, table.shape, table.x, table.y, table.width, table.height,
                  std::nullopt, 0, reservation_at(expected, table.uuid, now_ms)};
      for (const TabSummary& summary : summaries) {
        if (summary.dining_table_uuid != table.uuid) continue;
        // With three bills on one table, the first in summary order is shown and more_bills ends
        // at 2. The two counted ones are kept out of `shown`, which is how they can still be
        // opened from the other bills.
        if (t.tab) {
          ++t.more_bills;
        } else {
          t.tab = summary;
          shown.push_back(summary.sale_uuid);
        }
      }
      view.tables.push_back(std::move(t));
    }
    views.push_back(std::move(view));
  }
  return views;
}

std::expected<std::vector<TabTicket>, errors::PosError> tickets_not_on_screen(till::Till& till, db::Connection& conn) {
  VORLEK_TRY_AS(const auto uuids, repo::kitchen_screen::failed_screen_tickets(conn), errors::from_db);
  std::vector<repo::restaurant::TabTicketRecord> tickets;
  for (const std::string& uuid : uuids) {
    VORLEK_TRY_AS(auto ticket, repo::restaurant::tab_ticket(conn, uuid), errors::from_db);
    // A uuid that no longer has a ticket is dropped quietly, so one stale entry does not fail the
    // whole floor.
    if (ticket) tickets.push_back(std::move(*ticket));
  }
  return tab_tickets_view(till, conn, tickets);
}

}  // namespace

std::vector<TabSummary> other_tabs(const std::vector<TabSummary>& summaries, const std::vector<std::string>& shown) {
  std::vector<TabSummary> others;
  for (const TabSummary& summary : summaries) {
    // Lets through bills without a table as well as the second and later bills of a table, since
    // neither kind was added to the list.
    if (std::find(shown.begin(), shown.end(), summary.sale_uuid) == shown.end()) others.push_back(summary);
  }
  return others;
}

namespace {

std::expected<RestaurantView, errors::PosError> restaurant_view_on(till::Till& till, db::Connection& conn,
                                                                  std::int64_t now_ms) {
  VORLEK_TRY(const auto settings, settings::Settings::load(conn));
  VORLEK_TRY_AS(const auto state, repo::device_state::load(conn), errors::from_db);
  // The branch for the quick sign-in lookup comes from this row, so without it no view can be
  // built.
  if (!state) return std::unexpected(errors::PosError(errors::kinds::NotFound{"device_state"}));

  RestaurantView view;
  VORLEK_TRY_AS(const auto quick, repo::restaurant::quick_sign_in(conn, state->branch_uuid), errors::from_db);
  // Quick sign-in is offered when the flag is set and the lookup's second value is present; the
  // flag alone is not enough.
  view.quick_sign_in = quick.first && quick.second.has_value();

  VORLEK_TRY_AS(const auto open, repo::restaurant::open_tabs(conn), errors::from_db);
  std::vector<TabSummary> summaries;
  for (const auto& tab : open) {
    VORLEK_TRY(auto summary, tab_summary(conn, tab));
    summaries.push_back(std::move(summary));
  }

  VORLEK_TRY_AS(const auto tables, repo::restaurant::dining_tables(conn), errors::from_db);
  VORLEK_TRY(const auto expected, reservation_ops::expected_today(conn, settings, now_ms));
  VORLEK_TRY_AS(const auto plans, repo::restaurant::floor_plans(conn), errors::from_db);
  // Filled by floor_plans_view and read by other_tabs further down. Swapping the two calls would
  // list each open bill as an other bill.
  std::vector<std::string> shown;
  view.floor_plans = floor_plans_view(plans, tables, summaries, expected, now_ms, shown);

  VORLEK_TRY_AS(const auto marks, repo::restaurant::sold_out_items(conn, business_date(settings, now_ms)),
                errors::from_db);
  for (const auto& mark : marks) {
    VORLEK_TRY(auto shown_mark, sold_out_mark(conn, mark));
    view.sold_out.push_back(std::move(shown_mark));
  }

  // The feature flags are reported beside the data and do not filter it: open bills are still
  // returned when tables are switched off.
  view.enabled = settings.features.contains(BusinessFeature::Tables);
  view.kitchen_tickets = settings.features.contains(BusinessFeature::KitchenTickets);
  view.service_charge = {settings.restaurant.service_charge_basis_points, settings.restaurant.service_charge_label,
                         settings.restaurant.service_charge_on_takeaway};
  view.void_reasons = settings.restaurant.void_reasons;
  view.other_tabs = other_tabs(summaries, shown);

  VORLEK_TRY(view.tickets_not_on_screen, tickets_not_on_screen(till, conn));
  // These are tickets with no attempt at all. Those that failed on a kitchen screen are gathered
  // separately above.
  VORLEK_TRY_AS(const auto never_tried, repo::restaurant::tickets_without_attempt(conn), errors::from_db);
  VORLEK_TRY(view.tickets_not_printed, tab_tickets_view(till, conn, never_tried));

  VORLEK_TRY(view.shared_bills, shared_bills::shared_bills_enabled(conn));
  VORLEK_TRY(view.orphaned, shared_bills::orphaned_lines(conn));
  return view;
}

}  // namespace

std::expected<RestaurantView, errors::PosError> restaurant_view(till::Till& till) {
  return restaurant_view_at(till, time_util::now_ms());
}

std::expected<RestaurantView, errors::PosError> restaurant_view_at(till::Till& till, std::int64_t now_ms) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([&](db::Connection& conn) { return restaurant_view_on(till, conn, now_ms); });
}

std::expected<std::vector<Rider>, errors::PosError> riders(till::Till& till) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([](db::Connection& conn) -> std::expected<std::vector<Rider>, errors::PosError> {
    VORLEK_TRY_AS(const auto staff, repo::restaurant::delivery_riders(conn), errors::from_db);
    std::vector<Rider> riders;
    for (const auto& [uuid, name] : staff) riders.push_back(Rider{uuid, name});
    return riders;
  });
}

std::expected<DishOptions, errors::PosError> dish_options(till::Till& till, std::string_view item_uuid) {
  return dish_options_at(till, item_uuid, time_util::now_ms());
}

// Item, groups and marks are read through the same reader. A dish that is sold out is still
// answered in full, with the flag set, so the screen can show it as unavailable.
std::expected<DishOptions, errors::PosError> dish_options_at(till::Till& till, std::string_view item_uuid,
                                                             std::int64_t now_ms) {
  VORLEK_TRY(auto device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<DishOptions, errors::PosError> {
    VORLEK_TRY(const auto settings, settings::Settings::load(conn));
    VORLEK_TRY_AS(const auto marks, repo::restaurant::sold_out_items(conn, business_date(settings, now_ms)),
                  errors::from_db);
    VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(conn, item_uuid), errors::from_db);
    if (!item) {
      return std::unexpected(errors::PosError(errors::kinds::Pricing{
          pricing::PricingError{pricing::perr::ItemNotFound{0, std::string(item_uuid)}}}));
    }
    // A whole-item mark: one without a variant.
    const auto item_marked = [&](const std::optional<std::string>& uuid) {
      // The check for an empty uuid matters because two empty optionals compare equal. Without it,
      // a modifier tied to no item would match a mark made on some other modifier, which has
      // neither item nor variant, and look sold out.
      return uuid && std::any_of(marks.begin(), marks.end(), [&](const repo::restaurant::SoldOutItem& m) {
               return m.item_uuid == uuid && !m.variant_uuid;
             });
    };
    DishOptions options{item->uuid, item->name, item->price_cents, item_marked(item->uuid), item->age_restricted, {}};
    VORLEK_TRY_AS(const auto groups, repo::restaurant::modifier_groups_for_item(conn, item_uuid), errors::from_db);
    for (const auto& group : groups) {
      DishOptionGroup shown{group.uuid, group.name, group.min_select, group.max_select, {}};
      for (const auto& modifier : group.modifiers) {
        // A modifier is sold out through its own mark or through a whole-item mark on the item it
        // stands for. If extra cheese points to a cheese item, marking that item also marks the
        // extra.
        const bool marked = std::any_of(marks.begin(), marks.end(), [&](const repo::restaurant::SoldOutItem& m) {
          return m.modifier_uuid == modifier.uuid;
        });
        shown.modifiers.push_back(
            DishOption{modifier.uuid, modifier.name, modifier.price_cents, marked || item_marked(modifier.item_uuid)});
      }
      options.groups.push_back(std::move(shown));
    }
    return options;
  });
}

}  // namespace restaurant_ops
