#pragma once
// A migrated test database for the hub's tickets and the till's copies of them, with a sample ticket and
// direct access to stored columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/named_columns.hpp"
#include "db/rows.hpp"
#include "records/kitchen_tickets.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace testing_support {

inline constexpr std::int64_t SENT_AT = 1'714'577'400'000;

inline HubTicketLine dish(std::string name, std::optional<std::string> line_uuid = std::nullopt) {
  HubTicketLine line;
  line.line_uuid = std::move(line_uuid);
  line.name = std::move(name);
  line.quantity = "1";
  return line;
}

// An order ticket of station "st-grill" with one plain dish and no optional values.
inline HubTicket sample_ticket(std::string uuid, std::int64_t received_at = SENT_AT + 100) {
  HubTicket t;
  t.uuid = std::move(uuid);
  t.from_device_uuid = "till-1";
  t.sale_uuid = "sale-1";
  t.station_uuid = "st-grill";
  t.station_name = "Grill";
  t.kind = "order";
  t.place = "Table 4";
  t.waiter_name = "Amina";
  t.sent_at = SENT_AT;
  t.received_at = received_at;
  t.lines = {dish("Ugali", "line-1")};
  t.updated_at = received_at;
  return t;
}

class KitchenTicketsTest : public ::testing::Test {
 protected:
  // One text column of a row, as stored.
  std::optional<std::string> stored_text(std::string_view sql, std::string_view key) {
    auto r = repo::query_one_row(
        conn, sql, [](const db::Statement& s) { return db::read_column<std::optional<std::string>>(s, 0); }, key);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(std::nullopt).value_or(std::nullopt);
  }

  std::int64_t count(std::string_view sql) {
    auto r = repo::query_one_row(conn, sql, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(std::nullopt).value_or(-1);
  }

  void exec(std::string_view sql, const auto&... args) {
    auto r = conn.execute(sql, args...);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

}  // namespace testing_support
