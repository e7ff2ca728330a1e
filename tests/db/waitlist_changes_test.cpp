/*
 * Feeds server change records to apply_change and prune_before and compares the resulting waitlist
 * rows with what a till may hold of its own. An upsert writes the server columns and turns a
 * locally created entry into a server one, while the columns of unsent local state stay as they
 * are. Deletes go by key, and pruning goes by the stored seq. Where the change flag matters, the
 * test lowers it after the setup, since the setup calls may raise it too.
 */
#include "db/waitlist_changes.hpp"

#include <gtest/gtest.h>

#include "tests/support/waitlist_fixture.hpp"

namespace {

namespace wl = repo::waitlist;
using Json = nlohmann::json;
using repo::changes::ChangeOperation;
using testing_support::ENTRY_UUID;

class WaitlistChanges : public testing_support::WaitlistTest {
 protected:
  // Every server column of the entry, in table order, as SQL text ("NULL" for null) for easy comparison.
  std::vector<std::string> server_row(std::string_view uuid = ENTRY_UUID) {
    auto stmt = conn.prepare(
        "SELECT location_uuid, status, source, guest_name, customer_uuid, phone, party_size, quoted_wait_minutes, "
        "area_preference, notes, notify_count, added_at, notified_at, seated_at, left_at, removed_at, "
        "reservation_uuid, sale_uuid, updated_at, updated_seq, created_locally FROM waitlist_entries WHERE uuid = ?1");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(stmt->bind_all(uuid).has_value());
    std::vector<std::string> out;
    // A failed step and a missing row both give an empty vector, so check the size before indexing
    // into the result.
    if (!stmt->step().value_or(false)) return out;
    for (int i = 0; i < stmt->column_count(); ++i) out.push_back(stmt->is_null(i) ? "NULL" : stmt->text(i));
    return out;
  }

  void change(ChangeOperation op, std::string_view key, const Json& data, std::int64_t seq) {
    auto r = wl::apply_change(conn, op, key, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
};

TEST_F(WaitlistChanges, FullRecordFillsEveryServerColumn) {
  // The values probe the lenient reading: "15" as text becomes 15, 2.6 rounds to 3, and
  // 18:30:00.250+03:00 becomes 15:30:00.250 in UTC. A space for the T and a small z are accepted,
  // and .9999 seconds is cut to 999 milliseconds, not rounded up.
  const Json data = {
      {"uuid", ENTRY_UUID},
      {"location_uuid", "loc-1"},
      {"status", "seated"},
      {"source", "online"},
      {"guest_name", "Kamau"},
      {"customer_uuid", "cust-1"},
      {"phone", "0700"},
      {"party_size", 6},
      {"quoted_wait_minutes", "15"},
      {"area_preference", "terrace"},
      {"notes", "pram"},
      {"notify_count", 2.6},
      {"added_at", "2024-05-01T18:30:00.250+03:00"},
      {"notified_at", "2024-05-01T15:40:00Z"},
      {"seated_at", "2024-05-01 15:45:00.9999z"},
      {"left_at", "2024-05-01T15:50:00Z"},
      {"removed_at", "2024-05-01T15:55:00Z"},
      {"reservation_uuid", "res-1"},
      {"sale_uuid", "sale-ignored"},
      {"updated_at", "2024-05-01T15:55:00.123456Z"},
  };
  change(ChangeOperation::Upsert, "key-is-not-used-for-upserts", data, 42);
  EXPECT_TRUE(flag_raised());
  // sale_uuid stays NULL although the record has one, because an upsert does not write that
  // column. updated_at is kept as the text received, with its microseconds.
  EXPECT_EQ(server_row(), (std::vector<std::string>{
                              "loc-1", "seated", "online", "Kamau", "cust-1", "0700", "6", "15", "terrace", "pram", "3",
                              "1714577400250", "1714578000000", "1714578300999", "1714578600000", "1714578900000",
                              "res-1", "NULL", "2024-05-01T15:55:00.123456Z", "42", "0"}));
}

TEST_F(WaitlistChanges, MissingOrUnreadableFieldsTakeTheirDefaults) {
  change(ChangeOperation::Upsert, ENTRY_UUID,
         {{"uuid", ENTRY_UUID},
          {"party_size", "several"},
          {"added_at", 1'714'577'400'000},
          {"notified_at", "yesterday"},
          {"seated_at", Json::array()},
          {"notify_count", nullptr}},
         7);
  // An unreadable party size becomes 1 and an unreadable notice count 0. added_at falls back to 0
  // because a plain number is not taken as a time; the optional times become NULL.
  EXPECT_EQ(server_row(), (std::vector<std::string>{"NULL", "waiting", "staff", "", "NULL", "NULL", "1",  "NULL",
                                                    "NULL", "NULL", "0",       "0",     "NULL", "NULL", "NULL", "NULL",
                                                    "NULL", "NULL", "NULL",    "7",     "0"}));

  // No data at all still writes a row, under the empty uuid.
  change(ChangeOperation::Upsert, "k", Json::object(), 8);
  EXPECT_TRUE(exists(""));
}

TEST_F(WaitlistChanges, UpsertReplacesServerColumnsOnlyAndTakesOverTheEntry) {
  wl::NewWaitlistEntry here;
  here.uuid = ENTRY_UUID;
  here.guest_name = "Njeri";
  here.party_size = 2;
  here.added_at = 1'000;
  ASSERT_TRUE(wl::insert_local(conn, here).has_value());
  // Gives the server columns values that the upsert must leave alone, and a seq of 90 that is
  // higher than the 12 it will bring.
  ASSERT_TRUE(conn.execute("UPDATE waitlist_entries SET reservation_uuid = 'res-kept', sale_uuid = 'sale-kept', "
                           "updated_seq = 90")
                  .has_value());
  ASSERT_TRUE(wl::set_local_state(conn, ENTRY_UUID, {"seated", 1, 5'000, "res-local", "sale-local"}, 6'000));
  const auto local_before = local_columns();

  // A lower seq than the stored one still replaces the row; a null reservation keeps the stored one.
  change(ChangeOperation::Upsert, ENTRY_UUID,
         {{"uuid", ENTRY_UUID}, {"guest_name", "Njeri W."}, {"party_size", 3}, {"reservation_uuid", nullptr}}, 12);
  const auto row = server_row();
  // Guards the indexes below, which follow the SELECT list of server_row: 3 guest_name, 6
  // party_size, 16 reservation_uuid, 17 sale_uuid, 19 updated_seq, 20 created_locally.
  ASSERT_EQ(row.size(), 21u);
  EXPECT_EQ(row[3], "Njeri W.");
  EXPECT_EQ(row[6], "3");
  EXPECT_EQ(row[16], "res-kept");
  EXPECT_EQ(row[17], "sale-kept");
  EXPECT_EQ(row[19], "12");
  EXPECT_EQ(row[20], "0");
  EXPECT_EQ(local_columns(), local_before);

  change(ChangeOperation::Upsert, ENTRY_UUID, {{"uuid", ENTRY_UUID}, {"reservation_uuid", "res-new"}}, 13);
  EXPECT_EQ(server_row()[16], "res-new");
}

TEST_F(WaitlistChanges, DeleteRemovesTheRowEvenWithUnsentWork) {
  wl::NewWaitlistEntry here;
  here.uuid = ENTRY_UUID;
  here.party_size = 2;
  ASSERT_TRUE(wl::insert_local(conn, here).has_value());
  queue("m-1", 1, "waitlist.added", ENTRY_UUID, Json::object());
  // insert_local raises the flag itself, so without this line the check after the delete would
  // prove nothing.
  lower_flag();

  // The data of a delete is not read.
  change(ChangeOperation::Delete, ENTRY_UUID, {{"uuid", "something-else"}}, 20);
  EXPECT_FALSE(exists(ENTRY_UUID));
  EXPECT_FALSE(exists("something-else"));
  EXPECT_TRUE(flag_raised());

  // Deleting what is not there is no error.
  change(ChangeOperation::Delete, "missing", Json::object(), 21);
}

TEST_F(WaitlistChanges, PruneKeepsUnconfirmedTillEntriesAndNewerServerEntries) {
  wl::NewWaitlistEntry here;
  here.uuid = "made-here";
  here.party_size = 2;
  ASSERT_TRUE(wl::insert_local(conn, here).has_value());
  // Seqs 99, 100 and 101 surround the snapshot at 100: only the strictly lower one is removed.
  server_entry("older", {}, 99);
  server_entry("at-snapshot", {}, 100);
  server_entry("newer", {}, 101);
  lower_flag();

  ASSERT_TRUE(wl::prune_before(conn, 100).has_value());
  EXPECT_TRUE(exists("made-here"));
  EXPECT_FALSE(exists("older"));
  EXPECT_TRUE(exists("at-snapshot"));
  EXPECT_TRUE(exists("newer"));
  // Pruning removes a row without raising the flag, unlike a delete that arrives as a change.
  EXPECT_FALSE(flag_raised());
}

}  // namespace
