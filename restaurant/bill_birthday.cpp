/*
 * Works out which birthday treat a bill's customer could still take, and undoes a treat already on
 * the bill once nothing is left for it to apply to. Offers are only read: the bill's link to a
 * grant is checked first, then the customer's usable grant is turned into an offer. Withdrawal
 * writes, and runs in the caller's transaction after the bill's lines have changed, because it
 * judges the lines as stored at that moment. Both paths start from the same link between bill and
 * grant.
 */
#include "restaurant/bill_birthday.hpp"

#include <algorithm>

#include "core/db_errors.hpp"
#include "db/catalogue_items.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/booking_days.hpp"
#include "restaurant/shared_bill_state.hpp"

namespace reservation_ops {

namespace {

// Whether the treat still has something on the bill to take off.
bool treat_stays(const repo::reservations::TabReservation& link, const std::vector<TabLine>& lines) {
  // A treat tied to a free dish depends on that line alone; other dishes left on the bill do not
  // keep it.
  if (link.birthday_free_line_uuid) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const TabLine& line) { return line.uuid == *link.birthday_free_line_uuid; });
  }
  // Charge and discount are added back together so that a line the treat itself made free still
  // counts: charged 0 with discount 1250 gives 1250, and the treat stays.
  return std::any_of(lines.begin(), lines.end(), [](const TabLine& line) {
    std::int64_t gross = 0;
    // A sum can only overflow when both amounts have the same sign, so the sign of the charge is
    // the sign of the true total.
    if (__builtin_add_overflow(line.charged_cents, line.discount_cents, &gross)) return line.charged_cents > 0;
    return gross > 0;
  });
}

}  // namespace

std::expected<BirthdayTreatOffer, errors::PosError> treat_offer(db::Connection& conn,
                                                               const repo::reservations::BirthdayGrant& grant) {
  BirthdayTreatOffer offer;
  offer.grant_uuid = grant.uuid;
  offer.customer_uuid = grant.customer_uuid;
  offer.description = grant.description;
  offer.kind = grant.kind;
  offer.percent_off = grant.percent_off;
  offer.item_uuid = grant.reward_item_uuid;
  offer.item_name = grant.reward_name;
  offer.valid_to = grant.valid_to;
  // The grant's own name is already set, so an item no longer found in the catalogue still leaves
  // the offer with a name.
  if (grant.reward_item_uuid) {
    VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(conn, *grant.reward_item_uuid), errors::from_db);
    if (item) offer.item_name = item->name;
  }
  return offer;
}

std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> tab_birthday_offer(
    db::Connection& conn, const settings::Settings& settings, const repo::restaurant::Tab& tab, std::int64_t now_ms) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(conn, tab.sale_uuid), errors::from_db);
  // A refused redemption does not block the bill: the search goes on and may offer a grant again.
  if (link.birthday_grant_uuid) {
    VORLEK_TRY_AS(const bool refused, repo::reservations::grant_was_refused(conn, *link.birthday_grant_uuid),
                  errors::from_db);
    if (!refused) return std::nullopt;
  }
  if (!tab.customer_uuid) return std::nullopt;
  // Usability is judged by the branch's local date, not UTC, so a grant does not begin or end some
  // hours off around midnight.
  VORLEK_TRY_AS(const auto grant,
                repo::reservations::usable_grant_for(conn, *tab.customer_uuid, format_local_date(settings, now_ms)),
                errors::from_db);
  if (!grant) return std::nullopt;
  VORLEK_TRY(auto offer, treat_offer(conn, *grant));
  return offer;
}

std::expected<std::optional<BirthdayTreatOffer>, errors::PosError> tab_birthday_offer(
    db::Connection& conn, const settings::Settings& settings, const repo::restaurant::Tab& tab) {
  return tab_birthday_offer(conn, settings, tab, time_util::now_ms());
}

std::expected<void, errors::PosError> withdraw_birthday_treat(db::Connection& transaction, std::string_view sale_uuid) {
  VORLEK_TRY_AS(const auto link, repo::reservations::tab_reservation(transaction, sale_uuid), errors::from_db);
  if (!link.birthday_grant_uuid) return {};
  VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(transaction, sale_uuid), errors::from_db);
  // While the free dish or any amount remains, nothing is written, so calling this after every
  // line change is harmless.
  if (treat_stays(link, lines)) return {};

  const std::string& grant_uuid = *link.birthday_grant_uuid;
  VORLEK_TRY_AS(const std::int64_t withdrawn, repo::reservations::withdraw_redemption(transaction, grant_uuid),
                errors::from_db);
  VORLEK_TRY_VOID_AS(repo::reservations::unredeem_grant(transaction, grant_uuid), errors::from_db);
  // With no redemption withdrawn, the set of unsent changes is as before and the stored version is
  // left alone.
  if (withdrawn == 0) return {};
  VORLEK_TRY_AS(auto tab, repo::restaurant::tab(transaction, sale_uuid), errors::from_db);
  if (!tab) return {};
  // The recount has to follow the withdrawal, since the version is built from the bill's unsent
  // changes and would otherwise still include the redemption.
  VORLEK_TRY(tab->tab_version, shared_bills::tab_version_before(transaction, sale_uuid));
  VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(transaction, *tab), errors::from_db);
  return {};
}

}  // namespace reservation_ops
