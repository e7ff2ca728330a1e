#pragma once
// The back office's single-item offers: when and where an offer (or a promotion) holds, the one best
// offer per line, and the cart's bonus-points offer. Nothing here fails: a rule that cannot be read
// does not apply.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pricing/local_time.hpp"
#include "records/offers.hpp"
#include "records/promotions.hpp"

namespace pricing::offers {

// One per priced line, in line order.
struct OfferLineInput {
  std::optional<std::string> item_uuid;
  std::int64_t whole_units = 0;   // quantity in whole units, truncated; 1 for a per-unit line
  std::int64_t amount_cents = 0;  // the line's amount before any discount
  bool excluded = false;          // custom and deposit lines
  bool membership_covered = false;
};

struct LineOffer {
  std::optional<std::string> offer_uuid;
  std::int64_t discount_cents = 0;  // 0 without an offer

  bool operator==(const LineOffer&) const = default;
};

struct OfferOutcome {
  std::vector<LineOffer> lines;      // one per input line
  std::optional<Offer> bonus_offer;  // the bonus-points offer chosen for the cart
};

// "HH:MM" to minutes since midnight; hours up to 24 ("24:00" is 1440), minutes up to 59.
std::optional<int> clock_minutes(std::string_view text);

// The date limits (both inclusive) and the weekdays, for one local date.
bool allows_day(const OfferRules& rules, std::chrono::year_month_day local_date);

// The day, date and time-of-day test at the instant, in the business's zone. A window across midnight
// keeps the day rules of the evening it began on.
bool applies_at(const OfferRules& rules, Instant now, const TimeZone& zone);

// Active offers whose rules hold now, for the vehicle type and branch given, by sort_order (stable).
std::vector<const Offer*> eligible_offers(std::span<const Offer> offers, Instant now, const TimeZone& zone,
                                          std::optional<std::string_view> vehicle_type,
                                          std::optional<std::string_view> branch_uuid);

// The offers pass of one pricing; offers as loaded.
OfferOutcome choose_offers(std::span<const Offer> offers, std::span<const OfferLineInput> lines, Instant now,
                           const TimeZone& zone, std::optional<std::string_view> branch_uuid, bool whole_shillings);

}  // namespace pricing::offers
