/*
 * Checks which memberships a customer can use at a given time and which one covers each line of a
 * cart. plan() makes a membership without limits, and the tests then set the one or two fields
 * they are about. Usability tests call usable_memberships and look at what is kept and in what
 * order. Cover tests describe carts as CoverCase rows, which expect_cover passes to cover_lines
 * and compares line by line. Times are fixed around kNow and read in Nairobi.
 */
#include "pricing/membership.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/pricing/largest_amount.hpp"

namespace membership_test {

namespace {

using namespace std::chrono;
using pricing::Instant;
using pricing::TimeZone;
using pricing::membership::cover_lines;
using pricing::membership::MembershipLineInput;
using pricing::membership::usable_memberships;

Instant utc(year_month_day day, int h, int min, int s = 0) {
  return Instant{sys_days{day} + hours{h} + minutes{min} + seconds{s}};
}

// Memberships hold terms, grace and uses as Unix milliseconds, while freezes are plain dates, so
// only the former go through here.
std::int64_t ms(Instant at) { return pricing::unix_ms(at); }

TimeZone nairobi() { return TimeZone::named("Africa/Nairobi").value(); }  // UTC+3, no daylight saving

constexpr year_month_day kToday = 2026y / December / 17d;
constexpr year_month_day kYesterday = 2026y / December / 16d;
constexpr year_month_day kTomorrow = 2026y / December / 18d;
// 12:00 in Nairobi.
const Instant kNow = utc(kToday, 9, 0);

// Each item maps to its own use limit, and nullopt means it has none. With no term, use limit,
// branches or freezes set, the plan covers its items at any time and at any branch.
CustomerMembership plan(std::string uuid, std::vector<std::string> items = {"tea"}) {
  CustomerMembership m;
  m.uuid = std::move(uuid);
  // The loop variable is a non-const reference so that the strings can be moved out of the
  // by-value parameter.
  for (auto& item : items) m.covered_items.emplace(std::move(item), std::nullopt);
  return m;
}

// Turns pointers into names so that an order can be compared in one step and a mismatch prints
// readably.
std::vector<std::string> uuids(const std::vector<const CustomerMembership*>& memberships) {
  std::vector<std::string> out;
  for (const auto* m : memberships) out.push_back(m->uuid);
  return out;
}

// A term ends at its exact millisecond: with the end equal to now it is already over. A grace end,
// once set, decides in place of the term, both to lengthen it and to cut it short. Freezes cover
// whole local dates with both ends included, so one from the 17th to the 24th lifts on the 25th. A
// vehicle-bound membership is never usable here.
TEST(MembershipUsable, KeepsOnlyMembershipsInTermUnfrozenAndNotBoundToAVehicle) {
  const auto with = [](auto change) {
    CustomerMembership m = plan("m");
    change(m);
    return m;
  };
  const struct {
    std::string_view name;
    CustomerMembership membership;
    Instant now;
    bool usable;
  } cases[] = {
      {"no term, no grace", plan("m"), kNow, true},
      {"term ahead", with([](auto& m) { m.term_ends_at = ms(kNow) + 1; }), kNow, true},
      {"term ends now", with([](auto& m) { m.term_ends_at = ms(kNow); }), kNow, false},
      {"term ended yesterday, grace ends tomorrow", with([](auto& m) {
         m.term_ends_at = ms(utc(kYesterday, 9, 0));
         m.grace_ends_at = ms(utc(kTomorrow, 9, 0));
       }),
       kNow, true},
      {"grace over though the term lies ahead", with([](auto& m) {
         m.term_ends_at = ms(utc(kTomorrow, 9, 0));
         m.grace_ends_at = ms(kNow) - 1;
       }),
       kNow, false},
      {"vehicle bound", with([](auto& m) { m.vehicle_bound = true; }), kNow, false},
      {"frozen from today to next week",
       with([](auto& m) { m.freezes = {{kToday, 2026y / December / 24d}}; }), kNow, false},
      {"the day after the freeze ends", with([](auto& m) { m.freezes = {{kToday, 2026y / December / 24d}}; }),
       utc(2026y / December / 25d, 9, 0), true},
      {"frozen only on one day", with([](auto& m) { m.freezes = {{kToday, kToday}}; }), kNow, false},
      {"freeze starts tomorrow", with([](auto& m) { m.freezes = {{kTomorrow, kTomorrow}}; }), kNow, true},
      // 22:30 UTC is already 01:30 tomorrow in Nairobi.
      {"freeze starts on the local date, not the UTC one", with([](auto& m) { m.freezes = {{kTomorrow, kTomorrow}}; }),
       utc(kToday, 22, 30), false},
  };
  // One membership goes in at a time, so a result size of 1 or 0 says whether it was kept.
  for (const auto& c : cases) {
    const std::vector<CustomerMembership> memberships{c.membership};
    EXPECT_EQ(usable_memberships(memberships, c.now, nairobi()).size(), c.usable ? 1u : 0u) << c.name;
  }
}

// Having no usage limit outranks everything else, and among unlimited memberships the renewable
// flag plays no part in this order. Within a group the earliest term end comes first and an open
// end last. Equal ends keep the listed order, as "once-later" before "once-later-2" shows.
TEST(MembershipUsable, OrdersUnlimitedThenRenewableThenOthersEachByTermEnd) {
  const auto make = [](std::string uuid, std::optional<std::int64_t> limit, bool renewable,
                       std::optional<std::int64_t> term_end) {
    CustomerMembership m = plan(std::move(uuid));
    m.usage_limit = limit;
    m.renewable = renewable;
    m.term_ends_at = term_end;
    return m;
  };
  // Both ends lie after now, so no membership is filtered out and only the order is tested.
  const std::int64_t soon = ms(kNow) + 1000;
  const std::int64_t later = ms(kNow) + 2000;
  const std::vector<CustomerMembership> memberships{
      make("once-later", 5, false, later),    make("once-open", 5, false, std::nullopt),
      make("renew-later", 5, true, later),    make("renew-soon", 5, true, soon),
      make("free-open", std::nullopt, false, std::nullopt), make("free-later", std::nullopt, true, later),
      make("once-later-2", 5, false, later),  make("once-soon", 5, false, soon),
  };
  EXPECT_EQ(uuids(usable_memberships(memberships, kNow, nairobi())),
            (std::vector<std::string>{"free-later", "free-open", "renew-soon", "renew-later", "once-soon",
                                      "once-later", "once-later-2", "once-open"}));
}

// branch and now come last and have defaults, so a row names them only when it needs to. want must
// hold one entry per line, with nullopt for a line left uncovered.
struct CoverCase {
  std::string_view name;
  std::vector<CustomerMembership> memberships;
  std::vector<MembershipLineInput> lines;
  std::vector<std::optional<std::string>> want;  // membership uuid per line
  std::optional<std::string_view> branch = std::nullopt;
  Instant now = kNow;
};

void expect_cover(const CoverCase& c) {
  const auto got = cover_lines(c.memberships, c.lines, c.branch, c.now, nairobi());
  // A wrong size leaves this helper before the loop could index past want. It ends only this call,
  // so the caller's remaining cases still run.
  ASSERT_EQ(got.size(), c.want.size()) << c.name;
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].membership_uuid, c.want[i]) << c.name << ", line " << i;
}

// No item stands for a custom line, which no membership can cover; apply set to false is a line
// that declines membership.
MembershipLineInput line(std::optional<std::string> item, bool apply = true) { return {std::move(item), apply}; }

// used is the count from before this cart; uses made by the cart's own lines come on top of it.
CustomerMembership limited(std::string uuid, std::int64_t limit, std::int64_t used, std::int64_t term_end) {
  CustomerMembership m = plan(std::move(uuid));
  m.usage_limit = limit;
  m.term_uses = used;
  m.term_ends_at = term_end;
  return m;
}

// Lines are taken in order and each covered one uses up a count before the next is looked at. With
// a limit of 10 and 9 used, the first line takes the tenth use and the second must go to "next" or
// stay uncovered. Uncovered and declined lines use nothing.
TEST(MembershipCover, CountsTheUsesOfThisCartAgainstTheTermAndItemLimits) {
  const std::int64_t soon = ms(kNow) + 60'000;
  const std::int64_t later = ms(kNow) + 120'000;
  CustomerMembership per_item = plan("m", {"tea", "coffee"});
  // Assigning through the index replaces the nullopt that plan() stored; emplace would leave it in
  // place. A limit of 2 with 1 used leaves one tea, while coffee keeps no limit of its own.
  per_item.covered_items["tea"] = 2;
  per_item.item_uses["tea"] = 1;
  const CoverCase cases[] = {
      {"a second line falls to the next membership",
       {limited("last-use", 10, 9, soon), limited("next", 10, 0, later)},
       {line("tea"), line("tea")},
       {"last-use", "next"}},
      {"a second line stays uncovered without another membership",
       {limited("last-use", 10, 9, soon)},
       {line("tea"), line("tea")},
       {"last-use", std::nullopt}},
      // Lines carry no quantity here: whatever a line sells, it is one use.
      {"each line is one use", {limited("two", 2, 0, soon)}, {line("tea"), line("tea"), line("tea")},
       {"two", "two", std::nullopt}},
      {"an item at its own limit; another item still covered",
       {per_item},
       {line("tea"), line("tea"), line("coffee")},
       {"m", std::nullopt, "m"}},
      {"the unlimited membership covers before the limited one",
       {limited("limited", 10, 0, soon), plan("unlimited")},
       {line("tea")},
       {"unlimited"}},
      {"a line that declines membership uses nothing",
       {limited("one", 1, 0, soon)},
       {line("tea", false), line("tea")},
       {std::nullopt, "one"}},
      {"custom lines and items no membership covers", {plan("m")}, {line(std::nullopt), line("cake")},
       {std::nullopt, std::nullopt}},
      {"no memberships", {}, {line("tea")}, {std::nullopt}},
      {"a use limit already reached", {limited("spent", 3, 3, soon)}, {line("tea")}, {std::nullopt}},
  };
  for (const auto& c : cases) expect_cover(c);
}

// An empty branch list means everywhere, including a sale with no branch. Once branches are
// listed, the sale must name one of them, so a missing branch is refused like a wrong one.
TEST(MembershipCover, KeepsToTheBranchesOfAMembership) {
  CustomerMembership branches = plan("branches");
  branches.branch_uuids = {"b1", "b2"};
  const CoverCase cases[] = {
      {"sale at a listed branch", {branches}, {line("tea")}, {"branches"}, "b2"},
      {"sale at another branch", {branches}, {line("tea")}, {std::nullopt}, "b3"},
      {"sale without a branch", {branches}, {line("tea")}, {std::nullopt}, std::nullopt},
      {"a membership for all branches", {plan("all")}, {line("tea")}, {"all"}, std::nullopt},
  };
  for (const auto& c : cases) expect_cover(c);
}

// A day runs from local midnight, 21:00 UTC on the date before, not from UTC midnight. Uses
// already stored for that day and those made by earlier lines count together: with a limit of 2
// and one use at 08:00, the first line is covered and the second is not.
TEST(MembershipCover, CountsTheDailyLimitOnTheLocalDate) {
  const auto daily = [](std::int64_t limit, std::vector<Instant> uses) {
    CustomerMembership m = plan("daily");
    m.daily_limit = limit;
    for (Instant at : uses) m.recent_uses.push_back({"tea", ms(at)});
    return std::vector<CustomerMembership>{m};
  };
  const Instant eight_today = utc(kToday, 5, 0);              // 08:00 local
  const Instant half_eleven_yesterday = utc(kYesterday, 20, 30);  // 23:30 local yesterday
  // 00:30 local on the 18th while UTC still reads the 17th.
  const Instant half_past_midnight = utc(kToday, 21, 30);
  // This lies one hour before half_past_midnight. Both are on the 17th in UTC but on different
  // local dates, so a use here must not count against the new day.
  const Instant half_eleven_today = utc(kToday, 20, 30);
  const CoverCase cases[] = {
      {"used at 08:00 today", daily(1, {eight_today}), {line("tea")}, {std::nullopt}},
      {"used at 23:30 yesterday", daily(1, {half_eleven_yesterday}), {line("tea")}, {"daily"}},
      {"used at 23:30 local, now 00:30 local on the same UTC date", daily(1, {half_eleven_today}), {line("tea")},
       {"daily"}, std::nullopt, half_past_midnight},
      {"used at 01:30 local today, 22:30 UTC yesterday", daily(1, {utc(kYesterday, 22, 30)}), {line("tea")},
       {std::nullopt}},
      {"this cart's uses count", daily(2, {eight_today}), {line("tea"), line("tea")}, {"daily", std::nullopt}},
      {"a limit of 0 is no limit", daily(0, {eight_today, eight_today}), {line("tea")}, {"daily"}},
      {"a limit below 0 is no limit", daily(-1, {eight_today}), {line("tea")}, {"daily"}},
  };
  for (const auto& c : cases) expect_cover(c);
}

// The gap is inclusive: after exactly 30 minutes the membership covers again, one second earlier
// it does not. Only stored uses count, so two lines in one cart don't block each other. Uses dated
// after now are passed over, and a gap of 0 turns the check off.
TEST(MembershipCover, WaitsTheMinimumTimeSinceTheLatestUse) {
  const auto spaced = [](std::int64_t gap_minutes, std::vector<Instant> uses) {
    CustomerMembership m = plan("spaced");
    m.min_minutes_between_uses = gap_minutes;
    for (Instant at : uses) m.recent_uses.push_back({"tea", ms(at)});
    return std::vector<CustomerMembership>{m};
  };
  // The row with three uses lists them out of order, so the latest has to be searched for; taking
  // the first or the last entry would wrongly allow the line.
  const CoverCase cases[] = {
      {"29 minutes 59 seconds ago", spaced(30, {kNow - minutes{29} - seconds{59}}), {line("tea")}, {std::nullopt}},
      {"30 minutes ago", spaced(30, {kNow - minutes{30}}), {line("tea")}, {"spaced"}},
      {"the latest use counts, not the first",
       spaced(30, {kNow - hours{2}, kNow - minutes{10}, kNow - hours{1}}), {line("tea")}, {std::nullopt}},
      {"a use later than now is ignored", spaced(30, {kNow + minutes{5}, kNow - hours{1}}), {line("tea")},
       {"spaced"}},
      {"used right now", spaced(30, {kNow}), {line("tea")}, {std::nullopt}},
      {"uses of this cart do not count", spaced(30, {}), {line("tea"), line("tea")}, {"spaced", "spaced"}},
      {"a gap of 0 is none", spaced(0, {kNow}), {line("tea")}, {"spaced"}},
  };
  for (const auto& c : cases) expect_cover(c);
}

// Stored uses at the ends of the millisecond range are read without overflowing: neither is today,
// and the oldest lies far more than the gap in the past.
TEST(MembershipCover, UsesAtTheEndsOfTheMillisecondRangeAreNeitherTodayNorRecent) {
  // Both checks are switched on with tight limits, so if either use were taken for today or for a
  // recent one, the line would go uncovered. Subtracting the smallest value from now, or turning
  // either end into finer units, would overflow 64 bits.
  CustomerMembership m = plan("edges");
  m.daily_limit = 1;
  m.min_minutes_between_uses = 30;
  m.recent_uses = {{"tea", std::numeric_limits<std::int64_t>::min()}, {"tea", kLargest}};
  expect_cover({"edges", {m}, {line("tea")}, {"edges"}});
}

}  // namespace

}  // namespace membership_test
