/*
 * Runs kitchen_ops::rebuild_tabs against a till and a scripted back office, then compares tables,
 * settings, requests and events with what a pass should leave. Answers and outbox rows must be in
 * place before the pass, and the event count is taken just before it so that events_since sees its
 * events alone. The first tests cover restoring open bills once on a till with no earlier bills or
 * tab changes. The later ones cover changes the back office refused, which are settled from its
 * copy, replayed on its version, closed as dealt with elsewhere, or left queued.
 */
#include "kitchen/rebuild_tabs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/device_state.hpp"
#include "tests/support/bill_till.hpp"

namespace rebuild_tabs_test {

using json = nlohmann::json;
using testing_support::FakeResponse;

constexpr const char* kOpenTabs = "/api/v1/pos/tabs/open";

class Rebuild : public ::testing::Test, public testing_support::BillTill {
 protected:
  // A till that fails to open is reported as the error of the pass itself. The double dereference
  // first unwraps the expected and then follows the pointer it holds.
  std::expected<void, errors::PosError> rebuild() {
    auto device = till->opened();
    if (!device) return std::unexpected(device.error());
    return kitchen_ops::rebuild_tabs(*till, **device);
  }

  // A failed ASSERT here ends the helper and not the test, so the checks after it still run and
  // may fail as well.
  void rebuild_ok() {
    const auto done = rebuild();
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  void serve_open_bills(const json& bills) { office().on("GET", kOpenTabs, FakeResponse::json(200, json{{"data", bills}}.dump())); }

  // Answers for one bill under its own path, apart from the list of open bills; the refused
  // quantity changes are settled from this copy.
  void serve_bill(const std::string& sale_uuid, const json& copy) {
    office().on("GET", "/api/v1/pos/tabs/" + sale_uuid, FakeResponse::json(200, json{{"data", copy}}.dump()));
  }

  // An outbox row with the next device sequence.
  void queue(const std::string& uuid, const std::string& kind, const json& payload, const std::string& status,
             std::optional<std::string> code = std::nullopt, const std::string& entity = "entity",
             std::optional<std::string> depends_on = std::nullopt) {
    auto conn = connection();
    // The subquery gives the first row sequence 1 and each later one the highest plus one, so the
    // order of queue calls is the order in which the changes were made. Tests depend on it through
    // ORDER BY device_seq. An absent code or dependency is stored as NULL.
    auto stored = conn.execute(
        "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid, actor_staff_uuid, "
        "client_created_at, payload, created_at, status, last_error_code) VALUES (?1, "
        "(SELECT COALESCE(MAX(device_seq), 0) + 1 FROM outbox), ?2, ?3, ?4, 'waiter-1', 1, ?5, 1, ?6, ?7)",
        uuid, kind, entity, depends_on, payload.dump(), status, code);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    // Resends take the device's next sequence number, which must pass the rows written here.
    ASSERT_TRUE(repo::device_state::raise_device_sequence(conn, 1000).has_value());
  }

  // Every row of a query, columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    auto conn = connection();
    auto stmt = conn.prepare(sql);
    // ASSERT cannot be used in a function that returns a value, so a bad query is recorded here
    // and the early return below avoids stepping a missing statement.
    EXPECT_TRUE(stmt.has_value()) << sql;
    std::vector<std::string> out;
    if (!stmt) return out;
    // A step that fails counts as the end of the rows, so it shows up in the comparison as missing
    // rows.
    while (stmt->step().value_or(false)) {
      std::string line;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i > 0) line += '|';
        // NULL is spelled out so that it differs from an empty text, as in "h2|pending|NULL|NULL".
        line += stmt->is_null(i) ? "NULL" : stmt->text(i);
      }
      out.push_back(std::move(line));
    }
    return out;
  }

  // The bill's current changes with their version keys (before, from, into) and status.
  std::vector<std::string> current_changes(const std::string& sale_uuid) {
    // Rows with superseded_by set are done with or replaced, so what remains is what still has to
    // be sent. Matching from_sale_uuid as well lets a bill that was merged away find its merge:
    // for sale-b that row reads "tab.merged|NULL|8|NULL|pending". A key absent from the payload
    // reads as NULL.
    return rows(
        "SELECT kind, json_extract(payload, '$.tab_version_before'), json_extract(payload, "
        "'$.from_tab_version_before'), json_extract(payload, '$.into_tab_version_before'), status FROM outbox "
        "WHERE superseded_by IS NULL AND (json_extract(payload, '$.sale_uuid') = '" + sale_uuid +
        "' OR json_extract(payload, '$.from_sale_uuid') = '" + sale_uuid + "') ORDER BY device_seq");
  }

  // The bill events since then; the link state the back-office requests record is left out.
  std::vector<json> events_since(std::size_t first) {
    // The argument is an earlier events().size(), which is also the index of the first event added
    // after that moment.
    std::vector<json> out;
    const auto all = events();
    for (std::size_t i = first; i < all.size(); ++i) {
      const std::string kind(all[i].kind());
      if (kind == "tabs_changed" || kind == "tab_closed_elsewhere" || kind == "bill_notice")
        out.push_back(json::parse(all[i].to_text()));
    }
    return out;
  }

  // Each bill carries one line whose uuid is built from the sale, such as sale-1-l1, so several
  // bills can be restored together without their lines clashing.
  static json open_bill(const std::string& sale_uuid, std::int64_t version) {
    return json{{"sale_uuid", sale_uuid},
                {"status", "in_progress"},
                {"receipt_number", "B1-" + sale_uuid},
                {"waiter_user_uuid", "waiter-1"},
                {"tab_version", version},
                {"lines", json::array({{{"uuid", sale_uuid + "-l1"}, {"name", "Pilau"}, {"quantity", "1"}}})}};
  }

  void shared_bills_on() {
    exec("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq, shared_bills) "
         "VALUES ('branch-1', 'Westlands', 0, 1, 1, 1)");
  }
};

TEST_F(Rebuild, WithoutTablesNothingHappensAtAll) {
  // Empty settings leave the till without tables. The old sold-out mark and the served bill give
  // the pass something to do, so the unchanged counts below prove that it stopped before either
  // job.
  tenant_settings(json::object());
  exec("INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) "
       "VALUES ('mark-old', 'item-bread', 'end_of_day', '2000-01-01', 1, 1)");
  serve_open_bills(json::array({open_bill("sale-1", 1)}));
  rebuild_ok();
  EXPECT_EQ(row("SELECT count(*) FROM sold_out_items"), "1");
  EXPECT_EQ(setting("restaurant.tabs_rebuilt"), std::nullopt);
  EXPECT_EQ(row("SELECT count(*) FROM tabs"), "0");
  EXPECT_TRUE(office().requests().empty());
}

TEST_F(Rebuild, AFreshTillRestoresTheOpenBillsOnceAndDropsEarlierDaysSoldOutMarks) {
  // Two conditions must hold for a mark to go: it lasts until the end of the day, and its day is
  // past. mark-later fails the second and mark-manual the first, although it has the same old date
  // as the mark that is dropped.
  exec("INSERT INTO sold_out_items (uuid, item_uuid, until, business_date, marked_at, updated_seq) VALUES "
       "('mark-old', 'item-bread', 'end_of_day', '2000-01-01', 1, 1), "
       "('mark-later', 'item-bread', 'end_of_day', '2999-01-01', 1, 1), "
       "('mark-manual', 'item-soap', 'manual', '2000-01-01', 1, 1)");
  serve_open_bills(json::array({open_bill("sale-1", 3), open_bill("sale-2", 1), open_bill("sale-3", 5)}));
  const std::size_t before = events().size();

  rebuild_ok();
  // A restored bill takes the back office's version in both columns, so sale-1 served at 3 reads
  // 3|3: nothing has been changed here since.
  EXPECT_EQ(rows("SELECT sale_uuid, tab_version, server_version FROM tabs ORDER BY sale_uuid"),
            (std::vector<std::string>{"sale-1|3|3", "sale-2|1|1", "sale-3|5|5"}));
  EXPECT_EQ(row("SELECT count(*) FROM tab_lines"), "3");
  EXPECT_EQ(setting("restaurant.tabs_rebuilt"), "1");
  EXPECT_EQ(rows("SELECT uuid FROM sold_out_items ORDER BY uuid"),
            (std::vector<std::string>{"mark-later", "mark-manual"}));
  EXPECT_EQ(office().requests_to(kOpenTabs).size(), 1u);
  // Three bills were restored, but the screens are told once.
  EXPECT_EQ(events_since(before), (std::vector<json>{{{"event", "tabs_changed"}}}));

  // Once rebuilt, a pass asks for no bills and only rewrites the mark.
  exec("DELETE FROM tab_lines; DELETE FROM tabs; UPDATE local_settings SET updated_at = 1 "
       "WHERE key = 'restaurant.tabs_rebuilt'");
  office().clear_requests();
  rebuild_ok();
  EXPECT_TRUE(office().requests_to(kOpenTabs).empty());
  EXPECT_EQ(row("SELECT count(*) FROM tabs"), "0");
  // The timestamp was set to 1 above, so the second column is 1 only if this pass wrote the row
  // again.
  EXPECT_EQ(row("SELECT value, updated_at > 1 FROM local_settings WHERE key = 'restaurant.tabs_rebuilt'"), "1|1");
}

TEST_F(Rebuild, ATillThatHeldBillsOrTabChangesOnlyGetsTheMark) {
  struct Case {
    const char* what;
    const char* setup;
  };
  // One trace is enough to show that the till is not fresh, even when nothing is left to do for
  // it: a paid bill, a change already applied, or a change still deferred.
  const Case cases[] = {
      {"a bill", "INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, waiter_staff_uuid, "
                 "opened_by_staff_uuid, opened_at, tab_version, status) VALUES ('old-bill', 'T1-9', 9, 'takeaway', "
                 "'waiter-1', 'waiter-1', 1, 1, 'paid')"},
      {"a sent tab change", "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
                            "client_created_at, payload, created_at, status) VALUES ('m-old', 900, 'tab.opened', "
                            "'old-bill', 'waiter-1', 1, '{}', 1, 'applied')"},
      {"a deferred tab change", "INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, "
                                "client_created_at, payload, created_at) VALUES ('m-deferred', 'tab.opened', "
                                "'old-bill', 'waiter-1', 1, '{}', 1)"},
  };
  // The open bill is on offer in every case, so a wrong restore would show up as a sale-1 row as
  // well as a request.
  serve_open_bills(json::array({open_bill("sale-1", 3)}));
  for (const auto& c : cases) {
    // Clears the previous case's trace and mark; otherwise a later case could pass because of an
    // earlier one.
    exec("DELETE FROM tabs; DELETE FROM outbox; DELETE FROM deferred_mutations; "
         "DELETE FROM local_settings WHERE key = 'restaurant.tabs_rebuilt'");
    exec(c.setup);
    office().clear_requests();
    rebuild_ok();
    EXPECT_EQ(setting("restaurant.tabs_rebuilt"), "1") << c.what;
    EXPECT_EQ(row("SELECT count(*) FROM tabs WHERE sale_uuid = 'sale-1'"), "0") << c.what;
    EXPECT_TRUE(office().requests_to(kOpenTabs).empty()) << c.what;
  }
}

TEST_F(Rebuild, AFailedRestoreLeavesNoBillAndNoMarkForTheNextPass) {
  struct Case {
    const char* what;
    FakeResponse answer;
  };
  // The first bill is valid and the second has an order type the store refuses. Finding no bills
  // afterwards therefore shows that the restore is all or nothing, and that sale-1 was not kept on
  // its own.
  json bad_second = json::array({open_bill("sale-1", 3), open_bill("sale-2", 1)});
  bad_second[1]["order_type"] = "drive_through";
  const Case cases[] = {
      {"the back office fails", FakeResponse::json(500, R"({"error":"server_error"})")},
      {"the second bill is refused by the store", FakeResponse::json(200, json{{"data", bad_second}}.dump())},
  };
  for (const auto& c : cases) {
    office().on("GET", kOpenTabs, c.answer);
    const std::size_t before = events().size();
    EXPECT_FALSE(rebuild().has_value()) << c.what;
    EXPECT_EQ(row("SELECT count(*) FROM tabs"), "0") << c.what;
    // The missing mark is what lets the next pass try again; with it set, the open bills would not
    // be asked for.
    EXPECT_EQ(setting("restaurant.tabs_rebuilt"), std::nullopt) << c.what;
    for (const auto& e : events_since(before)) EXPECT_NE(e["event"], "tabs_changed") << c.what;
  }
}

TEST_F(Rebuild, RefusedQuantityChangesTakeTheBackOfficesCopy) {
  struct Case {
    const char* what;
    const char* code;
    const char* refused_line;
    bool held_here;
    std::optional<json> copy;  // none: the back office cannot answer
    std::vector<std::string> lines_after;
    bool dealt_with;
    bool notice;
  };
  // The dish costs 1000 here, so two of them less the discount of 100 give 1900. The copy does not
  // list option o1, which must then disappear from the bill.
  const json dish_at_two = {{"lines", json::array({{{"uuid", "d1"}, {"quantity", "2"}, {"discount_cents", 100},
                                                    {"charged_cents", 1900}}})}};
  // Every value for d1 has the wrong type: a number for the quantity, text for the discount, a
  // fraction for the charge. Each is ignored and d1 stays at 1.000|0|1000. The quantity of o1 is
  // proper text and is taken, while its charge, absent from the copy, stays at 200.
  const json odd_values = {{"lines", json::array({{{"uuid", "d1"}, {"quantity", 2}, {"discount_cents", "100"},
                                                   {"charged_cents", 1.5}},
                                                  {{"uuid", "o1"}, {"quantity", "3"}}})}};
  // The copy is applied only when the refused line is still on the bill: with the line "gone", d1
  // keeps quantity 1 although the copy says 2. A bill no longer held counts as dealt with but
  // gives no notice, as there is no bill to show it on.
  const Case cases[] = {
      {"the copy has the dish at 2 and no option", "line_already_sent", "d1", true, dish_at_two,
       {"d1|2.000|100|1900"}, true, true},
      {"values of the wrong kind keep the local ones", "line_quantity_fixed", "d1", true, odd_values,
       {"d1|1.000|0|1000", "o1|3.000|0|200"}, true, true},
      {"the copy has no lines", "guest_lines_waiting", "d1", true, json{{"sale_uuid", "sale-1"}}, {}, true, true},
      {"the bill is no longer held", "line_already_sent", "d1", false, dish_at_two, {}, true, false},
      {"the dish is no longer on the bill", "line_already_sent", "gone", true, dish_at_two,
       {"d1|1.000|0|1000", "o1|1.000|0|200"}, true, true},
      {"the back office cannot be reached", "line_already_sent", "d1", true, std::nullopt,
       {"d1|1.000|0|1000", "o1|1.000|0|200"}, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new sale uuid for each case gives each its own path, so an answer scripted for one case
    // cannot serve another.
    const std::string sale = "sale-" + std::to_string(++n);
    exec("DELETE FROM tab_lines; DELETE FROM tabs; DELETE FROM outbox");
    if (c.held_here) {
      store_bill(sale);
      store_line(dish("d1", sale, 0, 1000));
      TabLine option = dish("o1", sale, 1, 200);
      option.parent_line_uuid = "d1";
      store_line(option);
    }
    // The refused row starts with no superseded_by, which is how a refusal not yet handled is told
    // from one that is.
    queue("m-q", "tab.line_quantity_changed", {{"sale_uuid", sale}, {"line_uuid", c.refused_line}}, "rejected",
          c.code);
    if (c.copy) {
      serve_bill(sale, *c.copy);
    } else {
      // The pass as a whole still succeeds when the copy cannot be fetched; the refusal is just
      // left for a later pass.
      office().on("GET", "/api/v1/pos/tabs/" + sale, FakeResponse::json(503, "{}"));
    }
    const std::size_t before = events().size();

    rebuild_ok();
    EXPECT_EQ(rows("SELECT uuid, quantity, discount_cents, charged_cents FROM tab_lines ORDER BY position"),
              c.lines_after)
        << c.what;
    // A row superseded by its own uuid has been dealt with without a resend. NULL means the next
    // pass will look at it again.
    EXPECT_EQ(row("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-q'"), c.dealt_with ? "m-q" : "NULL")
        << c.what;
    std::vector<json> expected;
    if (c.notice) {
      // The notice comes before the general change event, and its warning is the refusal code
      // itself.
      expected = {{{"event", "bill_notice"}, {"sale_uuid", sale}, {"place", "Takeaway"}, {"warning", c.code}},
                  {{"event", "tabs_changed"}}};
    }
    EXPECT_EQ(events_since(before), expected) << c.what;
  }
}

TEST_F(Rebuild, VersionConflictsAreReplayedOnTheBackOfficesVersion) {
  for (const char* sale : {"sale-a", "sale-b", "sale-c"}) store_bill(sale);
  // The local version of 5 matches neither the queued payloads nor the back office's 7, so the
  // numbers expected below can only come from counting up from 7.
  exec("UPDATE tabs SET tab_version = 5");
  // Reprinted between two changes: the reprint takes the version but does not raise it.
  queue("a1", "tab.lines_added", {{"sale_uuid", "sale-a"}, {"tab_version_before", 3}}, "rejected", "tab_conflict");
  queue("a2", "tab.ticket_reprinted", {{"sale_uuid", "sale-a"}, {"tab_version_before", 4}}, "pending");
  queue("a3", "tab.lines_sent", {{"sale_uuid", "sale-a"}, {"tab_version_before", 4}}, "pending", std::nullopt,
        "entity-a3");
  // Waits on the entity of a3, not on its mutation uuid. The resend of a3 gets a new uuid but
  // keeps the entity, so the dependency still finds it.
  queue("h1", "order_ticket.updated", {{"ticket_uuid", "t-1"}}, "held", std::nullopt, "entity-h1", "entity-a3");
  // Merged away into another bill: the from-version only.
  queue("b1", "tab.lines_added", {{"sale_uuid", "sale-b"}}, "rejected", "tab_conflict");
  queue("b2", "tab.merged", {{"sale_uuid", "sale-x"}, {"from_sale_uuid", "sale-b"}}, "pending");
  // Another bill merged into this one, then a birthday treat that counts without a version of its own.
  queue("c1", "tab.merged", {{"sale_uuid", "sale-c"}, {"from_sale_uuid", "sale-y"}}, "rejected", "tab_conflict");
  queue("c2", "birthday_grant.redeemed", {{"sale_uuid", "sale-c"}, {"grant_uuid", "g-1"}}, "pending");
  queue("c3", "tab.lines_sent", {{"sale_uuid", "sale-c"}, {"tab_version_before", 1}}, "held");
  serve_open_bills(json::array({open_bill("sale-a", 7), open_bill("sale-b", 7), open_bill("sale-c", 7)}));
  const std::size_t before = events().size();

  rebuild_ok();
  // Counting starts at 7. The added lines take 7 and raise it to 8, the reprint takes 8 and leaves
  // it there, and the sent lines take 8 and raise it to 9, which is the version the tab ends on.
  // Changes queued behind the refused one are renumbered as well, since their old versions would
  // be refused in turn.
  EXPECT_EQ(current_changes("sale-a"),
            (std::vector<std::string>{"tab.lines_added|7|NULL|NULL|pending", "tab.ticket_reprinted|8|NULL|NULL|pending",
                                      "tab.lines_sent|8|NULL|NULL|pending"}));
  EXPECT_EQ(current_changes("sale-b"), (std::vector<std::string>{"tab.lines_added|7|NULL|NULL|pending",
                                                                 "tab.merged|NULL|8|NULL|pending"}));
  // The merge into this bill takes 7 and makes it 8. The birthday treat carries no version but
  // still raises it to 9, so the sent lines take 9 and the tab ends at 10. The last change was
  // held and is resent as pending.
  EXPECT_EQ(current_changes("sale-c"),
            (std::vector<std::string>{"tab.merged|NULL|NULL|7|pending", "birthday_grant.redeemed|NULL|NULL|NULL|pending",
                                      "tab.lines_sent|9|NULL|NULL|pending"}));
  // server_version holds the 7 the back office reported, while tab_version runs ahead by the
  // queued changes that raise it. For sale-b that is one, the added lines; being merged away does
  // not count, so it ends at 8.
  EXPECT_EQ(rows("SELECT sale_uuid, tab_version, server_version, status FROM tabs ORDER BY sale_uuid"),
            (std::vector<std::string>{"sale-a|9|7|open", "sale-b|8|7|open", "sale-c|10|7|open"}));
  // The old rows are refused, each superseded by its resend.
  EXPECT_EQ(row("SELECT count(*) FROM outbox o JOIN outbox n ON n.mutation_uuid = o.superseded_by WHERE o.status = "
                "'rejected' AND o.mutation_uuid IN ('a1', 'a2', 'a3', 'b1', 'b2', 'c1', 'c2', 'c3') AND "
                "n.entity_uuid = o.entity_uuid"),
            "8");
  // The dependent row is not resent. It stays held, with a next attempt set so that it is tried
  // again after the resend of a3.
  EXPECT_EQ(row("SELECT status, last_error_code, next_attempt_at IS NOT NULL FROM outbox WHERE mutation_uuid = 'h1'"),
            "held|waiting_for_dependency|1");
  EXPECT_EQ(setting("restaurant.tabs_rebuilt"), "1");
  EXPECT_EQ(row("SELECT count(*) FROM tabs"), "3");  // no restore on a till with bills
  EXPECT_EQ(events_since(before), (std::vector<json>{{{"event", "tabs_changed"}}}));
}

TEST_F(Rebuild, RefusedBillsTheBackOfficeNoLongerHasOpenAreClosedElsewhere) {
  for (const char* sale : {"sale-d", "sale-e", "sale-f", "sale-g"}) store_bill(sale);
  exec("UPDATE tabs SET status = 'paid' WHERE sale_uuid = 'sale-g'");
  // A version conflict on a bill the back office no longer lists.
  queue("d1", "tab.lines_sent", {{"sale_uuid", "sale-d"}}, "rejected", "tab_conflict");
  // Not open there: the payment stays queued, the other changes are refused with the code.
  queue("e1", "tab.lines_sent", {{"sale_uuid", "sale-e"}}, "rejected", "tab_not_open");
  // The payment must survive the closing of the bill, because it is the record of money taken
  // here; the other queued changes of the bill are dropped.
  queue("e2", "tab.paid", {{"sale_uuid", "sale-e"}}, "pending");
  queue("e3", "tab.lines_added", {{"sale_uuid", "sale-e"}}, "pending");
  // The first refusal of a bill decides, even when a later one could be replayed.
  queue("f1", "tab.lines_sent", {{"sale_uuid", "sale-f"}}, "rejected", "tab_not_open");
  queue("f2", "tab.lines_added", {{"sale_uuid", "sale-f"}}, "rejected", "tab_conflict");
  // A bill settled here gives no notice.
  queue("g1", "tab.lines_sent", {{"sale_uuid", "sale-g"}}, "rejected", "tab_not_open");
  // sale-f is listed as open at version 7, so f2 on its own could be replayed. The bill is closed
  // all the same, because f1 comes first with tab_not_open.
  serve_open_bills(json::array({open_bill("sale-f", 7)}));
  const std::size_t before = events().size();

  rebuild_ok();
  // The refusal code becomes the closing reason. sale-g was already paid, so its status stays and
  // it gets neither a reason nor a closing time.
  EXPECT_EQ(rows("SELECT sale_uuid, status, closed_reason, closed_at IS NOT NULL FROM tabs ORDER BY sale_uuid"),
            (std::vector<std::string>{"sale-d|closed_elsewhere|tab_conflict|1", "sale-e|closed_elsewhere|tab_not_open|1",
                                      "sale-f|closed_elsewhere|tab_not_open|1", "sale-g|paid|NULL|0"}));
  // e1 was refused by the back office and keeps its row without a message. e3 was never sent, so
  // the pass refuses it here, with the same code and a message saying why. Both point to
  // themselves, which keeps later passes from handling them again.
  EXPECT_EQ(rows("SELECT mutation_uuid, status, last_error_code, superseded_by, last_error_message FROM outbox "
                 "WHERE mutation_uuid LIKE 'e%' ORDER BY device_seq"),
            (std::vector<std::string>{
                "e1|rejected|tab_not_open|e1|NULL", "e2|pending|NULL|NULL|NULL",
                "e3|rejected|tab_not_open|e3|the bill was closed on Vorlek before this change was sent"}));
  EXPECT_EQ(row("SELECT group_concat(superseded_by) FROM outbox WHERE mutation_uuid IN ('f1', 'f2')"), "f1,f2");
  // One event per bill closed, in the order of the bills' refused changes, then a single
  // tabs_changed for them all. sale-g is absent because it was settled here.
  EXPECT_EQ(events_since(before),
            (std::vector<json>{
                {{"event", "tab_closed_elsewhere"}, {"sale_uuid", "sale-d"}, {"place", "Takeaway"}, {"reason", "tab_conflict"}},
                {{"event", "tab_closed_elsewhere"}, {"sale_uuid", "sale-e"}, {"place", "Takeaway"}, {"reason", "tab_not_open"}},
                {{"event", "tab_closed_elsewhere"}, {"sale_uuid", "sale-f"}, {"place", "Takeaway"}, {"reason", "tab_not_open"}},
                {{"event", "tabs_changed"}}}));
}

TEST_F(Rebuild, WithSharedBillsConflictsAreLeftToTheReconcileAndAddedDishesStayQueued) {
  // Must be set before the pass: the same tab_conflict that is replayed or closed in the tests
  // above is left untouched with this on.
  shared_bills_on();
  store_bill("sale-h");
  store_bill("sale-i");
  queue("h1", "tab.lines_sent", {{"sale_uuid", "sale-h"}}, "rejected", "tab_held_elsewhere");
  queue("h2", "tab.lines_added", {{"sale_uuid", "sale-h"}}, "pending");
  queue("h3", "tab.lines_sent", {{"sale_uuid", "sale-h"}}, "pending");
  queue("i1", "tab.lines_sent", {{"sale_uuid", "sale-i"}}, "rejected", "tab_conflict");
  // sale-i is offered at version 7, so its version staying at 1 below shows that no replay took
  // place.
  serve_open_bills(json::array({open_bill("sale-i", 7)}));

  rebuild_ok();
  // A bill held elsewhere is closed with that code as its reason, while the bill with a version
  // conflict stays open.
  EXPECT_EQ(rows("SELECT sale_uuid, status, closed_reason, tab_version FROM tabs ORDER BY sale_uuid"),
            (std::vector<std::string>{"sale-h|closed_elsewhere|tab_held_elsewhere|1", "sale-i|open|NULL|1"}));
  // Of the changes queued on the closed bill, h3 is refused with the bill's code, but the added
  // dishes in h2 stay pending. i1 keeps a NULL superseded_by, so the refusal is still there for
  // the reconcile to pick up.
  EXPECT_EQ(rows("SELECT mutation_uuid, status, last_error_code, superseded_by FROM outbox ORDER BY device_seq"),
            (std::vector<std::string>{"h1|rejected|tab_held_elsewhere|h1", "h2|pending|NULL|NULL",
                                      "h3|rejected|tab_held_elsewhere|h3", "i1|rejected|tab_conflict|NULL"}));
}

}  // namespace rebuild_tabs_test
