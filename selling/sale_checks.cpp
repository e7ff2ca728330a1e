/*
 * Decides whether a priced cart may be sold with the given tenders: age confirmation, payment
 * methods, points, credit and stock. Each check stands alone, returns at its first refusal and
 * only reads. Points and credit start from the customer's stored balance, less what sales not yet
 * synced have used. Offline, a second limit covers what the whole till has given out since its
 * last successful sync.
 */
#include "selling/sale_checks.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "core/db_errors.hpp"
#include "db/sale_sums.hpp"
#include "db/staff.hpp"
#include "db/stock.hpp"
#include "records/money.hpp"
#include "records/try.hpp"

namespace selling {
namespace sale_checks_parts {

namespace kinds = errors::kinds;
using errors::PosError;
using pricing::PaymentMethod;

// Lets a check pass an error kind directly: it converts to PosError here, and the result converts
// to the check's return type.
std::unexpected<PosError> refuse(PosError error) { return std::unexpected(std::move(error)); }

// A walk-in customer counts as none.
const Customer* named_customer(const PricingContext& context) {
  // The pointer points into the context, so it must not outlive it.
  if (!context.customer || context.customer->is_walk_in) return nullptr;
  return &*context.customer;
}

std::int64_t at_least_zero(std::int64_t value) { return std::max<std::int64_t>(value, 0); }

// Subtracts in the wide type and clamps, so extreme values end at the 64-bit limits instead of
// overflowing.
std::int64_t minus(std::int64_t a, std::int64_t b) { return money::saturate(money::Wide{a} - money::Wide{b}); }

// Movements made after the last successful sync; all of them when the till never synced.
std::int64_t since_last_sync(const DeviceState& device) {
  return device.last_successful_sync_at.value_or(std::numeric_limits<std::int64_t>::min());
}

std::expected<void, PosError> check_points(db::Connection& connection, const PricingContext& context,
                                           std::size_t redemption_count, std::int64_t points_spent,
                                           const DeviceState& device, bool online) {
  // A redemption that costs no points still needs a customer, so both values must be zero or less
  // to skip the check.
  if (points_spent < 1 && redemption_count == 0) return {};
  // A walk-in customer gets past this test; check_tenders_allowed is where redemptions for one are
  // refused.
  if (!context.customer) return refuse(kinds::CustomerRequired{});
  const Customer& customer = *context.customer;
  VORLEK_TRY_AS(const std::int64_t unsynced, repo::sales::unsynced_points_spent(connection, customer.uuid),
                errors::from_db);
  // A balance of 500 with 200 spent in unsynced sales leaves 300, so spending 301 is refused and
  // the error carries 300.
  const std::int64_t available = at_least_zero(minus(customer.points_balance, unsynced));
  if (points_spent > available) return refuse(kinds::NotEnoughPoints{available});
  if (!online) {
    VORLEK_TRY_AS(const std::int64_t spent, repo::sales::points_spent_since(connection, since_last_sync(device)),
                  errors::from_db);
    // The cap is for the till, not for one customer: with a cap of 1000 and 800 spent since the
    // last sync, 200 are left for anyone.
    const std::int64_t allowed = at_least_zero(minus(context.settings.offline_max_redeem_points, spent));
    if (points_spent > allowed) return refuse(kinds::OfflineRedemptionCap{allowed});
  }
  return {};
}

std::expected<void, PosError> check_credit(db::Connection& connection, const PricingContext& context,
                                           const std::vector<pricing::Tender>& tenders, const DeviceState& device,
                                           bool online, std::optional<std::size_t> credit_tender) {
  std::int64_t on_credit = 0;
  std::optional<std::size_t> first_credit;
  for (std::size_t i = 0; i < tenders.size(); ++i) {
    // The tender at credit_tender is left out of the sum and of every test here. An empty optional
    // equals no index, so then nothing is skipped.
    if (i == credit_tender) continue;
    const auto method = tenders[i].method;
    if (method != PaymentMethod::Credit && method != PaymentMethod::Account) continue;
    on_credit = money::saturate(money::Wide{on_credit} + tenders[i].amount_cents);
    // Account amounts count in the sum but do not set this, so the customer's own credit terms are
    // tested only when a Credit tender is present.
    if (method == PaymentMethod::Credit && !first_credit) first_credit = i;
  }
  if (on_credit <= 0) return {};

  const Customer* customer = named_customer(context);
  if (!customer) return refuse(kinds::CustomerRequired{});
  if (first_credit) {
    if (!customer->credit_enabled) return refuse(kinds::CreditNotEnabled{});
    // Without a stored limit only the offline cap below applies.
    if (customer->credit_available_cents) {
      VORLEK_TRY_AS(const std::int64_t unsynced, repo::sales::unsynced_credit_cents(connection, customer->uuid),
                    errors::from_db);
      const std::int64_t available = minus(*customer->credit_available_cents, unsynced);
      // The whole sum is compared: 300 on credit and 200 on account need 500, so 400 available is
      // refused. A negative remainder is raised to zero only for the error.
      if (available < on_credit) return refuse(kinds::NotEnoughCredit{at_least_zero(available)});
    }
  }
  if (!online) {
    VORLEK_TRY_AS(const std::int64_t given, repo::sales::credit_cents_since(connection, since_last_sync(device)),
                  errors::from_db);
    const std::int64_t allowed = minus(context.settings.offline_max_credit_cents, given);
    if (allowed < on_credit) return refuse(kinds::OfflineCreditCap{at_least_zero(allowed)});
  }
  return {};
}

}  // namespace sale_checks_parts

using namespace sale_checks_parts;

// Looks at the priced lines, not the cart, and stops before any database read when nothing is
// restricted. The confirming person must be found among the stored staff.
std::expected<void, PosError> check_age_confirmation(db::Connection& connection,
                                                     const std::vector<pricing::PricedLine>& lines,
                                                     const Cart& cart) {
  const bool restricted = std::ranges::any_of(lines, [](const auto& line) { return line.age_restricted; });
  if (!restricted) return {};
  if (!cart.age_check) return refuse(kinds::AgeCheckNeeded{});
  VORLEK_TRY_AS(const auto staff, repo::people::staff_by_uuid(connection, cart.age_check->confirmed_by_staff_uuid),
                errors::from_db);
  if (!staff) return refuse(kinds::UnknownStaff{});
  return {};
}

// The order of the tests decides which refusal is seen when several apply, and tenders are judged
// in the order given.
std::expected<void, PosError> check_tenders_allowed(const std::vector<pricing::Tender>& tenders,
                                                    const PricingContext& context, const Cart& cart, bool online,
                                                    bool revoked, std::optional<std::size_t> credit_tender) {
  const bool no_customer = named_customer(context) == nullptr;
  const auto& accepted = context.settings.payment_methods;
  for (std::size_t i = 0; i < tenders.size(); ++i) {
    const PaymentMethod method = tenders[i].method;
    // A deposit skips all the tests below, even the cash-only one, but still counts in
    // tenders.size() for the voucher rule.
    if (method == PaymentMethod::Deposit) continue;
    const std::string text(method.text());
    // An empty list accepts every method. The tender at credit_tender is excused from this list
    // only; the later tests still apply to it.
    if (i != credit_tender && !accepted.empty() && std::ranges::find(accepted, text) == accepted.end())
      return refuse(kinds::PaymentMethodNotAccepted{text});
    if (!online && method == PaymentMethod::Voucher) return refuse(kinds::VoucherNeedsConnection{});
    if (!online && method == PaymentMethod::MpesaStk) return refuse(kinds::MpesaPromptNeedsConnection{});
    if (revoked && method != PaymentMethod::Cash) return refuse(kinds::RevokedCashOnly{});
    if (method == PaymentMethod::Credit && no_customer) return refuse(kinds::CustomerRequired{});
    if (method == PaymentMethod::Account) {
      if (!cart.billing_account_uuid) return refuse(kinds::BillingAccountRequired{});
      if (no_customer) return refuse(kinds::CustomerRequired{});
    }
    if (method == PaymentMethod::Voucher && tenders.size() >= 2) return refuse(kinds::VoucherMustBeTheOnlyTender{});
  }
  // Stands outside the loop so that it also holds for a cart without tenders.
  if (no_customer && (!cart.redemptions.empty() || cart.billing_account_uuid)) return refuse(kinds::CustomerRequired{});
  return {};
}

std::expected<void, PosError> check_points_and_credit(db::Connection& connection, const PricingContext& context,
                                                      std::size_t redemption_count, std::int64_t points_spent,
                                                      const std::vector<pricing::Tender>& tenders,
                                                      const DeviceState& device, bool online,
                                                      std::optional<std::size_t> credit_tender) {
  // Points come first, so when both would fail the points error is the one returned.
  VORLEK_TRY_VOID(check_points(connection, context, redemption_count, points_spent, device, online));
  return check_credit(connection, context, tenders, device, online, credit_tender);
}

std::expected<void, PosError> check_stock(db::Connection& connection, const std::vector<pricing::PricedLine>& lines,
                                          bool allow_negative_stock) {
  if (allow_negative_stock) return {};
  // No variant sorts before any variant; texts compare byte by byte.
  std::map<std::pair<std::string, std::optional<std::string>>, std::int64_t> needed;
  // Needs are added up before any level is read, so lines for the same item and variant are judged
  // together: two lines of 3000 against 5000 in stock would each pass alone but need 6000.
  for (const auto& line : lines) {
    // Lines that track no stock, have no item or are not of kind Product need no stock.
    if (!line.tracks_stock || !line.item_uuid) continue;
    if (!line.kind || *line.kind != pricing::catalogue::ItemKind::Product) continue;
    std::int64_t& total = needed[{*line.item_uuid, line.variant_uuid}];
    if (const auto sum = money::add(total, line.stock_quantity.thousandths)) total = *sum;
  }
  for (const auto& [key, quantity] : needed) {
    VORLEK_TRY_AS(const auto level, repo::stock::level(connection, key.first, key.second), errors::from_db);
    // An item with no stock level counts as having none, so any positive need is refused.
    std::int64_t available = 0;
    if (level) {
      const auto sum = money::add(level->quantity.thousandths, level->local_delta.thousandths);
      available = sum ? *sum : level->quantity.thousandths;
    }
    // Needing exactly what is available passes. The map's order, not the cart's, decides which
    // shortage is reported first.
    if (available < quantity)
      return refuse(kinds::InsufficientStock{key.first, key.second, pricing::Quantity{available}});
  }
  return {};
}

}  // namespace selling
