/*
 * Checks which birthday grant a customer is offered at a given moment and what the offer contains.
 * Grants are written straight into the till's database, moments are built from Nairobi wall-clock
 * times, and the offer is then asked for through a till with its device installed. The closing
 * test leaves the device out to show that the error comes through.
 */
#include "restaurant/birthday_treat_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace birthday_treat_for_test {

namespace {

// Nairobi wall-clock time on a day of December 2026, in ms since 1970.
std::int64_t eat(unsigned day, int h, int m = 0) {
  using namespace std::chrono;
  // sys_days counts the given time as UTC, so the three hours Nairobi is ahead are taken off:
  // 00:30 on the 18th becomes 21:30 UTC on the 17th.
  const auto t = sys_days{year{2026} / December / day} + hours{h} + minutes{m} - hours{3};
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

class BirthdayTreatFor : public ::testing::Test {
 protected:
  // The device has to be installed before an offer can be asked for. The time zone stored last is
  // the one grants are judged in.
  void SetUp() override {
    device = testing_support::open_test_device(dir.path());
    ASSERT_NE(device, nullptr);
    till = testing_support::test_till(dir.path());
    ASSERT_TRUE(till->install_device(device).has_value());
    exec(R"(INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', )"
         R"('{"timezone": "Africa/Nairobi"}', 1))");
  }

  void exec(const std::string& sql) {
    auto conn = testing_support::open_test_db(dir.path() / "till.db");
    ASSERT_TRUE(conn.execute_batch(sql).has_value()) << sql;
  }

  // Both dates are inclusive calendar days. The reward's item is deliberately absent from the
  // catalogue, and the arguments go into the SQL text as they are, so they can't contain a single
  // quote.
  void grant(const std::string& uuid, const std::string& customer, const std::string& valid_from,
             const std::string& valid_to) {
    exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, reward_uuid, reward_name, "
         "reward_item_uuid, valid_from, valid_to, updated_seq) VALUES ('" + uuid + "', '" + customer +
         "', 'free_item', 'Free cake', NULL, 'r-1', 'Cake slice', 'item-gone', '" + valid_from + "', '" + valid_to +
         "', 1)");
  }

  // The uuid of the grant offered at the moment; "" for none.
  std::string offered(const std::string& customer, std::int64_t now_ms) {
    auto offer = reservation_ops::birthday_treat_for_at(*till, customer, now_ms);
    EXPECT_TRUE(offer.has_value()) << offer.error().message();
    // Two checks in one: the call succeeded, and it found a grant. A failed call also returns "",
    // but the expectation above has then already failed the test.
    return offer && *offer ? (*offer)->grant_uuid : "";
  }

  // Declared first so that it is destroyed last, after the fixture has let go of the till and the
  // device that use the directory.
  testing_support::TempDir dir;
  std::shared_ptr<till::OpenTill> device;
  std::shared_ptr<till::Till> till;
};

// One grant ends on the 17th and the other starts on the 18th, so each moment should offer exactly
// one of them. Half past midnight is the telling case: judged by the UTC date it would still offer
// g-ends.
TEST_F(BirthdayTreatFor, GrantsAreJudgedOnTheNairobiDateUpToItsMidnight) {
  grant("g-ends", "cust-1", "2026-12-10", "2026-12-17");
  grant("g-starts", "cust-2", "2026-12-18", "2026-12-24");
  const struct {
    const char* when;
    std::int64_t now;
    const char* cust_1;
    const char* cust_2;
  } cases[] = {
      {"a minute before midnight", eat(17, 23, 59), "g-ends", ""},
      {"midnight", eat(18, 0), "", "g-starts"},
      {"half past midnight, still the 17th in UTC", eat(18, 0, 30), "", "g-starts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    EXPECT_EQ(offered("cust-1", c.now), c.cust_1);
    EXPECT_EQ(offered("cust-2", c.now), c.cust_2);
  }
}

// A missing item doesn't cancel the treat. The offer keeps the item's uuid and takes its name from
// the grant.
TEST_F(BirthdayTreatFor, AnItemMissingFromTheCatalogueIsOfferedUnderTheGrantsRewardName) {
  grant("g-1", "cust-1", "2026-12-10", "2026-12-20");
  auto offer = reservation_ops::birthday_treat_for_at(*till, "cust-1", eat(17, 12));
  ASSERT_TRUE(offer.has_value()) << offer.error().message();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->item_uuid, "item-gone");
  EXPECT_EQ((*offer)->item_name, "Cake slice");
  EXPECT_EQ((*offer)->valid_to, "2026-12-20");
}

// No device is installed here, and the answer is an error and not an empty offer, so a caller can
// tell "no treat" from "can't know".
TEST(BirthdayTreatForGate, ATillWithoutItsDeviceAnswersTheDevicesError) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  auto offer = reservation_ops::birthday_treat_for(*till, "cust-1");
  ASSERT_FALSE(offer.has_value());
  EXPECT_EQ(offer.error().code(), "not_enrolled");
}

}  // namespace

}  // namespace birthday_treat_for_test
