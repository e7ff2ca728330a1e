/*
 * Checks where a bill's reservation, deposit and birthday treat end up when the bill is split or
 * merged. Each test writes links with the helpers, runs the split or merge on the fixture's
 * connection and reads the links back through `link`. A treat is recorded twice, in the bill's
 * link and in the grant's own row, so the treat tests look at both.
 */
#include "restaurant/split_merge_bookings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "db/tab_reservations.hpp"
#include "tests/support/reservations_fixture.hpp"

namespace split_merge_bookings_test {

namespace {

namespace rs = repo::reservations;
using reservation_ops::SplitGroup;
using Json = nlohmann::json;

class BookingsFollowLines : public testing_support::ReservationsTest {
 protected:
  // A failed read marks the test failed but does not stop it: the caller goes on with a default
  // link.
  rs::TabReservation link(std::string_view sale) {
    auto l = rs::tab_reservation(conn, sale);
    EXPECT_TRUE(l.has_value()) << l.error().message();
    return l.value_or(rs::TabReservation{});
  }

  // ASSERT returns from this helper alone, so the calling test still runs on after a failed save.
  void save(const rs::TabReservation& l) { ASSERT_TRUE(rs::save_tab_reservation(conn, l).has_value()); }

  // A bill seated on `reservation` with a deposit.
  void seated(std::string_view sale, std::string_view reservation, std::int64_t deposit) {
    auto l = rs::TabReservation::empty_link(sale);
    l.reservation_uuid = std::string(reservation);
    // The header repeats the uuid so that a merge test can tell whose header the kept bill ended
    // up with.
    l.header = Json{{"uuid", reservation}};
    l.deposit_cents = deposit;
    save(l);
  }

  // The grant used on `sale` and held there as a free-dish treat on line-free.
  void free_dish_treat(std::string_view sale, std::string_view grant_uuid) {
    grant(grant_uuid, "cust-1", "2024-05-01", "2024-05-07", "free_item", sale);
    treat_on(sale, grant_uuid, 700);
  }

  std::optional<std::string> used_on(std::string_view grant_uuid) {
    return text("SELECT used_on_sale_uuid FROM birthday_grants WHERE uuid = ?1", grant_uuid);
  }

  void split(const std::vector<SplitGroup>& groups) {
    auto r = reservation_ops::split_tab_reservation(conn, "sale-src", groups);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void merge(std::string_view kept, std::string_view merged) {
    auto r = reservation_ops::merge_tab_reservations(conn, kept, merged);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

TEST_F(BookingsFollowLines, ASplitLeavesTheTreatWhenItsFreeDishStays) {
  seated("sale-src", "res-1", 5000);
  free_dish_treat("sale-src", "grant-1");
  // line-free is in neither the group nor any other argument, so the dish and its treat stay on
  // sale-src.
  split({SplitGroup{"sale-a", {"line-1", "line-2"}}});

  const auto source = link("sale-src");
  EXPECT_EQ(source.birthday_grant_uuid, "grant-1");
  EXPECT_EQ(source.birthday_free_line_uuid, "line-free");
  // The new bill gets no share of the reservation or of the 5000 deposit.
  EXPECT_EQ(link("sale-a"), rs::TabReservation::empty_link("sale-a"));
  EXPECT_EQ(used_on("grant-1"), "sale-src");
}

TEST_F(BookingsFollowLines, ASplitMovesTheTreatWithItsFreeDishToTheFirstGroupHoldingIt) {
  seated("sale-src", "res-1", 5000);
  free_dish_treat("sale-src", "grant-1");
  // line-free is listed twice on purpose. sale-a comes first but lacks it, so sale-b, the first
  // group that holds it, gets the treat and sale-c gets none.
  split({SplitGroup{"sale-a", {"line-1"}}, SplitGroup{"sale-b", {"line-2", "line-free"}},
         SplitGroup{"sale-c", {"line-free"}}});

  const auto moved = link("sale-b");
  EXPECT_EQ(moved.birthday_grant_uuid, "grant-1");
  EXPECT_EQ(moved.birthday_free_line_uuid, "line-free");
  EXPECT_EQ(moved.treat_in_lines_cents, 700);
  EXPECT_EQ(used_on("grant-1"), "sale-b");
  EXPECT_FALSE(link("sale-c").birthday_grant_uuid.has_value());

  const auto source = link("sale-src");
  EXPECT_FALSE(source.birthday_grant_uuid.has_value());
  EXPECT_EQ(source.reservation_uuid, "res-1");  // the booking itself stays
  EXPECT_EQ(source.deposit_cents, 5000);
}

TEST_F(BookingsFollowLines, MergingHandsOverTheReservationOnlyToABillWithoutOne) {
  struct Case {
    std::optional<std::string_view> kept_reservation;
    std::optional<std::string_view> merged_reservation;
    std::optional<std::string> kept_after;
  };
  const Case cases[] = {
      {std::nullopt, "res-m", "res-m"},
      {"res-k", std::nullopt, "res-k"},
      {"res-k", "res-m", "res-k"},
  };
  for (const auto& c : cases) {
    // The cases reuse the same two sale names, so links left by one case would count in the next.
    exec("DELETE FROM tab_reservations");
    if (c.kept_reservation) seated("sale-kept", *c.kept_reservation, 2000);
    if (c.merged_reservation) seated("sale-merged", *c.merged_reservation, 3000);
    merge("sale-kept", "sale-merged");

    const auto kept = link("sale-kept");
    EXPECT_EQ(kept.reservation_uuid, c.kept_after);
    EXPECT_EQ(kept.header, std::optional(Json{{"uuid", *c.kept_after}}));
    // Deposits add up even where the merged reservation is dropped: the cases give 0 + 3000, 2000
    // + 0 and 2000 + 3000 = 5000.
    EXPECT_EQ(kept.deposit_cents, (c.kept_reservation ? 2000 : 0) + (c.merged_reservation ? 3000 : 0));
    EXPECT_EQ(link("sale-merged"), rs::TabReservation::empty_link("sale-merged"));
  }
}

TEST_F(BookingsFollowLines, MergingMovesATreatOnlyToABillWithoutOne) {
  free_dish_treat("sale-merged", "grant-m");
  // sale-kept has no link saved at this point; the merge must cope with that.
  merge("sale-kept", "sale-merged");
  EXPECT_EQ(link("sale-kept").birthday_grant_uuid, "grant-m");
  EXPECT_EQ(used_on("grant-m"), "sale-kept");

  // This clears the links but not the grants, hence the new sale and grant names below.
  exec("DELETE FROM tab_reservations");
  free_dish_treat("sale-kept2", "grant-k");
  free_dish_treat("sale-merged2", "grant-x");
  merge("sale-kept2", "sale-merged2");
  EXPECT_EQ(link("sale-kept2").birthday_grant_uuid, "grant-k");
  EXPECT_EQ(link("sale-merged2"), rs::TabReservation::empty_link("sale-merged2"));
  EXPECT_EQ(used_on("grant-x"), "sale-merged2");  // on no bill now, still used on the merged-away sale
}

TEST_F(BookingsFollowLines, DepositsTooLargeToAddFailTheMergeInsteadOfWrapping) {
  // The largest 64-bit value plus 1 has no signed 64-bit result, so the smallest possible second
  // deposit is enough to overflow.
  seated("sale-kept", "res-k", std::numeric_limits<std::int64_t>::max());
  seated("sale-merged", "res-m", 1);
  const auto r = reservation_ops::merge_tab_reservations(conn, "sale-kept", "sale-merged");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "overflow");
  // The kept bill's deposit must be unchanged after the failure.
  EXPECT_EQ(link("sale-kept").deposit_cents, std::numeric_limits<std::int64_t>::max());
}

}  // namespace

}  // namespace split_merge_bookings_test
