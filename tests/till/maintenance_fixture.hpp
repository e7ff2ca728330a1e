/*
 * Sets up a temporary folder with a core and an installed device for each test, then lets tests
 * change and read its database directly. The changing helpers all end in write, which asks the
 * core for its opened device on each call, so they work only once install_device has succeeded.
 * Failures are recorded as gtest failures inside the helper, not returned to the test.
 */
#pragma once
// A till core with an opened, enrolled test device, and helpers that write outbox rows in any state.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/till_gate.hpp"
#include "db/device_state.hpp"
#include "db/error.hpp"
#include "records/time_util.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    till = test_till(dir.path());
    std::filesystem::create_directories(dir.path() / "dev");
    auto device = open_test_device(dir.path() / "dev");
    ASSERT_TRUE(device);
    ASSERT_TRUE(till->install_device(device).has_value());
    write([](db::Connection& conn) { return repo::device_state::insert(conn, till_device()); });
  }

  // Gives null after a recorded failure, because ASSERT macros cannot be used in a function that
  // returns a value.
  std::shared_ptr<till::OpenTill> device() {
    auto opened = till->opened();
    EXPECT_TRUE(opened.has_value());
    return opened ? *opened : nullptr;
  }

  template <class F>
  void write(F&& change) {
    auto d = device();
    ASSERT_TRUE(d);
    // The return type is spelled out because the two returns differ in type and could not be
    // deduced.
    auto done = d->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      auto r = change(conn);
      if (!r) return std::unexpected(errors::PosError::from_db_error(std::move(r.error())));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  template <class... A>
  void sql(std::string_view text, const A&... args) {
    write([&](db::Connection& conn) { return conn.run(text, args...); });
  }

  // An outbox row; its device_seq follows the rows written before it, and the device sequence goes on after it.
  void queue(std::string_view uuid, std::string_view kind, std::string_view entity, std::string_view status,
             std::optional<std::string_view> code = std::nullopt, bool answered = false,
             std::int64_t created_at = 1000) {
    // On an empty outbox MAX is NULL, so COALESCE makes the first device_seq 1, then 2. ?6 fills
    // both client_created_at and created_at.
    sql("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at, status, last_error_code, server_answered) "
        "VALUES (?1, (SELECT COALESCE(MAX(device_seq), 0) + 1 FROM outbox), ?2, ?3, 'staff-1', ?6, '{}', ?6, ?4, "
        "?5, ?7)",
        uuid, kind, entity, status, code, created_at, answered);
    // Runs after the insert so that MAX counts the new row: after rows 1 and 2, next_value is 3.
    sql("INSERT OR REPLACE INTO device_sequence (id, next_value) VALUES (1, (SELECT MAX(device_seq) + 1 FROM outbox))");
  }

  // Unlike queue, takes no device_seq and leaves device_sequence alone.
  void defer(std::string_view uuid, std::string_view kind) {
    sql("INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at) VALUES (?1, ?2, 'entity', 'staff-1', 1000, '{}', 1000)",
        uuid, kind);
  }

  std::string row(std::string_view text) {
    auto d = device();
    auto reader = d->db.reader();
    EXPECT_TRUE(reader.has_value());
    return first_row(reader->connection(), text);
  }

  auth::Approval approve(std::string uuid, Permission permission = Permission::PosDevicesManage) {
    return open_approval(*till, std::move(uuid), permission);
  }
  bool is_open(const auth::Approval& a) { return approval_is_open(*till, a); }

  // Declared before till, so it is destroyed after the fixture's hold on the core.
  TempDir dir;
  std::shared_ptr<till::Till> till;
};

}  // namespace testing_support
