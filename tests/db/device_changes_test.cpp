/*
 * Applies JSON device records to a freshly migrated database and reads the tables back to see what
 * changed. A record enters through ch::apply_device, which stores a branch_devices row for the
 * device it names, or through ch::apply_own_device, which updates this till's identity, settings,
 * counters, wipe request and download progress. The first also does the work of the second when
 * the record's uuid is the till's own. The fixture starts each test enrolled, and its helpers wrap
 * the calls and the queries. Tests that loop over cases put the stored values back between rounds,
 * because one record's effects would otherwise decide the next result.
 */
#include "db/device_changes.hpp"

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include <spdlog/spdlog.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "db/branch_devices.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/rows.hpp"
#include "db/settings_repo.hpp"
#include "db/stock.hpp"
#include "db/sync_cursors.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace device_changes_test {

namespace {

namespace ch = repo::changes;
using Json = nlohmann::json;
using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// A record carrying this uuid is treated as the till's own by apply_device; the tests use short
// ids such as d-2 for other devices.
const std::string kOwnUuid = "0192f0a0-0000-7000-8000-000000000001";
const std::string kBranch = "0192f0a0-0000-7000-8000-0000000000b1";
const std::string kOtherBranch = "0192f0a0-0000-7000-8000-0000000000b2";

// Both bootstrap fields are filled so that a test can see a branch move clear them. The receipt
// prefix NRB-T01 and the branch code NRB agree with the rule that the code is the prefix up to its
// first dash.
DeviceState enrolled_state() {
  DeviceState s;
  s.device_uuid = kOwnUuid;
  s.device_code = "T01";
  s.device_name = "Front till";
  s.branch_uuid = kBranch;
  s.branch_code = "NRB";
  s.tenant_uuid = "0192f0a0-0000-7000-8000-0000000000c1";
  s.tenant_name = "Corner Shop";
  s.api_base_url = "https://api.example.test";
  s.role = "till";
  s.receipt_prefix = "NRB-T01";
  s.enrolled_at = 1'700'000'000'000;
  s.bootstrap_completed_at = 1'700'000'100'000;
  s.bootstrap_snapshot_seq = 900;
  s.schema_version = 16;
  s.app_version = "1.4.2";
  return s;
}

using testing_support::LogCapture;

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test gets its own directory, database and enrolled till. In the helpers that return a
// value, a failed query is reported and replaced by an empty or default value, so the test runs on
// to its own comparisons.
class DeviceChanges : public ::testing::Test {
 protected:
  // The receipt counter starts at 100, which the counter tests use as the floor. No
  // device_sequence row is added here, so a test that needs one inserts it.
  void SetUp() override {
    ASSERT_TRUE(repo::device_state::insert(conn, enrolled_state()).has_value());
    ASSERT_TRUE(conn.execute("INSERT INTO receipt_counter (id, next_value) VALUES (1, 100)").has_value());
  }

  // The record may lack a uuid: this entry point takes it as the till's own without one, and the
  // wipe tests rely on that. A failed ASSERT here leaves only the helper, and the calling test
  // carries on. The default seq of 0 is what lands in updated_seq of the settings it stores.
  void own(const Json& data, std::int64_t seq = 0) {
    auto r = ch::apply_own_device(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  void device(const Json& data, std::int64_t seq = 7) {
    auto r = ch::apply_device(conn, data, seq);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  DeviceState state() {
    auto s = repo::device_state::require(conn);
    EXPECT_TRUE(s.has_value());
    return s.value_or(DeviceState{});
  }

  // The stored value and its updated_seq.
  std::optional<std::pair<std::string, std::int64_t>> setting(std::string_view key) {
    // Two layers come back: the outer one says whether the query ran, the inner one whether the
    // key has a row. Only the first is a test failure; a missing key is a normal answer and
    // becomes nullopt.
    auto row = repo::query_one_row(
        conn, "SELECT value, updated_seq FROM settings WHERE key = ?1",
        [](const db::Statement& s) { return db::read_row<std::string, std::int64_t>(s); }, key);
    EXPECT_TRUE(row.has_value());
    if (!row || !*row) return std::nullopt;
    return std::pair{std::get<0>(**row), std::get<1>(**row)};
  }

  // Three answers are possible: "1", "0", or nullopt when nothing was stored, which is how a test
  // tells an ignored record from one that says no.
  std::optional<std::string> runs_store_hub() {
    auto value = repo::local_settings::get(conn, "device.runs_store_hub");
    EXPECT_TRUE(value.has_value());
    return value.value_or(std::nullopt);
  }

  // Works for any query whose first column is one integer. An empty table gives nullopt, which the
  // counter tests compare against directly.
  std::optional<std::int64_t> counter(std::string_view sql) {
    auto row = repo::query_one_row(conn, sql, [](const db::Statement& s) {
      return db::read_column<std::int64_t>(s, 0);
    });
    EXPECT_TRUE(row.has_value());
    return row.value_or(std::nullopt);
  }
  std::optional<std::int64_t> receipt_counter() { return counter("SELECT next_value FROM receipt_counter"); }
  std::optional<std::int64_t> device_sequence() { return counter("SELECT next_value FROM device_sequence"); }
  // The fallback of -1 cannot equal a real count, so a failed query does not pass for an empty
  // table.
  std::int64_t rows(std::string_view count_sql) { return counter(count_sql).value_or(-1); }

  // What a finished first download leaves behind.
  void downloaded() {
    // One progress row and one cursor are enough: a move has to bring both tables to a count of 0,
    // and a record without a move has to leave both at 1.
    ASSERT_TRUE(conn.execute("INSERT INTO bootstrap_progress (entity, expected_count, received_count, completed, "
                             "updated_at) VALUES ('catalogue_item', 3, 3, 1, 1)")
                    .has_value());
    ASSERT_TRUE(ch::set_cursor(conn, "changes", 950, 1).has_value());
  }

  // Quantities and deltas are decimal text with three places, while repo::stock counts in
  // thousandths, so "2.000" here equals 2'000 there.
  void stock_row(std::string_view item, std::string_view variant, std::string_view quantity, std::int64_t seq,
                 std::string_view delta) {
    ASSERT_TRUE(conn.execute("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)",
                             item, variant, quantity, seq, delta)
                    .has_value());
  }

  // An item without variants is stored with an empty variant_uuid, which is why the default
  // argument finds it. The tuple holds quantity, server_seq and local_delta in that order.
  std::optional<std::tuple<std::string, std::int64_t, std::string>> stock(std::string_view item,
                                                                          std::string_view variant = "") {
    auto row = repo::query_one_row(
        conn, "SELECT quantity, server_seq, local_delta FROM stock_levels WHERE item_uuid = ?1 AND variant_uuid = ?2",
        [](const db::Statement& s) { return db::read_row<std::string, std::int64_t, std::string>(s); }, item,
        variant);
    EXPECT_TRUE(row.has_value());
    return row.value_or(std::nullopt);
  }

  // Must stay above conn: members are destroyed in reverse order, so the connection closes before
  // the directory object goes away.
  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

// An empty current branch means there is nothing to move from, so it is no move, while going from
// b-1 to an empty branch is one. The comparison is exact, so b-1 and B-1 differ. A record with no
// branch key must not reach this check as an empty string, or it would count as a move.
TEST(BranchMoved, OnlyFromAKnownBranchToAnother) {
  const struct {
    std::string_view current, next;
    bool moved;
  } cases[] = {{"b-1", "b-2", true}, {"b-1", "b-1", false}, {"", "b-2", false}, {"b-1", "", true},
               {"b-1", "B-1", true}};
  for (const auto& c : cases) EXPECT_EQ(ch::branch_moved(c.current, c.next), c.moved) << c.current << c.next;
}

// The first record carries a hub flag and settings on purpose: for another device those stay out
// of this till's own settings. It also shows that the text "1" is read as true for is_revoked.
TEST_F(DeviceChanges, AnotherDevicesRecordWritesOnlyItsBranchDeviceRow) {
  const DeviceState before = state();
  device(Json::parse(R"({"uuid": "d-2", "name": "Back till", "code": "T02", "kind": "hub",
    "branch_uuid": "b-9", "is_revoked": "1", "runs_store_hub": true, "settings": {"x": 1}})"),
         12);
  // With only a uuid, the row takes defaults: empty texts, kind "till" and not revoked.
  device({{"uuid", "d-3"}}, 13);

  EXPECT_EQ(repo::branch_devices::get(conn, "d-2").value(),
            (BranchDevice{"d-2", "Back till", "T02", "hub", "b-9", true}));
  EXPECT_EQ(repo::branch_devices::get(conn, "d-3").value(), (BranchDevice{"d-3", "", "", "till", "", false}));
  auto payload = repo::query_one_row(
      conn, "SELECT payload, updated_seq FROM branch_devices WHERE uuid = 'd-3'",
      [](const db::Statement& s) { return db::read_row<std::string, std::int64_t>(s); });
  ASSERT_TRUE(payload.has_value() && payload->has_value());
  // The payload column keeps the record as compact JSON, and updated_seq is the sequence passed to
  // apply_device, here 13.
  EXPECT_EQ(**payload, std::make_tuple(std::string(R"({"uuid":"d-3"})"), std::int64_t{13}));

  EXPECT_EQ(state(), before);
  EXPECT_EQ(setting("device_settings"), std::nullopt);
  EXPECT_EQ(runs_store_hub(), std::nullopt);
}

// One call has two effects here: the branch_devices row is written as for any device, and the same
// record goes on to device_state and the settings.
TEST_F(DeviceChanges, TheTillsOwnRecordAlsoUpdatesItsDeviceState) {
  device({{"uuid", kOwnUuid}, {"name", "Counter 2"}, {"code", "T02"}, {"receipt_prefix", "NRB-T02"},
          {"branch_uuid", kBranch}, {"runs_store_hub", true}, {"settings", {{"drawer", "kick"}}}},
         14);
  const DeviceState after = state();
  EXPECT_EQ(after.device_name, "Counter 2");
  EXPECT_EQ(after.device_code, "T02");
  EXPECT_EQ(after.receipt_prefix, "NRB-T02");
  // The record names the branch already stored, so this is no move and the finished download stays
  // finished.
  EXPECT_EQ(after.bootstrap_completed_at, enrolled_state().bootstrap_completed_at);
  EXPECT_EQ(repo::branch_devices::get(conn, kOwnUuid).value()->name, "Counter 2");
  // The sequence given to apply_device travels on to the settings row, hence 14 instead of own()'s
  // default of 0.
  EXPECT_EQ(setting("device_settings"), std::pair(std::string(R"({"drawer":"kick"})"), std::int64_t{14}));
  EXPECT_EQ(runs_store_hub(), "1");

  // A record without identity keys keeps what is stored.
  own({{"uuid", kOwnUuid}});
  EXPECT_EQ(state().device_name, "Counter 2");
  EXPECT_EQ(state().branch_uuid, kBranch);
}

// Only the first dash splits: A-B-C gives the code A, and MSA without a dash is its own code. The
// number 42 becomes the prefix text "42" but leaves the code at NRB.
TEST_F(DeviceChanges, TheBranchCodeIsTheReceiptPrefixUpToItsFirstDash) {
  const struct {
    Json prefix;
    std::string receipt_prefix, branch_code;
  } cases[] = {
      {"WST-T02", "WST-T02", "WST"}, {"MSA", "MSA", "MSA"}, {"A-B-C", "A-B-C", "A"},
      {42, "42", "NRB"},  // a number is a prefix text but no branch code
      {nullptr, "NRB-T01", "NRB"},
  };
  for (const auto& c : cases) {
    // Both values go back to their start for each case. After A-B-C the stored code is A, so
    // without this the case with 42 would find A where it expects NRB.
    ASSERT_TRUE(repo::device_state::set_identity(conn, "Front till", "T01", kBranch, "NRB-T01").has_value());
    ASSERT_TRUE(conn.execute("UPDATE device_state SET branch_code = 'NRB'").has_value());
    Json data = {{"uuid", kOwnUuid}};
    // A null in the table means that the key is left out of the record, not that a JSON null is
    // sent.
    if (!c.prefix.is_null()) data["receipt_prefix"] = c.prefix;
    own(data);
    EXPECT_EQ(state().receipt_prefix, c.receipt_prefix) << c.prefix;
    EXPECT_EQ(state().branch_code, c.branch_code) << c.prefix;
  }
}

// Three ways for a record to be no move: it repeats the stored branch, it has no branch key, or
// the till had no branch before. In each, progress, cursors and stock must come through untouched.
TEST_F(DeviceChanges, NoMoveWithoutAnotherBranchAfterAKnownOne) {
  const struct {
    std::string_view stored_branch;
    Json record_branch;
  } cases[] = {{kBranch, kBranch}, {kBranch, nullptr}, {"", kOtherBranch}};
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.execute("UPDATE device_state SET branch_uuid = ?1", c.stored_branch).has_value());
    downloaded();
    stock_row("tea", "", "10.000", 5, "0.000");
    Json data = {{"uuid", kOwnUuid}};
    if (!c.record_branch.is_null()) data["branch_uuid"] = c.record_branch;
    // Has to exist before the record is applied, since the log text is what shows that no move was
    // reported.
    LogCapture log;
    own(data);
    EXPECT_EQ(state().bootstrap_completed_at, enrolled_state().bootstrap_completed_at) << c.stored_branch;
    EXPECT_EQ(rows("SELECT count(*) FROM bootstrap_progress"), 1);
    EXPECT_EQ(rows("SELECT count(*) FROM sync_cursors"), 1);
    EXPECT_EQ(stock("tea"), std::make_tuple(std::string("10.000"), std::int64_t{5}, std::string("0.000")));
    EXPECT_EQ(log.text().find("moved"), std::string::npos);
    // The next round inserts the same progress, cursor and stock rows again and expects counts of
    // 1, so the tables are emptied first.
    for (std::string_view table : {"bootstrap_progress", "sync_cursors", "stock_levels"})
      ASSERT_TRUE(conn.execute(std::string("DELETE FROM ") + std::string(table)).has_value());
  }
}

// The three stock rows cover the three kinds of local delta: none, positive and negative. What the
// old branch had on its shelves is dropped, but sales and returns rung up on this till must
// survive the move.
TEST_F(DeviceChanges, AMoveRestartsTheDownloadAndKeepsOnlyTheTillsOwnStockMovements) {
  downloaded();
  stock_row("tea", "", "10.000", 5, "0.000");
  stock_row("soap", "", "4.000", 6, "2.000");
  stock_row("salt", "coarse", "3.000", 7, "-1.000");
  LogCapture log;
  own({{"uuid", kOwnUuid}, {"branch_uuid", kOtherBranch}, {"receipt_prefix", "WST-T01"},
       {"branch_lan_secret", "lan-s3cret"}});

  const DeviceState after = state();
  EXPECT_EQ(after.branch_uuid, kOtherBranch);
  EXPECT_EQ(after.branch_code, "WST");
  // Clearing both fields is what makes the till count as not downloaded; the progress rows and
  // cursors go with them, so that nothing resumes from the old branch's position.
  EXPECT_EQ(after.bootstrap_completed_at, std::nullopt);
  EXPECT_EQ(after.bootstrap_snapshot_seq, std::nullopt);
  EXPECT_EQ(rows("SELECT count(*) FROM bootstrap_progress"), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM sync_cursors"), 0);
  // With a delta of 0.000 the row holds nothing of the till's own, so it is deleted.
  EXPECT_EQ(stock("tea"), std::nullopt);
  // Soap had 4.000 at sequence 6 with a delta of 2.000. The quantity and sequence belong to the
  // old branch and become zero, while the delta stays; salt shows the same for a negative delta
  // and a variant.
  EXPECT_EQ(stock("soap"), std::make_tuple(std::string("0.000"), std::int64_t{0}, std::string("2.000")));
  EXPECT_EQ(stock("salt", "coarse"), std::make_tuple(std::string("0.000"), std::int64_t{0}, std::string("-1.000")));
  const std::string text = log.text();
  EXPECT_EQ(occurrences(text, "this device moved to another branch; the branch's data downloads again"), 1u);
  // The record carries the secret, so the log is checked for it as well.
  EXPECT_EQ(text.find("lan-s3cret"), std::string::npos);
}

// A return made at the old branch before the move is counted once, on top of the new branch's quantity.
TEST_F(DeviceChanges, AReturnMadeBeforeAMoveStillCountsAfterTheNewBranchStockArrives) {
  stock_row("soap", "", "4.000", 6, "0.000");
  ASSERT_TRUE(repo::stock::add_local_delta(conn, "soap", std::nullopt, 2'000).has_value());
  own({{"uuid", kOwnUuid}, {"branch_uuid", kOtherBranch}});

  // The new branch's first download writes its quantity and keeps the local delta.
  ASSERT_TRUE(conn.execute("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq) "
                           "VALUES ('soap', '', '9.000', 50) ON CONFLICT (item_uuid, variant_uuid) "
                           "DO UPDATE SET quantity = excluded.quantity, server_seq = excluded.server_seq")
                  .has_value());
  // The upsert above names only quantity and server_seq, so the delta of 2'000 survives it and the
  // sum is 9'000 + 2'000 = 11'000. A move that cleared the delta would end at 9'000 and lose the
  // return.
  const auto level = repo::stock::level(conn, "soap", std::nullopt);
  ASSERT_TRUE(level.has_value() && level->has_value());
  EXPECT_EQ((*level)->quantity.thousandths + (*level)->local_delta.thousandths, 11'000);
}

TEST_F(DeviceChanges, CountersAreRaisedFromTheRecordAndItsSettingsButNeverLowered) {
  // Keys that name a used number give the next one: last_receipt_counter 120 becomes 121, while
  // next_receipt_counter 120 stays 120. The high-water key wins over the others even when it is
  // lower, so 130 beside 200 gives 131. A text that is no number is skipped, and "140" is read as
  // 140. Settings count too: 150 there beats 110 in the record itself.
  const struct {
    const char* data;
    // Empty means that the table has no row. A record with a device sequence then creates it, as 9
    // gives 10; with 20 stored, a record giving 5 leaves 20.
    std::optional<std::int64_t> device_seq_before;
    std::int64_t receipt;
    std::optional<std::int64_t> device_seq;
  } cases[] = {
      {R"({"last_receipt_counter": 120})", std::nullopt, 121, std::nullopt},
      {R"({"next_receipt_counter": 120})", std::nullopt, 120, std::nullopt},
      {R"({"next_receipt_counter": 60, "last_receipt_counter": 50})", std::nullopt, 100, std::nullopt},
      {R"({"receipt_counter_high_water": 130, "last_receipt_counter": 200})", std::nullopt, 131, std::nullopt},
      {R"({"receipt_counter_high_water": "x", "highest_receipt_counter": "140"})", std::nullopt, 141, std::nullopt},
      {R"({"settings": {"next_receipt_counter": 150}, "next_receipt_counter": 110})", std::nullopt, 150,
       std::nullopt},
      {R"({"last_device_seq": 9})", std::nullopt, 100, 10},
      {R"({"device_seq_high_water": 3, "highest_device_seq": 50})", std::nullopt, 100, 4},
      {R"({"settings": {"highest_device_seq": 5}})", 20, 100, 20},
  };
  for (const auto& c : cases) {
    // Counters only go up, so without this reset the 121 from the first case would hide the 120
    // expected from the second.
    ASSERT_TRUE(conn.execute("UPDATE receipt_counter SET next_value = 100").has_value());
    ASSERT_TRUE(conn.execute("DELETE FROM device_sequence").has_value());
    if (c.device_seq_before) {
      ASSERT_TRUE(
          conn.execute("INSERT INTO device_sequence (id, next_value) VALUES (1, ?1)", *c.device_seq_before)
              .has_value());
    }
    Json data = Json::parse(c.data);
    data["uuid"] = kOwnUuid;
    own(data);
    EXPECT_EQ(receipt_counter(), c.receipt) << c.data;
    EXPECT_EQ(device_sequence(), c.device_seq) << c.data;
  }
}

// The two records show which values outlast a record that lacks them. The offline limits and the
// secret do; the settings and the hub flag are rewritten by each record.
TEST_F(DeviceChanges, SettingsHubRoleAndLanSecretAreStoredAndMissingOnesKept) {
  own(Json::parse(R"({"settings": {"z": 1, "a": [true]}, "offline": {"max_points": 500, "credit_cents": 0},
    "runs_store_hub": "true", "branch_lan_secret": "lan-s3cret"})"),
      0);
  // Object keys come out sorted, so z before a in the record is stored as a before z. The stored
  // text is compared exactly.
  EXPECT_EQ(setting("device_settings"), std::pair(std::string(R"({"a":[true],"z":1})"), std::int64_t{0}));
  EXPECT_EQ(setting("device_offline"),
            std::pair(std::string(R"({"offline":{"credit_cents":0,"max_points":500}})"), std::int64_t{0}));
  // Stored as JSON text, so the quotes are part of the value.
  EXPECT_EQ(setting("branch_lan_secret"), std::pair(std::string(R"("lan-s3cret")"), std::int64_t{0}));
  EXPECT_EQ(runs_store_hub(), "1");

  own(Json::parse(R"({"offline": "none", "branch_lan_secret": null})"), 15);
  // A record without settings overwrites the stored ones with JSON null and takes the new
  // sequence, 15.
  EXPECT_EQ(setting("device_settings"), std::pair(std::string("null"), std::int64_t{15}));
  // "none" is not an object, so the earlier limits stay, and their sequence of 0 shows that the
  // row was not written again.
  EXPECT_EQ(setting("device_offline"),
            std::pair(std::string(R"({"offline":{"credit_cents":0,"max_points":500}})"), std::int64_t{0}));
  EXPECT_EQ(setting("branch_lan_secret"), std::pair(std::string(R"("lan-s3cret")"), std::int64_t{0}));
  // A missing runs_store_hub is stored as "0", so leaving the key out turns the role off.
  EXPECT_EQ(runs_store_hub(), "0");
}

// A request can arrive many times while it is pending. The first one fixes both the time and the
// discard choice, and later ones change neither until a record withdraws it.
TEST_F(DeviceChanges, AWipeRequestKeepsItsFirstTimeAndChoiceUntilWithdrawn) {
  own({{"wipe_requested", true}, {"settings", {{"discard_unsynced", "1"}}}});
  const DeviceState first = state();
  ASSERT_TRUE(first.wipe_requested_at.has_value());
  EXPECT_TRUE(first.wipe_discard_unsynced);

  // A time that no clock would give now: if the second request wrote a fresh time, the comparison
  // with 5 would fail.
  ASSERT_TRUE(conn.execute("UPDATE device_state SET wipe_requested_at = 5").has_value());
  own({{"wipe_requested", true}, {"wipe_discard_unsynced", false}});
  EXPECT_EQ(state().wipe_requested_at, 5);
  EXPECT_TRUE(state().wipe_discard_unsynced);

  own({{"wipe_requested", false}});
  EXPECT_EQ(state().wipe_requested_at, std::nullopt);
  EXPECT_FALSE(state().wipe_discard_unsynced);

  // Nothing pending and nothing asked: the row is not written.
  ASSERT_TRUE(conn.execute("UPDATE device_state SET wipe_discard_unsynced = 1").has_value());
  // The flag set by hand, with no request time, is the marker: any write of the wipe fields for
  // this empty record would turn it back to false.
  own(Json::object());
  EXPECT_TRUE(state().wipe_discard_unsynced);
}

// True, 1 and "1" are taken as yes, but "yes" is not. When neither place names a choice, unsynced
// data is not discarded.
TEST_F(DeviceChanges, TheDiscardChoiceComesFromTheRecordElseItsSettings) {
  const struct {
    const char* data;
    bool discard;
  } cases[] = {
      {R"({"wipe_requested": true, "wipe_discard_unsynced": true})", true},
      {R"({"wipe_requested": "1", "settings": {"discard_unsynced": true}})", true},
      {R"({"wipe_requested": 1, "wipe_discard_unsynced": "yes"})", false},
      {R"({"wipe_requested": true})", false},
  };
  for (const auto& c : cases) {
    // A pending request would keep the first case's choice, so each case starts with none.
    ASSERT_TRUE(repo::device_state::set_wipe_requested(conn, std::nullopt, false).has_value());
    own(Json::parse(c.data));
    EXPECT_TRUE(state().wipe_requested_at.has_value()) << c.data;
    EXPECT_EQ(state().wipe_discard_unsynced, c.discard) << c.data;
  }
}

// Applying the record still succeeds, but without a device_state row nothing of it is kept: the
// counter stays at 100 although 500 would have made it 501.
TEST_F(DeviceChanges, ATillThatIsNotEnrolledTakesNothingFromTheRecord) {
  ASSERT_TRUE(conn.execute("DELETE FROM device_state").has_value());
  own({{"uuid", kOwnUuid}, {"settings", {{"a", 1}}}, {"last_receipt_counter", 500}, {"runs_store_hub", true},
       {"branch_lan_secret", "lan-s3cret"}});
  // The branch_devices row does not depend on enrolment, so this call adds the one row counted
  // below.
  device({{"uuid", kOwnUuid}, {"name", "Front till"}});
  EXPECT_EQ(receipt_counter(), 100);
  EXPECT_EQ(rows("SELECT count(*) FROM settings"), 0);
  EXPECT_EQ(runs_store_hub(), std::nullopt);
  EXPECT_EQ(rows("SELECT count(*) FROM branch_devices"), 1);
}

// The error names neither the secret nor any of its bytes.
TEST_F(DeviceChanges, ASecretThatCannotBeStoredFailsWithoutItsBytesInTheError) {
  // 0xC3 opens a two-byte UTF-8 character and 0x28 cannot continue it, so nlohmann::json refuses
  // to serialise the text. Its own exception message quotes the offending byte in hex, which is
  // why the checks look for the byte codes as well as the text.
  const std::string secret = "lan-s3cret\xC3\x28";
  auto own_result = ch::apply_own_device(conn, {{"branch_lan_secret", secret}}, 0);
  // This uuid is not the till's, so the failure comes from storing the record as the payload of a
  // branch_devices row and not from the own-device path.
  auto device_result = ch::apply_device(conn, {{"uuid", "d-2"}, {"branch_lan_secret", secret}}, 0);
  for (const auto& result : {own_result, device_result}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<db::dberr::Json>());
    const std::string message = result.error().message();
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("0xC3"), std::string::npos) << message;
    EXPECT_EQ(message.find("0x28"), std::string::npos) << message;
  }
}

}  // namespace

}  // namespace device_changes_test
