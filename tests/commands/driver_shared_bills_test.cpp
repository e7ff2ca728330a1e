// Shared bills through the headless driver, against the back office's model of the branch's bills and its
// other till: payment holds and a conflict settled.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sync/staff_calls.hpp"
#include "tests/commands/driver_restaurant.hpp"
#include "tests/support/back_office_client.hpp"

namespace driver_shared_bills_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Each test starts from `shared_bill()`, which opens a bill on the driver's till and syncs it, so
// that the till and the back office's model agree. The tests then place a hold or change the bill
// as the other till, and compare the driver's answer with what the model holds. A change by the
// other till stays unknown to the driver's till until it next talks to the back office, and the
// hold and conflict cases rest on that gap.
class SharedBills : public testing_support::RestaurantTill {
 protected:
  SharedBills() : RestaurantTill({.shared_bills = true}) {}

  // A takeaway with a pilau, on the back office.
  std::string shared_bill() {
    const std::string sale = open_takeaway();
    // Kept in the fixture because the other till must name the lines it knows when it asks for a
    // hold.
    line = last_line(add(sale, {{{"item_uuid", "item-pilau"}}}));
    // Without this sync the model would not hold the bill, and the tests could neither read its
    // version nor change it.
    EXPECT_TRUE(till.ok("sync_now").is_object());
    EXPECT_TRUE(branch.model().bill(sale).is_object());
    return sale;
  }

  // Gives the whole answer, not just its result, since some tests expect an error.
  Ordered hold(const std::string& sale) {
    return till.call("hold_tab_for_payment", {{"session", waiter}, {"saleUuid", sale}});
  }

  // The other till adds a juice to the bill.
  void other_till_adds_a_juice(const std::string& sale) {
    // The version is read from the model at this moment, so the change fits the current bill and
    // is accepted. The line's uuid is fixed, so this is meant for one use on a bill.
    branch.push_as_other_till(
        "tab.lines_added",
        {{"sale_uuid", sale},
         {"tab_version_before", branch.model().bill(sale)["tab_version"]},
         {"lines", {{{"uuid", "4b1d2c3e-0000-4000-8000-00000000000a"}, {"service_uuid", "item-juice"},
                     {"name", "Juice"}, {"quantity", 1}, {"unit_price_cents", 20000}}}}});
  }

  std::string line;
};

TEST_F(SharedBills, AHoldOnAnUnchangedBillIsHeld) {
  const std::string sale = shared_bill();
  const Ordered held = hold(sale);
  ASSERT_TRUE(held.contains("ok")) << held.dump();
  EXPECT_EQ(held["ok"]["held"], true);
  EXPECT_EQ(held["ok"]["changed"], false);
  // The model is asked as well, so the hold is known to have reached the back office under this
  // till's name.
  EXPECT_EQ(branch.model().holder(sale), "Front till");
  EXPECT_EQ(till.ok("renew_tab_hold", {{"session", waiter}, {"saleUuid", sale}}), true);
  EXPECT_EQ(till.ok("release_tab_hold", {{"session", waiter}, {"saleUuid", sale}}), nullptr);
  EXPECT_EQ(branch.model().holder(sale), std::nullopt);
}

TEST_F(SharedBills, ABillTheOtherTillHoldsIsBeingPaidThere) {
  const std::string sale = shared_bill();
  const std::vector<std::string> lines = {line};
  // Goes straight to the back office with the other till's token, past the driver, so the driver's
  // till has not heard of this hold.
  const auto other = api::hold_tab_for_payment(
      testing_support::fake_office_client(office, testing_support::kOtherTillToken), sale, lines, 60000, std::nullopt);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  const Ordered refused = hold(sale);
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], "tab_payment_in_progress");
  EXPECT_EQ(refused["error"]["detail"]["holder"], "Bar till");
}

TEST_F(SharedBills, ACopyWithAnotherDishChangesTheBillInsteadOfHoldingIt) {
  const std::string sale = shared_bill();
  other_till_adds_a_juice(sale);
  // No sync lies between the juice and the hold, so the till's copy still has the pilau alone.
  const Ordered answer = hold(sale);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["held"], false);
  EXPECT_EQ(answer["ok"]["changed"], true);
  // The answer brings the newer bill, pilau and juice, and no hold is left behind on the model.
  EXPECT_EQ(answer["ok"]["tab"]["lines"].size(), 2u);
  EXPECT_EQ(branch.model().holder(sale), std::nullopt);
}

TEST_F(SharedBills, ASettledConflictLeavesTheBillAsItIs) {
  const std::string sale = shared_bill();
  other_till_adds_a_juice(sale);
  // The void saw the bill before the juice: the back office refuses it.
  EXPECT_EQ(till.ok("void_tab", {{"session", waiter}, {"saleUuid", sale}, {"reason", "Guests left"}}), nullptr);
  // The void succeeds on the till at once; its refusal is only learnt in this sync, which marks
  // the bill with the conflict.
  ASSERT_TRUE(till.ok("sync_now").is_object());
  const Ordered marked = till.ok("tab", {{"session", waiter}, {"saleUuid", sale}});
  ASSERT_TRUE(marked["conflict"].is_object()) << marked.dump();
  EXPECT_EQ(marked["conflict"]["kind"], "tab.voided");

  const Json keep = {{"session", waiter}, {"saleUuid", sale}, {"choice", "keep_bill"}};
  const Ordered kept = till.ok("resolve_tab_conflict", keep);
  EXPECT_EQ(kept["conflict"], nullptr);
  const Ordered now = till.ok("tab", {{"session", waiter}, {"saleUuid", sale}});
  // Settling again is no error: with no conflict left, either choice just answers the bill as it
  // stands.
  EXPECT_EQ(till.ok("resolve_tab_conflict", keep), now);
  Json again = keep;
  again["choice"] = "send_again";
  EXPECT_EQ(till.ok("resolve_tab_conflict", again), now);
}

}  // namespace

}  // namespace driver_shared_bills_test
