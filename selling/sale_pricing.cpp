/*
 * Prices a cart and reports the result, or the failure, in terms of the cart the caller sent.
 * add_deposit_lines first rebuilds the cart so that each line needing a deposit is followed by its
 * deposit line; price runs the engine on that aligned cart and fills the quote, with a points
 * estimate for a known customer. When pricing fails, remap_error_line turns the aligned line index
 * back into one of the sent cart, which works only if the aligned cart was built from that same
 * cart. line_unit_prices reuses price for one line at a time.
 */
#include "selling/sale_pricing.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <spdlog/spdlog.h>

#include "pricing/deposits.hpp"
#include "pricing/engine.hpp"
#include "pricing/loyalty.hpp"
#include "records/exact_decimal.hpp"
#include "records/ids.hpp"
#include "records/permission.hpp"
#include "records/record_json.hpp"

namespace selling {

namespace {

// The points sums stop at this ceiling instead of overflowing.
constexpr std::int64_t kQuoteMaxPoints = std::numeric_limits<std::int64_t>::max();

// The pricing errors that name a line of the cart.
namespace perr = pricing::perr;
using LineNamingPricingErrors =
    std::tuple<perr::ItemNotFound, perr::ItemInactive, perr::VariantNotFound, perr::UnitNotFound,
               perr::UnitNotSellable, perr::QuantityMustBeWhole, perr::FractionNotAllowed, perr::QuantityOutOfRange,
               perr::QuantityNotAllowed, perr::PriceBelowZero, perr::PriceNeedsApproval, perr::CustomLineInvalid,
               perr::CustomLineNeedsApproval, perr::LineDiscountOutOfRange, perr::NotSoldByWeight,
               perr::EmbeddedPriceWithoutUnitPrice, perr::UnitsOff>;

// Only the link to a parent line makes a deposit line; a line without it is treated as plain,
// whatever item it sells.
bool is_automatic_deposit_line(const CartLine& line) { return line.deposit_for_line_uuid.has_value(); }

// Ordinals of the lines that are not automatic deposit lines: their order is the same in a cart and in its
// aligned cart, whatever their uuids.
std::vector<std::size_t> non_deposit_line_indexes(const Cart& cart) {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < cart.lines.size(); ++i)
    if (!is_automatic_deposit_line(cart.lines[i])) indexes.push_back(i);
  return indexes;
}

// Where aligned line i came from in the cart; a deposit line the alignment added stands for the line it follows.
std::optional<std::size_t> index_in_sent_cart(const Cart& cart, const Cart& aligned, std::size_t i) {
  const CartLine& line = aligned.lines[i];
  // A deposit line that was kept still has its sent uuid and is found directly. One that was added
  // has a fresh uuid, matches nothing, and falls through to its parent.
  if (is_automatic_deposit_line(line)) {
    for (std::size_t j = 0; j < cart.lines.size(); ++j)
      if (cart.lines[j].line_uuid == line.line_uuid) return j;
    // A deposit line belongs to the line right before it.
    if (i == 0) return std::nullopt;
    // Cart [A, B] aligned to [A, dA, B, dB] with both deposits new: index 3 is not found, moves to
    // index 2, which is plain line number 1, so the answer is 1. One step back is enough, since
    // add_deposit_lines puts each deposit line right behind a plain one.
    return index_in_sent_cart(cart, aligned, i - 1);
  }
  std::size_t ordinal = 0;
  for (std::size_t j = 0; j < i; ++j)
    if (!is_automatic_deposit_line(aligned.lines[j])) ++ordinal;
  // Matched by order rather than by uuid, because two plain lines may share a uuid.
  const std::vector<std::size_t> plain = non_deposit_line_indexes(cart);
  if (ordinal < plain.size()) return plain[ordinal];
  return std::nullopt;
}

// The tuple serves only as a list of types: the fold tries each kind and keeps the index of the
// one the error holds. An error kind outside the list gives nothing, so a new kind with a
// line_index must be added to LineNamingPricingErrors or its index will not be translated.
std::optional<std::uint64_t> line_index_of_pricing_error(const pricing::PricingError& error) {
  std::optional<std::uint64_t> index;
  std::apply([&](auto... kinds) {
    (([&] {
       using K = decltype(kinds);
       if (const K* kind = error.get<K>()) index = kind->line_index;
     }()),
     ...);
  }, LineNamingPricingErrors{});
  return index;
}

// Copies the held error and changes only its line_index, so its other details survive. A kind
// outside the list comes back unchanged.
pricing::PricingError pricing_error_at_line(const pricing::PricingError& error, std::uint64_t line_index) {
  std::optional<pricing::PricingError> moved;
  std::apply([&](auto... kinds) {
    (([&] {
       using K = decltype(kinds);
       if (const K* kind = error.get<K>()) {
         K copy = *kind;
         copy.line_index = line_index;
         moved = pricing::PricingError(std::move(copy));
       }
     }()),
     ...);
  }, LineNamingPricingErrors{});
  return moved ? *moved : error;
}

// The float's shortest digits as an exact decimal (a stored 1.1 is exactly 1.1).
std::optional<pricing::ExactDecimal> multiplier_as_decimal(float value) {
  // Infinity and NaN have no digits to parse, so they leave before the conversion.
  if (!std::isfinite(value)) return std::nullopt;
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return pricing::decimal::parse_exact(std::string_view(buffer, written.ptr));
}

std::int64_t whole_extra_points(double points) {
  if (std::isnan(points)) return 0;
  const double rounded = std::round(points);
  // As a double this literal is 2^63, one above the largest int64, so the test catches each value
  // too big for the cast below.
  if (rounded >= 9223372036854775807.0) return kQuoteMaxPoints;
  if (rounded < 1) return 0;
  return static_cast<std::int64_t>(rounded);
}

// (multiplier - 1) × base, rounded half away from zero; below 1 counts as 0.
std::int64_t member_extra_points(const std::optional<double>& multiplier, std::int64_t base) {
  // Written as a negated comparison so that NaN also gives 0. A multiplier of 1.5 on a base of 25
  // gives 12.5, rounded to 13.
  if (!multiplier || !(*multiplier > 1)) return 0;
  return whole_extra_points((*multiplier - 1) * static_cast<double>(base));
}

// Works in whole numbers so that the float's binary error cannot tip a half the wrong way.
// Multiplier 1.1 is 11 units at scale 1, so one is 10 and the excess is 1; with a base of 15 the
// product is 15, and (15 + 5) / 10 gives 2 extra points.
std::int64_t offer_extra_points(const std::optional<float>& multiplier, std::int64_t base) {
  if (!multiplier) return 0;
  const std::optional<pricing::ExactDecimal> exact = multiplier_as_decimal(*multiplier);
  // Reached when the multiplier has no exact decimal form. With a positive base, infinity ends at
  // the ceiling and NaN at 0.
  if (!exact) return whole_extra_points((static_cast<double>(*multiplier) - 1) * static_cast<double>(base));
  __int128 one = 1;
  for (std::uint8_t i = 0; i < exact->scale; ++i) one *= 10;
  const __int128 excess = static_cast<__int128>(exact->units) - one;
  if (excess <= 0) return 0;
  // excess < 2^64 and base < 2^63, so the product fits.
  const __int128 product = excess * base;
  const __int128 rounded = (product + one / 2) / one;
  if (rounded > kQuoteMaxPoints) return kQuoteMaxPoints;
  return rounded < 1 ? 0 : static_cast<std::int64_t>(rounded);
}

// Expects amounts of zero or more, since any overflow is answered with the maximum.
std::int64_t add_points_capped(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kQuoteMaxPoints : sum;
}

// Needs context.customer to be set; price checks this before calling. Both multipliers work on the
// base and not on each other: base 100, member 1.5 and offer 2 give 100 + 50 + 100 = 250, not 300.
std::int64_t estimate_points(const PricingContext& context, const pricing::PricedCart& priced, pricing::Instant now) {
  const Customer& customer = *context.customer;
  std::vector<pricing::loyalty::LoyaltyLine> lines;
  for (const pricing::PricedLine& line : priced.lines) {
    // These lines are left out of the per-item list only; the sale total passed to points_for_sale
    // is still the full one.
    if (!line.item_uuid || line.is_custom || line.membership_covered) continue;
    std::optional<std::string> sku;
    if (const CatalogueItem* item = context.engine.catalogue.item(*line.item_uuid)) sku = item->sku;
    // The stock quantity is used when it is above zero, otherwise the quantity sold.
    lines.push_back({
        .item_uuid = *line.item_uuid,
        .sku = std::move(sku),
        .quantity = line.stock_quantity.thousandths > 0 ? line.stock_quantity : line.quantity,
    });
  }
  pricing::loyalty::LoyaltyCustomer facts{
      .total_visits = customer.total_visits,
      .date_of_birth = std::nullopt,
      .member_multiplier = customer.member_multiplier,
  };
  // A date of birth that does not parse counts as none rather than failing the quote.
  if (customer.date_of_birth) {
    if (auto date = json::parse_date(*customer.date_of_birth)) facts.date_of_birth = *date;
  }
  const std::int64_t base = pricing::loyalty::points_for_sale(context.settings.loyalty_program(), facts,
                                                              priced.total_cents, now, lines);
  if (base == 0) return 0;
  return add_points_capped(add_points_capped(base, member_extra_points(customer.member_multiplier, base)),
                        offer_extra_points(priced.bonus_multiplier, base));
}

// Only the uuid and priced_at_seq can come from an earlier deposit line. Item and quantity are
// taken from the present need, so a changed parent quantity is followed and edits made to the old
// deposit line are lost.
CartLine aligned_deposit_line(std::string line_uuid, std::optional<std::int64_t> priced_at_seq,
                          const pricing::deposits::DepositNeed& need, const std::string& parent_uuid) {
  CartLine line;
  line.line_uuid = std::move(line_uuid);
  line.item.source = CartLineItem::Catalogue{need.item_uuid, std::nullopt, std::nullopt};
  line.quantity = need.quantity;
  line.apply_membership = false;
  line.priced_at_seq = priced_at_seq;
  line.deposit_for_line_uuid = parent_uuid;
  return line;
}

}  // namespace

// Session permissions and approvals stay in separate sets, so where a permission came from is not
// lost.
pricing::PermissionSet granted_permissions(const auth::Session& session, const std::vector<auth::Approval>& approvals) {
  pricing::PermissionSet set;
  set.session.insert(session.permissions.begin(), session.permissions.end());
  for (const auth::Approval& approval : approvals) set.approvals.emplace(permission_text(approval.permission));
  return set;
}

// Cart [A, dA, B], where both A and B need a deposit, becomes [A, dA, B, new]. A deposit line
// whose parent is gone or no longer needs one is dropped. New lines get a random uuid, so two
// calls on the same cart can differ; work on with one result instead of aligning again.
Cart add_deposit_lines(const PricingContext& context, const Cart& cart) {
  // The existing deposit lines by the line they belong to: the first of each line, used at most once, so
  // two lines sharing a uuid never share one deposit line.
  std::unordered_map<std::string, std::size_t> existing;
  for (std::size_t i = 0; i < cart.lines.size(); ++i) {
    const CartLine& line = cart.lines[i];
    if (line.deposit_for_line_uuid) existing.emplace(*line.deposit_for_line_uuid, i);
  }

  // Starts as a full copy so the cart's other fields carry over; only the lines and redemptions
  // are rebuilt.
  Cart aligned = cart;
  aligned.lines.clear();
  // Old position to new position; an entry left empty means the line was dropped.
  std::vector<std::optional<std::size_t>> moved_to(cart.lines.size());
  for (std::size_t i = 0; i < cart.lines.size(); ++i) {
    const CartLine& line = cart.lines[i];
    if (is_automatic_deposit_line(line)) continue;
    moved_to[i] = aligned.lines.size();
    aligned.lines.push_back(line);
    const auto need = pricing::deposits::deposit_line(line, context.engine.catalogue);
    if (!need) continue;
    if (auto found = existing.find(line.line_uuid); found != existing.end()) {
      const CartLine& kept = cart.lines[found->second];
      moved_to[found->second] = aligned.lines.size();
      aligned.lines.push_back(aligned_deposit_line(kept.line_uuid, kept.priced_at_seq, *need, line.line_uuid));
      existing.erase(found);
    } else {
      aligned.lines.push_back(aligned_deposit_line(ids::new_uuid(), std::nullopt, *need, line.line_uuid));
    }
  }

  aligned.redemptions.clear();
  for (const CartRedemption& redemption : cart.redemptions) {
    if (!redemption.line_index) {
      aligned.redemptions.push_back(redemption);
      continue;
    }
    const std::uint64_t old = *redemption.line_index;
    // A redemption on a dropped line, or past the end, goes with it. Others follow their line: in
    // [A, B] a redemption on 1 moves to 2 once A gains a deposit line.
    if (old >= moved_to.size() || !moved_to[old]) continue;
    CartRedemption kept = redemption;
    kept.line_index = *moved_to[old];
    aligned.redemptions.push_back(std::move(kept));
  }
  return aligned;
}

std::expected<PriceQuote, errors::PosError> price(const PricingContext& context, const Cart& cart,
                                                  const pricing::PermissionSet& permissions, pricing::Instant now) {
  Cart aligned = add_deposit_lines(context, cart);
  const bool unchanged = aligned == cart;

  auto priced = pricing::engine::price_cart(context.engine, permissions, now, aligned);
  if (!priced) {
    const pricing::PricingError& failure = priced.error();
    // This failure gets its own error kind carrying the caps and needs no line translation; the
    // rest are wrapped as Pricing and remapped.
    if (const auto* cap = failure.get<pricing::perr::DiscountNeedsApproval>()) {
      return std::unexpected(errors::PosError(
          errors::kinds::DiscountNeedsApproval{.cap_cents = cap->cap_cents, .cap_percent = cap->cap_percent}));
    }
    return std::unexpected(remap_error_line(errors::PosError(errors::kinds::Pricing{failure}), cart, aligned));
  }

  PriceQuote quote;
  // The estimate reads the priced cart, so it has to come before the move on the next statement.
  if (context.customer && !context.customer->is_walk_in) quote.points_estimate = estimate_points(context, *priced, now);
  quote.priced = std::move(*priced);
  quote.catalogue_seq = context.catalogue_seq;
  quote.priced_at = pricing::unix_ms(now);
  if (!unchanged) quote.aligned_cart = std::move(aligned);
  return quote;
}

errors::PosError remap_error_line(errors::PosError error, const Cart& cart, const Cart& aligned) {
  // Empty means the error stays as it is: the index is out of range, has no origin in the sent
  // cart, or is already the same there.
  const auto remapped = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
    if (index >= aligned.lines.size()) return std::nullopt;
    const auto found = index_in_sent_cart(cart, aligned, static_cast<std::size_t>(index));
    if (!found || *found == index) return std::nullopt;
    return *found;
  };

  if (const auto* typed = error.get<errors::kinds::TypedWeightNotAllowed>()) {
    if (auto index = remapped(typed->line_index)) return errors::PosError(errors::kinds::TypedWeightNotAllowed{*index});
  } else if (const auto* reading = error.get<errors::kinds::ScaleReadingInvalid>()) {
    if (auto index = remapped(reading->line_index))
      return errors::PosError(errors::kinds::ScaleReadingInvalid{.line_index = *index, .reason = reading->reason});
  } else if (const auto* pricing_error = error.get<errors::kinds::Pricing>()) {
    if (auto line = line_index_of_pricing_error(pricing_error->error)) {
      if (auto index = remapped(*line))
        return errors::PosError(errors::kinds::Pricing{pricing_error_at_line(pricing_error->error, *index)});
    }
  }
  return error;
}

// Each line is priced by itself, with its redemptions, customer uuid and sale discount cleared,
// and with all permissions, so that no approval stands in the way. Failures are not returned: no
// context gives an empty map, and a line that cannot be priced is simply missing. Lines sharing a
// uuid share one entry, the last one priced.
std::expected<LineUnitPrices, errors::PosError> line_unit_prices(db::Connection& connection, const Cart& cart) {
  LineUnitPrices prices;
  auto context = pricing_context(connection, cart);
  if (!context) return prices;

  pricing::PermissionSet everything;
  for (std::string_view text : json::EnumTexts<Permission>::texts) everything.session.emplace(text);

  for (std::size_t p = 0; p < cart.lines.size(); ++p) {
    Cart one = cart;
    one.lines = {cart.lines[p]};
    one.redemptions.clear();
    one.customer_uuid.reset();
    one.sale_discount_cents = 0;
    auto quote = price(*context, one, everything, std::chrono::system_clock::now());
    if (!quote) {
      spdlog::debug("a parked line could not be priced index={}", p);
      continue;
    }
    // A deposit line alone in its cart is dropped by add_deposit_lines, so there may be no line to
    // read.
    if (!quote->priced.lines.empty()) prices[cart.lines[p].line_uuid] = quote->priced.lines.front().unit_price_cents;
  }
  return prices;
}

// Joined by hand, so each nested text must already be valid JSON; the other values are numbers or
// null and need no escaping.
std::string PriceQuote::to_json_text() const {
  std::string out = "{\"priced\":";
  out += priced.to_json_text();
  out += ",\"points_estimate\":";
  out += points_estimate ? std::to_string(*points_estimate) : "null";
  out += ",\"catalogue_seq\":" + std::to_string(catalogue_seq);
  out += ",\"priced_at\":" + std::to_string(priced_at);
  out += ",\"aligned_cart\":";
  out += aligned_cart ? aligned_cart->serialize() : "null";
  out += '}';
  return out;
}

}  // namespace selling
