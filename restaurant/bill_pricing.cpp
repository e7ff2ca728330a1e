/*
 * Turns an open bill's lines into a cart, has the selling side price it, and then sets payments
 * and the deposit against the total. price_tab opens the till, checks the session and loads the
 * bill; price_tab_lines does the pricing and gets its cart from bill_cart, which first finds the
 * birthday treat and then charges service on what the treat leaves. The bill's sums are built in
 * money::Wide and pass through checked_cents, so an oversized amount becomes a pricing error. The
 * treat helpers depend on line order, because a free line reaches the engine by position.
 */
#include "restaurant/bill_pricing.hpp"

#include <algorithm>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tab_shared_state.hpp"
#include "pricing/local_time.hpp"
#include "records/money.hpp"
#include "records/permission.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/package_lines.hpp"
#include "selling/pricing_context.hpp"
#include "selling/restaurant_pieces.hpp"
#include "selling/sale_pricing.hpp"

namespace restaurant_ops {

namespace {


// Gives the cents of the first entry for this line, and 0 when there is no treat or the line has
// no share, so the caller can subtract the result without a check.
std::int64_t fixed_off_for(const std::optional<CartBirthdayTreat>& treat, std::string_view line_uuid) {
  if (!treat) return 0;
  for (const auto& [uuid, cents] : treat->fixed_line_offs) {
    if (uuid == line_uuid) return cents;
  }
  return 0;
}

// The charge is a custom item priced by override, with no catalogue uuid. The is_service_charge
// flag tells it apart from the dishes, and membership is turned off for it.
CartLine service_charge_line(std::string_view line_uuid, const std::string& label, std::int64_t cents) {
  CartLine line;
  line.line_uuid = std::string(line_uuid);
  line.item = CartLineItem{CartLineItem::Custom{label, std::nullopt}};
  line.quantity = pricing::Quantity{1000};
  line.unit_price_override_cents = cents;
  line.apply_membership = false;
  line.is_service_charge = true;
  return line;
}

}  // namespace

errors::PosError pricing_overflow() {
  return errors::PosError(errors::kinds::Pricing{pricing::PricingError(pricing::perr::Overflow{})});
}

// Build the sum in money::Wide before calling this. Adding in 64 bits first could overflow before
// the check sees the value.
std::expected<std::int64_t, errors::PosError> checked_cents(money::Wide value) {
  const auto narrowed = money::narrow(value);
  if (!narrowed) return std::unexpected(pricing_overflow());
  return *narrowed;
}

// The permission goes into a copy, so the caller's session keeps its own rights. Use the result
// for pricing and not for other permission checks.
auth::Session pricing_session(const auth::Session& session) {
  auth::Session copy = session;
  copy.permissions.insert(std::string(permission_text(Permission::StaffActivityView)));
  return copy;
}

// A line can belong to a set menu in two ways: it carries a package_name, or its uuid is on the
// reservation's package list, which has to be read from the database. lines_outside_packages tests
// only the first.
std::expected<std::vector<TabLine>, errors::PosError> treat_candidate_lines(db::Connection& conn,
                                                                          std::string_view sale_uuid,
                                                                          const std::vector<TabLine>& lines) {
  VORLEK_TRY(const std::vector<std::string> package, reservation_ops::package_line_uuids(conn, sale_uuid));
  std::vector<TabLine> out;
  for (const TabLine& line : lines) {
    if (line.package_name || std::ranges::find(package, line.uuid) != package.end()) continue;
    out.push_back(line);
  }
  return out;
}

std::vector<TabLine> lines_outside_packages(const std::vector<TabLine>& lines) {
  std::vector<TabLine> out;
  for (const TabLine& line : lines) {
    if (!line.package_name) out.push_back(line);
  }
  return out;
}

// birthday_treat_value counts positions with the same package_name test. Change one filter without
// the other and the free position points at a different line.
std::vector<pricing::engine::TreatLine> birthday_treat_candidates(const std::vector<TabLine>& lines) {
  std::vector<pricing::engine::TreatLine> out;
  for (const TabLine& line : lines) {
    if (line.package_name) continue;
    out.push_back(pricing::engine::TreatLine{.item_uuid = line.item_uuid,
                                             .unit_price_cents = line.unit_price_cents,
                                             .amount_cents = line.charged_cents,
                                             .is_option = line.parent_line_uuid.has_value(),
                                             .is_service_charge = false});
  }
  return out;
}

CartBirthdayTreat cart_birthday_treat(std::vector<std::pair<std::string, std::int64_t>> fixed_line_offs,
                                      const repo::reservations::BirthdayGrant& grant,
                                      std::optional<std::string> free_line_uuid, BirthdayTreatKind kind) {
  return CartBirthdayTreat{.grant_uuid = grant.uuid,
                           .description = grant.description,
                           .kind = std::move(kind),
                           .free_line_uuid = std::move(free_line_uuid),
                           .fixed_line_offs = std::move(fixed_line_offs)};
}

// The cart carries the treat's share separately in fixed_line_offs, so it is taken out of the
// line's discount here; left in, it would stand in both places. With discount_cents 500 and
// treat_off 300 the cart line keeps a discount of 200. A treat_off above the line's discount would
// turn the result negative.
CartLine cart_line_from_tab_line(const TabLine& line, std::int64_t treat_off) {
  CartLine out;
  out.line_uuid = line.uuid;
  if (line.item_uuid) {
    out.item = CartLineItem{CartLineItem::Catalogue{*line.item_uuid, line.variant_uuid, std::nullopt}};
  } else {
    out.item = CartLineItem{CartLineItem::Custom{line.name, std::nullopt}};
  }
  out.quantity = line.quantity;
  // The price already held by the bill line goes in as an override, for catalogue items too.
  out.unit_price_override_cents = line.unit_price_cents;
  out.discount_cents = line.discount_cents - treat_off;
  out.note = line.note;
  out.deposit_for_line_uuid = line.deposit_for_line_uuid;
  out.is_option = line.parent_line_uuid.has_value();
  out.apply_membership = false;
  out.is_service_charge = false;
  // Looks at the discount before treat_off is taken away: a line whose 300 off is all treat still
  // counts as discounted, although its cart discount is 0.
  out.bill_discount = line.discount_cents > 0;
  return out;
}

// Leaving early without a treat is a normal result; only a failed read is an error. The fixed
// shares come from the discounts in the lines passed in, so these must be the bill's current
// lines.
std::expected<std::optional<CartBirthdayTreat>, errors::PosError> birthday_treat_offer(
    db::Connection& conn, std::string_view sale_uuid, const std::vector<TabLine>& lines) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, sale_uuid), errors::from_db);
  if (!link.birthday_grant_uuid) return std::nullopt;
  VORLEK_TRY_AS(const bool refused, repo::reservations::grant_was_refused(conn, *link.birthday_grant_uuid),
                errors::from_db);
  if (refused) return std::nullopt;
  VORLEK_TRY_AS(const auto grant, repo::reservations::birthday_grant(conn, *link.birthday_grant_uuid),
                errors::from_db);
  if (!grant) return std::nullopt;

  // treat_in_lines_cents is one total for the bill, so it is spread over the lines again in bill
  // order, each taking as much as its own discount allows. With a total of 700 and discounts of
  // 500 and 400, the first line gets 500 and the second 200. Negative totals and discounts count
  // as 0.
  std::vector<std::pair<std::string, std::int64_t>> fixed;
  if (link.treat_in_lines_cents) {
    std::int64_t budget = std::max<std::int64_t>(*link.treat_in_lines_cents, 0);
    for (const TabLine& line : lines) {
      if (line.package_name) continue;
      const std::int64_t share = std::min(std::max<std::int64_t>(line.discount_cents, 0), budget);
      // Lines without a discount, and those after the budget is used up, get no entry;
      // fixed_off_for reads a missing entry as 0.
      if (share <= 0) continue;
      fixed.emplace_back(line.uuid, share);
      budget -= share;
    }
  }
  auto kind = pricing::engine::treat_from_grant(grant->kind, grant->percent_off, grant->reward_item_uuid);
  if (!kind) return std::nullopt;
  return cart_birthday_treat(std::move(fixed), *grant, link.birthday_free_line_uuid, std::move(*kind));
}

// Fixed shares win: when there are any, the value is their sum and the engine is not asked. This
// function has no error to return, so an oversized sum is capped instead of reported.
std::int64_t birthday_treat_value(const std::optional<CartBirthdayTreat>& treat, const std::vector<TabLine>& lines) {
  if (!treat) return 0;
  if (!treat->fixed_line_offs.empty()) {
    money::Wide sum = 0;
    for (const auto& off : treat->fixed_line_offs) sum += off.second;
    return money::saturate(sum);
  }
  // The engine takes the free line as an index into the candidates, not as a uuid. Lines with a
  // package_name do not advance the count, so a dish right after one leading set-menu line has
  // position 0. A uuid that is not found leaves the position unset.
  std::optional<std::size_t> free_position;
  if (treat->free_line_uuid) {
    std::size_t position = 0;
    for (const TabLine& line : lines) {
      if (line.package_name) continue;
      if (line.uuid == *treat->free_line_uuid) {
        free_position = position;
        break;
      }
      ++position;
    }
  }
  const auto candidates = birthday_treat_candidates(lines);
  return pricing::engine::allocate_treat(treat->kind, candidates, free_position).total_cents;
}

// The order of steps matters: the treat is needed for the subtotal, and the subtotal less the
// treat is the base of the service charge. Lines with a package_name count towards these amounts
// but get no cart line.
std::expected<BillCart, errors::PosError> bill_cart(db::Connection& conn, const repo::restaurant::Tab& tab,
                                                    const std::vector<TabLine>& lines,
                                                    std::string_view service_line_uuid) {
  VORLEK_TRY(const settings::Settings loaded, settings::Settings::load(conn));
  VORLEK_TRY(std::optional<CartBirthdayTreat> offer, birthday_treat_offer(conn, tab.sale_uuid, lines));

  money::Wide line_sum = 0;
  for (const TabLine& line : lines) line_sum += line.charged_cents;
  // Charged amounts are already lowered by the fixed shares, so these are added back. Lines
  // charged 700 and 500 with 300 in fixed shares give a subtotal of 1500.
  money::Wide fixed_total = 0;
  if (offer) {
    for (const auto& off : offer->fixed_line_offs) fixed_total += off.second;
  }
  VORLEK_TRY(const std::int64_t subtotal, checked_cents(line_sum + fixed_total));
  VORLEK_TRY(const std::vector<TabLine> candidates, treat_candidate_lines(conn, tab.sale_uuid, lines));
  // With fixed shares this takes off what was just added, so the base is the sum of the charged
  // amounts again. Otherwise the engine's allocation over the candidates comes off.
  VORLEK_TRY(const std::int64_t base,
             checked_cents(money::Wide{subtotal} - birthday_treat_value(offer, candidates)));

  // An order type other than these two counts as eating in, so an unknown value is treated like a
  // table.
  const bool eats_in = tab.order_type != "takeaway" && tab.order_type != "delivery";
  const auto& restaurant = loaded.restaurant;
  std::int64_t service_charge = 0;
  if (loaded.features.contains(BusinessFeature::ServiceCharge) && restaurant.service_charge_basis_points &&
      (eats_in || restaurant.service_charge_on_takeaway) && base > 0 && *restaurant.service_charge_basis_points > 0) {
    // Adding 5000 before the division rounds half a cent up: 1990 at 1250 basis points is 2487500,
    // plus 5000 makes 2492500, so the charge is 249. Both factors are above 0 here, so negative
    // rounding does not arise.
    VORLEK_TRY(service_charge,
               checked_cents((money::Wide{base} * *restaurant.service_charge_basis_points + 5000) / 10000));
  }

  BillCart out;
  out.service_charge_label = restaurant.service_charge_label;
  out.service_charge_cents = service_charge;
  out.subtotal_cents = subtotal;
  for (const TabLine& line : lines) {
    if (line.package_name) continue;
    CartLine cart_line = cart_line_from_tab_line(line, fixed_off_for(offer, line.uuid));
    // A set menu's lines take no part of the treat, like the service charge.
    cart_line.is_service_charge = std::ranges::none_of(
        candidates, [&](const TabLine& candidate) { return candidate.uuid == line.uuid; });
    out.cart.lines.push_back(std::move(cart_line));
  }
  // A charge of 0 adds no line.
  if (service_charge > 0) {
    out.cart.lines.push_back(service_charge_line(service_line_uuid, restaurant.service_charge_label, service_charge));
  }
  out.cart.customer_uuid = tab.customer_uuid;
  // The cart gets an age check only when both the staff member and the time are known.
  if (tab.age_confirmed_at && tab.age_confirmed_by_staff_uuid) {
    out.cart.age_check = AgeCheck{*tab.age_confirmed_by_staff_uuid, *tab.age_confirmed_at};
  }
  // Moved only now, because the loop above still reads the fixed shares from offer.
  out.cart.birthday_treat = std::move(offer);
  return out;
}

// The engine is given the current time, so pricing the same lines again later may give another
// result.
std::expected<PricedBill, errors::PosError> price_tab_lines(db::Connection& conn, const auth::Session& session,
                                                            const repo::restaurant::Tab& tab,
                                                            const std::vector<TabLine>& lines) {
  VORLEK_TRY(const settings::Settings loaded, settings::Settings::load(conn));
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, tab.sale_uuid), errors::from_db);
  VORLEK_TRY_AS(const auto shared, repo::restaurant::tab_shared_state(conn, tab.sale_uuid), errors::from_db);

  PricedBill out;
  out.service_charge_label = loaded.restaurant.service_charge_label;
  // An empty bill does not reach the engine: its totals stay 0, and the whole deposit is reported
  // as left over.
  if (lines.empty()) {
    out.deposit_cents = link.deposit_cents;
    out.deposit_extra_cents = link.deposit_cents;
    return out;
  }

  VORLEK_TRY(const BillCart bill, bill_cart(conn, tab, lines, kServiceChargeLine));
  VORLEK_TRY(selling::PricingContext context, selling::pricing_context(conn, bill.cart));
  reset_pricing_context(context.engine);
  // The widened session serves only to build this permission list.
  const auto permissions = selling::granted_permissions(pricing_session(session), {});
  VORLEK_TRY(selling::PriceQuote quote,
             selling::price(context, bill.cart, permissions, pricing::instant_from_ms(time_util::now_ms())));

  out.tax_cents = quote.priced.tax_cents;
  out.total_cents = quote.priced.total_cents;
  out.treat_discount_cents = quote.priced.treat_discount_cents;
  out.service_charge_cents = bill.service_charge_cents;
  out.subtotal_cents = bill.subtotal_cents;

  // What the prompts have paid comes off first, then the deposit covers what it can. With a total
  // of 5000, 1000 paid and a deposit of 4500, payable is 4000, the deposit covers all of it, due
  // is 0 and 500 is left over. A bill paid beyond its total gives a payable of 0.
  const std::int64_t deposit = std::max<std::int64_t>(link.deposit_cents, 0);
  VORLEK_TRY(const std::int64_t unpaid, checked_cents(money::Wide{out.total_cents} - shared.prompts_paid_cents));
  const std::int64_t payable = std::max<std::int64_t>(unpaid, 0);
  out.deposit_applied_cents = std::min(payable, deposit);
  out.due_cents = payable - out.deposit_applied_cents;
  out.deposit_extra_cents = deposit - out.deposit_applied_cents;
  out.deposit_cents = deposit;
  // Moved last, after the amounts above were copied out of it.
  out.priced = std::move(quote.priced);
  return out;
}

std::expected<pricing::PricedCart, errors::PosError> price_tab(till::Till& till, const auth::Session& session,
                                                               std::string_view sale_uuid) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  // Pricing below uses the session returned by this check, not the one passed in.
  VORLEK_TRY(const auth::Session live, require_restaurant(till, *device, session));
  return device->db.read([&](db::Connection& conn) -> std::expected<pricing::PricedCart, errors::PosError> {
    VORLEK_TRY(const repo::restaurant::Tab tab, load_open_tab(conn, sale_uuid));
    VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, tab.sale_uuid), errors::from_db);
    VORLEK_TRY(PricedBill bill, price_tab_lines(conn, live, tab, lines));
    if (!bill.priced) return std::unexpected(errors::PosError(errors::kinds::NothingToSend{}));
    return std::move(*bill.priced);
  });
}

}  // namespace restaurant_ops
