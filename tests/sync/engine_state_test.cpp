#include "sync/engine_state.hpp"

#include <gtest/gtest.h>

#include "db/local_settings.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

// The value of a read that must succeed.
template <class T>
T ok(std::expected<T, errors::PosError> read) {
  EXPECT_TRUE(read.has_value()) << read.error().message();
  return read.value_or(T{});
}

class LinkState : public ::testing::Test {
 protected:
  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(repo::local_settings::set(conn, key, value, 1'000).has_value());
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "local.db");
};

TEST_F(LinkState, AbsentKeysReadOfflineWithoutInstants) {
  EXPECT_EQ(ok(engine_state::is_online(conn)), false);
  EXPECT_EQ(ok(engine_state::offline_since(conn)), std::nullopt);
  EXPECT_EQ(ok(engine_state::next_attempt_at(conn)), std::nullopt);
}

TEST_F(LinkState, OnlineOnlyForExactlyOne) {
  const struct {
    std::string_view value;
    bool online;
  } cases[] = {{"1", true}, {"true", false}, {"0", false}, {" 1", false}, {"1 ", false}, {"01", false}, {"", false}};
  for (const auto& c : cases) {
    set("sync.online", c.value);
    EXPECT_EQ(ok(engine_state::is_online(conn)), c.online) << c.value;
  }
}

TEST_F(LinkState, InstantsAreSignedDecimalsWithoutWhiteSpace) {
  const struct {
    std::string_view value;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1714557600000", 1'714'557'600'000},
      {"+5", 5},
      {"-5", -5},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5.0", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    set("sync.offline_since", c.value);
    set("sync.next_attempt_at", c.value);
    EXPECT_EQ(ok(engine_state::offline_since(conn)), c.ms) << c.value;
    EXPECT_EQ(ok(engine_state::next_attempt_at(conn)), c.ms) << c.value;
  }
}

TEST(LinkStateFailure, FailedReadIsTheDatabaseError) {
  testing_support::TempDir dir;
  db::Connection unmigrated = testing_support::open_test_db(dir / "local.db");
  const auto online = engine_state::is_online(unmigrated);
  ASSERT_FALSE(online.has_value());
  EXPECT_TRUE(online.error().is<errors::kinds::Database>()) << online.error().message();
  EXPECT_FALSE(engine_state::offline_since(unmigrated).has_value());
  EXPECT_FALSE(engine_state::next_attempt_at(unmigrated).has_value());
}

}  // namespace
