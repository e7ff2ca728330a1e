/*
 * Puts raw text into the settings table and reads it back through repo::settings::get, to pin
 * which texts come back as JSON and which as no value.
 */
#include <gtest/gtest.h>

#include "db/settings_repo.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using testing_support::open_migrated_test_db;
using testing_support::TempDir;

class ServerSettings : public ::testing::Test {
 protected:
  void store(std::string_view key, std::string_view value) {
    ASSERT_TRUE(
        conn.execute("INSERT INTO settings (key, value, updated_seq) VALUES (?1, ?2, 1)", key, value).has_value());
  }

  TempDir dir;
  // Declared after dir, so it is destroyed first: the connection closes before the directory
  // holding its file goes.
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(ServerSettings, ReadsStoredJsonAndTreatsMissingOrBrokenValuesAsAbsent) {
  store("tenant_settings", R"({"currency":"KES","name":"Corner Shop"})");
  store("device_settings", "null");
  store("branch_lan_secret", R"("s3cret")");
  store("loyalty_rules", R"({"points_per_100":)");
  store("device_offline", "");

  struct Case {
    std::string_view key;
    std::optional<nlohmann::json> expected;
  };
  const Case cases[] = {
      {"tenant_settings", nlohmann::json{{"currency", "KES"}, {"name", "Corner Shop"}}},
      {"device_settings", nlohmann::json(nullptr)},
      {"branch_lan_secret", nlohmann::json("s3cret")},
      {"loyalty_rules", std::nullopt},
      {"device_offline", std::nullopt},
      {"never_written", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = repo::settings::get(conn, c.key);
    // Two layers are checked: the call itself succeeds even for cut-off JSON, and the optional
    // inside tells absent from present. A stored null is present as a JSON null, so it does not
    // equal nullopt.
    ASSERT_TRUE(value.has_value()) << c.key;
    EXPECT_EQ(*value, c.expected) << c.key;
  }
}

}  // namespace
