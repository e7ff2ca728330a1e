#pragma once
// A migrated test database for applying the back office's bills: bills and lines from TabsTest, plus
// outbox rows, an enrolled device and reads of single stored columns.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/local_settings.hpp"
#include "db/rows.hpp"
#include "db/server_tabs.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace testing_support {

inline constexpr std::int64_t NOW = 1'714'600'000'000;

class ServerBillsTest : public TabsTest {
 protected:
  using Json = nlohmann::json;

  repo::restaurant::ServerTabOutcome store(const Json& record, std::int64_t now = NOW) {
    auto r = repo::restaurant::store_server_snapshot(conn, record, now);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(repo::restaurant::ServerTabOutcome::Ignored);
  }

  void apply(const Json& record, std::int64_t now = NOW) {
    auto r = repo::restaurant::apply_server_tab(conn, record, now);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void close_elsewhere(std::string_view sale_uuid, std::int64_t now = NOW) {
    auto r = repo::restaurant::close_tab_elsewhere(conn, sale_uuid, now);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // The first column of the first row as text: NULL as "null", an integer in decimal, "none" without a row.
  template <class... A>
  std::string value(std::string_view query, const A&... args) {
    auto r = repo::query_one_row(
        conn, query,
        [](const db::Statement& s) -> std::expected<std::string, db::DbError> {
          if (s.is_null(0)) return std::string("null");
          return s.text(0);
        },
        args...);
    EXPECT_TRUE(r.has_value()) << query << ": " << r.error().message();
    return r.value_or(std::nullopt).value_or("none");
  }

  // A column of the bill's tabs row.
  std::string bill_column(std::string_view column, std::string_view sale_uuid = "sale-1") {
    return value("SELECT " + std::string(column) + " FROM tabs WHERE sale_uuid = ?1", sale_uuid);
  }

  bool has_setting(std::string_view key) {
    auto v = repo::local_settings::get(conn, key);
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v.has_value() && v->has_value();
  }

  void enrol(std::string_view device_uuid = "dev-this") {
    auto r = conn.execute(
        "INSERT INTO device_state (id, device_uuid, device_code, device_name, branch_uuid, branch_code, tenant_uuid, "
        "tenant_name, api_base_url, role, receipt_prefix, enrolled_at, schema_version, app_version) VALUES (1, ?1, "
        "'T1', 'Till 1', 'br-1', 'B1', 'tn-1', 'Shop', 'https://example.test', 'till', 'T1', 1000, 1, '1')",
        device_uuid);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void queue(std::string_view mutation_uuid, std::string_view kind, std::string_view payload,
             std::string_view status = "pending") {
    auto r = conn.execute(
        "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at, status) "
        "VALUES (?1, (SELECT COALESCE(MAX(device_seq), 0) + 1 FROM outbox), ?2, 'sale-1', 'staff-1', 1000, ?3, 1000, "
        "?4)",
        mutation_uuid, kind, payload, status);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

}  // namespace testing_support
