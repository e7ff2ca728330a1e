/*
 * Checks how refused, held and unsent mutations are counted, listed, dismissed and sent again.
 * Most tests run a table of cases: clear the database, write one row with the fixture's queue or
 * defer, call one repository function and compare. A thread through them is superseded_by: a row
 * counts as current while it is NULL, a resend writes the uuid of the replacement there, and a
 * dismissal writes the row's own uuid. Tests that resend raise the device sequence to 100 first,
 * so new rows get numbers behind the queued ones.
 */
#include "db/outbox_refusals.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/device_state.hpp"
#include "db/rows.hpp"
#include "tests/support/unsent_work_fixture.hpp"

namespace outbox_refusals_test {

namespace {

namespace ob = repo::outbox;
using testing_support::first_row;

// The bill the counting and listing calls ask about; the payloads in the tables name it, or
// another one, in different keys.
constexpr std::string_view BILL = "sale-b";

using OutboxUnsentForSale = testing_support::UnsentWorkTest;

// Both counts are taken from the same row, so the two expected numbers differ just where the row
// is a ticket reprint.
TEST_F(OutboxUnsentForSale, CountsTheBillsChangesTheBackOfficeHasNotTaken) {
  struct Case {
    const char* what;
    const char* kind;
    const char* payload;
    const char* status;
    std::optional<std::string_view> code;
    std::optional<std::string_view> superseded_by;
    bool deferred;
    std::int64_t counted;              // leave_out_reprints clear
    std::int64_t counted_no_reprints;  // leave_out_reprints set
  };
  const std::optional<std::string_view> none;
  // A held row counts when it waits for a dependency but not when it is held for another reason.
  // The bill may be named by sale_uuid or from_sale_uuid, while a plain uuid counts for tab.opened
  // and not for tab.split. Payloads that cannot be read as a JSON object count 0 and do not fail
  // the query. Birthday grants count although their kind does not begin with "tab.".
  const Case cases[] = {
      {"pending", "tab.lines_added", R"({"sale_uuid":"sale-b"})", "pending", none, none, false, 1, 1},
      {"sending", "tab.paid", R"({"sale_uuid":"sale-b"})", "sending", none, none, false, 1, 1},
      {"held for a dependency", "tab.lines_sent", R"({"sale_uuid":"sale-b"})", "held", "waiting_for_dependency", none,
       false, 1, 1},
      {"held for another reason", "tab.lines_sent", R"({"sale_uuid":"sale-b"})", "held", "server_error", none, false, 0,
       0},
      {"refused", "tab.voided", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict", none, false, 0, 0},
      {"applied", "tab.voided", R"({"sale_uuid":"sale-b"})", "applied", none, none, false, 0, 0},
      {"duplicate", "tab.voided", R"({"sale_uuid":"sale-b"})", "duplicate", none, none, false, 0, 0},
      {"superseded", "tab.lines_added", R"({"sale_uuid":"sale-b"})", "pending", none, "m-next", false, 0, 0},
      {"reprint", "tab.ticket_reprinted", R"({"sale_uuid":"sale-b"})", "pending", none, none, false, 1, 0},
      {"birthday grant", "birthday_grant.redeemed", R"({"sale_uuid":"sale-b"})", "pending", none, none, false, 1, 1},
      {"other kind", "reservation.seated", R"({"sale_uuid":"sale-b"})", "pending", none, none, false, 0, 0},
      {"merged from the bill", "tab.merged", R"({"sale_uuid":"sale-a","from_sale_uuid":"sale-b"})", "pending", none,
       none, false, 1, 1},
      {"opened", "tab.opened", R"({"uuid":"sale-b"})", "pending", none, none, false, 1, 1},
      {"uuid of another kind", "tab.split", R"({"uuid":"sale-b"})", "pending", none, none, false, 0, 0},
      {"another bill", "tab.lines_added", R"({"sale_uuid":"sale-a"})", "pending", none, none, false, 0, 0},
      {"payload not JSON", "tab.lines_added", "{sale_uuid: sale-b", "pending", none, none, false, 0, 0},
      {"payload not an object", "tab.lines_added", R"(["sale-b"])", "pending", none, none, false, 0, 0},
      {"deferred", "tab.lines_added", R"({"sale_uuid":"sale-b"})", "", none, none, true, 1, 1},
      {"deferred reprint", "tab.ticket_reprinted", R"({"sale_uuid":"sale-b"})", "", none, none, true, 1, 0},
      {"deferred other kind", "waitlist.seated", R"({"sale_uuid":"sale-b"})", "", none, none, true, 0, 0},
      {"deferred not JSON", "tab.opened", "not json", "", none, none, true, 0, 0},
  };
  for (const auto& c : cases) {
    clear();
    // Deferred rows have no status, code or superseded_by, so those columns of the case are left
    // unused.
    if (c.deferred)
      defer("m-1", c.kind, "entity-1", c.payload);
    else
      queue("m-1", c.kind, "entity-1", c.payload, c.status, c.code, c.superseded_by);
    auto all = ob::count_unsent_for_sale(conn, BILL, false);
    auto no_reprints = ob::count_unsent_for_sale(conn, BILL, true);
    ASSERT_TRUE(all.has_value() && no_reprints.has_value()) << c.what;
    EXPECT_EQ(*all, c.counted) << c.what;
    EXPECT_EQ(*no_reprints, c.counted_no_reprints) << c.what;
  }
}

TEST_F(OutboxUnsentForSale, AddsTheOutboxAndTheDeferredRows) {
  // Three outbox rows, one of them already sending, plus one deferred row give 4. The reprint is
  // included because the flag is false.
  queue("m-1", "tab.opened", "sale-b", R"({"uuid":"sale-b"})");
  queue("m-2", "tab.lines_added", "sale-b", R"({"sale_uuid":"sale-b"})", "sending");
  queue("m-3", "tab.ticket_reprinted", "sale-b", R"({"sale_uuid":"sale-b"})");
  defer("d-1", "tab.lines_sent", "sale-b", R"({"sale_uuid":"sale-b"})");
  auto n = ob::count_unsent_for_sale(conn, BILL, false);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4);
  // The fallback of -1 keeps a failed query from looking like an honest 0.
  EXPECT_EQ(ob::count_unsent_for_sale(conn, "sale-unknown", false).value_or(-1), 0);
}

class OutboxDismiss : public testing_support::UnsentWorkTest {
 protected:
  // Two kinds of absence meet here: no such row, and a row whose column is NULL. The expectation
  // rules out the first, so nullopt from a passing call means that the row is not superseded.
  std::optional<std::string> superseded_by(std::string_view uuid) {
    auto r = repo::query_one_row(
        conn, "SELECT superseded_by FROM outbox WHERE mutation_uuid = ?1",
        [](const db::Statement& s) { return db::read_column<std::optional<std::string>>(s, 0); }, uuid);
    EXPECT_TRUE(r.has_value() && r->has_value());
    // The first value_or turns a failed query into a missing row, the second turns a missing row
    // into nullopt.
    return r.value_or(std::nullopt).value_or(std::nullopt);
  }
};

TEST_F(OutboxDismiss, MarksACurrentRefusalAsDealtWithOnce) {
  queue("m-1", "tab.voided", "sale-b", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict");
  queue("m-2", "tab.voided", "sale-b", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict");
  auto first = ob::dismiss(conn, "m-1");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 1);
  // Dismissal points the row at itself. That takes it out of the current refusals without a
  // replacement and without a status of its own, and the second refusal on the same bill stays
  // untouched.
  EXPECT_EQ(superseded_by("m-1"), "m-1");
  EXPECT_EQ(superseded_by("m-2"), std::nullopt);

  auto again = ob::dismiss(conn, "m-1");
  ASSERT_TRUE(again.has_value());
  // The row is no longer current, so the second call changes 0 rows. The count lets a caller tell
  // a first dismissal from a repeat.
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(superseded_by("m-1"), "m-1");
}

TEST_F(OutboxDismiss, ChangesNothingForAnyOtherRow) {
  struct Case {
    const char* status;
    std::optional<std::string_view> superseded_by;
  };
  // A dismissal must not hide a change that is still under way, held or already taken. The
  // rejected case has a replacement, and its link to m-next must not be overwritten by the row's
  // own uuid.
  const Case cases[] = {{"pending", std::nullopt}, {"sending", std::nullopt},   {"held", std::nullopt},
                        {"applied", std::nullopt}, {"duplicate", std::nullopt}, {"rejected", "m-next"}};
  for (const auto& c : cases) {
    clear();
    queue("m-1", "tab.voided", "sale-b", R"({"sale_uuid":"sale-b"})", c.status, std::nullopt, c.superseded_by);
    auto n = ob::dismiss(conn, "m-1");
    ASSERT_TRUE(n.has_value()) << c.status;
    EXPECT_EQ(*n, 0) << c.status;
    EXPECT_EQ(superseded_by("m-1"), c.superseded_by) << c.status;
  }
  // An unknown uuid is reported as 0 changed rows, not as an error, unlike supersede and the two
  // resend functions.
  auto missing = ob::dismiss(conn, "m-unknown");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, 0);
}

// Rows are written with the fixture's queue and then adjusted column by column.
class OutboxRefusals : public testing_support::UnsentWorkTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the next step already uses conn.
    UnsentWorkTest::SetUp();
    // Resends take numbers past the queued rows.
    ASSERT_TRUE(repo::device_state::raise_device_sequence(conn, 100).has_value());
  }
  // The assignments are spliced into the statement as SQL, so text values need their own quotes.
  // Exactly one row must change, which catches a mistyped uuid that would otherwise leave a test
  // checking untouched data.
  void set(std::string_view uuid, const std::string& assignments) {
    auto r = conn.execute("UPDATE outbox SET " + assignments + " WHERE mutation_uuid = ?1", uuid);
    ASSERT_TRUE(r.has_value() && *r == 1) << assignments;
  }
  // Returns the chosen columns as one text, joined by "|" and with NULL spelled out, so a whole
  // row can be compared with a single literal.
  std::string row(std::string_view uuid, const std::string& columns) {
    return first_row(conn, "SELECT " + columns + " FROM outbox WHERE mutation_uuid = ?1", uuid);
  }
  std::string rows() { return first_row(conn, "SELECT count(*) FROM outbox"); }
  static std::vector<std::string> uuids(const std::vector<ob::OutboxEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.mutation_uuid);
    return out;
  }
};

using OutboxSupersede = OutboxRefusals;

TEST_F(OutboxSupersede, CopiesTheRowBehindEverythingAndMarksTheOldOneWhateverItsState) {
  struct Case {
    const char* status;
    std::optional<std::string_view> superseded_by;
  };
  // supersede does not look at the state of the row: an applied one, or one that already has a
  // replacement, is copied just the same. Deciding whether a resend is allowed is left to the
  // functions tested further down.
  const Case cases[] = {{"pending", std::nullopt}, {"sending", std::nullopt},   {"applied", std::nullopt},
                        {"duplicate", std::nullopt}, {"held", std::nullopt}, {"rejected", std::nullopt},
                        {"rejected", "m-earlier"}};
  for (const auto& c : cases) {
    clear();
    // Together with the set below, this fills the columns that describe past sending with values
    // unlike those of a fresh row, so a value copied by mistake would show.
    queue("m-1", "tab.moved", "tab-1", R"({"sale_uuid":"sale-b"})", c.status, "server_error", c.superseded_by);
    set("m-1",
        "depends_on_entity_uuid = 'shift-1', catalogue_seq = 42, attempts = 3, server_answered = 1, "
        "next_attempt_at = 5, last_error_message = 'busy'");
    auto seq = ob::supersede(conn, "m-1", "m-new", {{"sale_uuid", "sale-c"}}, 2000);
    ASSERT_TRUE(seq.has_value()) << c.status << ": " << seq.error().message();
    // The sequence was raised to 100 in SetUp, so a copy numbered from there goes behind the rows
    // queued earlier.
    EXPECT_GE(*seq, 100) << c.status;
    // What the change is about is copied: kind, entity, dependency, actor, client time 1000 and
    // catalogue number 42. Payload and created_at come from the call. The sending history starts
    // afresh, so 3 attempts become 0, and the answered flag, due time, error and replacement are
    // cleared.
    EXPECT_EQ(row("m-new",
                  "device_seq, kind, entity_uuid, depends_on_entity_uuid, actor_staff_uuid, client_created_at, "
                  "catalogue_seq, payload, created_at, status, attempts, server_answered, next_attempt_at, "
                  "last_error_code, last_error_message, superseded_by"),
              std::to_string(*seq) + R"(|tab.moved|tab-1|shift-1|staff-1|1000|42|{"sale_uuid":"sale-c"}|2000|)"
                                     "pending|0|0|NULL|NULL|NULL|NULL")
        << c.status;
    // The old row ends as rejected whatever it was before, pointing at its copy, and keeps its
    // attempts, error code and payload as a record of what was sent.
    EXPECT_EQ(row("m-1", "status, superseded_by, attempts, last_error_code, payload"),
              R"(rejected|m-new|3|server_error|{"sale_uuid":"sale-b"})")
        << c.status;
  }
}

TEST_F(OutboxSupersede, FailsWithoutMarkingTheOldRow) {
  queue("m-1", "tab.moved", "tab-1", "{}");
  queue("m-2", "tab.moved", "tab-1", "{}");
  // Failure is reported through the result, and the message names the uuid that was looked for.
  auto missing = ob::supersede(conn, "nope", "m-new", {}, 2000);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "not found: mutation nope");
  // The new uuid is taken already: the insert fails before the old row is touched.
  auto taken = ob::supersede(conn, "m-1", "m-2", {}, 2000);
  ASSERT_FALSE(taken.has_value());
  // The old row must stay current when no copy was made; marked without a replacement, its change
  // would never be sent.
  EXPECT_EQ(row("m-1", "status, superseded_by"), "pending|NULL");
  EXPECT_EQ(rows(), "2");
}

using OutboxResendWithPayload = OutboxRefusals;

TEST_F(OutboxResendWithPayload, SendsOnlyARefusalAgainWithTheNewPayload) {
  struct Case {
    const char* status;
    std::optional<std::string_view> superseded_by;
    const char* refusal;  // nullptr: sent again
  };
  // Status alone decides: a refusal that was already dismissed may still be sent again, while
  // pending, sending, applied, duplicate and held rows are turned down with a message that names
  // their status.
  const Case cases[] = {
      {"rejected", std::nullopt, nullptr},
      {"rejected", "m-1", nullptr},  // dealt with: not looked at here
      {"pending", std::nullopt, "stored data is invalid: mutation m-1 is pending and cannot be confirmed again"},
      {"sending", std::nullopt, "stored data is invalid: mutation m-1 is sending and cannot be confirmed again"},
      {"applied", std::nullopt, "stored data is invalid: mutation m-1 is applied and cannot be confirmed again"},
      {"duplicate", std::nullopt,
       "stored data is invalid: mutation m-1 is duplicate and cannot be confirmed again"},
      {"held", std::nullopt, "stored data is invalid: mutation m-1 is held and cannot be confirmed again"},
  };
  for (const auto& c : cases) {
    clear();
    queue("m-1", "tab.line_voided", "tab-1", R"({"sale_uuid":"sale-b","line":1})", c.status, "tab_conflict",
          c.superseded_by);
    // COALESCE gives a plain "-" for a row without a replacement; the text is compared again after
    // a refusal to show that nothing moved.
    const std::string before = row("m-1", "status, COALESCE(superseded_by, '-')");
    auto seq = ob::resend_with_payload(conn, "m-1", "m-new", {{"sale_uuid", "sale-b"}, {"line", 2}}, 3000);
    if (c.refusal) {
      ASSERT_FALSE(seq.has_value()) << c.status;
      EXPECT_EQ(seq.error().message(), c.refusal);
      EXPECT_EQ(row("m-1", "status, COALESCE(superseded_by, '-')"), before) << c.status;
      // Still one row: the refusal comes before any copy is inserted.
      EXPECT_EQ(rows(), "1") << c.status;
      continue;
    }
    ASSERT_TRUE(seq.has_value()) << c.status << ": " << seq.error().message();
    // The payload is replaced, not merged, and its keys come out sorted, since nlohmann::json
    // keeps object keys in order: "line" precedes "sale_uuid".
    EXPECT_EQ(row("m-new", "device_seq, status, payload"),
              std::to_string(*seq) + R"(|pending|{"line":2,"sale_uuid":"sale-b"})");
    EXPECT_EQ(row("m-1", "status, superseded_by"), "rejected|m-new");
  }
  auto missing = ob::resend_with_payload(conn, "nope", "m-new", {}, 3000);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "not found: mutation nope");
}

using OutboxResendAfterDependency = OutboxRefusals;

TEST_F(OutboxResendAfterDependency, GoesUnlessTheEntityItWaitsOnHasACurrentRefusedOrHeldChange) {
  struct Case {
    const char* what;
    const char* status;  // of the dependency's change; "" for a deferred one, nullptr for none
    std::optional<std::string_view> superseded_by;
    bool blocked;
  };
  // A dependency change that is merely on its way, in the outbox or deferred, does not stop the
  // resend. A refused or held one does, as long as it is current; once it has a replacement, the
  // way is free.
  const Case cases[] = {
      {"nothing queued for it", nullptr, std::nullopt, false},
      {"pending change", "pending", std::nullopt, false},
      {"sending change", "sending", std::nullopt, false},
      {"deferred change", "", std::nullopt, false},
      {"applied change", "applied", std::nullopt, false},
      {"refused change", "rejected", std::nullopt, true},
      {"held change", "held", std::nullopt, true},
      {"refused change sent again", "rejected", "d-2", false},
  };
  for (const auto& c : cases) {
    clear();
    // The row under test is always a refusal blamed on its dependency, so the outcome varies with
    // the state of customer-1 alone.
    queue("m-1", "sale.recorded", "sale-1", "{}", "rejected", "depends_on_rejected");
    set("m-1", "depends_on_entity_uuid = 'customer-1'");
    // The pointer is tested before the text: nullptr queues nothing, an empty text defers the
    // dependency's change, and any other text becomes its outbox status.
    if (c.status && *c.status)
      queue("d-1", "customer.created", "customer-1", "{}", c.status, std::nullopt, c.superseded_by);
    else if (c.status)
      defer("d-1", "customer.created", "customer-1", "{}");
    auto seq = ob::resend_after_dependency(conn, "m-1", "m-new", 4000);
    if (c.blocked) {
      ASSERT_FALSE(seq.has_value()) << c.what;
      EXPECT_EQ(seq.error().message(),
                "stored data is invalid: a change mutation m-1 depends on was refused; send that one again first");
      // The resend is turned down before the old row is marked, so it can be tried again once the
      // dependency is settled.
      EXPECT_EQ(row("m-1", "status, superseded_by"), "rejected|NULL") << c.what;
      continue;
    }
    ASSERT_TRUE(seq.has_value()) << c.what << ": " << seq.error().message();
    // The copy still declares customer-1, so the sending order keeps it behind a dependency that
    // has not gone out yet.
    EXPECT_EQ(row("m-new", "device_seq, status, depends_on_entity_uuid"), std::to_string(*seq) + "|pending|customer-1")
        << c.what;
    EXPECT_EQ(row("m-1", "status, superseded_by"), "rejected|m-new") << c.what;
  }
}

TEST_F(OutboxResendAfterDependency, RefusesAMutationThatIsNotRefusedOrHeld) {
  // The refusal names the status and ends in "cannot be sent again", whereas resend_with_payload
  // says "cannot be confirmed again".
  for (const char* status : {"pending", "sending", "duplicate"}) {
    clear();
    queue("m-1", "sale.recorded", "sale-1", "{}", status);
    auto seq = ob::resend_after_dependency(conn, "m-1", "m-new", 4000);
    ASSERT_FALSE(seq.has_value()) << status;
    EXPECT_EQ(seq.error().message(),
              "stored data is invalid: mutation m-1 is " + std::string(status) + " and cannot be sent again");
    EXPECT_EQ(rows(), "1") << status;
  }
  auto missing = ob::resend_after_dependency(conn, "nope", "m-new", 4000);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "not found: mutation nope");
}

using OutboxHeldDependants = OutboxRefusals;

// One table of rows serves both operations, as they choose the same rows and differ just in the
// entity the rows wait on afterwards.
TEST_F(OutboxHeldDependants, RetargetAndRebaseMoveOnlyCurrentHeldRowsWaitingOnTheEntity) {
  struct Case {
    const char* uuid;
    const char* entity;
    const char* status;
    std::optional<std::string_view> depends_on;
    std::optional<std::string_view> superseded_by;
    bool moved;
  };
  const std::optional<std::string_view> none;
  // A row moves when it is held, has no replacement and declares shift-1 as its dependency. The
  // last case has shift-1 as its own entity instead, which catches a query that compares the wrong
  // column.
  const Case cases[] = {
      {"held-1", "sale-1", "held", "shift-1", none, true},
      {"held-2", "sale-2", "held", "shift-1", none, true},
      {"superseded", "sale-3", "held", "shift-1", "held-9", false},
      {"pending", "sale-4", "pending", "shift-1", none, false},
      {"refused", "sale-5", "rejected", "shift-1", none, false},
      {"other entity", "sale-6", "held", "shift-9", none, false},
      {"no dependency", "shift-1", "held", none, none, false},  // is the entity, does not wait on it
  };
  // Wraps a call so that both functions can run through the same loop; moved_to is the dependency
  // expected on the moved rows.
  struct Operation {
    const char* name;
    std::function<std::expected<std::int64_t, db::DbError>()> run;
    const char* moved_to;
  };
  const Operation operations[] = {
      {"retarget", [&] { return ob::retarget_held_dependants(conn, "shift-1", 7000); }, "shift-1"},
      {"rebase", [&] { return ob::rebase_held_dependants(conn, "shift-1", "shift-2", 7000); }, "shift-2"},
  };
  const std::string columns = "status, COALESCE(depends_on_entity_uuid, '-'), last_error_code, next_attempt_at";
  for (const auto& op : operations) {
    clear();
    for (const auto& c : cases) {
      // Each row starts with the code depends_on_rejected and a due time of 5, so both a wanted
      // move and an unwanted one show up in the compared columns.
      queue(c.uuid, "sale.recorded", c.entity, "{}", c.status, "depends_on_rejected", c.superseded_by);
      set(c.uuid, "next_attempt_at = 5");
      if (c.depends_on) set(c.uuid, "depends_on_entity_uuid = '" + std::string(*c.depends_on) + "'");
    }
    auto n = op.run();
    ASSERT_TRUE(n.has_value()) << op.name << ": " << n.error().message();
    // Held-1 and held-2 are the two cases marked as moved.
    EXPECT_EQ(*n, 2) << op.name;
    for (const auto& c : cases) {
      // A moved row stays held but gets the code waiting_for_dependency and the due time 7000 that
      // was passed in. The others must read exactly as they were written.
      const std::string expected =
          c.moved ? std::string("held|") + op.moved_to + "|waiting_for_dependency|7000"
                  : std::string(c.status) + "|" + std::string(c.depends_on.value_or("-")) + "|depends_on_rejected|5";
      EXPECT_EQ(row(c.uuid, columns), expected) << op.name << ": " << c.uuid;
    }
  }
  // With nothing waiting on the entity the result is 0, and -1 would reveal an error.
  EXPECT_EQ(ob::retarget_held_dependants(conn, "shift-unknown", 8000).value_or(-1), 0);
  EXPECT_EQ(ob::rebase_held_dependants(conn, "shift-unknown", "shift-3", 8000).value_or(-1), 0);
}

using OutboxRefusedBills = OutboxRefusals;

TEST_F(OutboxRefusedBills, FindsTheBillOfACurrentRefusedTabChangeWithOneOfTheCodes) {
  struct Case {
    const char* what;
    const char* kind;
    const char* payload;
    const char* status;
    std::optional<std::string_view> code;
    std::optional<std::string_view> superseded_by;
    std::optional<std::string_view> bill;
  };
  const std::optional<std::string_view> none;
  // A sale_uuid that is present settles the matter: if it is null or a number, no bill is found,
  // even though uuid holds a usable text. Only when the key is absent is uuid looked at, and
  // from_sale_uuid is not considered. Codes match by exact case, and a birthday grant does not
  // qualify here although it counts as unsent work for a bill.
  const Case cases[] = {
      {"sale_uuid", "tab.lines_added", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict", none, "sale-b"},
      {"uuid", "tab.opened", R"({"uuid":"sale-b"})", "rejected", "tab_not_open", none, "sale-b"},
      {"sale_uuid before uuid", "tab.split", R"({"sale_uuid":"sale-a","uuid":"sale-b"})", "rejected",
       "tab_conflict", none, "sale-a"},
      {"sale_uuid not a text", "tab.split", R"({"sale_uuid":7,"uuid":"sale-b"})", "rejected", "tab_conflict", none,
       none},
      {"sale_uuid null", "tab.split", R"({"sale_uuid":null,"uuid":"sale-b"})", "rejected", "tab_conflict", none,
       none},
      {"uuid not a text", "tab.opened", R"({"uuid":["sale-b"]})", "rejected", "tab_conflict", none, none},
      {"no bill named", "tab.moved", R"({"from_sale_uuid":"sale-b"})", "rejected", "tab_conflict", none, none},
      {"payload not JSON", "tab.moved", "{sale_uuid: sale-b", "rejected", "tab_conflict", none, none},
      {"payload not an object", "tab.moved", R"(["sale-b"])", "rejected", "tab_conflict", none, none},
      {"other code", "tab.moved", R"({"sale_uuid":"sale-b"})", "rejected", "tab_held_elsewhere", none, none},
      {"code in another case", "tab.moved", R"({"sale_uuid":"sale-b"})", "rejected", "TAB_CONFLICT", none, none},
      {"no code", "tab.moved", R"({"sale_uuid":"sale-b"})", "rejected", none, none, none},
      {"sent again", "tab.moved", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict", "m-2", none},
      {"dealt with", "tab.moved", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict", "m-1", none},
      {"held", "tab.moved", R"({"sale_uuid":"sale-b"})", "held", "tab_conflict", none, none},
      {"pending", "tab.moved", R"({"sale_uuid":"sale-b"})", "pending", "tab_conflict", none, none},
      {"not a tab change", "sale.recorded", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict", none, none},
      {"birthday grant", "birthday_grant.redeemed", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict", none,
       none},
  };
  for (const auto& c : cases) {
    clear();
    queue("m-1", c.kind, "tab-1", c.payload, c.status, c.code, c.superseded_by);
    auto bills = ob::rejected_tab_changes(conn, {"tab_conflict", "tab_not_open"});
    ASSERT_TRUE(bills.has_value()) << c.what;
    std::vector<ob::RefusedBill> expected;
    // The cases that expect a bill also have a code, so the code can be dereferenced here.
    if (c.bill) expected.push_back({std::string(*c.bill), std::string(*c.code)});
    EXPECT_EQ(*bills, expected) << c.what;
  }
}

TEST_F(OutboxRefusedBills, NamesEachBillOnceWithItsFirstMatchingRefusal) {
  // sale-b has two refusals with different codes, so the code reported for it shows which of the
  // two was picked.
  queue("b-1", "tab.voided", "tab-b", R"({"sale_uuid":"sale-b"})", "rejected", "tab_not_open");
  queue("b-2", "tab.lines_added", "tab-b", R"({"sale_uuid":"sale-b"})", "rejected", "tab_conflict");
  queue("a-1", "tab.lines_added", "tab-a", R"({"sale_uuid":"sale-a"})", "rejected", "tab_conflict");
  set("a-1", "device_seq = 0");  // queued last, sent first

  // With both codes sale-b reports tab_not_open, from its earlier row b-1. With tab_conflict alone
  // b-1 no longer matches and b-2 supplies the code. The bills come in the order of their first
  // matching row, so sale-a leads. An empty list of codes matches nothing.
  const struct {
    std::vector<std::string> codes;
    std::vector<ob::RefusedBill> bills;
  } cases[] = {
      {{"tab_conflict", "tab_not_open"}, {{"sale-a", "tab_conflict"}, {"sale-b", "tab_not_open"}}},
      {{"tab_conflict"}, {{"sale-a", "tab_conflict"}, {"sale-b", "tab_conflict"}}},
      {{"tab_not_open"}, {{"sale-b", "tab_not_open"}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto bills = ob::rejected_tab_changes(conn, c.codes);
    ASSERT_TRUE(bills.has_value());
    EXPECT_EQ(*bills, c.bills) << c.codes.size() << " codes";
  }
}

using OutboxRejectedWithCode = OutboxRefusals;

TEST_F(OutboxRejectedWithCode, ListsCurrentRefusalsOfTheCodeAndKinds) {
  struct Case {
    const char* what;
    const char* kind;
    const char* status;
    std::optional<std::string_view> code;
    std::optional<std::string_view> superseded_by;
    bool listed;
  };
  const std::optional<std::string_view> none;
  // The kind is compared whole: a longer name that begins with the wanted one is not listed.
  // Neither are rows with a replacement, dismissed rows, or held and pending rows that carry the
  // same code.
  const Case cases[] = {
      {"matching", "tab.line_quantity_changed", "rejected", "line_already_sent", none, true},
      {"other kind", "tab.line_voided", "rejected", "line_already_sent", none, false},
      {"kind with a longer name", "tab.line_quantity_changed.x", "rejected", "line_already_sent", none, false},
      {"other code", "tab.line_quantity_changed", "rejected", "line_quantity_fixed", none, false},
      {"no code", "tab.line_quantity_changed", "rejected", none, none, false},
      {"sent again", "tab.line_quantity_changed", "rejected", "line_already_sent", "m-2", false},
      {"dealt with", "tab.line_quantity_changed", "rejected", "line_already_sent", "m-1", false},
      {"held", "tab.line_quantity_changed", "held", "line_already_sent", none, false},
      {"pending", "tab.line_quantity_changed", "pending", "line_already_sent", none, false},
  };
  for (const auto& c : cases) {
    clear();
    queue("m-1", c.kind, "tab-1", R"({"sale_uuid":"sale-b"})", c.status, c.code, c.superseded_by);
    auto refused = ob::rejected_with_code(conn, {"tab.line_quantity_changed"}, "line_already_sent");
    ASSERT_TRUE(refused.has_value()) << c.what;
    EXPECT_EQ(uuids(*refused), c.listed ? std::vector<std::string>{"m-1"} : std::vector<std::string>{}) << c.what;
  }
}

TEST_F(OutboxRejectedWithCode, KeepsTheSendingOrderAcrossKinds) {
  queue("q-1", "tab.line_quantity_changed", "tab-1", "{}", "rejected", "validation_failed");
  // The payload cannot be parsed, yet the row is listed: this query selects by kind and code, and
  // a damaged payload must not hide a refusal.
  queue("s-1", "sale.recorded", "sale-1", "not json", "rejected", "validation_failed");
  queue("q-2", "tab.line_quantity_changed", "tab-1", "{}", "rejected", "validation_failed");
  set("q-2", "device_seq = 0");
  const struct {
    std::vector<std::string> kinds;
    std::vector<std::string> listed;
  } cases[] = {
      {{"sale.recorded", "tab.line_quantity_changed"}, {"q-2", "q-1", "s-1"}},
      {{"tab.line_quantity_changed"}, {"q-2", "q-1"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto refused = ob::rejected_with_code(conn, c.kinds, "validation_failed");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(uuids(*refused), c.listed) << c.kinds.size() << " kinds";
  }
}

using OutboxUnsentTabChanges = OutboxRefusals;

TEST_F(OutboxUnsentTabChanges, ListsTheBillsCurrentPendingHeldAndConflictingChanges) {
  struct Case {
    const char* what;
    const char* kind;
    const char* payload;
    const char* status;
    std::optional<std::string_view> code;
    std::optional<std::string_view> superseded_by;
    bool listed;
  };
  const std::optional<std::string_view> none;
  const char* bill = R"({"sale_uuid":"sale-b"})";
  // The choice differs from count_unsent_for_sale: a sending row is left out, a held one is listed
  // whatever its code, and a refusal is listed when its code is tab_conflict. A tab.opened that
  // names the bill by uuid is not listed. from_sale_uuid is enough by itself, even where sale_uuid
  // is a number.
  const Case cases[] = {
      {"pending", "tab.lines_added", bill, "pending", none, none, true},
      {"held", "tab.lines_sent", bill, "held", "server_error", none, true},
      {"refused as a conflict", "tab.voided", bill, "rejected", "tab_conflict", none, true},
      {"refused otherwise", "tab.voided", bill, "rejected", "tab_not_open", none, false},
      {"refused without a code", "tab.voided", bill, "rejected", none, none, false},
      {"sending", "tab.lines_added", bill, "sending", none, none, false},
      {"applied", "tab.lines_added", bill, "applied", none, none, false},
      {"duplicate", "tab.lines_added", bill, "duplicate", none, none, false},
      {"sent again", "tab.voided", bill, "rejected", "tab_conflict", "m-2", false},
      {"dealt with", "tab.voided", bill, "rejected", "tab_conflict", "m-1", false},
      {"birthday grant", "birthday_grant.redeemed", bill, "pending", none, none, true},
      {"other kind", "sale.recorded", bill, "pending", none, none, false},
      {"moved off the bill", "tab.moved", R"({"sale_uuid":"sale-a","from_sale_uuid":"sale-b"})", "pending", none,
       none, true},
      {"sale_uuid not a text", "tab.moved", R"({"sale_uuid":3,"from_sale_uuid":"sale-b"})", "pending", none, none,
       true},
      {"another bill", "tab.moved", R"({"sale_uuid":"sale-a","from_sale_uuid":"sale-c"})", "pending", none, none,
       false},
      {"opened, named by uuid", "tab.opened", R"({"uuid":"sale-b"})", "pending", none, none, false},
      {"payload not JSON", "tab.lines_added", "{sale_uuid: sale-b", "pending", none, none, false},
      {"payload not an object", "tab.lines_added", R"(["sale-b"])", "pending", none, none, false},
  };
  for (const auto& c : cases) {
    clear();
    queue("m-1", c.kind, "tab-1", c.payload, c.status, c.code, c.superseded_by);
    auto unsent = ob::unsent_tab_changes(conn, BILL);
    ASSERT_TRUE(unsent.has_value()) << c.what;
    EXPECT_EQ(uuids(*unsent), c.listed ? std::vector<std::string>{"m-1"} : std::vector<std::string>{}) << c.what;
  }
}

TEST_F(OutboxUnsentTabChanges, KeepsTheSendingOrder) {
  // m-3 was queued last but is moved to sequence 0 below, so it has to come before m-1; m-2
  // belongs to another bill and drops out.
  queue("m-1", "tab.lines_added", "tab-1", R"({"sale_uuid":"sale-b"})");
  queue("m-2", "tab.lines_added", "tab-2", R"({"sale_uuid":"sale-a"})");
  queue("m-3", "tab.voided", "tab-1", R"({"sale_uuid":"sale-b"})", "held", "waiting_for_dependency");
  set("m-3", "device_seq = 0");
  auto unsent = ob::unsent_tab_changes(conn, BILL);
  ASSERT_TRUE(unsent.has_value());
  EXPECT_EQ(uuids(*unsent), (std::vector<std::string>{"m-3", "m-1"}));
  // A bill without changes gives an empty list and no error.
  auto none = ob::unsent_tab_changes(conn, "sale-unknown");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

using OutboxHasTabMutations = OutboxRefusals;

// Unlike the queries above, this one asks whether a tab change was ever recorded on the device's
// tables, so finished, refused and replaced rows count as well.
TEST_F(OutboxHasTabMutations, CountsAnyTabRowQueuedOrDeferred) {
  struct Case {
    const char* what;
    const char* kind;
    const char* status;  // "" for a deferred row
    std::optional<std::string_view> superseded_by;
    bool found;
  };
  const std::optional<std::string_view> none;
  // The kind is what decides. Birthday grants and waitlist changes do not count, even though a
  // grant is treated as bill work in the counts and listings above.
  const Case cases[] = {
      {"pending", "tab.lines_added", "pending", none, true},
      {"applied", "tab.paid", "applied", none, true},
      {"duplicate", "tab.paid", "duplicate", none, true},
      {"refused", "tab.voided", "rejected", none, true},
      {"sent again", "tab.voided", "rejected", "m-2", true},
      {"deferred", "tab.opened", "", none, true},
      {"other kind", "sale.recorded", "applied", none, false},
      {"birthday grant", "birthday_grant.redeemed", "pending", none, false},
      {"deferred other kind", "waitlist.added", "", none, false},
  };
  for (const auto& c : cases) {
    clear();
    // An empty status marks a case whose row belongs in the deferred table.
    if (*c.status)
      queue("m-1", c.kind, "tab-1", "{}", c.status, std::nullopt, c.superseded_by);
    else
      defer("m-1", c.kind, "tab-1", "{}");
    auto found = ob::has_tab_mutations(conn);
    ASSERT_TRUE(found.has_value()) << c.what;
    EXPECT_EQ(*found, c.found) << c.what;
  }
  clear();
  // Falling back to true makes a failed query fail the check, since false is the expected answer
  // for empty tables.
  EXPECT_EQ(ob::has_tab_mutations(conn).value_or(true), false);
}

}  // namespace

}  // namespace outbox_refusals_test
