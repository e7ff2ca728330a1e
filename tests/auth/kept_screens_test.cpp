// Keeping a bill's pay screen and the till's lock in local settings.
#include "auth/kept_screens.hpp"

#include <gtest/gtest.h>

#include <string>

#include "auth/open_sale.hpp"
#include "tests/till/maintenance_fixture.hpp"

namespace kept_screens_test {
namespace {

// Puts one live cashier session into the till before each test, because keeping a payment or a
// lock for a session the till does not hold is refused with session_expired.
class KeptScreensTest : public testing_support::MaintenanceTest {
 protected:
  void SetUp() override {
    MaintenanceTest::SetUp();
    session.session_uuid = "session-1";
    session.staff_uuid = "staff-1";
    session.staff_name = "Wanjiru";
    session.role = "cashier";
    session.started_at = time_util::now_ms();
    // The guard lives until SetUp returns, so the insert into the shared session map happens under
    // its mutex.
    auto guard = till->sessions.mutex.lock();
    ASSERT_TRUE(guard.has_value());
    till->sessions.value[session.session_uuid] = till::LiveSession{session, session.started_at};
  }

  // Gives value and updated_at joined by a bar, or the text none when the key has no row. The key
  // is pasted into the SQL, so it must hold no quote.
  std::string stored(std::string_view key) {
    return row("SELECT value, updated_at FROM local_settings WHERE key = '" + std::string(key) + "'");
  }

  auth::Session session;
};

const json::Value cash_500 = {
    {"parts", 2},
    {"drafts", {{{"key", "cash-1"}, {"tender", {{"method", "cash"}, {"amount_cents", 50000}}}}}}};

TEST_F(KeptScreensTest, ABillPaymentIsKeptWithWhoTookItUntilThatBillClearsIt) {
  ASSERT_TRUE(screen_ops::save_bill_payment(*till, session, "bill-1", json::Value{{"parts", 2}}, 1000));
  // A second save for the same bill replaces the first: the row then holds 2000 and the cash
  // draft, with nothing left from the save at 1000.
  ASSERT_TRUE(screen_ops::save_bill_payment(*till, session, "bill-1", cash_500, 2000));
  // Compared as exact text, so the order of the members counts, and updated_at must equal
  // saved_at.
  EXPECT_EQ(stored("bill.paying"),
            R"({"staff_uuid":"staff-1","staff_name":"Wanjiru","sale_uuid":"bill-1","saved_at":2000,"payment":)" +
                cash_500.dump() + "}|2000");
  auto kept = screen_ops::bill_payment(*till);
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ(**kept, (screen_ops::KeptBillPayment{"staff-1", "Wanjiru", "bill-1", 2000, cash_500}));

  // Another bill's end leaves it; its own takes it.
  ASSERT_TRUE(screen_ops::clear_bill_payment(*till, "bill-2"));
  EXPECT_TRUE(screen_ops::bill_payment(*till)->has_value());
  ASSERT_TRUE(screen_ops::clear_bill_payment(*till, "bill-1"));
  EXPECT_EQ(stored("bill.paying"), "none");
  // Clearing when nothing is kept still succeeds, so a caller may repeat it.
  ASSERT_TRUE(screen_ops::clear_bill_payment(*till, "bill-1"));
}

TEST_F(KeptScreensTest, ALockIsKeptUntilUnlocked) {
  ASSERT_TRUE(screen_ops::unlock_till(*till));
  ASSERT_TRUE(screen_ops::lock_till(*till, session, 3000));
  auto lock = screen_ops::till_lock(*till);
  ASSERT_TRUE(lock && lock->has_value());
  EXPECT_EQ(**lock, (screen_ops::TillLock{"staff-1", "Wanjiru", 3000}));
  ASSERT_TRUE(screen_ops::unlock_till(*till));
  lock = screen_ops::till_lock(*till);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(lock->has_value());
}

TEST_F(KeptScreensTest, OnlyALiveSessionKeepsAndATooLargePaymentIsRefused) {
  auth::Session stranger = session;
  stranger.session_uuid = "session-unknown";
  // The string has exactly kOpenSaleMaxBytes characters; written as JSON it gains two quotes,
  // which puts the payment's text over that number.
  const std::string too_large(screen_ops::kOpenSaleMaxBytes, 'x');
  // The three calls run from top to bottom while this table is filled, so the loop below only
  // inspects their results.
  const struct {
    const char* name;
    std::expected<void, errors::PosError> result;
    const char* code;
  } cases[] = {
      {"stranger's payment", screen_ops::save_bill_payment(*till, stranger, "bill-1", cash_500, 1),
       "session_expired"},
      {"stranger's lock", screen_ops::lock_till(*till, stranger, 1), "session_expired"},
      {"too large", screen_ops::save_bill_payment(*till, session, "bill-1", too_large, 1), "open_sale_too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().code(), c.code);
  }
  EXPECT_EQ(stored("bill.paying"), "none");
  EXPECT_EQ(stored("till.locked"), "none");
}

TEST_F(KeptScreensTest, UnreadableKeptValuesAnswerNone) {
  // The texts include one that is not JSON, an array with a single staff id and an object that
  // lacks the other members.
  for (const char* text : {"plain", R"(["staff-1"])", R"({"staff_uuid":"staff-1"})", ""}) {
    SCOPED_TRACE(text);
    sql("INSERT OR REPLACE INTO local_settings (key, value, updated_at) VALUES ('bill.paying', ?1, 1)", text);
    sql("INSERT OR REPLACE INTO local_settings (key, value, updated_at) VALUES ('till.locked', ?1, 1)", text);
    // An unreadable row is a successful answer holding an empty optional, so the outer result is
    // checked before the inner one.
    auto kept = screen_ops::bill_payment(*till);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->has_value());
    auto lock = screen_ops::till_lock(*till);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->has_value());
  }
}

}  // namespace
}  // namespace kept_screens_test
