/*
 * Checks how a bill record sent by the server is merged into the copy of that bill held on this
 * till. Records go in through store, which answers Ignored, Applied or Kept, or through apply, and
 * the tests then read the tabs, outbox and settings rows back. What a record may change depends on
 * its version, on unsent outbox work, on a payment running at this till and on the bill's local
 * status. Further tests cover the parsing of times and receipt numbers, closes that come without a
 * record, and the release of old payment marks.
 */
#include "db/server_tabs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/tab_shared_state.hpp"
#include "db/tabs.hpp"
#include "tests/support/server_bills_fixture.hpp"

namespace server_tabs_test {

namespace {

namespace rr = repo::restaurant;
using nlohmann::json;
using Outcome = rr::ServerTabOutcome;
using testing_support::NOW;

// Set as soon as a record names a sale, even a stale one that is then ignored; CHANGED stays unset
// when a record is ignored or kept.
constexpr std::string_view SEEN = "restaurant.shared_bills_seen";
constexpr std::string_view CHANGED = "restaurant.bills_changed";

TEST(JsonTime, ReadsRfc3339TextsWithTheirOffsetDroppingDigitsBelowTheMillisecond) {
  struct Case {
    json value;
    std::optional<std::int64_t> want;
  };
  // 1'714'577'400'000 is 15:30:00 UTC that day, so 18:30 at +03:00 and 12:00 at -03:30 land on the
  // same instant. Digits past the third are cut, not rounded: .2509999 gives 250 ms, while .5
  // gives 500. A text without an offset names no instant and gives nullopt, as does a number that
  // already is in milliseconds.
  const Case cases[] = {
      {"2024-05-01T18:30:00.250+03:00", 1'714'577'400'250},
      {"2024-05-01T15:30:00.250Z", 1'714'577'400'250},
      {"2024-05-01t15:30:00.250Z", 1'714'577'400'250},
      {"2024-05-01 15:30:00.250Z", 1'714'577'400'250},
      {"2024-05-01T15:30:00.2509999Z", 1'714'577'400'250},
      {"2024-05-01T15:30:00.5Z", 1'714'577'400'500},
      {"2024-05-01T12:00:00-03:30", 1'714'577'400'000},
      {"2024-05-01T15:30:00", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01X15:30:00Z", std::nullopt},
      {"yesterday", std::nullopt},
      {1'714'577'400'250, std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rr::json_time_ms(json{{"at", c.value}}, "at"), c.want) << c.value;
  EXPECT_EQ(rr::json_time_ms(json::object(), "at"), std::nullopt);
  EXPECT_EQ(rr::json_time_ms(json::array({"2024-05-01T15:30:00Z"}), "at"), std::nullopt);
}

TEST(ReceiptCounter, IsTheLastRunOfDigitsPassingOverOneTrailingCharacter) {
  struct Case {
    std::string_view number;
    std::int64_t want;
  };
  // The character passed over is a whole character, not a byte: é takes two bytes in UTF-8, yet
  // 12é gives 12, while 12BC has two letters after its digits and gives 0. The result is also 0
  // without digits and when the run does not fit int64, as with one more than
  // 9'223'372'036'854'775'807.
  const Case cases[] = {
      {"T1-000123", 123},   {"42", 42},  {"12B", 12}, {"12BC", 0},     {"ABC", 0},
      {"", 0},              {"7-", 7},   {"12é", 12}, {"A-9223372036854775807", 9'223'372'036'854'775'807},
      {"9223372036854775808", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rr::receipt_counter_from_number(c.number), c.want) << c.number;
}

class ServerBillSnapshot : public testing_support::ServerBillsTest {};

TEST_F(ServerBillSnapshot, RecordWithoutSaleUuidIsIgnoredAndWritesNothing) {
  add_bill(bill("sale-1", "R-0001"));
  EXPECT_EQ(store(json{{"status", "collected"}, {"tab_version", 3}}), Outcome::Ignored);
  EXPECT_EQ(store(json::array({"sale-1"})), Outcome::Ignored);
  EXPECT_FALSE(has_setting(SEEN));

  apply(json{{"status", "collected"}, {"tab_version", 3}});
  EXPECT_FALSE(has_setting(CHANGED));
  EXPECT_EQ(bill_column("status"), "open");
}

TEST_F(ServerBillSnapshot, RecordBelowTheHeldVersionIsStaleAndOnlyDropsAnOlderSnapshot) {
  add_bill(bill("sale-1", "R-0001"));
  // The bill holds version 7 and a snapshot of version 7, so the record with version 6 is stale
  // and its collected status must not close the bill.
  sql("UPDATE tabs SET server_version = 7, server_snapshot = '{}', server_snapshot_version = 7");
  const json stale{{"sale_uuid", "sale-1"}, {"status", "collected"}, {"tab_version", 6}};

  EXPECT_EQ(store(stale), Outcome::Ignored);
  EXPECT_TRUE(has_setting(SEEN));
  EXPECT_FALSE(has_setting(CHANGED));
  EXPECT_EQ(bill_column("server_snapshot_version"), "7");

  apply(stale);
  EXPECT_EQ(bill_column("server_snapshot_version"), "7");
  // A snapshot at 6 lies below the held 7 and has nothing new to tell, so the stale record clears
  // both snapshot columns; the snapshot at 7 survived the same call above.
  sql("UPDATE tabs SET server_snapshot_version = 6");
  apply(stale);
  EXPECT_EQ(bill_column("server_snapshot"), "null");
  EXPECT_EQ(bill_column("server_snapshot_version"), "null");
  EXPECT_EQ(bill_column("status"), "open");
  EXPECT_FALSE(has_setting(CHANGED));

  // The same version is not stale.
  EXPECT_EQ(store(json{{"sale_uuid", "sale-1"}, {"status", "collected"}, {"tab_version", 7}}), Outcome::Applied);
  EXPECT_EQ(bill_column("status"), "closed_elsewhere");
  EXPECT_TRUE(has_setting(CHANGED));
}

TEST_F(ServerBillSnapshot, UnsentWorkKeepsTheWholeRecordEvenWhenItIsOnlyAReprint) {
  add_bill(bill("sale-1", "R-0001"));
  // A reprint alters nothing on the bill, yet as long as it waits in the outbox the record is
  // stored whole, tip included, and the bill stays open.
  queue("m-1", "tab.ticket_reprinted", R"({"sale_uuid":"sale-1"})");
  const json record{{"sale_uuid", "sale-1"}, {"status", "collected"}, {"tab_version", 2}, {"tip_cents", 150}};

  EXPECT_EQ(store(record), Outcome::Kept);
  EXPECT_EQ(bill_column("status"), "open");
  EXPECT_EQ(json::parse(bill_column("server_snapshot")), record);
  EXPECT_EQ(bill_column("server_snapshot_version"), "2");
  EXPECT_FALSE(has_setting(CHANGED));

  sql("UPDATE outbox SET status = 'applied'");
  EXPECT_EQ(store(record), Outcome::Applied);
  EXPECT_EQ(bill_column("status"), "closed_elsewhere");
  EXPECT_EQ(bill_column("server_snapshot"), "null");
}

TEST_F(ServerBillSnapshot, OwnPaymentHoldsRecordsOffFor180Seconds) {
  struct Case {
    std::string sale_uuid;
    std::int64_t paying_since;
    Outcome want;
  };
  // The hold lasts while less than 180'000 ms have passed since paying_since: at exactly 180'000
  // the record is applied, one millisecond earlier it is kept.
  const Case cases[] = {
      {"sale-a", NOW - 180'000, Outcome::Applied},
      {"sale-b", NOW - 179'999, Outcome::Kept},
      {"sale-c", NOW, Outcome::Kept},
  };
  int n = 0;
  for (const auto& c : cases) {
    add_bill(bill(c.sale_uuid, "R-" + std::to_string(++n)));
    ASSERT_TRUE(rr::set_paying_since(conn, c.sale_uuid, c.paying_since).has_value());
    const json record{{"sale_uuid", c.sale_uuid}, {"tab_version", 2}, {"tab_name", "Window"}};
    EXPECT_EQ(store(record), c.want) << c.sale_uuid;
    EXPECT_EQ(bill_column("tab_name", c.sale_uuid), c.want == Outcome::Applied ? "Window" : "null") << c.sale_uuid;
  }
}

TEST_F(ServerBillSnapshot, KeptSnapshotGivesWayToTheSameOrANewerVersionOnly) {
  add_bill(bill("sale-1", "R-0001"));
  queue("m-1", "tab.line_added", R"({"sale_uuid":"sale-1"})");
  const auto record = [](std::int64_t version, std::string_view name) {
    return json{{"sale_uuid", "sale-1"}, {"tab_version", version}, {"tab_name", name}};
  };
  const auto kept_name = [&] { return json::parse(bill_column("server_snapshot")).value("tab_name", ""); };

  // An equal version replaces the snapshot, so the later arrival counts. Version 8 is dropped
  // against the kept 9 although the answer is still Kept, so Kept does not prove that this very
  // record was stored.
  EXPECT_EQ(store(record(9, "first")), Outcome::Kept);
  EXPECT_EQ(store(record(9, "second")), Outcome::Kept);
  EXPECT_EQ(kept_name(), "second");
  EXPECT_EQ(store(record(8, "third")), Outcome::Kept);
  EXPECT_EQ(kept_name(), "second");
  EXPECT_EQ(bill_column("server_snapshot_version"), "9");
  EXPECT_EQ(store(record(10, "fourth")), Outcome::Kept);
  EXPECT_EQ(kept_name(), "fourth");
  EXPECT_EQ(bill_column("tab_name"), "null");
}

TEST_F(ServerBillSnapshot, BillSettledHereKeepsRecordsAndAnOpenRecordOnlyRaisesItsVersion) {
  add_bill(bill("sale-1", "R-0001", 1'714'577'400'000, "paid"));
  add_line(line("l-1", "sale-1", 0));
  sql("UPDATE tabs SET server_version = 3, tip_cents = 40");
  const json record{{"sale_uuid", "sale-1"}, {"tab_version", 5},     {"tab_name", "Changed"},
                    {"covers", 8},           {"lines", json::array()}, {"tip_cents", 999}};

  // store only keeps a record for a paid bill. When apply then takes the open record,
  // server_version goes from 3 to 5 and the snapshot is cleared, while status, name, tip and lines
  // stay; the record's empty line list shows that the local line is not replaced.
  EXPECT_EQ(store(record), Outcome::Kept);
  apply(record);
  EXPECT_EQ(bill_column("server_version"), "5");
  EXPECT_EQ(bill_column("server_snapshot"), "null");
  EXPECT_EQ(bill_column("status"), "paid");
  EXPECT_EQ(bill_column("tab_name"), "null");
  EXPECT_EQ(bill_column("tip_cents"), "40");
  EXPECT_EQ(value("SELECT count(*) FROM tab_lines"), "1");
}

TEST_F(ServerBillSnapshot, OpenRecordForABillNewToThisTillInsertsItOpen) {
  // Gaps in the record are filled: the sale_uuid serves as receipt number and its last digits give
  // counter 42, the opener becomes the waiter, and the order type becomes dine_in. bill_printed_at
  // is a number, which does not read as a time. For the age check the text soon is skipped and l-2
  // at 15:31 wins over l-3 at 15:32, with its own staff.
  const json record = json::parse(R"({
    "sale_uuid": "sale-00042", "tab_version": 4, "opened_by_user_uuid": "staff-o", "covers": 3,
    "dining_table_uuid": "table-1", "opened_at": "2024-05-01T15:30:00Z", "bill_printed_at": 17,
    "edited_at": "2024-05-01T15:35:00Z", "edited_via": "web", "edited_by_name": "Wanjiku",
    "prompts_paid_cents": 200, "tip_cents": 50,
    "lines": [
      {"uuid": "l-1", "name": "Chai", "age_confirmed_at": "soon"},
      {"uuid": "l-2", "name": "Tusker", "age_confirmed_at": "2024-05-01T15:31:00Z",
       "age_confirmed_by_user_uuid": "staff-a"},
      {"uuid": "l-3", "name": "Guinness", "age_confirmed_at": "2024-05-01T15:32:00Z"}
    ]})");
  EXPECT_EQ(store(record), Outcome::Applied);

  rr::Tab want;
  want.sale_uuid = "sale-00042";
  want.receipt_number = "sale-00042";
  want.receipt_counter = 42;
  want.order_type = "dine_in";
  want.dining_table_uuid = "table-1";
  want.covers = 3;
  want.waiter_staff_uuid = "staff-o";
  want.opened_by_staff_uuid = "staff-o";
  want.opened_at = 1'714'577'400'000;
  want.tab_version = 4;
  want.status = "open";
  want.age_confirmed_at = 1'714'577'460'000;
  want.age_confirmed_by_staff_uuid = "staff-a";
  auto got = rr::tab(conn, "sale-00042");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, want);

  auto state = rr::tab_shared_state(conn, "sale-00042");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->server_version, 4);
  EXPECT_EQ(state->edited_at, 1'714'577'700'000);
  EXPECT_EQ(state->edited_via, "web");
  EXPECT_EQ(state->edited_by_name, "Wanjiku");
  EXPECT_EQ(state->prompts_paid_cents, 200);
  EXPECT_EQ(state->tip_cents, 50);
  EXPECT_EQ(bill_column("closed_unannounced", "sale-00042"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM tab_lines WHERE sale_uuid = 'sale-00042'"), "3");
  EXPECT_TRUE(has_setting(SEEN));
  EXPECT_TRUE(has_setting(CHANGED));
}

TEST_F(ServerBillSnapshot, OpenRecordReopensABillClosedElsewhereWithTheRecordsHeader) {
  auto local = bill("sale-1", "R-0001");
  local.status = "closed_elsewhere";
  local.closed_at = 5;
  local.closed_reason = "paid_elsewhere";
  local.covers = 4;
  local.tab_name = "Old name";
  local.delivery_phone = "0700000000";
  local.age_confirmed_at = 100;
  add_bill(local);
  sql("UPDATE tabs SET closed_unannounced = 1");
  const json record = json::parse(R"({"sale_uuid": "sale-1", "tab_version": 3, "order_type": "takeaway",
    "lines": [{"uuid": "l-1", "name": "Soda", "age_confirmed_at": "2024-05-01T15:31:00Z",
               "age_confirmed_by_user_uuid": "staff-x"}]})");

  EXPECT_EQ(store(record), Outcome::Applied);
  // Covers, name and phone are missing from the record and are therefore cleared, not kept, while
  // what want takes over from local, such as the receipt number, stays. The close time and reason
  // go, because the bill is open again.
  auto want = local;
  want.order_type = "takeaway";
  want.status = "open";
  want.closed_at = std::nullopt;
  want.closed_reason = std::nullopt;
  want.covers = std::nullopt;
  want.tab_name = std::nullopt;
  want.delivery_phone = std::nullopt;
  want.tab_version = 3;
  want.age_confirmed_by_staff_uuid = "staff-x";  // the local time stays, the missing staff is taken
  auto got = rr::tab(conn, "sale-1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, want);
  EXPECT_EQ(bill_column("closed_unannounced"), "1");
}

TEST_F(ServerBillSnapshot, ServerStatusesCloseAnOpenBillWithTheirReason) {
  struct Case {
    json status;
    std::optional<json> lines;
    std::string reason;
  };
  // collected and unpaid decide the reason alone. For the other texts here, a differently cased
  // COLLECTED and an empty one included, the lines decide: an array with at least one element, of
  // whatever type, means voided; an empty, missing or non-array value means merged.
  const Case cases[] = {
      {"collected", std::nullopt, "paid_elsewhere"},
      {"unpaid", json::array({json{{"uuid", "l-1"}}}), "unpaid"},
      {"cancelled", json::array({json::object()}), "voided"},
      {"cancelled", json::array(), "merged"},
      {"cancelled", std::nullopt, "merged"},
      {"cancelled", json("l-1"), "merged"},
      {"COLLECTED", json::array(), "merged"},
      {"", json::array({1}), "voided"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sale = "sale-" + std::to_string(++n);
    add_bill(bill(sale, "R-" + std::to_string(n)));
    json record{{"sale_uuid", sale}, {"status", c.status}, {"tab_version", 2}};
    if (c.lines) record["lines"] = *c.lines;
    EXPECT_EQ(store(record), Outcome::Applied) << record;
    EXPECT_EQ(bill_column("status", sale), "closed_elsewhere") << record;
    EXPECT_EQ(bill_column("closed_reason", sale), c.reason) << record;
    EXPECT_EQ(bill_column("closed_at", sale), std::to_string(NOW)) << record;
    EXPECT_EQ(bill_column("closed_unannounced", sale), "1") << record;
  }
  EXPECT_EQ(rr::closed_reason_for("cancelled", json{{"lines", {2}}}), "voided");
}

TEST_F(ServerBillSnapshot, ClosedRecordRefinesACloseWithoutReasonKeepingItsTimeAndAnnouncement) {
  add_bill(bill("sale-1", "R-0001"));
  // This close comes without a record, so the reason is only the general closed, which a later
  // record may replace.
  close_elsewhere("sale-1", NOW);
  EXPECT_EQ(bill_column("closed_reason"), "closed");
  EXPECT_EQ(bill_column("closed_unannounced"), "1");

  // The later record supplies the reason, but the time stays that of the first close, not NOW +
  // 5'000.
  apply(json{{"sale_uuid", "sale-1"}, {"status", "collected"}}, NOW + 5'000);
  EXPECT_EQ(bill_column("status"), "closed_elsewhere");
  EXPECT_EQ(bill_column("closed_reason"), "paid_elsewhere");
  EXPECT_EQ(bill_column("closed_at"), std::to_string(NOW));
  // Not announced yet: the close must still be told.
  EXPECT_EQ(bill_column("closed_unannounced"), "1");

  // A reason once given stays.
  apply(json{{"sale_uuid", "sale-1"}, {"status", "unpaid"}}, NOW + 9'000);
  EXPECT_EQ(bill_column("closed_reason"), "paid_elsewhere");

  // Already announced: refining the reason does not announce it again.
  add_bill(bill("sale-2", "R-0002"));
  close_elsewhere("sale-2", NOW);
  sql("UPDATE tabs SET closed_unannounced = 0 WHERE sale_uuid = 'sale-2'");
  apply(json{{"sale_uuid", "sale-2"}, {"status", "unpaid"}});
  EXPECT_EQ(bill_column("closed_reason", "sale-2"), "unpaid");
  EXPECT_EQ(bill_column("closed_unannounced", "sale-2"), "0");
}

TEST_F(ServerBillSnapshot, ClosedRecordLeavesBillsSettledHereAsTheyAre) {
  auto voided = bill("sale-1", "R-0001", 1'714'577'400'000, "voided");
  voided.closed_at = 77;
  voided.closed_reason = "mistake";
  add_bill(voided);
  // A bill voided here keeps its own status, time and reason. The closed record still brings in
  // its tip and version, unlike the open record for a paid bill, which leaves the tip alone.
  apply(json{{"sale_uuid", "sale-1"}, {"status", "collected"}, {"tab_version", 4}, {"tip_cents", 25}});
  auto got = rr::tab(conn, "sale-1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, voided);
  EXPECT_EQ(bill_column("tip_cents"), "25");
  EXPECT_EQ(bill_column("server_version"), "4");
}

TEST_F(ServerBillSnapshot, ClosedRecordDismissesTheRefusalTheBillWasMarkedWith) {
  add_bill(bill("sale-1", "R-0001"));
  add_bill(bill("sale-2", "R-0002"));
  // Only the status of the marked outbox row differs between the two bills. The rejected row is
  // dismissed by naming itself in superseded_by, the applied one stays untouched, and the conflict
  // mark is cleared on both.
  queue("m-refused", "tab.voided", R"({"sale_uuid":"sale-1"})", "rejected");
  queue("m-applied", "tab.voided", R"({"sale_uuid":"sale-2"})", "applied");
  ASSERT_TRUE(rr::set_conflict(conn, "sale-1", rr::ConflictMark{"tab.voided", "m-refused"}).has_value());
  ASSERT_TRUE(rr::set_conflict(conn, "sale-2", rr::ConflictMark{"tab.voided", "m-applied"}).has_value());

  apply(json{{"sale_uuid", "sale-1"}, {"status", "collected"}});
  apply(json{{"sale_uuid", "sale-2"}, {"status", "collected"}});
  EXPECT_EQ(value("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-refused'"), "m-refused");
  EXPECT_EQ(value("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-applied'"), "null");
  for (const char* sale : {"sale-1", "sale-2"}) {
    EXPECT_EQ(bill_column("conflict_kind", sale), "null") << sale;
    EXPECT_EQ(bill_column("conflict_mutation_uuid", sale), "null") << sale;
  }
}

TEST_F(ServerBillSnapshot, PaymentHoldIsTheRecordsObjectAndAnythingElseClearsIt) {
  struct Case {
    std::optional<json> hold;
    std::string want;
  };
  // A JSON null, a text and a missing key all clear the column. The object is stored as text with
  // its keys in sorted order, so at comes before device_uuid whatever the order in the record.
  const Case cases[] = {
      {json{{"device_uuid", "till-2"}, {"at", 5}}, R"({"at":5,"device_uuid":"till-2"})"},
      {json(nullptr), "null"},
      {json("held"), "null"},
      {std::nullopt, "null"},
  };
  add_bill(bill("sale-1", "R-0001"));
  for (const auto& c : cases) {
    // A hold is put back before each case, otherwise later cases would find the column already
    // cleared.
    sql(R"(UPDATE tabs SET payment_hold = '{"old":true}')");
    json record{{"sale_uuid", "sale-1"}, {"tab_version", 2}};
    if (c.hold) record["payment_hold"] = *c.hold;
    apply(record);
    EXPECT_EQ(bill_column("payment_hold"), c.want) << record;
  }
}

TEST_F(ServerBillSnapshot, WaiterComesFromTheRecordThenItsOpenerThenTheLocalBill) {
  struct Case {
    json record;
    std::string want;
  };
  // The cases share one bill and an apply can overwrite its waiter, so the case that falls back to
  // the local waiter has to come first. The opener in the record may become the waiter but does
  // not change opened_by_staff_uuid.
  const Case cases[] = {
      {json::object(), "staff-waiter"},
      {json{{"opened_by_user_uuid", "staff-o"}}, "staff-o"},
      {json{{"waiter_user_uuid", "staff-w"}, {"opened_by_user_uuid", "staff-o"}}, "staff-w"},
  };
  add_bill(bill("sale-1", "R-0001"));
  for (const auto& c : cases) {
    json record = c.record;
    record["sale_uuid"] = "sale-1";
    apply(record);
    EXPECT_EQ(bill_column("waiter_staff_uuid"), c.want) << record;
    EXPECT_EQ(bill_column("opened_by_staff_uuid"), "staff-opener") << record;
  }
}

class CloseElsewhere : public testing_support::ServerBillsTest {};

TEST_F(CloseElsewhere, ClosesAnOpenBillUnlessThisTillIsPayingIt) {
  add_bill(bill("sale-1", "R-0001"));
  sql(R"(UPDATE tabs SET server_snapshot = '{}', server_snapshot_version = 3, payment_hold = '{"a":1}')");
  // The payment is 60 s old at NOW, so the first close is held off and only drops the snapshot; at
  // NOW + 140'000 the mark is 200 s old, past the 180 s limit, and the bill closes and loses its
  // payment hold.
  ASSERT_TRUE(rr::set_paying_since(conn, "sale-1", NOW - 60'000).has_value());

  close_elsewhere("sale-1", NOW);
  EXPECT_EQ(bill_column("status"), "open");
  EXPECT_EQ(bill_column("server_snapshot"), "null");
  EXPECT_EQ(bill_column("server_snapshot_version"), "null");
  EXPECT_FALSE(has_setting(CHANGED));

  close_elsewhere("sale-1", NOW + 140'000);
  EXPECT_EQ(bill_column("status"), "closed_elsewhere");
  EXPECT_EQ(bill_column("closed_reason"), "closed");
  EXPECT_EQ(bill_column("closed_at"), std::to_string(NOW + 140'000));
  EXPECT_EQ(bill_column("closed_unannounced"), "1");
  EXPECT_EQ(bill_column("payment_hold"), "null");
  EXPECT_TRUE(has_setting(CHANGED));
}

TEST_F(CloseElsewhere, UnsentWorkOrABillNotOpenHereOnlyLosesItsSnapshot) {
  add_bill(bill("sale-1", "R-0001"));
  add_bill(bill("sale-2", "R-0002", 1'714'577'400'000, "paid"));
  // The row names the bill by uuid rather than sale_uuid and has the status held, yet it still
  // counts as unsent work for sale-1.
  queue("m-1", "tab.opened", R"({"uuid":"sale-1"})", "held");
  sql("UPDATE outbox SET last_error_code = 'waiting_for_dependency'");
  sql("UPDATE tabs SET server_snapshot = '{}', server_snapshot_version = 3");

  close_elsewhere("sale-1");
  close_elsewhere("sale-2");
  close_elsewhere("sale-unknown");
  EXPECT_EQ(bill_column("status", "sale-1"), "open");
  EXPECT_EQ(bill_column("status", "sale-2"), "paid");
  EXPECT_EQ(value("SELECT count(*) FROM tabs WHERE server_snapshot IS NOT NULL"), "0");
  EXPECT_EQ(value("SELECT count(*) FROM tabs"), "2");
  EXPECT_FALSE(has_setting(CHANGED));
}

class PaymentHoldRelease : public testing_support::ServerBillsTest {
 protected:
  std::uint64_t release(std::optional<std::int64_t> before) {
    auto n = rr::release_payment_holds(conn, before);
    EXPECT_TRUE(n.has_value()) << n.error().message();
    // 99 is a count no test here expects, so a failed call also fails the comparison in the
    // caller.
    return n.value_or(99);
  }
};

TEST_F(PaymentHoldRelease, ClearsMarksStrictlyBeforeTheTimeOrEveryMarkWithoutOne) {
  add_bill(bill("sale-1", "R-0001"));
  add_bill(bill("sale-2", "R-0002"));
  add_bill(bill("sale-3", "R-0003"));
  ASSERT_TRUE(rr::set_paying_since(conn, "sale-1", 100).has_value());
  ASSERT_TRUE(rr::set_paying_since(conn, "sale-2", 200).has_value());

  // The limit itself is excluded: 100 lies before 200 and is cleared, 200 is not. sale-3 has no
  // mark and is not counted, so clearing without a limit gives 1, and then 0 when nothing is left.
  EXPECT_EQ(release(200), 1u);
  EXPECT_EQ(bill_column("paying_since", "sale-1"), "null");
  EXPECT_EQ(bill_column("paying_since", "sale-2"), "200");
  EXPECT_EQ(release(std::nullopt), 1u);
  EXPECT_EQ(bill_column("paying_since", "sale-2"), "null");
  EXPECT_EQ(release(std::nullopt), 0u);
}

}  // namespace

}  // namespace server_tabs_test
