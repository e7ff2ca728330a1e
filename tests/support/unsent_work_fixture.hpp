/*
 * Writes outbox and deferred rows with plain SQL, so a test can set up states and payloads without
 * going through the outbox functions. The helpers share one connection, and each test gets a
 * fixture, and so a database, of its own.
 */
#pragma once
// A migrated test database with helpers that write outbox and deferred rows in any state, payloads as raw text.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace testing_support {

class UnsentWorkTest : public ::testing::Test {
 protected:
  // An outbox row; its device_seq follows the rows written before it.
  void queue(std::string_view mutation_uuid, std::string_view kind, std::string_view entity, std::string_view payload,
             std::string_view status = "pending", std::optional<std::string_view> error_code = std::nullopt,
             std::optional<std::string_view> superseded_by = std::nullopt) {
    // The next device_seq is the highest one plus 1, and 1 in an empty table, so numbering starts
    // over after clear(). Deferred rows take no number.
    auto r = conn.execute(
        "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at, status, last_error_code, superseded_by) "
        "VALUES (?1, (SELECT COALESCE(MAX(device_seq), 0) + 1 FROM outbox), ?2, ?3, 'staff-1', 1000, ?4, 1000, ?5, "
        "?6, ?7)",
        mutation_uuid, kind, entity, payload, status, error_code, superseded_by);
    // The message is evaluated only on failure, when `r` does hold an error. A failed ASSERT
    // leaves this helper, not the test that called it.
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void defer(std::string_view mutation_uuid, std::string_view kind, std::string_view entity, std::string_view payload) {
    auto r = conn.execute(
        "INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at) VALUES (?1, ?2, ?3, 'staff-1', 1000, ?4, 1000)",
        mutation_uuid, kind, entity, payload);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void clear() { ASSERT_TRUE(conn.execute_batch("DELETE FROM outbox; DELETE FROM deferred_mutations;").has_value()); }

  TempDir dir;
  // Declared after `dir`, which it needs to open the file; the connection is also destroyed before
  // the directory.
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

}  // namespace testing_support
