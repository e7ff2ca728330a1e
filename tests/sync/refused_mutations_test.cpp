// Releasing and sending again refused or held mutations, as staff do through the till.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/device_state.hpp"
#include "db/outbox_refusals.hpp"
#include "tests/support/unsent_work_fixture.hpp"

namespace {

using testing_support::first_row;

// Gives the tests an outbox whose next device sequence number is 10. The base SetUp has to run
// first, as the sequence is raised through the connection inherited from it.
class RefusedMutations : public testing_support::UnsentWorkTest {
 protected:
  void SetUp() override {
    UnsentWorkTest::SetUp();
    ASSERT_TRUE(repo::device_state::raise_device_sequence(conn, 10).has_value());
  }
  // Marks a mutation as one the server has replied to. This flag decides what release does with a
  // refused row: without it the same row goes back to pending, with it a copy is sent if the error
  // code allows that.
  void answered(const char* uuid) {
    ASSERT_TRUE(conn.execute("UPDATE outbox SET server_answered = 1, attempts = 2 WHERE mutation_uuid = ?1", uuid));
  }
  // Joins the columns with a bar and shows NULL as a dash, so "pending|-|-|3|batch_invalid" means
  // not superseded, no waiting time, three attempts and the last code.
  std::string row(const char* uuid) {
    return first_row(conn,
                     "SELECT status, COALESCE(superseded_by, '-'), COALESCE(next_attempt_at, '-'), attempts, "
                     "COALESCE(last_error_code, '-') FROM outbox WHERE mutation_uuid = ?1",
                     uuid);
  }
};

TEST_F(RefusedMutations, ReleaseOfANeverAnsweredMutationPutsTheSameRowBack) {
  queue("m-1", "sale.recorded", "sale-1", "{}", "rejected", "batch_invalid");
  // Gives the row a waiting time and a number of attempts, to show below that release clears the
  // first and keeps the second.
  ASSERT_TRUE(conn.execute("UPDATE outbox SET next_attempt_at = 5, attempts = 3 WHERE mutation_uuid = 'm-1'"));
  auto released = repo::outbox::release(conn, "m-1", "m-new", 2000);
  ASSERT_TRUE(released.has_value()) << released.error().message();
  // No value means that no copy was made, so the offered uuid m-new stays unused and the table
  // still has one row.
  EXPECT_EQ(*released, std::nullopt);
  EXPECT_EQ(row("m-1"), "pending|-|-|3|batch_invalid");
  EXPECT_EQ(first_row(conn, "SELECT count(*) FROM outbox"), "1");
}

TEST_F(RefusedMutations, ReleaseOfACurableRefusalSendsACopyBehindEverything) {
  queue("m-1", "sale.recorded", "sale-1", R"({"total":5})", "rejected", "validation_failed");
  answered("m-1");
  auto released = repo::outbox::release(conn, "m-1", "m-new", 2000);
  ASSERT_TRUE(released.has_value()) << released.error().message();
  ASSERT_TRUE(released->has_value());
  EXPECT_EQ((*released)->mutation_uuid, "m-new");
  // The copy takes the next free sequence number, which SetUp raised to 10, and this puts it
  // behind what is already queued.
  EXPECT_EQ((*released)->device_seq, 10);
  // The refused row keeps its status, attempts and code as a record; only superseded_by changes,
  // to point at the copy.
  EXPECT_EQ(row("m-1"), "rejected|m-new|-|2|validation_failed");
  EXPECT_EQ(first_row(conn, "SELECT status, device_seq, payload, kind, created_at FROM outbox WHERE mutation_uuid = "
                            "'m-new'"),
            R"(pending|10|{"total":5}|sale.recorded|2000)");

  // superseded_by is now set, and that blocks a second release. Without this guard the same sale
  // could be queued twice.
  auto again = repo::outbox::release(conn, "m-1", "m-other", 3000);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "stored data is invalid: mutation m-1 is already sent again");
}

TEST_F(RefusedMutations, GuardedFormsRefuseWithTheirTexts) {
  queue("applied", "sale.recorded", "sale-1", "{}", "applied");
  queue("conflict", "tab.moved", "tab-1", "{}", "rejected", "tab_conflict");
  queue("no-code", "tab.moved", "tab-2", "{}", "rejected");
  // The last argument fills superseded_by. A row that names itself there has been dismissed, so
  // both ways of sending it again refuse it.
  queue("dealt", "sale.recorded", "sale-3", "{}", "rejected", "validation_failed", "dealt");
  answered("conflict");
  answered("no-code");
  // A refused change of the shift that a held sale depends on blocks its resend.
  queue("shift", "shift.opened", "shift-1", "{}", "rejected", "validation_failed");
  queue("held", "sale.recorded", "sale-4", R"({"shift_uuid":"shift-1"})", "held", "depends_on_rejected");

  // Only the refusal matters here.
  auto released = [&](const char* uuid) -> std::expected<std::int64_t, db::DbError> {
    // release returns a different type from the resend calls, so its success is reduced to a
    // number and its error passed through, which lets one table hold them all.
    auto r = repo::outbox::release(conn, uuid, "n", 1);
    if (!r) return std::unexpected(r.error());
    return 0;
  };
  // The calls run while this table is being built, one after another, before any result is
  // checked. The doubled space in the text for no-code is where the missing error code would
  // stand. The held sale is blocked because its shift_uuid names shift-1, whose own change was
  // refused and has not been sent again.
  const struct {
    const char* name;
    std::expected<std::int64_t, db::DbError> result;
    const char* text;
  } cases[] = {
      {"release of an applied mutation", released("applied"),
       "stored data is invalid: mutation applied is applied"},
      {"release of an incurable code", released("conflict"),
       "stored data is invalid: a mutation refused with tab_conflict cannot be sent again"},
      {"release without a code", released("no-code"),
       "stored data is invalid: a mutation refused with  cannot be sent again"},
      {"release of a dismissed refusal", released("dealt"),
       "stored data is invalid: mutation dealt is already sent again"},
      {"resend of a dismissed refusal", repo::outbox::resend_after_dependency(conn, "dealt", "n", 1),
       "stored data is invalid: mutation dealt is already sent again and cannot be sent again"},
      {"resend of an applied mutation", repo::outbox::resend_after_dependency(conn, "applied", "n", 1),
       "stored data is invalid: mutation applied is applied and cannot be sent again"},
      {"resend behind a refused dependency", repo::outbox::resend_after_dependency(conn, "held", "n", 1),
       "stored data is invalid: a change mutation held depends on was refused; send that one again first"},
      {"unknown mutation", repo::outbox::resend(conn, "nope", "n", 1), "not found: mutation nope"},
      {"new payload for a held one", repo::outbox::resend_with_payload(conn, "held", "n", {}, 1),
       "stored data is invalid: mutation held is held and cannot be confirmed again"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error().message(), c.text) << c.name;
  }
  // Six rows were queued above, so none of the refused calls left a copy behind.
  EXPECT_EQ(first_row(conn, "SELECT count(*) FROM outbox"), "6");
}

TEST_F(RefusedMutations, ResendAfterDependencyGoesOnceTheDependencyWasSentAgain) {
  // The shift change is still rejected, but its superseded_by is filled, and that is enough to
  // unblock the sale. No row named shift-2 has to exist.
  queue("shift", "shift.opened", "shift-1", "{}", "rejected", "validation_failed", "shift-2");
  queue("held", "sale.recorded", "sale-4", R"({"shift_uuid":"shift-1"})", "held", "depends_on_rejected");
  auto seq = repo::outbox::resend_after_dependency(conn, "held", "held-2", 4000);
  ASSERT_TRUE(seq.has_value()) << seq.error().message();
  // The held row ends up as rejected and points at its copy, so it cannot be sent a second time.
  // The returned number is the sequence number of the copy.
  EXPECT_EQ(row("held"), "rejected|held-2|-|0|depends_on_rejected");
  EXPECT_EQ(first_row(conn, "SELECT status, device_seq FROM outbox WHERE mutation_uuid = 'held-2'"),
            "pending|" + std::to_string(*seq));
}

TEST_F(RefusedMutations, BillConflictsAreSettledAndClosedBillsRefuseTheirUnsentChanges) {
  // A bill is recognised by sale_uuid or by from_sale_uuid in the payload, and both tab_conflict
  // and tab_not_open are settled. That makes two for bill-1, while c-3 belongs to bill-2 and stays
  // open.
  queue("c-1", "tab.lines_added", "tab-1", R"({"sale_uuid":"bill-1"})", "rejected", "tab_conflict");
  queue("c-2", "tab.moved", "tab-1", R"({"from_sale_uuid":"bill-1"})", "rejected", "tab_not_open");
  queue("c-3", "tab.moved", "tab-2", R"({"sale_uuid":"bill-2"})", "rejected", "tab_conflict");
  auto settled = repo::outbox::settle_tab_conflicts(conn, "bill-1");
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(*settled, 2);
  EXPECT_EQ(row("c-3"), "rejected|-|-|0|tab_conflict");

  queue("p-1", "tab.lines_added", "tab-1", R"({"sale_uuid":"bill-1"})");
  queue("p-2", "tab.paid", "tab-1", R"({"sale_uuid":"bill-1"})");
  queue("p-3", "tab.lines_sent", "tab-1", R"({"sale_uuid":"bill-1"})", "held", "waiting_for_dependency");
  // Only p-1 is closed. p-2 names the same bill but is a payment, which stays pending although its
  // kind is not in the list passed here. p-3 is of the listed kind and is not counted.
  auto closed = repo::outbox::close_unsent_tab_changes(conn, "bill-1", "tab_closed", {"tab.lines_sent"});
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, 1);
  EXPECT_EQ(first_row(conn, "SELECT status, last_error_message FROM outbox WHERE mutation_uuid = 'p-1'"),
            "rejected|the bill was closed on Vorlek before this change was sent");
  EXPECT_EQ(row("p-2"), "pending|-|-|0|-");
}

}  // namespace
