/*
 * Assigns each cart line to at most one membership, first fit. `usable_memberships` drops those
 * that cannot be used at this instant and sorts the rest, and `cover_lines` then walks the lines
 * in order, giving each to the first membership that covers its item and is not refused by a
 * limit. `cart_uses` ties the lines together: each covered line counts as one use against later
 * ones, so line order affects the result. Days are taken in the given zone, while term ends and
 * gaps between uses are compared in milliseconds.
 */
#include "pricing/membership.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <ratio>

#include "pricing/listed.hpp"
#include "records/money.hpp"

namespace pricing::membership {

namespace {

using money::Wide;
using std::chrono::year_month_day;

constexpr std::int64_t kMsPerMinute = 60'000;

// Both end dates belong to the freeze, so one that starts and ends today still blocks today.
bool frozen_on(const CustomerMembership& m, year_month_day day) {
  return std::ranges::any_of(m.freezes,
                             [&](const MembershipFreeze& f) { return f.starts_on <= day && day <= f.ends_on; });
}

// A grace end, when set, decides alone and the term end is not read. Either end is exclusive, and
// without both the term stays open.
bool in_term(const CustomerMembership& m, std::int64_t now_ms) {
  if (m.grace_ends_at) return now_ms < *m.grace_ends_at;
  if (m.term_ends_at) return now_ms < *m.term_ends_at;
  return true;
}

// Unlimited first, then renewable limited, then the rest.
int order_class(const CustomerMembership& m) {
  if (!m.usage_limit) return 0;
  return m.renewable ? 1 : 2;
}

// The instant of a stored use. A time beyond the clock's range (some 292 years either side of 1970)
// has none: it cannot be turned into nanoseconds without overflowing.
std::optional<Instant> use_instant(std::int64_t used_at_ms) {
  constexpr std::int64_t kNsPerMs = std::nano::den / std::milli::den;
  constexpr std::int64_t kLimit = money::kLargest / kNsPerMs;
  if (used_at_ms > kLimit || used_at_ms < -kLimit) return std::nullopt;
  return instant_from_ms(used_at_ms);
}

// Uses are placed on the zone's local day: at UTC+3, one made at 22:30 UTC counts for the next
// date.
std::int64_t uses_on(const CustomerMembership& m, year_month_day day, const TimeZone& zone) {
  return std::ranges::count_if(m.recent_uses, [&](const MembershipUse& use) {
    const auto at = use_instant(use.used_at);
    return at && zone.local_date(*at) == day;
  });
}

// Whole minutes since the latest use not later than now; none without such a use.
std::optional<Wide> minutes_since_latest_use(const CustomerMembership& m, std::int64_t now_ms) {
  std::optional<std::int64_t> latest;
  for (const MembershipUse& use : m.recent_uses)
    if (use.used_at <= now_ms && (!latest || use.used_at > *latest)) latest = use.used_at;
  if (!latest) return std::nullopt;
  // Cut to whole minutes: 119 seconds give 1, which still fails a required gap of 2. `Wide` keeps
  // the subtraction from overflowing for a time in the far past.
  return (Wide{now_ms} - *latest) / kMsPerMinute;
}

}  // namespace

std::vector<const CustomerMembership*> usable_memberships(std::span<const CustomerMembership> memberships,
                                                          Instant now, const TimeZone& zone) {
  const year_month_day today = zone.local_date(now);
  const std::int64_t now_ms = unix_ms(now);
  std::vector<const CustomerMembership*> usable;
  for (const CustomerMembership& m : memberships)
    if (!m.vehicle_bound && !frozen_on(m, today) && in_term(m, now_ms)) usable.push_back(&m);
  std::ranges::stable_sort(usable, {}, [](const CustomerMembership* m) {
    // Within a class, a membership without a term end sorts last; equal keys keep the order they
    // were given in.
    return std::pair{order_class(*m), m->term_ends_at.value_or(money::kLargest)};
  });
  return usable;
}

std::vector<LineMembership> cover_lines(std::span<const CustomerMembership> memberships,
                                        std::span<const MembershipLineInput> lines,
                                        std::optional<std::string_view> branch_uuid, Instant now,
                                        const TimeZone& zone) {
  const std::vector<const CustomerMembership*> usable = usable_memberships(memberships, now, zone);
  const year_month_day today = zone.local_date(now);
  const std::int64_t now_ms = unix_ms(now);
  // Membership uuid -> the items of the lines it covered so far in this cart, one entry per line.
  std::map<std::string, std::vector<std::string>, std::less<>> cart_uses;

  const auto refused = [&](const CustomerMembership& m, const std::string& item) {
    const auto used = cart_uses.find(m.uuid);
    const std::int64_t n = used == cart_uses.end() ? 0 : std::ssize(used->second);
    const std::int64_t i = used == cart_uses.end() ? 0 : std::ranges::count(used->second, item);

    if (!listed_or_open(m.branch_uuids, branch_uuid)) return true;
    // With a limit of 10 and 9 term uses, the first line passes (9 + 0) and the second is refused
    // (9 + 1). A limit of 0 refuses every line, whereas a daily limit of 0 or less is no limit.
    if (m.usage_limit && Wide{m.term_uses} + n >= *m.usage_limit) return true;
    // An item listed without a number has no cap of its own. Here only this item's lines in the
    // cart count (`i`), not all the membership's lines (`n`).
    if (const auto limit = m.covered_items.find(item); limit != m.covered_items.end() && limit->second) {
      const auto before = m.item_uses.find(item);
      const std::int64_t item_uses = before == m.item_uses.end() ? 0 : before->second;
      if (Wide{item_uses} + i >= *limit->second) return true;
    }
    if (m.daily_limit && *m.daily_limit > 0 && Wide{uses_on(m, today, zone)} + n >= *m.daily_limit) return true;
    if (m.min_minutes_between_uses && *m.min_minutes_between_uses > 0) {
      // The gap is measured from stored uses only; lines covered earlier in this cart do not enter
      // it.
      const auto since = minutes_since_latest_use(m, now_ms);
      if (since && *since < *m.min_minutes_between_uses) return true;
    }
    return false;
  };

  // Sized up front so that a line skipped below keeps its empty entry and positions match `lines`.
  std::vector<LineMembership> result(lines.size());
  for (std::size_t at = 0; at < lines.size(); ++at) {
    const MembershipLineInput& line = lines[at];
    if (!line.item_uuid || usable.empty()) continue;
    const std::string& item = *line.item_uuid;
    const auto covers_item = [&](const CustomerMembership* m) { return m->covered_items.contains(item); };
    if (std::ranges::none_of(usable, covers_item)) continue;
    if (!line.apply_membership) continue;
    for (const CustomerMembership* m : usable) {
      if (!covers_item(m) || refused(*m, item)) continue;
      result[at].membership_uuid = m->uuid;
      // This entry is what makes `refused` see the use on the next line; it counts one per line,
      // with no regard to quantity.
      cart_uses[m->uuid].push_back(item);
      break;
    }
  }
  return result;
}

}  // namespace pricing::membership
