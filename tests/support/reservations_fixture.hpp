#pragma once
// A migrated test database for the reservations store, birthday grants and bill links: rows of the back
// office written straight into the tables, outbox and deferred rows in any state, and the change flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/local_settings.hpp"
#include "db/reservations_marks.hpp"
#include "db/rows.hpp"
#include "tests/support/unsent_work_fixture.hpp"

namespace testing_support {

inline constexpr std::string_view RESERVATION_DAY = "2024-05-01";

class ReservationsTest : public UnsentWorkTest {
 protected:
  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto r = conn.execute(sql, args...);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // A confirmed booking as the back office sends it: party of 4, nobody arrived, no bill.
  void server_reservation(std::string_view uuid, std::string_view local_time = "19:00",
                          std::string_view reference = "R-100", std::string_view local_date = RESERVATION_DAY) {
    exec("INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, party_size, guest_name, "
         "updated_seq) VALUES (?1, ?2, 'confirmed', 'phone', ?3, ?4, 4, 'Wanjiru', 10)",
         uuid, reference, local_date, local_time);
  }

  // A grant as the back office sends it, free unless `used_on` is given.
  void grant(std::string_view uuid, std::string_view customer, std::string_view valid_from, std::string_view valid_to,
             std::string_view kind = "percent_off", std::optional<std::string_view> used_on = std::nullopt) {
    exec("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, valid_from, valid_to, "
         "updated_seq, used_on_sale_uuid, used_at) VALUES (?1, ?2, ?3, 'Birthday treat', 10, ?4, ?5, 10, ?6, "
         "CASE WHEN ?6 IS NULL THEN NULL ELSE 5000 END)",
         uuid, customer, kind, valid_from, valid_to, used_on);
  }

  // A bill's link holding only a treat of `grant_uuid`.
  void treat_on(std::string_view sale, std::string_view grant_uuid, std::int64_t cents = 50000) {
    exec("INSERT INTO tab_reservations (sale_uuid, birthday_grant_uuid, birthday_free_line_uuid, treat_in_lines_cents) "
         "VALUES (?1, ?2, 'line-free', ?3) ON CONFLICT (sale_uuid) DO UPDATE SET "
         "birthday_grant_uuid = excluded.birthday_grant_uuid, birthday_free_line_uuid = 'line-free', "
         "treat_in_lines_cents = excluded.treat_in_lines_cents",
         sale, grant_uuid, cents);
  }

  template <class T, class... A>
  std::optional<T> value(std::string_view sql, const A&... args) {
    auto r = repo::query_one_row(
        conn, sql, [](const db::Statement& s) { return db::read_column<T>(s, 0); }, args...);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(std::nullopt);
  }

  // A text column of the first row; NULL and no row both give none.
  template <class... A>
  std::optional<std::string> text(std::string_view sql, const A&... args) {
    return value<std::optional<std::string>>(sql, args...).value_or(std::nullopt);
  }

  bool flag_raised() {
    auto v = repo::local_settings::get(conn, repo::reservations::CHANGED_SETTING);
    EXPECT_TRUE(v.has_value());
    return v.has_value() && *v == std::optional<std::string>("1");
  }

  void lower_flag() {
    ASSERT_TRUE(repo::local_settings::remove(conn, repo::reservations::CHANGED_SETTING).has_value());
  }
};

}  // namespace testing_support
