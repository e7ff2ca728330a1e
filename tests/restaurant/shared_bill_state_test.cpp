/*
 * Checks how a bill shared between tills and other channels is judged from local rows: its version
 * before a new change, the label for edits made elsewhere, the details of a conflict, and whether
 * sharing is on. The tests write outbox, tab, staff, branch and settings rows through the
 * fixture's connection, then call the shared_bills functions on that same connection. Most of them
 * work on the bill sale-1, which SetUp adds. Several tests change the rows in stages, so the order
 * of their steps matters.
 */
#include "restaurant/shared_bill_state.hpp"

#include <gtest/gtest.h>

#include "db/local_settings.hpp"
#include "db/tab_shared_state.hpp"
#include "tests/support/server_bills_fixture.hpp"

namespace shared_bill_state_test {

using repo::restaurant::TabSharedState;
using testing_support::ServerBillsTest;

class SharedBillState : public ServerBillsTest {
 protected:
  // GoogleTest calls only this override, so the base SetUp has to be called by hand, and before
  // add_bill uses what it prepares.
  void SetUp() override {
    ServerBillsTest::SetUp();
    add_bill(bill("sale-1", "T1-000001"));
  }

  // The fallback of -1 matches no version expected here, so a failed read cannot pass for version
  // 0.
  std::int64_t version_before() {
    auto v = shared_bills::tab_version_before(conn, "sale-1");
    EXPECT_TRUE(v.has_value()) << v.error().message();
    return v.value_or(-1);
  }

  void add_staff(std::string_view uuid, std::string_view name) {
    sql("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) VALUES ('" +
        std::string(uuid) + "', '" + std::string(name) + "', 'waiter', '[]', 0, 1, 1)");
  }
};

// The first part counts from server version 0: adding and sending lines count, while reprinting a
// ticket does not, which gives 2.
TEST_F(SharedBillState, VersionBeforeIsTheServerVersionPlusTheUnsentChanges) {
  EXPECT_EQ(version_before(), 0);
  queue("m-1", "tab.lines_added", R"({"sale_uuid":"sale-1"})");
  queue("m-2", "tab.lines_sent", R"({"sale_uuid":"sale-1"})");
  queue("m-3", "tab.ticket_reprinted", R"({"sale_uuid":"sale-1"})");
  EXPECT_EQ(version_before(), 2);

  // Clearing the outbox removes the two changes counted above, so the next sum starts from the
  // server version 7 alone.
  sql("DELETE FROM outbox");
  ASSERT_TRUE(repo::restaurant::set_server_version(conn, "sale-1", 7).has_value());
  queue("m-4", "tab.lines_sent", R"({"sale_uuid":"sale-1"})", "held");
  sql("UPDATE outbox SET last_error_code = 'waiting_for_dependency' WHERE mutation_uuid = 'm-4'");
  queue("m-5", "tab.lines_sent", R"({"sale_uuid":"sale-1"})", "held");
  sql("UPDATE outbox SET last_error_code = 'server_error' WHERE mutation_uuid = 'm-5'");
  queue("m-6", "birthday_grant.redeemed", R"({"sale_uuid":"sale-1"})");
  // Two of the three rows queued since then must count: 7 + 2 = 9.
  EXPECT_EQ(version_before(), 9);
}

// The channel decides the label, and the name is used only for the app. For till, an unknown
// channel or no channel there is no label at all.
TEST_F(SharedBillState, EditedElsewhereNamesTheChannelOfTheLastChange) {
  struct Case {
    std::optional<std::string> via;
    std::optional<std::string> name;
    std::optional<std::string> label;
  };
  // Names are trimmed of Unicode spaces too: the second case wraps Amina in a no-break space and
  // an em space. A name that is blank after trimming is treated like a missing one and gives "a
  // phone".
  const Case cases[] = {
      {"app", " Amina ", "Updated on Amina's phone"},
      {"app", "\u00a0Amina\u2003", "Updated on Amina's phone"},
      {"app", "   ", "Updated on a phone"},
      {"app", std::nullopt, "Updated on a phone"},
      {"web", "Amina", "Updated on the web"},
      {"guest", std::nullopt, "Updated by the guest"},
      {"prompt", "x", "Updated by an M-Pesa prompt"},
      {"till", "Amina", std::nullopt},
      {"fax", "Amina", std::nullopt},
      {std::nullopt, "Amina", std::nullopt},
  };
  for (const auto& c : cases) {
    TabSharedState state;
    state.edited_via = c.via;
    state.edited_by_name = c.name;
    EXPECT_EQ(shared_bills::edited_elsewhere(state), c.label) << c.via.value_or("null") << "/" << c.name.value_or("");
  }
}

// The result has two layers: the outer one tells whether the read worked, the inner one whether
// there is a conflict. A bill without a conflict is a success holding nothing.
TEST_F(SharedBillState, ConflictDetailNeedsBothMarksAndSurvivesAPurgedMutation) {
  auto none = shared_bills::conflict_detail(conn, "sale-1");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Only the kind is set here, without the mutation id, and half a mark is not reported as a
  // conflict.
  sql("UPDATE tabs SET conflict_kind = 'tab.voided' WHERE sale_uuid = 'sale-1'");
  EXPECT_FALSE(shared_bills::conflict_detail(conn, "sale-1").value().has_value());

  ASSERT_TRUE(repo::restaurant::set_conflict(conn, "sale-1", repo::restaurant::ConflictMark{"tab.voided", "m-gone"})
                  .has_value());
  auto purged = shared_bills::conflict_detail(conn, "sale-1");
  ASSERT_TRUE(purged.has_value() && purged->has_value());
  // The outbox has no row m-gone, so the conflict is still reported, with no reason, the name
  // "Staff" and time 0.
  EXPECT_EQ(**purged, (shared_bills::TabConflict{"tab.voided", std::nullopt, "Staff", 0}));

  add_staff("staff-1", "Wanjiru Kamau");
  queue("m-void", "tab.voided", R"({"sale_uuid":"sale-1","reason":"Guest left"})", "rejected");
  ASSERT_TRUE(repo::restaurant::set_conflict(conn, "sale-1", repo::restaurant::ConflictMark{"tab.voided", "m-void"})
                  .has_value());
  auto found = shared_bills::conflict_detail(conn, "sale-1");
  ASSERT_TRUE(found.has_value() && found->has_value());
  // With the mutation present, the reason comes from its payload, and the staff member's name and
  // the time 1000 replace the defaults.
  EXPECT_EQ(**found, (shared_bills::TabConflict{"tab.voided", "Guest left", "Wanjiru Kamau", 1000}));
}

// A value on the branch wins: 0 turns sharing off although the seen mark is set, and 1 turns it on
// without the mark. Only a NULL branch value leaves the decision to the mark.
TEST_F(SharedBillState, SwitchFollowsTheBranchThenTheSeenMark) {
  enrol();
  struct Case {
    const char* branch_value;
    bool seen;
    bool on;
  };
  const Case cases[] = {{"NULL", false, false}, {"NULL", true, true}, {"0", true, false}, {"1", false, true}};
  for (const auto& c : cases) {
    // Both rows are removed on each pass, otherwise a seen mark from one case would decide the
    // next.
    sql("DELETE FROM branches");
    sql("DELETE FROM local_settings WHERE key = 'restaurant.shared_bills_seen'");
    sql(std::string("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq, shared_bills) VALUES ('br-1', "
                    "'Main', 0, 1, 1, ") +
        c.branch_value + ")");
    if (c.seen) ASSERT_TRUE(repo::local_settings::set(conn, "restaurant.shared_bills_seen", "1", 1).has_value());
    auto on = shared_bills::shared_bills_enabled(conn);
    ASSERT_TRUE(on.has_value()) << on.error().message();
    EXPECT_EQ(*on, c.on) << c.branch_value << " " << c.seen;
  }
}

}  // namespace shared_bill_state_test
