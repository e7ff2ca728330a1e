/*
 * Checks how offers are picked for a sale, from reading the clock text of a time window up to
 * choosing a discount for each cart line and one bonus offer for the whole cart. Small builders
 * make offers and lines in memory, and the line and bonus tests pass them to one wrapper that
 * fixes the sale at Friday noon in Nairobi. The day, time and eligibility tests call the
 * lower-level rules directly, the time tests with instants of their own. Most tests are tables
 * whose rows print a name or text on failure. The only state kept between tests is the cached time
 * zone.
 */
#include "pricing/offers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace offers_test {

namespace {

using namespace std::chrono;
using pricing::Instant;
using pricing::TimeZone;
namespace offers = pricing::offers;

// 6 March 2026 is a Friday. Nairobi is UTC+3 all year.
constexpr year_month_day kThursday = year{2026} / 3 / 5;
constexpr year_month_day kFriday = year{2026} / 3 / 6;
constexpr year_month_day kSaturday = year{2026} / 3 / 7;
// With the two days above, these cover ISO weekdays 4 to 7, the numbering that days_of_week uses.
// Sunday as 7 is what tells ISO numbering from a count in which Sunday is 0.
constexpr year_month_day kSunday = year{2026} / 3 / 8;

// Takes a UTC wall clock, so a Nairobi time is written three hours earlier: Friday 23:30 there is
// utc(kFriday, 20, 30). Local times before 03:00 fall on the previous UTC date, so Saturday 01:30
// is utc(kFriday, 22, 30).
Instant utc(year_month_day date, int h, int min) { return Instant{sys_days{date} + hours{h} + minutes{min}}; }

// The zone is looked up on the first call and the same object is returned afterwards. The lookup
// is dereferenced at once, so the name has to resolve on the machine that runs the tests.
const TimeZone& nairobi() {
  static const TimeZone zone = *TimeZone::named("Africa/Nairobi");
  return zone;
}

// Noon in Nairobi on the date.
Instant nairobi_noon(year_month_day date) { return utc(date, 9, 0); }

// The text must parse, because the result is dereferenced without a check. Values come in as text
// and not as double so that digits such as those of 1.000000000000000001 reach the offer rules
// intact.
pricing::ExactDecimal dec(std::string_view text) { return *pricing::decimal::parse_exact(text); }

// Gives an active offer with no rules set, which applies at any time and to any item; a test then
// adds just the rule it is about. Expected results name offers by this uuid.
Offer offer(std::string uuid, OfferKind kind, std::string_view value, std::int64_t sort_order = 0) {
  Offer o;
  o.uuid = std::move(uuid);
  // Read from o.uuid, since the parameter has already been moved from.
  o.name = o.uuid;
  o.kind = kind;
  o.value = dec(value);
  o.sort_order = sort_order;
  o.is_active = true;
  return o;
}

// The aggregate takes the whole units before the amount, the reverse of the parameters here. Both
// are 64-bit integers, so a swap would still compile. The two flags, membership_covered and
// excluded, start false and are set by the tests that need them.
offers::OfferLineInput line(std::string item, std::int64_t amount, std::int64_t whole_units = 1) {
  return {std::move(item), whole_units, amount, false, false};
}

// Fixes the instant at Friday noon, so an offer with weekday rules takes part only if they include
// 5. There is a branch to pass but no vehicle, which is why an offer limited to vehicle types
// can't apply through this path.
offers::OfferOutcome choose(const std::vector<Offer>& list, const std::vector<offers::OfferLineInput>& lines,
                            bool whole_shillings = false, std::optional<std::string_view> branch = std::nullopt) {
  return offers::choose_offers(list, lines, nairobi_noon(kFriday), nairobi(), branch, whole_shillings);
}

// A readable text becomes hours times 60 plus minutes, so 09:30 is 9 * 60 + 30 = 570. Hour 24 is
// accepted, even as 24:30, which lets a window end at midnight, while 25:00 gives no value. A
// missing leading zero, a sign, a trailing space or another separator is refused and not repaired.
TEST(ClockMinutes, ReadsOnlyFiveByteTwentyFourHourTexts) {
  const struct {
    std::string_view text;
    std::optional<int> want;
  } cases[] = {
      {"00:00", 0},           {"09:30", 570},         {"23:59", 1439},        {"24:00", 1440},
      {"24:30", 1470},        {"9:30", std::nullopt}, {"09:60", std::nullopt}, {"+9:30", std::nullopt},
      {"0930", std::nullopt}, {"25:00", std::nullopt}, {"09:30 ", std::nullopt}, {"09.30", std::nullopt},
      {"0a:30", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(offers::clock_minutes(c.text), c.want) << c.text;
}

// allows_day is given a calendar date and no instant, so no time zone plays a part here. 9 March
// is a Monday: it is the first day after the range in one row and the day a Sunday rule must
// refuse in another.
TEST(OfferRulesDay, DateLimitsIncludeBothEndsAndWeekdaysAreIso) {
  OfferRules friday_to_sunday;
  friday_to_sunday.starts_on = kFriday;
  friday_to_sunday.ends_on = kSunday;
  OfferRules sundays;
  sundays.days_of_week = {7};
  // Copied after both dates are set, so this rule must satisfy the range and the weekday list
  // together. Saturday lies inside the range and is still refused.
  OfferRules weekdays_in_range = friday_to_sunday;
  weekdays_in_range.days_of_week = {1, 2, 3, 4, 5};
  const struct {
    const char* name;
    const OfferRules& rules;
    year_month_day date;
    bool want;
  } cases[] = {
      {"before starts_on", friday_to_sunday, kThursday, false},
      {"on starts_on", friday_to_sunday, kFriday, true},
      {"on ends_on", friday_to_sunday, kSunday, true},
      {"after ends_on", friday_to_sunday, year{2026} / 3 / 9, false},
      {"sunday rule on sunday", sundays, kSunday, true},
      {"sunday rule on saturday", sundays, kSaturday, false},
      {"sunday rule on monday", sundays, year{2026} / 3 / 9, false},
      {"weekday in range", weekdays_in_range, kFriday, true},
      {"weekend in range", weekdays_in_range, kSaturday, false},
      {"no rules", OfferRules{}, kThursday, true},
  };
  for (const auto& c : cases) EXPECT_EQ(offers::allows_day(c.rules, c.date), c.want) << c.name;
}

// The weekdays are those on which the window starts; an empty list sets no weekday limit. An end
// that is not later than the start falls on the next day, so 08:00 to 08:00 lasts 24 hours.
OfferRules with_window(std::vector<std::uint32_t> days, std::string from, std::string to) {
  OfferRules r;
  r.days_of_week = std::move(days);
  r.time_windows = {TimeWindow{std::move(from), std::move(to)}};
  return r;
}

// After midnight the day rules are tested against the date on which the window began. Saturday
// 01:30 is minute 90, before the 02:00 end, and belongs to Friday's evening, so it passes. Friday
// 01:30 belongs to Thursday's evening and fails. The end minute itself is outside, as the row at
// Friday 02:00 shows.
TEST(OfferRulesTime, WindowsAcrossMidnightKeepTheDayRulesOfTheEvening) {
  const OfferRules late_friday = with_window({5}, "22:00", "02:00");
  const OfferRules friday_all_day = with_window({5}, "08:00", "08:00");
  // Limits the date instead of the weekday, which shows that ends_on follows the starting day too:
  // Saturday 07:59 is still part of the window that opened on Friday at 08:00.
  OfferRules until_friday = with_window({}, "08:00", "08:00");
  until_friday.ends_on = kFriday;
  // An end of 24:00 is minute 1440 of the same day, so this window does not run on into Saturday,
  // and Saturday 00:00 is already outside.
  const OfferRules to_midnight = with_window({5}, "22:00", "24:00");
  const struct {
    const char* name;
    const OfferRules& rules;
    Instant now;
    year_month_day local_date;
    int local_minutes;
    bool want;
  } cases[] = {
      {"friday 23:30", late_friday, utc(kFriday, 20, 30), kFriday, 23 * 60 + 30, true},
      {"saturday 01:30, yesterday friday", late_friday, utc(kFriday, 22, 30), kSaturday, 90, true},
      {"friday 01:30, yesterday thursday", late_friday, utc(kThursday, 22, 30), kFriday, 90, false},
      {"friday 02:00", late_friday, utc(kThursday, 23, 0), kFriday, 120, false},
      {"friday 21:59", late_friday, utc(kFriday, 18, 59), kFriday, 21 * 60 + 59, false},
      {"saturday 22:00", late_friday, utc(kSaturday, 19, 0), kSaturday, 22 * 60, false},
      {"24-hour window friday 08:00", friday_all_day, utc(kFriday, 5, 0), kFriday, 480, true},
      {"24-hour window friday 07:59", friday_all_day, utc(kFriday, 4, 59), kFriday, 479, false},
      {"24-hour window saturday 07:59", friday_all_day, utc(kSaturday, 4, 59), kSaturday, 479, true},
      {"24-hour window saturday 08:00", friday_all_day, utc(kSaturday, 5, 0), kSaturday, 480, false},
      {"ends friday, saturday 07:59", until_friday, utc(kSaturday, 4, 59), kSaturday, 479, true},
      {"ends friday, saturday 08:00", until_friday, utc(kSaturday, 5, 0), kSaturday, 480, false},
      {"to 24:00, friday 23:59", to_midnight, utc(kFriday, 20, 59), kFriday, 23 * 60 + 59, true},
      {"to 24:00, saturday 00:00", to_midnight, utc(kFriday, 21, 0), kSaturday, 0, false},
  };
  // The local date and minute are compared beside the verdict, so a wrong UTC instant in a row or
  // a wrong zone offset can be told apart from wrong window rules.
  for (const auto& c : cases) {
    const auto local = nairobi().local(c.now);
    EXPECT_EQ(local.date, c.local_date) << c.name;
    EXPECT_EQ(local.minutes, c.local_minutes) << c.name;
    EXPECT_EQ(offers::applies_at(c.rules, c.now, nairobi()), c.want) << c.name;
  }
}

// Midnight in Nairobi is 21:00 UTC, so Friday there runs from Thursday 21:00 UTC up to, but not
// including, Friday 21:00 UTC. The rows stand on both sides of those edges, and a rule judged by
// the UTC date would fail three of them.
TEST(OfferRulesTime, DatesAreJudgedInTheBusinessZone) {
  OfferRules ends_friday;
  ends_friday.ends_on = kFriday;
  OfferRules starts_saturday;
  starts_saturday.starts_on = kSaturday;
  const struct {
    const char* name;
    const OfferRules& rules;
    Instant now;
    bool want;
  } cases[] = {
      {"ends today, first minute", ends_friday, utc(kThursday, 21, 0), true},
      {"ends today, last minute", ends_friday, utc(kFriday, 20, 59), true},
      // Still Friday in UTC, already Saturday in Nairobi.
      {"ends yesterday", ends_friday, utc(kFriday, 21, 0), false},
      {"starts tomorrow", starts_saturday, utc(kFriday, 20, 59), false},
      {"starts today", starts_saturday, utc(kFriday, 21, 0), true},
  };
  for (const auto& c : cases) EXPECT_EQ(offers::applies_at(c.rules, c.now, nairobi()), c.want) << c.name;
}

// A window with an absent or unreadable end is passed over. When no readable window is left the
// offer does not apply at all; it must not be taken for an offer without windows, which would run
// all day.
TEST(OfferRulesTime, UnreadableWindowsAreSkippedAndOtherWindowsStillCount) {
  OfferRules r;
  r.time_windows = {TimeWindow{std::nullopt, "23:00"}, TimeWindow{"9:00", "23:00"}, TimeWindow{"10:00", "25:00"}};
  const Instant noon = nairobi_noon(kFriday);
  EXPECT_FALSE(offers::applies_at(r, noon, nairobi())) << "only unreadable windows";
  // Noon is minute 720 and this window ends at minute 721, so noon is its last minute.
  r.time_windows.push_back(TimeWindow{"11:00", "12:01"});
  EXPECT_TRUE(offers::applies_at(r, noon, nairobi()));
  r.time_windows.back() = TimeWindow{"11:00", "12:00"};  // the end is not in the window
  EXPECT_FALSE(offers::applies_at(r, noon, nairobi()));
}

// The result is sorted by ascending sort_order, and equal orders keep their place in the list:
// tie-a and tie-b both have 3 and tie-a is stored first. An offer limited to a vehicle type or
// branch is left out when the caller names none.
TEST(EligibleOffers, KeepsActiveOffersForThisSaleSortedStably) {
  Offer inactive = offer("inactive", OfferKind::PercentOff, "10", 0);
  inactive.is_active = false;
  Offer vans = offer("vans", OfferKind::PercentOff, "10", 1);
  vans.rules.vehicle_types = {"van"};
  Offer branch = offer("branch", OfferKind::PercentOff, "10", 2);
  branch.rules.branch_uuids = {"b1", "b2"};
  // At -9 this would lead the result if the day rule were skipped, so such a mistake shows at the
  // front of the list.
  Offer saturday = offer("saturday", OfferKind::PercentOff, "10", -9);
  saturday.rules.days_of_week = {6};
  const std::vector<Offer> list{
      offer("late", OfferKind::PercentOff, "10", 5), offer("tie-a", OfferKind::AmountOff, "10", 3), inactive, vans,
      branch, saturday, offer("early", OfferKind::BonusPoints, "2", -1), offer("tie-b", OfferKind::FixedPrice, "10", 3),
  };
  const struct {
    const char* name;
    std::optional<std::string_view> vehicle;
    std::optional<std::string_view> branch;
    std::vector<std::string> want;
  } cases[] = {
      {"no vehicle, no branch", std::nullopt, std::nullopt, {"early", "tie-a", "tie-b", "late"}},
      {"matching vehicle", "van", std::nullopt, {"early", "vans", "tie-a", "tie-b", "late"}},
      {"other vehicle", "lorry", std::nullopt, {"early", "tie-a", "tie-b", "late"}},
      {"matching branch", std::nullopt, "b2", {"early", "branch", "tie-a", "tie-b", "late"}},
      {"other branch", std::nullopt, "b3", {"early", "tie-a", "tie-b", "late"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The uuids are collected in the order returned, so the comparison covers the sorting as well
    // as the choice.
    for (const Offer* o : offers::eligible_offers(list, nairobi_noon(kFriday), nairobi(), c.vehicle, c.branch))
      got.push_back(o->uuid);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A percentage is taken of the line amount, and an amount off is multiplied by the units. A fixed
// price gives the line amount less price times units: 1000 - 250 * 3 = 250, or nothing when the
// price is higher. Results are rounded half up and kept between zero and the line amount.
TEST(LineOffers, DiscountByKindIsExactRoundedAndKeptWithinTheLine) {
  const struct {
    const char* name;
    OfferKind kind;
    // Kept as text so that halves stay exact: 34.80% of 375 is 130.5 and must become 131. The rows
    // with the largest and smallest 64-bit values multiply far past that range and must end at the
    // line amount instead of wrapping.
    std::string_view value;
    std::int64_t amount;
    std::int64_t whole_units;
    // Rounds to a multiple of 100 cents in one step from the exact value: 1249.9 gives 1200,
    // whereas rounding to 1250 first would give 1300. The cap comes after the rounding, so 1250
    // off a line of 1280 becomes 1300 and is then cut to 1280.
    bool whole_shillings;
    std::int64_t want;
  } cases[] = {
      {"percent", OfferKind::PercentOff, "10", 1000, 1, false, 100},
      {"percent over 100 takes the line", OfferKind::PercentOff, "150", 1000, 1, false, 1000},
      {"negative percent takes nothing", OfferKind::PercentOff, "-5", 1000, 1, false, 0},
      {"percent half cent rounds up", OfferKind::PercentOff, "12.5", 100, 1, false, 13},
      // 130.5 exactly; the double product is just below the half.
      {"percent exact half", OfferKind::PercentOff, "34.80", 375, 1, false, 131},
      {"percent of many digits", OfferKind::PercentOff, "33.3333333333333333", 300, 1, false, 100},
      {"amount per unit", OfferKind::AmountOff, "50", 1000, 3, false, 150},
      {"amount counts zero units as one", OfferKind::AmountOff, "50", 1000, 0, false, 50},
      {"amount counts negative units as one", OfferKind::AmountOff, "50", 1000, -4, false, 50},
      {"amount beyond the line", OfferKind::AmountOff, "500", 1000, 3, false, 1000},
      {"amount below a half cent", OfferKind::AmountOff, "0.145", 1000, 3, false, 0},
      {"amount of a half cent", OfferKind::AmountOff, "0.5", 1000, 3, false, 2},
      // 14.5 exactly; the double product is 14.499999999999998.
      {"amount exact half", OfferKind::AmountOff, "0.58", 1000, 25, false, 15},
      {"amount of the largest value and units", OfferKind::AmountOff, "9223372036854775807", 1000,
       9223372036854775807, false, 1000},
      {"fixed price", OfferKind::FixedPrice, "250", 1000, 3, false, 250},
      {"fixed price above the unit price", OfferKind::FixedPrice, "400", 1000, 3, false, 0},
      {"negative fixed price takes the line", OfferKind::FixedPrice, "-100", 1000, 3, false, 1000},
      {"fixed price of the smallest value", OfferKind::FixedPrice, "-9223372036854775808", 9223372036854775807,
       9223372036854775807, false, 9223372036854775807},
      {"fixed price of a fraction", OfferKind::FixedPrice, "333.335", 1000, 3, false, 0},
      {"fixed price leaving a half cent", OfferKind::FixedPrice, "499.75", 1000, 2, false, 1},
      {"whole shillings round half up", OfferKind::PercentOff, "50", 2500, 1, true, 1300},
      {"whole shillings capped at the line", OfferKind::AmountOff, "1250", 1280, 1, true, 1280},
      {"whole shillings round down", OfferKind::AmountOff, "1249.9", 5000, 1, true, 1200},
      {"whole shillings of a small discount", OfferKind::PercentOff, "10", 400, 1, true, 0},
      {"empty line", OfferKind::PercentOff, "10", 0, 1, false, 0},
      {"negative line", OfferKind::FixedPrice, "100", -500, 1, false, 0},
      {"bonus points take nothing off", OfferKind::BonusPoints, "5", 1000, 1, false, 0},
  };
  for (const auto& c : cases) {
    const auto outcome = choose({offer("o", c.kind, c.value)}, {line("i", c.amount, c.whole_units)}, c.whole_shillings);
    ASSERT_EQ(outcome.lines.size(), 1u);
    // A discount of zero must also leave the line without an offer uuid, so an offer that takes
    // nothing off is not reported as used.
    const offers::LineOffer want =
        c.want > 0 ? offers::LineOffer{"o", c.want} : offers::LineOffer{std::nullopt, 0};
    EXPECT_EQ(outcome.lines[0], want) << c.name;
  }
}

// The decimal is built directly, past dec(), to get a scale of 60. The line is expected to come
// out as if there were no offer, which compares equal to a default LineOffer.
TEST(LineOffers, ValueOfAScaleBeyondTheParsersNeverApplies) {
  Offer o = offer("o", OfferKind::AmountOff, "1");
  o.value = pricing::ExactDecimal{1, 60};
  EXPECT_EQ(choose({o}, {line("i", 1000)}).lines[0], offers::LineOffer{});
}

// Size is compared before order: tea gets 400 from the offer with sort_order 10, although earlier
// offers give 300. For coffee, 30% of 1000 ties with the flat 300, and the lower sort_order, 2
// against 7, decides.
TEST(LineOffers, EachLineTakesTheLargestDiscountFirstByOrderOnTies) {
  Offer only_tea = offer("only-tea", OfferKind::AmountOff, "400", 10);
  only_tea.rules.item_uuids = {"tea"};
  // Stored out of sort_order: the order that counts is sort_order.
  const std::vector<Offer> list{
      offer("late-300", OfferKind::AmountOff, "300", 7),
      offer("early-300", OfferKind::PercentOff, "30", 2),
      offer("200", OfferKind::AmountOff, "200", 1),
      only_tea,
  };
  auto covered = line("coffee", 1000);
  covered.membership_covered = true;
  auto excluded = line("coffee", 1000);
  excluded.excluded = true;
  // The last line has no item uuid and gets nothing, even from offers that are not limited to
  // items. The outcome still holds one entry for each line, in cart order.
  const auto outcome = choose(list, {line("coffee", 1000), line("tea", 1000), covered, excluded,
                                     offers::OfferLineInput{std::nullopt, 1, 1000, false, false}});
  const std::vector<offers::LineOffer> want{
      {"early-300", 300}, {"only-tea", 400}, {}, {}, {},
  };
  EXPECT_EQ(outcome.lines, want);
}

// The offers that must stay out on account of their day or flag are worth 30% and 40%, more than
// the branch offer's 20%. If either slipped through, it would win the line and the test would
// fail.
TEST(LineOffers, OffersLimitedToVehiclesBranchesOrOtherDaysNeverApplyHere) {
  Offer vans = offer("vans", OfferKind::PercentOff, "10");
  vans.rules.vehicle_types = {"van"};
  Offer branch = offer("branch", OfferKind::PercentOff, "20");
  branch.rules.branch_uuids = {"b1"};
  Offer sunday = offer("sunday", OfferKind::PercentOff, "30");
  sunday.rules.days_of_week = {7};
  Offer inactive = offer("inactive", OfferKind::PercentOff, "40");
  inactive.is_active = false;
  const std::vector<Offer> list{vans, branch, sunday, inactive};
  EXPECT_EQ(choose(list, {line("i", 1000)}).lines[0], offers::LineOffer{});
  EXPECT_EQ(choose(list, {line("i", 1000)}, false, "b1").lines[0], (offers::LineOffer{"branch", 200}));
}

// A bonus offer needs a value above 1 and at least one line that is not excluded and that its item
// rule allows. A line covered by a membership is enough here, though it gets no line offer. Values
// are compared exactly: as doubles, 1.000000000000000001 would equal 1 and 2.0000000000000001
// would equal 2. 2.5 and 2.50 tie despite their different scales.
TEST(BonusOffer, HighestValueAboveOneThatReachesTheCartWins) {
  Offer for_tea = offer("for-tea", OfferKind::BonusPoints, "9", 0);
  for_tea.rules.item_uuids = {"tea"};
  auto tea_deposit = line("tea", 100);
  tea_deposit.excluded = true;
  auto covered = line("coffee", 100);
  covered.membership_covered = true;
  const struct {
    const char* name;
    std::vector<Offer> list;
    std::vector<offers::OfferLineInput> lines;
    std::optional<std::string> want;
  } cases[] = {
      {"value 1 never", {offer("one", OfferKind::BonusPoints, "1")}, {line("coffee", 100)}, std::nullopt},
      {"just above 1", {offer("above", OfferKind::BonusPoints, "1.000000000000000001")}, {line("coffee", 100)},
       "above"},
      {"higher value beats lower sort_order",
       {offer("two", OfferKind::BonusPoints, "2", 1), offer("three", OfferKind::BonusPoints, "3", 9)},
       {line("coffee", 100)},
       "three"},
      {"values apart in the last digit",
       {offer("two", OfferKind::BonusPoints, "2.00", 1), offer("more", OfferKind::BonusPoints, "2.0000000000000001", 9)},
       {line("coffee", 100)},
       "more"},
      {"equal values by sort_order",
       {offer("late", OfferKind::BonusPoints, "2.5", 4), offer("early", OfferKind::BonusPoints, "2.50", 3)},
       {line("coffee", 100)},
       "early"},
      {"item-limited, item in the cart", {for_tea}, {line("coffee", 100), line("tea", 100)}, "for-tea"},
      {"item-limited, item only on an excluded line", {for_tea}, {line("coffee", 100), tea_deposit}, std::nullopt},
      {"only excluded lines", {offer("any", OfferKind::BonusPoints, "2")}, {tea_deposit}, std::nullopt},
      {"a membership-covered line counts", {offer("any", OfferKind::BonusPoints, "2")}, {covered}, "any"},
      {"line offers are not bonus offers", {offer("pct", OfferKind::PercentOff, "50")}, {line("coffee", 100)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto outcome = choose(c.list, c.lines);
    // An absent bonus offer is turned into an empty optional, so one comparison serves rows with a
    // winner and rows without.
    EXPECT_EQ(outcome.bonus_offer ? std::optional{outcome.bonus_offer->uuid} : std::nullopt, c.want) << c.name;
  }
}

TEST(BonusOffer, IsCopiedWholeAndLeavesTheLinesAlone) {
  Offer bonus = offer("bonus", OfferKind::BonusPoints, "2.5", 3);
  bonus.name = "Double points Friday";
  bonus.rules.days_of_week = {5};
  const auto outcome = choose({bonus}, {line("coffee", 1000)});
  // Stops the test here when there is no bonus offer, because the next check dereferences it.
  ASSERT_TRUE(outcome.bonus_offer);
  // Compares the whole offer, so the name, the rules and the value have to arrive along with the
  // uuid.
  EXPECT_EQ(*outcome.bonus_offer, bonus);
  EXPECT_EQ(outcome.lines, std::vector<offers::LineOffer>{offers::LineOffer{}});
}

}  // namespace

}  // namespace offers_test
