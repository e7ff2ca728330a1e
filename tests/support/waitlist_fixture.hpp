/*
 * Feeds the waitlist store from both sides and looks at what it kept. Back office records go in
 * through apply_change, the till's mutations through the outbox functions, and results come back
 * either through the store's own entry() or by SQL on the table. All helpers work on the one
 * connection of the fixture. Those that only write use ASSERT and return void; those that return a
 * value use EXPECT, since ASSERT cannot be used in them.
 */
#pragma once
// A migrated test database for the waitlist store, with helpers that queue the till's mutations and
// look at the stored columns directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "db/change_records.hpp"
#include "db/local_settings.hpp"
#include "db/outbox.hpp"
#include "db/reservations_marks.hpp"
#include "db/rows.hpp"
#include "db/waitlist.hpp"
#include "db/waitlist_changes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace testing_support {

// The entry that read() and local_columns() look up when a test names none.
inline constexpr std::string_view ENTRY_UUID = "0192f0a0-0000-7000-8000-0000000000e1";

class WaitlistTest : public ::testing::Test {
 protected:
  // The six local columns as stored: status, count, notified at, reservation, sale, changed at.
  using LocalColumns = std::tuple<std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                                  std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>;

  // The back office's record of an entry, applied as a change with `seq`.
  void server_sends(const nlohmann::json& data, std::int64_t seq = 10) {
    // The uuid is taken from the record itself; a record without one is applied with an empty
    // uuid.
    auto r = repo::waitlist::apply_change(conn, repo::changes::ChangeOperation::Upsert, data.value("uuid", ""), data,
                                          seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // A confirmed waiting entry with the given extra fields.
  void server_entry(std::string_view uuid, nlohmann::json fields = nlohmann::json::object(), std::int64_t seq = 10) {
    // `fields` is the helper's own copy. Its uuid is overwritten in any case, but a guest name is
    // filled in only where the test gave none.
    fields["uuid"] = uuid;
    if (!fields.contains("guest_name")) fields["guest_name"] = "Achieng";
    server_sends(fields, seq);
  }

  // An outbox row of `kind` in the given state.
  void queue(std::string_view mutation_uuid, std::int64_t device_seq, std::string_view kind, std::string_view entity,
             const nlohmann::json& payload, std::int64_t client_created_at = 1'000, std::string_view status = "pending",
             std::optional<std::string_view> error_code = std::nullopt,
             std::optional<std::string_view> superseded_by = std::nullopt) {
    // Done in two steps: the outbox function stores the mutation under the given device_seq, then
    // an UPDATE found by mutation_uuid puts the row in the wanted state. The defaults leave it
    // pending, with no error code and not superseded.
    repo::outbox::NewMutation m;
    m.mutation_uuid = mutation_uuid;
    m.kind = kind;
    m.entity_uuid = entity;
    m.actor_staff_uuid = "staff-1";
    m.client_created_at = client_created_at;
    m.created_at = client_created_at;
    m.payload = payload;
    ASSERT_TRUE(repo::outbox::insert(conn, m, device_seq).has_value());
    ASSERT_TRUE(conn.execute("UPDATE outbox SET status = ?2, last_error_code = ?3, superseded_by = ?4 "
                             "WHERE mutation_uuid = ?1",
                             mutation_uuid, status, error_code, superseded_by)
                    .has_value());
  }

  void defer(std::string_view mutation_uuid, std::string_view kind, std::string_view entity,
             const nlohmann::json& payload) {
    // Unlike queue(), this sets no times, so they keep the defaults of NewMutation, and the caller
    // picks no device_seq.
    repo::outbox::NewMutation m;
    m.mutation_uuid = mutation_uuid;
    m.kind = kind;
    m.entity_uuid = entity;
    m.actor_staff_uuid = "staff-1";
    m.payload = payload;
    ASSERT_TRUE(repo::outbox::enqueue(conn, m, /*ready=*/false).has_value());
  }

  // Empty means that there is no such entry. A failed read returns empty too, but has already
  // failed the test through EXPECT.
  std::optional<repo::waitlist::WaitlistEntry> read(std::string_view uuid = ENTRY_UUID) {
    auto e = repo::waitlist::entry(conn, uuid);
    EXPECT_TRUE(e.has_value()) << e.error().message();
    return e.value_or(std::nullopt);
  }

  std::optional<LocalColumns> local_columns(std::string_view uuid = ENTRY_UUID) {
    auto r = repo::query_one_row(
        conn,
        "SELECT local_status, local_notify_count, local_notified_at, local_reservation_uuid, local_sale_uuid, "
        "local_changed_at FROM waitlist_entries WHERE uuid = ?1",
        [](const db::Statement& s) {
          // The types follow the order of the SELECT list and of LocalColumns; change all three
          // together.
          return db::read_row<std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::int64_t>,
                              std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>(s);
        },
        uuid);
    EXPECT_TRUE(r.has_value());
    return r.value_or(std::nullopt);
  }

  // Only the stored text "1" counts as raised. A missing setting and any other text both read as
  // lowered.
  bool flag_raised() {
    auto v = repo::local_settings::get(conn, repo::reservations::CHANGED_SETTING);
    EXPECT_TRUE(v.has_value());
    return v.has_value() && *v == std::optional<std::string>("1");
  }

  void lower_flag() {
    // Removes the setting instead of storing another value, so a test can then see whether a later
    // step raises it again.
    ASSERT_TRUE(repo::local_settings::remove(conn, repo::reservations::CHANGED_SETTING).has_value());
  }

  // Asks the table directly, so the answer does not depend on how the store reads an entry.
  bool exists(std::string_view uuid) {
    auto r = repo::query_one_row(
        conn, "SELECT 1 FROM waitlist_entries WHERE uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, uuid);
    EXPECT_TRUE(r.has_value());
    return r.has_value() && r->has_value();
  }

  // `dir` must stay ahead of `conn`, which opens a file in it and has to be destroyed first.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

}  // namespace testing_support
