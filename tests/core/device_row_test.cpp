/*
 * Runs selling::device_row against one fresh device per table row, each brought into a state by a
 * single write: no record, bootstrap pending, wipe requested, or ready. The error's code and
 * message must both match the row, and an empty code stands for success.
 */
#include "core/device_row.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/device_state.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/till_device.hpp"

namespace device_row_test {
namespace {

// The write callback below returns PosError while the repo calls return DbError; this bridges the
// two so that a failed setup step ends the write with its own error.
std::expected<void, errors::PosError> converted(std::expected<void, db::DbError> done) {
  if (!done) return std::unexpected(errors::PosError::from_db_error(std::move(done.error())));
  return {};
}

TEST(DeviceRow, TheTillMustHaveFinishedItsFirstDownloadAndNotBeBeingWiped) {
  struct Case {
    const char* name;
    bool enrolled;
    std::optional<std::int64_t> bootstrapped_at;
    std::optional<std::int64_t> wipe_requested_at;
    const char* code;  // empty when the till is ready
    const char* message;
  };
  // The third row has both a pending download and a wipe time of 5, and expects not_bootstrapped:
  // the download is judged before the wipe.
  const Case cases[] = {
      {"no device record", false, std::nullopt, std::nullopt, "not_found", "database: not found: device_state"},
      {"first download running", true, std::nullopt, std::nullopt, "not_bootstrapped",
       "the first download has not finished"},
      {"first download running and a wipe asked for", true, std::nullopt, 5, "not_bootstrapped",
       "the first download has not finished"},
      {"wipe asked for", true, 1, 5, "wipe_in_progress", "this till is being wiped"},
      {"ready", true, 1, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    auto device = testing_support::open_test_device(dir.path());
    ASSERT_TRUE(device) << c.name;
    ASSERT_TRUE(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      // Succeeding without an insert leaves the table empty, which is what the not_found row
      // needs.
      if (!c.enrolled) return {};
      auto inserted = converted(repo::device_state::insert(conn, testing_support::till_device()));
      if (!inserted) return inserted;
      if (c.bootstrapped_at) {
        auto done = converted(repo::device_state::set_bootstrap_completed(conn, *c.bootstrapped_at));
        if (!done) return done;
      }
      // The optional goes through as it is, so rows without a wipe time pass nullopt here.
      return converted(repo::device_state::set_wipe_requested(conn, c.wipe_requested_at, false));
    }).has_value()) << c.name;

    auto ready = selling::device_row(*device);
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(ready.has_value()) << c.name << ": " << (ready ? "" : ready.error().message());
      // A ready till holds no error, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(ready.has_value()) << c.name;
    EXPECT_EQ(ready.error().code(), c.code) << c.name;
    EXPECT_EQ(ready.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace device_row_test
