// Keeping the cart in progress in the local setting "sale.open".
#include "auth/open_sale.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/till/maintenance_fixture.hpp"

namespace open_sale_test {
namespace {

// Fixture with one cashier session that the till counts as live, plus direct access to the
// setting's row, so a test can compare what the calls answer with what is really stored.
class OpenSaleTest : public testing_support::MaintenanceTest {
 protected:
  // The base set-up has to run first, because it provides the till used below. The session is then
  // put into the till's live map under its mutex; without that entry a save is refused with
  // "session_expired".
  void SetUp() override {
    MaintenanceTest::SetUp();
    session.session_uuid = "session-1";
    session.staff_uuid = "staff-1";
    session.staff_name = "Amina";
    session.role = "cashier";
    session.started_at = time_util::now_ms();
    auto guard = till->sessions.mutex.lock();
    ASSERT_TRUE(guard.has_value());
    till->sessions.value[session.session_uuid] = till::LiveSession{session, session.started_at};
  }

  // Answers value and updated_at joined by "|", or "none" when no row exists.
  std::string stored() { return row("SELECT value, updated_at FROM local_settings WHERE key = 'sale.open'"); }
  // Writes past the code under test, so any text can be planted. The fixed updated_at of 1 shows
  // later whether something rewrote the row.
  void store(std::string_view text) {
    sql("INSERT OR REPLACE INTO local_settings (key, value, updated_at) VALUES ('sale.open', ?1, 1)", text);
  }

  auth::Session session;
};

TEST_F(OpenSaleTest, SavingAgainKeepsOnlyTheLaterSale) {
  const json::Value first = {{"lines", {{{"item", "Chai"}, {"qty", "1.000"}}}}};
  const json::Value second = {{"lines", json::Value::array()}, {"note", "table 4"}};
  ASSERT_TRUE(screen_ops::save_open_sale_at(*till, session, first, 1000));
  ASSERT_TRUE(screen_ops::save_open_sale_at(*till, session, second, 2000));

  // The setting holds one row. The second save replaces it whole, so nothing of the first sale's
  // lines is merged in, and the given time appears both inside the JSON and as updated_at.
  EXPECT_EQ(stored(), R"({"staff_uuid":"staff-1","saved_at":2000,"sale":{"lines":[],"note":"table 4"}}|2000)");
  auto kept = screen_ops::open_sale(*till);
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_TRUE(kept->has_value());
  EXPECT_EQ(**kept, (OpenSale{"staff-1", 2000, second}));
}

TEST_F(OpenSaleTest, KeepsASaleOfExactlyTheLimitAndRefusesOneByteMore) {
  // The limit applies to the whole stored text, not to the sale alone. The head ends with the
  // sale's opening quote, so the 2 subtracted bytes are the closing quote and brace. The later
  // time 2000 has as many digits as 1000, so the extra "x" is the only growth.
  const std::string head = R"({"staff_uuid":"staff-1","saved_at":1000,"sale":")";
  const std::string exact(screen_ops::kOpenSaleMaxBytes - head.size() - 2, 'x');
  ASSERT_TRUE(screen_ops::save_open_sale_at(*till, session, exact, 1000));
  EXPECT_EQ(stored().size(), screen_ops::kOpenSaleMaxBytes + std::string("|1000").size());

  auto refused = screen_ops::save_open_sale_at(*till, session, exact + "x", 2000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "open_sale_too_large");
  // A refused save leaves the earlier sale and its time in place.
  auto kept = screen_ops::open_sale(*till);
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ((*kept)->sale, exact);
  EXPECT_EQ((*kept)->saved_at, 1000);
}

TEST_F(OpenSaleTest, SavesOnlyForALiveSession) {
  auth::Session stranger = session;
  stranger.session_uuid = "session-unknown";
  auto refused = screen_ops::save_open_sale(*till, stranger, json::Value::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "session_expired");
  EXPECT_EQ(stored(), "none");
}

TEST_F(OpenSaleTest, ASaleThatCannotBeWrittenAsJsonIsNotAFileFailure) {
  // The byte E9 on its own is not valid UTF-8, so the note cannot be written as JSON text. The
  // save stops before anything reaches the table.
  auto refused = screen_ops::save_open_sale(*till, session, json::Value{{"note", std::string("caf\xE9")}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "stored_json_invalid");
  EXPECT_EQ(stored(), "none");
}

TEST_F(OpenSaleTest, UnreadableKeptValuesAnswerNone) {
  // One fault each: no JSON, an array instead of an object, a missing sale, a repeated key, a time
  // given as text, trailing text, a missing closing brace, and an empty value.
  const char* unreadable[] = {
      "a plain text",
      R"(["staff-1", 1000, {}])",
      R"({"staff_uuid":"staff-1","saved_at":1000})",
      R"({"staff_uuid":"staff-1","saved_at":1000,"sale":{},"saved_at":2000})",
      R"({"staff_uuid":"staff-1","saved_at":"1000","sale":{}})",
      R"({"staff_uuid":"staff-1","saved_at":1000,"sale":{}} trailing)",
      R"({"staff_uuid":"staff-1","saved_at":1000,"sale":{})",
      "",
  };
  for (const char* text : unreadable) {
    store(text);
    auto kept = screen_ops::open_sale(*till);
    ASSERT_TRUE(kept) << text;
    EXPECT_FALSE(kept->has_value()) << text;
    EXPECT_EQ(stored(), std::string(text) + "|1");  // left as it is
  }

  // Surrounding whitespace, another key order and an unknown key are accepted. A sale of null is
  // still a kept sale, which differs from the missing "sale" key above.
  store(" \n{\"extra\":[1],\"sale\":null,\"saved_at\":5,\"staff_uuid\":\"s\"}\t ");
  auto kept = screen_ops::open_sale(*till);
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ(**kept, (OpenSale{"s", 5, nullptr}));
}

TEST_F(OpenSaleTest, ClearingRemovesTheSaleAndNeedsNothingKept) {
  ASSERT_TRUE(screen_ops::clear_open_sale(*till));
  ASSERT_TRUE(screen_ops::save_open_sale(*till, session, json::Value{{"lines", 1}}));
  ASSERT_TRUE(screen_ops::clear_open_sale(*till));
  EXPECT_EQ(stored(), "none");
  auto kept = screen_ops::open_sale(*till);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_value());
}

TEST_F(OpenSaleTest, DamagedOrWaitingStoreRefusesWritesButStillReads) {
  ASSERT_TRUE(screen_ops::save_open_sale_at(*till, session, "kept", 1000));
  const struct {
    bool damaged;
    const char* code;
  } cases[] = {{true, "database_damaged"}, {false, "migration_pending"}};
  // Each round sets one cause and expects its own code from both writes, while reading still
  // returns the sale saved before the trouble began.
  for (const auto& c : cases) {
    auto d = device();
    if (c.damaged) d->damage = "page 7 is damaged";
    else d->migration_pending = true;

    auto saved = screen_ops::save_open_sale_at(*till, session, "other", 2000);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code(), c.code);
    auto cleared = screen_ops::clear_open_sale(*till);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().code(), c.code);
    auto kept = screen_ops::open_sale(*till);
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ((*kept)->sale, "kept");

    // Both causes are removed, or the damage of the first round would still be there in the
    // second.
    d->damage.reset();
    d->migration_pending = false;
  }
}

TEST_F(OpenSaleTest, WithoutADeviceEveryCallIsNotEnrolled) {
  auto bare = testing_support::test_till(dir.path() / "bare");
  EXPECT_EQ(screen_ops::open_sale(*bare).error().code(), "not_enrolled");
  EXPECT_EQ(screen_ops::clear_open_sale(*bare).error().code(), "not_enrolled");
  // The session was registered with the fixture's till, not this one, yet the answer is the
  // missing device and not an expired session.
  EXPECT_EQ(screen_ops::save_open_sale(*bare, session, nullptr).error().code(), "not_enrolled");
}

}  // namespace
}  // namespace open_sale_test
