/*
 * Redeems one birthday grant on an open bill. put_birthday_treat passes the opening checks and
 * then runs put_treat_in inside a single booking write, so lines added, grant marked and mutation
 * queued all stand or fall together. The pricing engine decides from the grant and the bill's
 * lines where the treat lands; only when it asks for a line does add_reward_dish put the dish on
 * the bill. Whatever the placement, the bill's reservation link ends up holding the grant and,
 * where there is one, the line given free.
 */
#include "bookings/birthday_treats.hpp"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bookings/booking_change.hpp"
#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/birthday_grants.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tabs.hpp"
#include "pricing/birthday_treat.hpp"
#include "records/permission.hpp"
#include "records/pricing_error.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_pricing.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/booking_days.hpp"
#include "restaurant/dish_lines.hpp"
#include "restaurant/shared_bill_state.hpp"
#include "selling/cart_treat.hpp"

namespace reservation_ops {

namespace {

using json = nlohmann::json;

errors::PosError treat_not_usable(std::string reason) {
  return errors::PosError(errors::kinds::BirthdayTreatNotUsable{std::move(reason)});
}

// Adds one portion of the reward dish to the bill and records it; answers the free line.
std::expected<std::string, errors::PosError> add_reward_dish(BookingChange& change, repo::restaurant::Tab& tab,
                                                             const settings::Settings& settings,
                                                             const repo::reservations::BirthdayGrant& grant) {
  db::Connection& conn = change.conn;
  const std::string reward = grant.reward_item_uuid.value_or("");
  // The sold-out marks are read through the change's own connection, before a line is built, so a
  // refused dish leaves nothing to undo.
  VORLEK_TRY(const auto marks, restaurant_ops::sold_out_now(conn, settings));
  if (restaurant_ops::is_sold_out(marks, reward, std::nullopt, std::nullopt)) {
    return std::unexpected(errors::PosError(errors::kinds::SoldOut{grant.reward_name.value_or("")}));
  }
  restaurant_ops::NewDish dish;
  dish.item_uuid = reward;
  VORLEK_TRY(const restaurant_ops::BuiltLines built,
             restaurant_ops::build_tab_lines(conn, tab.sale_uuid, {dish}, change.session.staff_uuid, change.now_ms));
  // The age check must already be confirmed on the bill; this path takes no confirmation of its
  // own. The test sits before the first insert.
  if (built.needs_age_check && !tab.age_confirmed_at) {
    return std::unexpected(errors::PosError(errors::kinds::AgeCheckNeeded{}));
  }
  // Building one dish may give several lines. The first that counts as a dish becomes the free
  // one, and the others are inserted but not reported back.
  std::optional<std::string> free_line;
  for (const TabLine& line : built.lines) {
    if (!free_line && restaurant_ops::is_dish(line)) free_line = line.uuid;
    VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab_line(conn, line), errors::from_db);
  }
  // One change covers all the lines built above, and it is recorded after the inserts.
  VORLEK_TRY_VOID(restaurant_ops::record_tab_change(
      conn, tab, "tab.lines_added", change.session.staff_uuid,
      restaurant_ops::lines_added_payload(tab, built.payload_lines, built.needs_age_check)));
  // Reached with lines already inserted; the error makes the surrounding transaction roll them
  // back.
  if (!free_line) return std::unexpected(errors::PosError(errors::kinds::NotFound{"the treat's dish on the bill"}));
  return *free_line;
}

std::expected<TabView, errors::PosError> put_treat_in(till::Till& till, BookingChange& change,
                                                      std::string_view sale_uuid, std::string_view grant_uuid) {
  db::Connection& conn = change.conn;
  // Kept mutable: the tab is handed on to add_reward_dish and takes a new version near the end.
  VORLEK_TRY(repo::restaurant::Tab tab, restaurant_ops::load_open_tab(conn, sale_uuid));
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));

  VORLEK_TRY_AS(auto link, repo::reservations::tab_reservation(conn, tab.sale_uuid), errors::from_db);
  // A bill carries one treat at a time. A grant already linked blocks a second unless it was
  // refused; a refused one is simply overwritten in the link further down.
  if (link.birthday_grant_uuid) {
    VORLEK_TRY_AS(const bool refused, repo::reservations::grant_was_refused(conn, *link.birthday_grant_uuid),
                  errors::from_db);
    if (!refused) return std::unexpected(treat_not_usable("a birthday treat is already on this bill"));
  }
  VORLEK_TRY_AS(const auto grant, repo::reservations::birthday_grant(conn, grant_uuid), errors::from_db);
  if (!grant) return std::unexpected(errors::PosError(errors::kinds::BirthdayTreatNotFound{}));
  // Usability is judged on the branch's local date at the change's clock reading and against the
  // bill's customer, so the same grant can pass on one bill and fail on another.
  VORLEK_TRY_VOID(check_grant_usable(*grant, format_local_date(settings, change.now_ms), tab.customer_uuid));
  // A grant can pass the usability check and still give no kind to place on a bill; that case is
  // turned away here before anything is written.
  const auto kind = pricing::engine::treat_from_grant(grant->kind, grant->percent_off, grant->reward_item_uuid);
  if (!kind) return std::unexpected(treat_not_usable("its points were added when it was given"));

  VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, tab.sale_uuid), errors::from_db);
  // Only these candidates, not all the bill's lines, go to the pricing engine, so its answer has
  // to be read against this same vector in this same order.
  VORLEK_TRY(const std::vector<TabLine> candidates,
             restaurant_ops::treat_candidate_lines(conn, tab.sale_uuid, lines));
  const auto placement =
      pricing::engine::allocate_treat(*kind, restaurant_ops::birthday_treat_candidates(candidates), std::nullopt);

  std::optional<std::string> free_line;
  // Three outcomes: the treat needs a dish the bill lacks, it works on the bill as it stands
  // (handed over, or worth more than zero cents), or there is nothing to take off and the change
  // is refused.
  if (placement.needs_line) {
    VORLEK_TRY(free_line, add_reward_dish(change, tab, settings, *grant));
  } else if (placement.redemption == pricing::RedemptionKind::HandedOver || placement.total_cents > 0) {
    // The placement's index counts candidates, not bill lines.
    if (placement.redemption == pricing::RedemptionKind::FreeUnit && placement.free_line_index &&
        *placement.free_line_index < candidates.size()) {
      // With bill lines A, B, C and candidates B, C, an index of 1 means C; using it on the full
      // list would free B. Treats that are not a free unit leave free_line empty.
      free_line = candidates[*placement.free_line_index].uuid;
    }
  } else {
    return std::unexpected(errors::PosError(
        errors::kinds::Pricing{pricing::PricingError{pricing::perr::BirthdayTreatNothingToTakeOff{}}}));
  }

  // Link and grant are written together: the link tells the bill which grant it carries, the grant
  // which bill used it. The link is the one loaded above, so its other fields are saved back as
  // read.
  link.birthday_grant_uuid = grant->uuid;
  link.birthday_free_line_uuid = free_line;
  VORLEK_TRY_VOID_AS(repo::reservations::save_tab_reservation(conn, link), errors::from_db);
  VORLEK_TRY_VOID_AS(repo::reservations::mark_grant_used(conn, grant->uuid, tab.sale_uuid, change.now_ms),
                     errors::from_db);
  // The bill's uuid is given as the entity this mutation depends on.
  VORLEK_TRY_VOID(change.queue("birthday_grant.redeemed", grant->uuid, tab.sale_uuid,
                               json{{"grant_uuid", grant->uuid}, {"sale_uuid", tab.sale_uuid}}));
  // Read after the redemption is queued, so the tab saved here and shown in the returned view
  // carries the version as it stands at that point.
  VORLEK_TRY(tab.tab_version, shared_bills::tab_version_before(conn, tab.sale_uuid));
  VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, tab), errors::from_db);
  return restaurant_ops::tab_view(till, conn, change.session, tab);
}

}  // namespace

std::expected<TabView, errors::PosError> put_birthday_treat(till::Till& till, const auth::Session& session,
                                                            std::string_view sale_uuid, std::string_view grant_uuid) {
  // These checks run before the write transaction opens. Naming the permissions replaces the
  // default list, so ReservationsManage is not asked for here.
  VORLEK_TRY(const BookingGate gate,
             open_booking_change(till, session, {.permissions = {Permission::PointsRedeemConfirm}}));
  return write_booking_change(
      till, gate, [&](BookingChange& change) { return put_treat_in(till, change, sale_uuid, grant_uuid); });
}

}  // namespace reservation_ops
