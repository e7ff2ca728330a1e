/*
 * Runs reconcile_tabs over the bill sale-1 and checks how it settles what the till and the back
 * office disagree on: a server copy kept in the tabs row, refused outbox mutations, and kitchen
 * tickets that came without a business date. The tests write those rows with SQL, script the back
 * office's answer where they need one, run the pass and read rows, events and requests back.
 * Several run the pass twice, because a refusal that has been dealt with or marked must not be
 * announced again.
 */
#include "restaurant/reconcile_tabs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/time_util.hpp"
#include "restaurant/orphaned_lines.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/log_capture.hpp"

namespace reconcile_tabs_test {

using json = nlohmann::json;
using testing_support::FakeResponse;

constexpr const char* kBillPath = "/api/v1/pos/tabs/sale-1";

class Reconcile : public ::testing::Test, public testing_support::BillTill {
 protected:
  void SetUp() override {
    store_bill("sale-1");
    // Has the same uuid as the line in copy(), so the till and the back office speak of one dish.
    store_line(dish("line-1", "sale-1", 0, 1000));
  }

  std::expected<void, errors::PosError> reconcile() {
    auto device = till->opened();
    // A device that cannot be opened gives its own error in place of a reconcile result.
    if (!device) return std::unexpected(device.error());
    return shared_bills::reconcile_tabs(*till, **device);
  }

  void reconcile_ok() {
    const auto done = reconcile();
    // A fatal assertion returns from this helper only, so the test that called it still runs on
    // after a failure.
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  // Stores a server copy beside the bill. The version column is separate from the tab_version
  // inside the JSON, and the latter decides whether the copy is stale: a copy saying 3 is dropped
  // against server version 4 although this column holds 5.
  void keep_snapshot(const json& copy, std::optional<std::int64_t> version = 5) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute("UPDATE tabs SET server_snapshot = ?1, server_snapshot_version = ?2 WHERE sale_uuid = "
                             "'sale-1'",
                             copy.dump(), version)
                    .has_value());
  }

  // A refused outbox row of the bill; answers its mutation uuid.
  std::string refuse(std::string_view kind, std::string_view code, json payload = json::object(),
                     std::string mutation_uuid = "m-1") {
    // Filled in only when missing, so a test can pass a malformed value, as m-bad does with the
    // number 7.
    if (!payload.contains("sale_uuid")) payload["sale_uuid"] = "sale-1";
    auto conn = connection();
    // The sequence goes up by 1000 from the highest one present, so refusals keep the order in
    // which a test adds them.
    auto stored = conn.execute(
        "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at, status, last_error_code) VALUES (?1, "
        "(SELECT COALESCE(MAX(device_seq), 0) + 1000 FROM outbox), ?2, 'entity', 'waiter-1', 1, ?3, 1, 'rejected', ?4)",
        mutation_uuid, kind, payload.dump(), code);
    EXPECT_TRUE(stored.has_value()) << stored.error().message();
    return mutation_uuid;
  }

  // One line with quantity 1 and equal unit and charged prices makes the bill's total the price
  // given here.
  static json copy(std::string_view status, std::int64_t version, std::int64_t price = 1000) {
    return json{{"sale_uuid", "sale-1"},
                {"status", status},
                {"tab_version", version},
                {"waiter_user_uuid", "waiter-1"},
                {"lines", json::array({{{"uuid", "line-1"}, {"name", "Dish line-1"}, {"quantity", "1"},
                                        {"unit_price_cents", price}, {"charged_cents", price}}})}};
  }

  void serve_bill(const json& bill) { office().on("GET", kBillPath, FakeResponse::json(200, json{{"data", bill}}.dump())); }

  std::vector<json> events_of(std::string_view kind) {
    std::vector<json> out;
    for (const auto& e : events())
      if (e.kind() == kind) out.push_back(json::parse(e.to_text()));
    return out;
  }

  // row() joins the columns with a bar and writes a database null as NULL, so "open|NULL" is an
  // open bill without a close reason.
  std::string status() { return row("SELECT status, closed_reason FROM tabs WHERE sale_uuid = 'sale-1'"); }
  std::string outbox_row(std::string_view uuid) {
    // The second column tells the outcomes apart: NULL is a refusal still waiting, and its own
    // uuid is one that was dismissed.
    return row("SELECT status, superseded_by FROM outbox WHERE mutation_uuid = '" + std::string(uuid) + "'");
  }
};

TEST_F(Reconcile, KeptCopyWaitsForTheTillsOwnPaymentMarkToGoStale) {
  struct Case {
    const char* what;
    std::int64_t mark_age_ms;
    const char* kept_name_marked;
  };
  // A payment mark 100 s old still protects the bill: the copy stays stored, and the till's name
  // and mark remain. At 200 s the mark is stale, so the copy is applied, its name taken over and
  // the mark removed.
  const Case cases[] = {
      {"paying for 100 s", 100'000, "1|Window table|1"},
      {"mark 200 s old", 200'000, "0|Window|0"},
  };
  for (const auto& c : cases) {
    // Name, mark and copy are written anew for each case, since the first one leaves its copy in
    // the row.
    exec("UPDATE tabs SET tab_name = 'Window table', paying_since = " +
         std::to_string(time_util::now_ms() - c.mark_age_ms) + " WHERE sale_uuid = 'sale-1'");
    json kept = copy("in_progress", 3);
    kept["tab_name"] = "Window";
    keep_snapshot(kept);
    reconcile_ok();
    EXPECT_EQ(row("SELECT server_snapshot IS NOT NULL, tab_name, paying_since IS NOT NULL FROM tabs"),
              c.kept_name_marked)
        << c.what;
  }
}

TEST_F(Reconcile, KeptCopyOlderThanTheConfirmedVersionIsDroppedUnapplied) {
  struct Case {
    const char* what;
    json kept;
    const char* name_after;
  };
  // Without tab_version the copy counts as version 0, which is below the confirmed 4.
  json no_version = copy("in_progress", 0);
  no_version.erase("tab_version");
  no_version["tab_name"] = "Unversioned";
  json older = copy("in_progress", 3);
  older["tab_name"] = "Older";
  json newer = copy("in_progress", 9);
  newer["tab_name"] = "Newer";
  // Against the confirmed version 4, the copies with 3 and with none are thrown away and the one
  // with 9 is applied. Either way the row no longer holds a copy afterwards.
  const Case cases[] = {
      {"below the server version", older, "Before"},
      {"no version counts 0", no_version, "Before"},
      {"at or above", newer, "Newer"},
  };
  for (const auto& c : cases) {
    exec("UPDATE tabs SET tab_name = 'Before', server_version = 4 WHERE sale_uuid = 'sale-1'");
    keep_snapshot(c.kept);
    reconcile_ok();
    EXPECT_EQ(row("SELECT tab_name, server_snapshot IS NULL FROM tabs WHERE sale_uuid = 'sale-1'"),
              std::string(c.name_after) + "|1")
        << c.what;
  }
}

TEST_F(Reconcile, RefusedVoidOfABillStillOpenThereBecomesAConflictOnce) {
  // The till has voided the bill, but the back office refused that and still has it in progress,
  // at a price of 2000 against the till's 1000.
  exec("UPDATE tabs SET status = 'voided', closed_at = 5, closed_reason = 'Wrong table' WHERE sale_uuid = 'sale-1'");
  refuse("tab.voided", "tab_conflict");
  serve_bill(copy("in_progress", 6, 2000));
  reconcile_ok();

  // The till's close is undone together with its reason, and the row now names the refusal that
  // needs a decision.
  EXPECT_EQ(status(), "open|NULL");
  EXPECT_EQ(row("SELECT conflict_kind, conflict_mutation_uuid FROM tabs WHERE sale_uuid = 'sale-1'"),
            "tab.voided|m-1");
  const auto conflicts = events_of("tab_conflict");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0]["sale_uuid"], "sale-1");
  EXPECT_EQ(conflicts[0]["place"], "Takeaway");
  EXPECT_EQ(conflicts[0]["kind"], "tab.voided");
  // The event carries the back office's total, so staff see what the bill is worth there.
  EXPECT_EQ(conflicts[0]["server_bill"]["total_cents"], 2000);
  EXPECT_EQ(conflicts[0]["server_bill"]["lines"].size(), 1u);
  // The refusal is not dismissed yet, because sending the void again would still need it.
  EXPECT_EQ(outbox_row("m-1"), "rejected|NULL");

  // Cleared so that the next check covers the second pass alone: the mark already stands for this
  // refusal, so the bill is not even asked for.
  office().clear_requests();
  reconcile_ok();
  EXPECT_TRUE(office().requests_to(kBillPath).empty());
  EXPECT_EQ(events_of("tab_conflict").size(), 1u);
}

TEST_F(Reconcile, RefusedVoidOfABillPaidThereIsDismissedAndTheCloseAnnounced) {
  exec("UPDATE tabs SET status = 'voided', closed_at = 5 WHERE sale_uuid = 'sale-1'");
  refuse("tab.voided", "tab_conflict");
  // A bill collected there leaves nothing to decide. The refusal is dismissed by pointing
  // superseded_by at itself, and a close is announced in place of a conflict.
  serve_bill(copy("collected", 6));
  reconcile_ok();

  EXPECT_EQ(status(), "closed_elsewhere|paid_elsewhere");
  EXPECT_EQ(row("SELECT conflict_kind IS NULL AND conflict_mutation_uuid IS NULL FROM tabs"), "1");
  EXPECT_EQ(outbox_row("m-1"), "rejected|m-1");
  EXPECT_TRUE(events_of("tab_conflict").empty());
  const auto closes = events_of("tab_closed_elsewhere");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]["reason"], "paid_elsewhere");
}

TEST_F(Reconcile, WhileTheBillCarriesOneRefusalsMarkAnotherWaits) {
  exec("UPDATE tabs SET status = 'voided', closed_at = 5 WHERE sale_uuid = 'sale-1'");
  // The row has room for one conflict mutation, so m-1, which comes first, takes the mark and m-2
  // has to wait.
  refuse("tab.voided", "tab_conflict", json::object(), "m-1");
  refuse("tab.left_unpaid", "tab_conflict", json::object(), "m-2");
  serve_bill(copy("in_progress", 6));
  reconcile_ok();
  reconcile_ok();

  EXPECT_EQ(row("SELECT conflict_mutation_uuid FROM tabs WHERE sale_uuid = 'sale-1'"), "m-1");
  EXPECT_EQ(events_of("tab_conflict").size(), 1u);
  // One request over two passes shows that m-2 triggers no read of its own while the mark stands.
  EXPECT_EQ(office().requests_to(kBillPath).size(), 1u);
}

TEST_F(Reconcile, UnreachableBackOfficeLeavesTheKeptCopyToSettleTheRefusal) {
  // The copy's version 4 is above the confirmed 2, and it is applied here in spite of a fresh
  // payment mark, which makes the open bill of the first test wait.
  exec("UPDATE tabs SET status = 'left_unpaid', closed_at = 5, server_version = 2, paying_since = " +
       std::to_string(time_util::now_ms()) + " WHERE sale_uuid = 'sale-1'");
  json kept = copy("in_progress", 4);
  kept["tab_name"] = "From the kept copy";
  keep_snapshot(kept);
  refuse("tab.left_unpaid", "tab_conflict");
  office().on("GET", kBillPath, FakeResponse::json(500, R"({"error":"server_error"})"));
  // Has to exist before the pass runs, or the warning would go by uncaught. The failed read is
  // only logged, and the pass itself succeeds.
  testing_support::LogCapture log;
  reconcile_ok();

  EXPECT_NE(log.text().find("could not read the bill from Vorlek"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("sale=sale-1"), std::string::npos);
  EXPECT_EQ(row("SELECT status, tab_name, server_snapshot IS NULL, conflict_kind FROM tabs"),
            "open|From the kept copy|1|tab.left_unpaid");
  EXPECT_EQ(events_of("tab_conflict").size(), 1u);
}

TEST_F(Reconcile, DishesAddedToABillClosedElsewhereBecomeOrphanedLines) {
  // line-d is the deposit of line-b and follows its dish, so three added lines give two orphans.
  const json lines = json::array({{{"uuid", "line-a"}},
                                  {{"uuid", "line-b"}},
                                  {{"uuid", "line-d"}, {"deposit_for_line_uuid", "line-b"}}});
  refuse("tab.lines_added", "tab_closed", json{{"lines", lines}});
  reconcile_ok();

  EXPECT_EQ(row("SELECT group_concat(line_uuid, ',') FROM (SELECT line_uuid FROM orphaned_lines ORDER BY rowid)"),
            "line-a,line-b");
  EXPECT_EQ(status(), "closed_elsewhere|closed");
  EXPECT_EQ(outbox_row("m-1"), "rejected|m-1");
  // The orphaned lines are announced before the close.
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"lines_orphaned", "tab_closed_elsewhere"}));
  EXPECT_EQ(events_of("lines_orphaned")[0]["line_uuids"], (json{"line-a", "line-b"}));
  EXPECT_EQ(events_of("tab_closed_elsewhere")[0]["reason"], "closed");

  // The dismissed refusal is not picked up again, so the count of events stays at two.
  reconcile_ok();
  EXPECT_EQ(event_kinds().size(), 2u);
}

TEST_F(Reconcile, RefusedAddOfNoLinesStillClosesTheBill) {
  // An empty list is a valid payload: the bill is closed all the same and the orphan event carries
  // an empty list.
  refuse("tab.lines_added", "tab_closed", json{{"lines", json::array()}});
  // A sale_uuid that is no text cannot be matched to a bill. The row is left as it was and does
  // not stop the pass.
  refuse("tab.lines_added", "tab_closed", json{{"sale_uuid", 7}}, "m-bad");
  reconcile_ok();
  EXPECT_EQ(status(), "closed_elsewhere|closed");
  // With at(), a missing event throws and fails the test instead of reading past the end.
  EXPECT_EQ(events_of("lines_orphaned").at(0)["line_uuids"], json::array());
  EXPECT_EQ(outbox_row("m-bad"), "rejected|NULL");
}

TEST_F(Reconcile, TicketsFromTheBackOfficeGetTheirDayAndRaiseTheStationsNumbering) {
  // sent_at is in milliseconds and falls at 15:30 UTC on the expected day. The empty business_date
  // is worked out from it.
  exec("INSERT INTO tab_tickets (uuid, sale_uuid, kind, station_uuid, station_name, ticket_number, business_date, "
       "sent_at, lines) VALUES ('tk-1', 'sale-1', 'order', 'st-1', 'Grill', 7, '', 1714577400000, '[]')");
  reconcile_ok();
  EXPECT_EQ(row("SELECT business_date FROM tab_tickets WHERE uuid = 'tk-1'"), "2024-05-01");
  // The counter rises to the ticket's 7, so numbers up to 7 count as used at this station.
  EXPECT_EQ(row("SELECT last_number FROM kitchen_ticket_numbers WHERE station_uuid = 'st-1'"), "7");
}

TEST(OrphanedLineUuids, TakesTheAddedDishesInPayloadOrder) {
  struct Case {
    const char* payload;
    std::vector<std::string> uuids;
  };
  // A deposit link of null counts as no link, so b stays while c goes. Entries that are no object
  // or have no text uuid are skipped. Where lines is missing or no list, or the payload itself is
  // a list, the answer is empty and not an error.
  const Case cases[] = {
      {R"({"lines": [{"uuid": "a"}, {"uuid": "b", "deposit_for_line_uuid": null}, {"uuid": "c", "deposit_for_line_uuid": "a"}]})",
       {"a", "b"}},
      {R"({"lines": [1, "x", {"uuid": 3}, {"name": "no uuid"}, {"uuid": "z"}]})", {"z"}},
      {R"({"lines": {"uuid": "a"}})", {}},
      {R"({})", {}},
      {R"([])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shared_bills::orphaned_line_uuids(json::parse(c.payload)), c.uuids) << c.payload;
}

}  // namespace reconcile_tabs_test
