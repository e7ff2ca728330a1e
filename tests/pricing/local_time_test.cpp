/*
 * Checks time reading first, then lookups by text. utc() builds fixed instants, so no result
 * depends on the machine's clock or zone. The catalogue and permission tests stand apart and share
 * nothing with the time tests.
 */
#include "pricing/local_time.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "pricing/context.hpp"

namespace local_time_test {

namespace {

using namespace std::chrono;
using pricing::Instant;
using pricing::TimeZone;

Instant utc(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
  return Instant{sys_days{year{y} / m / d} + hours{h} + minutes{min} + seconds{s}};
}

TEST(LocalTime, ReadsTheInstantInTheBusinessZoneNotTheHosts) {
  const auto nairobi = TimeZone::named("Africa/Nairobi");
  ASSERT_TRUE(nairobi);
  // 22:30 UTC is 01:30 the next day in Nairobi (UTC+3).
  const auto local = nairobi->local(utc(2026, 12, 17, 22, 30, 59));
  EXPECT_EQ(local.date, year{2026} / 12 / 18);
  EXPECT_EQ(local.minutes, 90);  // seconds dropped
  // A default TimeZone reads as UTC, so 22:30 stays minute 1350 of the day.
  EXPECT_EQ(TimeZone{}.local(utc(2026, 12, 17, 22, 30)).minutes, 22 * 60 + 30);
}

TEST(LocalTime, UnknownZoneIsNone) {
  EXPECT_FALSE(TimeZone::named("Nowhere/Atlantis"));
  EXPECT_FALSE(TimeZone::named(""));
}

TEST(LocalTime, MillisecondsRoundTowardThePast) {
  EXPECT_EQ(pricing::unix_ms(pricing::instant_from_ms(1'700'000'000'123)), 1'700'000'000'123);
  // One nanosecond before the epoch belongs to millisecond -1; cutting toward zero would give 0.
  EXPECT_EQ(pricing::unix_ms(Instant{nanoseconds{-1}}), -1);
}

TEST(PricingCatalogue, InsertingAnItemTwiceKeepsTheSecond) {
  pricing::PricingCatalogue catalogue;
  CatalogueItem first;
  first.uuid = "i1";
  first.name = "first";
  CatalogueItem second = first;
  second.name = "second";
  catalogue.insert(first);
  catalogue.insert(second);
  // The assertion ends the test on a null, before the next line reads through the pointer.
  ASSERT_NE(catalogue.item("i1"), nullptr);
  EXPECT_EQ(catalogue.item("i1")->name, "second");
  EXPECT_EQ(catalogue.item("I1"), nullptr);
  EXPECT_EQ(catalogue.size(), 1u);
}

TEST(PermissionSet, HoldsATextFromEitherSetExactly) {
  // A text may come from either set, but it must match whole: a leading part such as
  // "tenant.points" grants nothing.
  pricing::PermissionSet permissions{{"tenant.points.void"}, {std::string(pricing::kChangePricesPermission)}};
  EXPECT_TRUE(permissions.holds("tenant.points.void"));
  EXPECT_TRUE(permissions.holds(pricing::kChangePricesPermission));
  EXPECT_FALSE(permissions.holds("tenant.points"));
  EXPECT_FALSE(pricing::PermissionSet{}.holds(pricing::kChangePricesPermission));
}

}  // namespace

}  // namespace local_time_test
