/*
 * Checks that runs_store_hub answers from a text in the installed device's local settings, and
 * reports an error when the till has no device.
 */
#include "core/hub_link.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "db/local_settings.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"

namespace hub_link_test {
namespace {

// The stored text isn't trimmed or parsed as a number, so " 1" and "01" leave the hub off. A
// missing row is a plain false, not an error.
TEST(RunsStoreHub, OnlyTheExactTextOneSwitchesTheHubOn) {
  struct Case {
    std::optional<const char*> stored;
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"1", true}, {"0", false}, {"", false},
      {" 1", false},         {"1 ", false}, {"true", false}, {"01", false},
  };
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  auto device = testing_support::open_test_device(dir.path());
  ASSERT_TRUE(device);
  ASSERT_TRUE(till->install_device(device).has_value());

  for (const auto& c : cases) {
    const std::string label = c.stored ? std::string("\"") + *c.stored + "\"" : "missing";
    ASSERT_TRUE(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      auto done = c.stored ? repo::local_settings::set(conn, "device.runs_store_hub", *c.stored, 1)
                           : repo::local_settings::remove(conn, "device.runs_store_hub");
      if (!done) return std::unexpected(errors::PosError::from_db_error(std::move(done.error())));
      return {};
    }).has_value()) << label;
    // One till serves the whole table, so the answer must follow the value just stored, not one
    // remembered from an earlier row.
    auto runs = hub_link::runs_store_hub(*till);
    ASSERT_TRUE(runs.has_value()) << label;
    EXPECT_EQ(*runs, c.expected) << label;
  }
}

// The error lets a caller tell a till without a device from one whose hub is switched off.
TEST(RunsStoreHub, ATillWithoutADeviceCannotSay) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  auto runs = hub_link::runs_store_hub(*till);
  ASSERT_FALSE(runs.has_value());
  EXPECT_EQ(runs.error().code(), "not_enrolled");
}

}  // namespace
}  // namespace hub_link_test
