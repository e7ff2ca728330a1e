/*
 * Tests the state a bill shares with the server and other devices: versions, edit marks, payment
 * hold, conflict, snapshot, and the one-time notices about changed and closed bills. Repository
 * calls write what they can, and raw SQL fills in the columns that these tests have no call for or
 * that need a malformed value. The fixture's helpers unwrap results and report errors. Two of
 * them, take_flag and take_closes, consume what they return, so the order and number of their
 * calls are part of each test.
 */
#include "db/tab_shared_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "db/local_settings.hpp"
#include "db/rows.hpp"
#include "tests/support/tabs_fixture.hpp"

namespace tab_shared_state_test {

namespace {

namespace rr = repo::restaurant;
using nlohmann::json;

class BillSharedState : public testing_support::TabsTest {
 protected:
  rr::TabSharedState state(std::string_view sale_uuid) {
    auto s = rr::tab_shared_state(conn, sale_uuid);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s.value_or(rr::TabSharedState{});
  }

  // An empty optional covers three cases that the caller cannot tell apart: an unknown bill, a
  // bill without a snapshot, and a stored text that does not parse.
  std::optional<json> snapshot(std::string_view sale_uuid) {
    auto s = rr::server_snapshot(conn, sale_uuid);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s.value_or(std::nullopt);
  }

  std::vector<std::string> with_snapshot() {
    auto s = rr::tabs_with_snapshot(conn);
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s.value_or(std::vector<std::string>{});
  }

  // A true answer also lowers the flag, so calling this twice is not the same as calling it once.
  bool take_flag() {
    auto taken = rr::take_bills_changed(conn);
    EXPECT_TRUE(taken.has_value()) << taken.error().message();
    return taken.value_or(false);
  }

  // Each pair is a sale uuid and its close reason, which may be missing. The bills returned count
  // as announced from then on.
  std::vector<std::pair<std::string, std::optional<std::string>>> take_closes() {
    auto closes = rr::take_unannounced_closes(conn);
    EXPECT_TRUE(closes.has_value()) << closes.error().message();
    return closes.value_or(std::vector<std::pair<std::string, std::optional<std::string>>>{});
  }

  std::int64_t count(std::string_view query) {
    auto n = repo::query_one_row(conn, query,
                                 [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); });
    EXPECT_TRUE(n.has_value() && n->has_value()) << query;
    // -1 can never be a row count, so a failed query cannot satisfy a comparison.
    return n.value_or(std::nullopt).value_or(-1);
  }
};

TEST_F(BillSharedState, UnknownBillReadsTheDefaultStateAndItsWritesChangeNothing) {
  EXPECT_EQ(state("sale-unknown"), rr::TabSharedState{});
  EXPECT_EQ(snapshot("sale-unknown"), std::nullopt);
  auto lines = rr::arrived_lines(conn, "sale-unknown");
  ASSERT_TRUE(lines.has_value());
  EXPECT_TRUE(lines->empty());

  // These writes only update: for an unknown bill they succeed without effect, so success does not
  // tell a caller that anything was stored. The final count shows that no row was created either.
  EXPECT_TRUE(rr::set_server_version(conn, "sale-unknown", 4).has_value());
  EXPECT_TRUE(rr::mark_edited_here(conn, "sale-unknown", 10, "Amina").has_value());
  EXPECT_TRUE(rr::set_paying_since(conn, "sale-unknown", 10).has_value());
  EXPECT_TRUE(rr::set_conflict(conn, "sale-unknown", rr::ConflictMark{"tab.voided", "m-1"}).has_value());
  EXPECT_TRUE(rr::clear_snapshot(conn, "sale-unknown").has_value());
  EXPECT_EQ(count("SELECT count(*) FROM tabs"), 0);
}

TEST_F(BillSharedState, WrittenValuesReadBackEachInItsOwnField) {
  add_bill(bill("sale-1", "R-0001"));
  add_bill(bill("sale-2", "R-0002"));
  // Every number is different, from 11 to 66, so two columns mixed up in a write or a read would
  // show.
  ASSERT_TRUE(rr::set_server_version(conn, "sale-1", 11).has_value());
  ASSERT_TRUE(rr::mark_edited_here(conn, "sale-1", 22, "Amina").has_value());
  ASSERT_TRUE(rr::set_paying_since(conn, "sale-1", 33).has_value());
  ASSERT_TRUE(rr::set_conflict(conn, "sale-1", rr::ConflictMark{"tab.left_unpaid", "m-7"}).has_value());
  sql("UPDATE tabs SET payment_hold = '{\"expires_at\":\"2024-05-01T12:00:00Z\",\"holder\":\"Till 2\",\"via\":\"till\"}', "
      "server_snapshot = '{}', server_snapshot_version = 44, prompts_paid_cents = 55, tip_cents = 66 "
      "WHERE sale_uuid = 'sale-1'");

  rr::TabSharedState expected;
  expected.server_version = 11;
  expected.edited_at = 22;
  // No call above passes this value: mark_edited_here records "till" by itself.
  expected.edited_via = "till";
  expected.edited_by_name = "Amina";
  // Compared as parsed JSON, so it does not matter that the stored text has its keys in another
  // order.
  expected.payment_hold = json{{"holder", "Till 2"}, {"via", "till"}, {"expires_at", "2024-05-01T12:00:00Z"}};
  expected.server_snapshot_version = 44;
  expected.paying_since = 33;
  expected.conflict_kind = "tab.left_unpaid";
  expected.conflict_mutation_uuid = "m-7";
  expected.prompts_paid_cents = 55;
  expected.tip_cents = 66;
  EXPECT_EQ(state("sale-1"), expected);
  // The second bill shows that each write stayed with the bill it named.
  EXPECT_EQ(state("sale-2"), rr::TabSharedState{});
}

TEST_F(BillSharedState, StoredPaymentHoldIsDecodedLeniently) {
  add_bill(bill("sale-1", "R-0001"));
  sql("UPDATE tabs SET server_version = 3, tip_cents = 150 WHERE sale_uuid = 'sale-1'");
  struct Case {
    const char* stored;  // SQL literal
    std::optional<json> hold;
  };
  // Broken or empty text reads as no hold, the same as SQL NULL. The JSON text null is different:
  // it parses, so the optional holds a JSON null. Any JSON type is accepted, here an array with
  // spaces around it.
  const Case cases[] = {
      {"'{'", std::nullopt},
      {"''", std::nullopt},
      {"NULL", std::nullopt},
      {"'null'", json(nullptr)},
      {"' [1, \"two\"] '", json::array({1, "two"})},
  };
  for (const auto& c : cases) {
    sql(std::string("UPDATE tabs SET payment_hold = ") + c.stored + " WHERE sale_uuid = 'sale-1'");
    const auto s = state("sale-1");
    EXPECT_EQ(s.payment_hold, c.hold) << c.stored;
    // A hold that cannot be parsed must not spoil the fields beside it.
    EXPECT_EQ(s.server_version, 3) << c.stored;
    EXPECT_EQ(s.tip_cents, 150) << c.stored;
  }
}

TEST_F(BillSharedState, ValueOfAnotherStorageTypeFailsTheRead) {
  add_bill(bill("sale-1", "R-0001"));
  // These are stricter than unparsable text: a value of the wrong storage type fails the whole
  // read. A blob in payment_hold is an error, while broken text there just means no hold.
  const char* cases[] = {
      "server_version = 'seven'",
      "tip_cents = 'ten'",
      "edited_via = x'00'",
      "payment_hold = x'7b7d'",
  };
  for (const char* c : cases) {
    // Resets all four columns, so that each pass has exactly one bad value and its failure cannot
    // come from an earlier case.
    sql("UPDATE tabs SET server_version = NULL, tip_cents = 0, edited_via = NULL, payment_hold = NULL");
    sql(std::string("UPDATE tabs SET ") + c);
    auto s = rr::tab_shared_state(conn, "sale-1");
    ASSERT_FALSE(s.has_value()) << c;
    EXPECT_TRUE(s.error().is<db::dberr::Sqlite>()) << c;
  }
}

TEST_F(BillSharedState, ServerVersionAndMarksAreWrittenAsGiven) {
  add_bill(bill("sale-1", "R-0001"));
  ASSERT_TRUE(rr::set_server_version(conn, "sale-1", 7).has_value());
  // A lower version replaces a higher one, 3 after 7. The setter does not compare, so a caller
  // that must not go back has to check first.
  ASSERT_TRUE(rr::set_server_version(conn, "sale-1", 3).has_value());
  EXPECT_EQ(state("sale-1").server_version, 3);

  ASSERT_TRUE(rr::set_conflict(conn, "sale-1", rr::ConflictMark{"tab.voided", "m-1"}).has_value());
  ASSERT_TRUE(rr::set_paying_since(conn, "sale-1", 1000).has_value());
  auto s = state("sale-1");
  EXPECT_EQ(std::tie(s.conflict_kind, s.conflict_mutation_uuid, s.paying_since),
            std::make_tuple(std::optional<std::string>("tab.voided"), std::optional<std::string>("m-1"),
                            std::optional<std::int64_t>(1000)));

  // Passing nothing clears the conflict's kind and mutation uuid together; the server version set
  // earlier is untouched.
  ASSERT_TRUE(rr::set_conflict(conn, "sale-1", std::nullopt).has_value());
  ASSERT_TRUE(rr::set_paying_since(conn, "sale-1", std::nullopt).has_value());
  s = state("sale-1");
  EXPECT_EQ(s.conflict_kind, std::nullopt);
  EXPECT_EQ(s.conflict_mutation_uuid, std::nullopt);
  EXPECT_EQ(s.paying_since, std::nullopt);
  EXPECT_EQ(s.server_version, 3);
}

TEST_F(BillSharedState, SnapshotsAreListedByVersionWithAMissingVersionFirstAndCleared) {
  add_bill(bill("sale-v5", "R-1"));
  add_bill(bill("sale-none", "R-2"));
  add_bill(bill("sale-v2", "R-3"));
  add_bill(bill("sale-kept-version-only", "R-4"));
  add_bill(bill("sale-bad", "R-5"));
  // The versions differ from the order in which the bills were added, so the list below can only
  // come out right by sorting.
  sql("UPDATE tabs SET server_snapshot = '{\"sale_uuid\":\"sale-v5\",\"tab_version\":5}', "
      "server_snapshot_version = 5 WHERE sale_uuid = 'sale-v5';"
      "UPDATE tabs SET server_snapshot = '{}' WHERE sale_uuid = 'sale-none';"
      "UPDATE tabs SET server_snapshot = '[]', server_snapshot_version = 2 WHERE sale_uuid = 'sale-v2';"
      "UPDATE tabs SET server_snapshot_version = 1 WHERE sale_uuid = 'sale-kept-version-only';"
      "UPDATE tabs SET server_snapshot = '{\"tab_version\":', server_snapshot_version = 9 "
      "WHERE sale_uuid = 'sale-bad';");

  // A missing version sorts first, then 2, 5 and 9. The bill with a version but no snapshot is
  // left out, while sale-bad is listed although its text does not parse. Code that walks this list
  // must therefore expect snapshot reads that come back empty.
  EXPECT_EQ(with_snapshot(), (std::vector<std::string>{"sale-none", "sale-v2", "sale-v5", "sale-bad"}));
  EXPECT_EQ(snapshot("sale-v5"), (json{{"sale_uuid", "sale-v5"}, {"tab_version", 5}}));
  EXPECT_EQ(snapshot("sale-bad"), std::nullopt);
  EXPECT_EQ(snapshot("sale-kept-version-only"), std::nullopt);

  ASSERT_TRUE(rr::clear_snapshot(conn, "sale-v5").has_value());
  EXPECT_EQ(snapshot("sale-v5"), std::nullopt);
  // Clearing removes the version along with the text, so no version is left describing a snapshot
  // that is gone.
  EXPECT_EQ(state("sale-v5").server_snapshot_version, std::nullopt);
  EXPECT_EQ(with_snapshot(), (std::vector<std::string>{"sale-none", "sale-v2", "sale-bad"}));
}

TEST_F(BillSharedState, ArrivedLinesAreTheBillsLinesWithAnArrivalTime) {
  add_bill(bill("sale-1", "R-0001"));
  add_bill(bill("sale-2", "R-0002"));
  add_line(line("line-here", "sale-1", 0));
  add_line(line("line-came-a", "sale-1", 1));
  add_line(line("line-came-b", "sale-1", 2));
  add_line(line("line-other-bill", "sale-2", 0));
  // line-here keeps no arrival time, and the line on sale-2 gets one, so each is left out for a
  // different reason.
  sql("UPDATE tab_lines SET arrived_at = 500 WHERE uuid = 'line-came-a';"
      "UPDATE tab_lines SET arrived_at = 700 WHERE uuid IN ('line-came-b', 'line-other-bill');");

  auto lines = rr::arrived_lines(conn, "sale-1");
  ASSERT_TRUE(lines.has_value()) << lines.error().message();
  // Sorted here because the test makes no claim about the order of the result.
  std::ranges::sort(*lines);
  EXPECT_EQ(*lines, (std::vector<std::pair<std::string, std::int64_t>>{{"line-came-a", 500}, {"line-came-b", 700}}));
}

TEST_F(BillSharedState, BillsChangedFlagIsTakenOnceWhateverItsValue) {
  EXPECT_FALSE(take_flag());
  // Looking for a flag that is not raised must not leave a row behind.
  EXPECT_EQ(count("SELECT count(*) FROM local_settings WHERE key = 'restaurant.bills_changed'"), 0);
  // The presence of the setting is the flag, not its content: even an empty text or "0" counts as
  // raised. The second take in each pass shows that the first one consumed it.
  for (const char* value : {"1", "", "0"}) {
    ASSERT_TRUE(repo::local_settings::set(conn, "restaurant.bills_changed", value, 5).has_value());
    EXPECT_TRUE(take_flag()) << '"' << value << '"';
    EXPECT_FALSE(take_flag()) << '"' << value << '"';
  }
}

TEST_F(BillSharedState, UnannouncedClosesComeOnceByCloseTimeThenSaleWithAMissingTimeFirst) {
  struct Bill {
    const char* sale_uuid;
    // Kept as SQL text so that a case can give NULL, which would not be NULL inside quotes.
    const char* closed_at;  // SQL literal
    const char* closed_reason;
    int unannounced;
  };
  // The bills are listed out of order on purpose: sale-b and sale-c share the time 20, so the uuid
  // decides between them, and sale-e has no time and comes first. sale-a is closed but not marked
  // as unannounced, so it must not appear.
  const Bill bills[] = {
      {"sale-d", "30", "'paid_elsewhere'", 1}, {"sale-c", "20", "'voided'", 1}, {"sale-b", "20", "NULL", 1},
      {"sale-e", "NULL", "'left_unpaid'", 1},  {"sale-a", "10", "'paid'", 0},
  };
  int n = 0;
  for (const auto& b : bills) {
    add_bill(bill(b.sale_uuid, "R-" + std::to_string(++n), 100, "closed_elsewhere"));
    sql(std::string("UPDATE tabs SET closed_at = ") + b.closed_at + ", closed_reason = " + b.closed_reason +
        ", closed_unannounced = " + std::to_string(b.unannounced) + " WHERE sale_uuid = '" + b.sale_uuid + "'");
  }

  using Close = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(take_closes(), (std::vector<Close>{{"sale-e", "left_unpaid"},
                                               {"sale-b", std::nullopt},
                                               {"sale-c", "voided"},
                                               {"sale-d", "paid_elsewhere"}}));
  // Taking the closes resets only the marker. Four of the five bills still have their close time,
  // as sale-e never had one.
  EXPECT_EQ(count("SELECT count(*) FROM tabs WHERE closed_unannounced <> 0"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM tabs WHERE closed_at IS NOT NULL"), 4);
  EXPECT_TRUE(take_closes().empty());
}

}  // namespace

}  // namespace tab_shared_state_test
