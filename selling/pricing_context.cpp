/*
 * Reads from the local store what pricing one cart needs and returns it as a single value. The
 * device record comes before the customer because its branch goes into the reward lookup, and the
 * rewards come before the catalogue because they add items to load, so those steps cannot be
 * swapped. Everything goes through the caller's connection, and the first failing read ends the
 * work with its error. A cart without a customer gets no rewards or memberships, but offers and
 * promotions are loaded for it all the same.
 */
#include "selling/pricing_context.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/db_errors.hpp"
#include "db/catalogue_items.hpp"
#include "db/catalogue_rewards.hpp"
#include "db/device_state.hpp"
#include "db/memberships_store.hpp"
#include "db/offers.hpp"
#include "db/promotions_store.hpp"
#include "db/sale_sums.hpp"
#include "db/sync_cursors.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace selling {

namespace {

// Rewards the customer can afford now, then those the cart already redeems that are not among them.
std::expected<std::vector<Reward>, errors::PosError> context_rewards(db::Connection& connection, const Cart& cart,
                                                                     const Customer& customer,
                                                                     const std::string& branch_uuid) {
  // Points spent in sales not yet synced are taken off the stored balance, so the same points do
  // not make a second reward look affordable.
  VORLEK_TRY_AS(const std::int64_t spent, repo::sales::unsynced_points_spent(connection, customer.uuid),
                errors::from_db);
  std::int64_t available = customer.points_balance - spent;
  // A balance of 120 with 150 unsynced points spent gives -30, which becomes 0, so the lookup
  // never gets a negative figure.
  if (available < 1) available = 0;
  // The expiry check goes by the UTC date.
  VORLEK_TRY_AS(std::vector<Reward> rewards,
                repo::catalogue::redeemable_rewards(connection, available, branch_uuid, time_util::today()),
                errors::from_db);
  for (const CartRedemption& redemption : cart.redemptions) {
    if (!redemption.reward_uuid) continue;
    const std::string& uuid = *redemption.reward_uuid;
    bool listed = false;
    // The search also covers rewards appended in earlier turns, so a cart that redeems one reward
    // twice still lists it once.
    for (const Reward& reward : rewards) listed = listed || reward.uuid == uuid;
    if (listed) continue;
    VORLEK_TRY_AS(std::optional<Reward> reward, repo::catalogue::load_reward(connection, uuid), errors::from_db);
    // A redeemed reward whose row is gone is left out without an error.
    if (reward) rewards.push_back(std::move(*reward));
  }
  return rewards;
}

// Every item a line, a reward or a deposit can need, each loaded once; deposit chains are followed, one
// round of loading per link.
std::expected<pricing::PricingCatalogue, errors::PosError> context_catalogue(db::Connection& connection,
                                                                            const Cart& cart,
                                                                            const std::vector<Reward>& rewards) {
  std::vector<std::string> wanted;
  for (const CartLine& line : cart.lines) {
    if (const auto* catalogue = std::get_if<CartLineItem::Catalogue>(&line.item.source))
      wanted.push_back(catalogue->item_uuid);
  }
  for (const Reward& reward : rewards) {
    if (reward.item_uuid) wanted.push_back(*reward.item_uuid);
  }
  pricing::PricingCatalogue catalogue;
  // If A has deposit B and B has deposit C, a line for A takes three rounds. The list is emptied
  // after each load and refilled only from items that were found, so a uuid without a row is
  // dropped instead of being asked for again.
  while (!wanted.empty()) {
    VORLEK_TRY_AS(std::vector<CatalogueItem> items, repo::catalogue::load_items(connection, wanted),
                  errors::from_db);
    wanted.clear();
    for (CatalogueItem& item : items) {
      if (item.deposit_item_uuid) wanted.push_back(*item.deposit_item_uuid);
      catalogue.insert(std::move(item));
    }
    // Dropping what is already loaded is what ends the loop when deposits point back at each
    // other, as A to B and B to A. It runs after the whole round is inserted, so items from the
    // same round count as loaded.
    std::erase_if(wanted, [&](const std::string& uuid) { return catalogue.item(uuid) != nullptr; });
  }
  return catalogue;
}

}  // namespace

std::expected<PricingContext, errors::PosError> pricing_context(db::Connection& connection, const Cart& cart) {
  PricingContext context;
  VORLEK_TRY(context.settings, settings::Settings::load(connection));
  context.engine.settings = context.settings.pricing();

  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(connection), errors::from_db);
  context.engine.branch_uuid = device.branch_uuid;
  context.device = device;

  if (cart.customer_uuid) {
    VORLEK_TRY_AS(context.customer, repo::people::customer_by_uuid(connection, *cart.customer_uuid),
                  errors::from_db);
    // A customer named by the cart but absent from the store is an error; the cart is not priced
    // as if it had no customer.
    if (!context.customer) return std::unexpected(errors::PosError(errors::kinds::CustomerNotFound{}));
    VORLEK_TRY(context.engine.rewards, context_rewards(connection, cart, *context.customer, device.branch_uuid));
  }

  VORLEK_TRY(context.engine.catalogue, context_catalogue(connection, cart, context.engine.rewards));

  VORLEK_TRY_AS(const std::optional<std::int64_t> seq, repo::changes::cursor(connection, "changes"),
                errors::from_db);
  context.catalogue_seq = seq.value_or(0);

  // A walk-in customer keeps the stored multiplier and an empty membership list.
  if (context.customer && !context.customer->is_walk_in) {
    Customer& customer = *context.customer;
    VORLEK_TRY_AS(context.engine.memberships, repo::people::customer_memberships(connection, customer.uuid),
                  errors::from_db);
    VORLEK_TRY_AS(const std::optional<double> best, repo::people::points_multiplier(connection, customer.uuid),
                  errors::from_db);
    if (best) {
      // The multiplier is only ever raised: stored 1.5 with best 2.0 gives 2.0, while stored 2.0
      // with best 1.5 stays 2.0. NaN needs its own test because any greater-than comparison with
      // it is false, which would keep it. The change is made to this copy of the customer, not to
      // the row.
      const std::optional<double> stored = customer.member_multiplier;
      customer.member_multiplier = !stored || std::isnan(*stored) || *best > *stored ? *best : *stored;
    }
  }

  VORLEK_TRY_AS(context.engine.offers, repo::catalogue::load_offers(connection), errors::from_db);
  VORLEK_TRY_AS(context.engine.promotions, repo::catalogue::load_promotions(connection), errors::from_db);
  return context;
}

}  // namespace selling
