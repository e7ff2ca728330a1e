/*
 * Checks how staff settle a bill whose close the back office refused: by sending the close again
 * or by keeping the bill open. The fixture holds the open bill, and refused() adds the rejected
 * outbox row m-1 and the mark on the bill that points to it. Keeping the bill needs no right and
 * only clears the mark and dismisses the refusal. Sending again builds a new mutation from the
 * refused one, closes the bill and may need a right or an approval. Two tests hold the database
 * writer to change rows while a resend is waiting.
 */
#include "restaurant/resolve_conflict.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/tab_tickets.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/later_ops_double.hpp"

namespace resolve_conflict_test {

using json = nlohmann::json;
using shared_bills::ConflictChoice;
using testing_support::BillTill;

// The kitchen layer: one VOID ticket per dish, recording the dishes asked for and what is printed and sent.
class KitchenDouble : public testing_support::LaterOpsDouble, public restaurant_ops::KitchenTickets {
 public:
  // Holds the dishes only. Options handed over with a dish are not recorded, so a test can see
  // that they get no ticket of their own.
  std::vector<std::string> voided;
  // One entry for each call, so a test sees which tickets went out together.
  std::vector<std::vector<std::string>> sent;

  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection&, const repo::restaurant::TabTicketRecord&) override {
    // An empty optional is a success with nothing to show, not an error.
    return std::optional<TabTicket>{};
  }

  std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> void_tickets_for_lines(
      db::Connection& conn, std::string_view sale_uuid, const TabLine& dish, const std::vector<TabLine>&,
      const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms) override {
    voided.push_back(dish.uuid);
    repo::restaurant::TabTicketRecord ticket;
    // Derived from the dish, so a test can name the ticket in advance, such as void-d-new.
    ticket.uuid = "void-" + dish.uuid;
    ticket.sale_uuid = sale_uuid;
    ticket.kind = "void";
    ticket.sent_at = now_ms;
    ticket.sent_by_staff_uuid = std::string(staff_uuid);
    ticket.void_reason = reason;
    TicketLine line;
    line.line_uuid = dish.uuid;
    line.name = dish.name;
    line.quantity = "-1.000";
    ticket.lines = {line};
    // A real row is needed, because the resend later writes its entity uuid on the ticket. It goes
    // through the connection handed in, so it shares the fate of the caller's transaction.
    auto stored = repo::restaurant::insert_tab_ticket(conn, ticket);
    if (!stored) return std::unexpected(errors::PosError::from_db_error(stored.error()));
    return std::vector{ticket};
  }

  void print_and_send(till::Till&, const std::vector<std::string>& ticket_uuids) override {
    sent.push_back(ticket_uuids);
  }
};

// Bill "sale-1" brought back open by the reconciliation after the back office refused its void "m-1"
// (server version 3, one VOID ticket already given for dish "d-old").
class ResolveConflict : public ::testing::Test, public BillTill {
 protected:
  static constexpr const char* kHeadWaiter = "head-1";

  ResolveConflict() {
    // The kitchen member has its own initialiser and is therefore built before this body runs.
    use_kitchen_layer(kitchen);
    testing_support::StaffRow head = testing_support::staff_row(kHeadWaiter, "Baraka");
    // These are the two rights a resend may ask for. The waiter holds neither, so this session can
    // do what the waiter is refused.
    head.permissions = {"tenant.pos.sent_lines.void", "tenant.pos.tabs.left_unpaid"};
    add_staff(head);
    head_session = open_session_of(kHeadWaiter);
    store_bill("sale-1");
    // Equal versions stand for a bill without unsent changes.
    exec("UPDATE tabs SET server_version = 3, tab_version = 3");
    // Stands for the ticket that went out with the refused close. It names d-old, and that is how
    // the resend knows this dish has already been taken off.
    old_ticket = {{"uuid", "void-old"}, {"kind", "void"}, {"lines", json::array({{{"line_uuid", "d-old"}}})}};
  }

  // Writes both sides of a conflict: the rejected row and the mark that names it. A resend must
  // reuse the entity uuid ent-close. The creation time 1 lies before the sent time of the dishes,
  // so time alone cannot tell which dishes the refused close covered.
  void refused(const std::string& kind, json payload) {
    payload["sale_uuid"] = "sale-1";
    auto conn = connection();
    auto stored = conn.execute(
        "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
        "payload, created_at, status, last_error_code) VALUES ('m-1', 1007, ?1, 'ent-close', 'waiter-1', 1, ?2, 1, "
        "'rejected', 'tab_conflict')",
        kind, payload.dump());
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    exec("UPDATE tabs SET conflict_kind = '" + kind + "', conflict_mutation_uuid = 'm-1'");
  }

  void sent_line(const std::string& uuid, std::int64_t position, std::optional<std::int64_t> sent_at,
                 std::optional<std::string> parent = std::nullopt) {
    TabLine line = dish(uuid, "sale-1", position, 500);
    // No time means the kitchen never got the dish. This decides whether voiding the bill needs a
    // right.
    line.sent_at = sent_at;
    line.parent_line_uuid = std::move(parent);
    store_line(line);
  }

  std::expected<TabView, errors::PosError> resolve(const auth::Session& who, ConflictChoice choice,
                                                   const std::optional<auth::Approval>& approval = std::nullopt) {
    return shared_bills::resolve_tab_conflict(*till, who, "sale-1", choice, approval);
  }

  std::string bill() {
    // The last two columns are 1 once that half of the mark is cleared. An untouched conflict
    // reads "open|3|NULL|0|0", a finished resend "voided|4|Wrong table|1|1".
    return row(
        "SELECT status, tab_version, closed_reason, conflict_kind IS NULL, conflict_mutation_uuid IS NULL "
        "FROM tabs WHERE sale_uuid = 'sale-1'");
  }
  // The resent mutation, if any.
  std::string resent(const std::string& columns) {
    // Follows superseded_by from m-1 to the mutation that replaced it. A dismissed refusal points
    // to itself, so this would then answer m-1.
    return row("SELECT " + columns +
               " FROM outbox WHERE mutation_uuid = (SELECT superseded_by FROM outbox WHERE "
               "mutation_uuid = 'm-1')");
  }

  std::shared_ptr<KitchenDouble> kitchen = std::make_shared<KitchenDouble>();
  auth::Session head_session;
  json old_ticket;
};

TEST_F(ResolveConflict, WithoutAWholeMarkEitherChoiceAnswersTheUnchangedViewAndAsksNoRight) {
  sent_line("d", 0, 1'000);
  // Repeating this close would need a right the waiter lacks, so the successes below show that no
  // right is asked for.
  refused("tab.left_unpaid", json{{"reason", "Ran off"}});
  // The mark is missing altogether or has only one of its halves. Half a mark counts as no
  // conflict.
  const char* marks[] = {"conflict_kind = NULL, conflict_mutation_uuid = NULL", "conflict_mutation_uuid = NULL",
                         "conflict_kind = NULL"};
  for (const char* mark : marks) {
    // Each entry only takes something away, so the whole mark is put back first.
    exec("UPDATE tabs SET conflict_kind = 'tab.left_unpaid', conflict_mutation_uuid = 'm-1'");
    exec(std::string("UPDATE tabs SET ") + mark);
    for (const ConflictChoice choice : {ConflictChoice::SendAgain, ConflictChoice::KeepBill}) {
      const auto view = resolve(waiter_session, choice);
      ASSERT_TRUE(view.has_value()) << mark << ": " << view.error().message();
      EXPECT_EQ(view->summary.sale_uuid, "sale-1");
      EXPECT_EQ(row("SELECT status, tab_version FROM tabs"), "open|3") << mark;
    }
  }
  // m-1 is still the only row and has not been superseded, so neither choice sent or dismissed
  // anything.
  EXPECT_EQ(row("SELECT count(*), min(superseded_by IS NULL) FROM outbox"), "1|1");
  EXPECT_EQ(row("SELECT count(*) FROM audit_log"), "0");
  EXPECT_TRUE(kitchen->sent.empty());
  EXPECT_TRUE(event_kinds().empty());

  // A bill that is not on the till has no view to answer with, so even keeping it is an error.
  const auto missing =
      shared_bills::resolve_tab_conflict(*till, waiter_session, "sale-9", ConflictChoice::KeepBill, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "tab_not_open");
}

TEST_F(ResolveConflict, KeepingTheBillDismissesTheRefusalClearsTheMarkAndAuditsOnly) {
  struct Case {
    const char* what;
    const char* kind;
    bool refusal_gone;
    const char* refusal_after;
  };
  // Keeping the bill works in whatever state the refusal is. The last column is what row() reads
  // afterwards, with "none" for no row at all.
  const Case cases[] = {
      {"refusal waiting", "tab.voided", false, "rejected|m-1"},
      {"refusal already dealt with", "tab.left_unpaid", false, "rejected|m-1"},
      {"refusal gone", "tab.voided", true, "none"},
  };
  sent_line("d", 0, 1'000);
  for (const auto& c : cases) {
    exec("DELETE FROM outbox; DELETE FROM audit_log");
    refused(c.kind, json{{"reason", "Wrong table"}});
    // Already dismissed by pointing to itself; resolving must leave that as it is.
    if (std::string(c.what) == "refusal already dealt with") exec("UPDATE outbox SET superseded_by = 'm-1'");
    if (c.refusal_gone) exec("DELETE FROM outbox");
    // The waiter holds neither close right: keeping the bill needs none.
    const auto view = resolve(waiter_session, ConflictChoice::KeepBill);
    ASSERT_TRUE(view.has_value()) << c.what << ": " << view.error().message();
    // The version stays at 3, because keeping the bill is no change the back office has to hear
    // of. The row count below confirms that nothing was queued.
    EXPECT_EQ(bill(), "open|3|NULL|1|1") << c.what;
    EXPECT_EQ(row("SELECT status, superseded_by FROM outbox"), c.refusal_after) << c.what;
    EXPECT_EQ(row("SELECT count(*) FROM outbox"), c.refusal_gone ? "0" : "1") << c.what;
    EXPECT_EQ(row("SELECT action, staff_uuid, approved_by_staff_uuid IS NULL, subject_uuid FROM audit_log"),
              std::string("tab.conflict_kept|") + kWaiter + "|1|sale-1")
        << c.what;
    EXPECT_EQ(json::parse(row("SELECT detail FROM audit_log")), (json{{"kind", c.kind}})) << c.what;
  }
  EXPECT_TRUE(kitchen->voided.empty());
  EXPECT_TRUE(kitchen->sent.empty());
  // One for each of the three cases.
  EXPECT_EQ(std::ranges::count(event_kinds(), "tabs_changed"), 3);
}

TEST_F(ResolveConflict, SendingAVoidAgainTakesOffOnlyDishesSentAfterTheRefusedVoid) {
  // The refused void's ticket covers d-old, d-new was sent without being covered, and d-unsent
  // never reached the kitchen. Only d-new needs a VOID ticket, and its option o-new goes with it.
  sent_line("d-old", 0, 1'000);
  sent_line("o-old", 1, 1'000, "d-old");
  sent_line("d-new", 2, 5'000);
  sent_line("o-new", 3, 5'000, "d-new");
  sent_line("d-unsent", 4, std::nullopt);
  // The version 2 and the waiter as approver are out of date on purpose: the resend must replace
  // both but keep the reason and the old ticket.
  refused("tab.voided", json{{"tab_version_before", 2},
                             {"reason", "Wrong table"},
                             {"approved_by_user_uuid", kWaiter},
                             {"void_tickets", json::array({old_ticket})}});
  // One unsent change of the bill counts towards the version the resent void starts from.
  exec(
      "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
      "payload, created_at, status) VALUES ('m-2', 1008, 'tab.details_changed', 'ent-2', 'waiter-1', 1, "
      "'{\"sale_uuid\":\"sale-1\"}', 1, 'pending')");

  // Taking off a sent dish needs a right the waiter lacks. The failed attempt must leave the
  // version and both halves of the mark alone, or the attempt with an approval could not follow.
  const auto refused_without = resolve(waiter_session, ConflictChoice::SendAgain);
  ASSERT_FALSE(refused_without.has_value());
  EXPECT_EQ(refused_without.error().code(), "permission_required");
  EXPECT_EQ(bill(), "open|3|NULL|0|0");

  const auth::Approval approval = open_approval("approval-1", Permission::PosSentLinesVoid);
  const auto view = resolve(waiter_session, ConflictChoice::SendAgain, approval);
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(view->summary.sale_uuid, "sale-1");
  EXPECT_EQ(bill(), "voided|4|Wrong table|1|1");
  EXPECT_EQ(kitchen->voided, (std::vector<std::string>{"d-new"}));
  // The old ticket was given before, so only the new one goes to the kitchen.
  EXPECT_EQ(kitchen->sent, (std::vector<std::vector<std::string>>{{"void-d-new"}}));
  // A successful resend uses the approval up.
  EXPECT_FALSE(approval_open("approval-1"));
  EXPECT_EQ(row("SELECT count(*) FROM used_approvals"), "1");

  // m-1 stays rejected but now points to its replacement, which is pending under the entity uuid
  // of the first close.
  EXPECT_EQ(row("SELECT status, superseded_by IS NOT NULL FROM outbox WHERE mutation_uuid = 'm-1'"), "rejected|1");
  EXPECT_EQ(resent("kind, entity_uuid, status"), "tab.voided|ent-close|pending");
  const json payload = json::parse(resent("payload"));
  // Server version 3 plus the one unsent change m-2 gives 4. The 2 of the refused payload is not
  // carried over.
  EXPECT_EQ(payload["tab_version_before"], 4);
  // The manager who gave the approval replaces the approver of the refused void.
  EXPECT_EQ(payload["approved_by_user_uuid"], kManager);
  EXPECT_EQ(payload["reason"], "Wrong table");
  // This flag belongs to the till's audit detail, checked below, and is not sent.
  EXPECT_FALSE(payload.contains("after_conflict"));
  // The back office never accepted the first void, so the new one carries the old ticket
  // unchanged, followed by the new one.
  ASSERT_EQ(payload["void_tickets"].size(), 2u);
  EXPECT_EQ(payload["void_tickets"][0], old_ticket);
  EXPECT_EQ(payload["void_tickets"][1]["uuid"], "void-d-new");
  // Ties the ticket to the close that carries it.
  EXPECT_EQ(row("SELECT sent_entity_uuid FROM tab_tickets WHERE uuid = 'void-d-new'"), "ent-close");

  EXPECT_EQ(row("SELECT action, staff_uuid, approved_by_staff_uuid FROM audit_log WHERE action = 'tab.voided'"),
            std::string("tab.voided|") + kWaiter + "|" + kManager);
  EXPECT_EQ(json::parse(row("SELECT detail FROM audit_log WHERE action = 'tab.voided'")),
            (json{{"reason", "Wrong table"}, {"receipt_number", "T1-sale-1"}, {"after_conflict", true}}));
  EXPECT_EQ(std::ranges::count(event_kinds(), "tabs_changed"), 1);
}

TEST_F(ResolveConflict, SendingAgainNeedsTheRightOnlyWhereTheCloseNeedsIt) {
  struct Case {
    const char* what;
    const char* kind;
    std::optional<std::int64_t> sent_at;
    bool waiter_refused;  // the waiter holds neither right
  };
  // Voiding needs a right only once a dish has been sent, whereas leaving a bill unpaid needs one
  // in both of its cases.
  const Case cases[] = {
      {"void, nothing sent", "tab.voided", std::nullopt, false},
      {"left unpaid, nothing sent", "tab.left_unpaid", std::nullopt, true},
      {"left unpaid, a dish sent", "tab.left_unpaid", 1'000, true},
  };
  for (const auto& c : cases) {
    // Each turn ends with a closed bill, so status, close data and version are put back.
    exec(
        "DELETE FROM outbox; DELETE FROM audit_log; DELETE FROM tab_lines; "
        "UPDATE tabs SET status = 'open', closed_at = NULL, closed_reason = NULL, tab_version = 3");
    sent_line("d", 0, c.sent_at);
    refused(c.kind, json{{"reason", "Ran off"}, {"void_tickets", json::array({old_ticket})}});
    const auto by_waiter = resolve(waiter_session, ConflictChoice::SendAgain);
    EXPECT_EQ(by_waiter.has_value(), !c.waiter_refused) << c.what;
    const auth::Session& who = c.waiter_refused ? head_session : waiter_session;
    // The waiter's refused attempt must leave the conflict whole, or the head waiter would find
    // nothing to send again.
    if (c.waiter_refused) {
      EXPECT_EQ(by_waiter.error().code(), "permission_required") << c.what;
      ASSERT_TRUE(resolve(who, ConflictChoice::SendAgain).has_value()) << c.what;
    }
    // Cutting four characters removes "tab.", so tab.left_unpaid gives left_unpaid, the status the
    // bill should have.
    EXPECT_EQ(row("SELECT status FROM tabs"), std::string(c.kind).substr(4)) << c.what;
    const json payload = json::parse(resent("payload"));
    // Without an approval, the person who sends the close again is named as the approver.
    EXPECT_EQ(payload["approved_by_user_uuid"], who.staff_uuid) << c.what;
    // No ticket is added, not even for the dish sent in the last case: a bill left unpaid does not
    // take its dishes off.
    EXPECT_EQ(payload["void_tickets"], json::array({old_ticket})) << c.what;
    EXPECT_EQ(row("SELECT action FROM audit_log"), c.kind) << c.what;
  }
  EXPECT_TRUE(kitchen->voided.empty());
}

TEST_F(ResolveConflict, ADishSentWhileTheResendWaitedForTheWriterStillNeedsTheRight) {
  sent_line("d", 0, std::nullopt);
  refused("tab.voided", json{{"reason", "Wrong table"}});
  auto device = till->opened().value();
  // Starts with another error than the one expected, so a result that was never written cannot
  // pass.
  std::expected<TabView, errors::PosError> result = std::unexpected(errors::PosError(errors::kinds::TabNotOpen{}));
  // Declared outside the block so that it is joined after the writer is released. Joining inside
  // would wait for a thread that is itself waiting for the writer.
  std::thread resending;
  {
    auto writer = device->db.lock_writer();
    ASSERT_TRUE(writer.has_value());
    resending = std::thread([&] { result = resolve(waiter_session, ConflictChoice::SendAgain); });
    // Gives the thread time to reach the writer lock, so the dish is sent between its first look
    // at the bill and its write.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(writer->connection().execute("UPDATE tab_lines SET sent_at = 1000").has_value());
  }
  resending.join();
  ASSERT_FALSE(result.has_value());
  // Nothing was sent when the waiter asked, so no right was needed then. The error shows that the
  // question is asked again once the writer is held.
  EXPECT_EQ(result.error().code(), "permission_required");
  EXPECT_EQ(bill(), "open|3|NULL|0|0");
  EXPECT_EQ(row("SELECT superseded_by IS NULL FROM outbox"), "1");
}

TEST_F(ResolveConflict, AConflictKeptWhileTheResendWaitedForTheWriterIsNotSentAgain) {
  sent_line("d", 0, std::nullopt);
  refused("tab.voided", json{{"reason", "Wrong table"}});
  auto device = till->opened().value();
  // A different error from the expected tab_not_open, so an unwritten result would be noticed.
  std::expected<TabView, errors::PosError> result = std::unexpected(errors::PosError(errors::kinds::Server{}));
  std::thread resending;
  {
    auto writer = device->db.lock_writer();
    ASSERT_TRUE(writer.has_value());
    resending = std::thread([&] { result = resolve(waiter_session, ConflictChoice::SendAgain); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Does by hand what keeping the bill does: the refusal is dismissed and the mark cleared while
    // the resend waits.
    EXPECT_TRUE(writer->connection()
                    .execute_batch("UPDATE outbox SET superseded_by = mutation_uuid; "
                                   "UPDATE tabs SET conflict_kind = NULL, conflict_mutation_uuid = NULL")
                    .has_value());
  }
  resending.join();
  ASSERT_FALSE(result.has_value());
  // A call that starts without a mark gets the unchanged view, but one that loses its mark on the
  // way gets an error, so nobody takes the close for sent.
  EXPECT_EQ(result.error().code(), "tab_not_open");
  // Still a single row, so no second close was queued.
  EXPECT_EQ(row("SELECT count(*), status FROM outbox"), "1|rejected");
  EXPECT_EQ(row("SELECT status FROM tabs"), "open");
}

TEST_F(ResolveConflict, TheRefusedReasonIsKeptWholeButCutOnTheBill) {
  std::string reason;
  // Two bytes for each character tell a cut by characters from a cut by bytes: 300 characters take
  // 600 bytes, and the 255 kept on the bill take 510.
  for (int i = 0; i < 300; ++i) reason += "\xC3\xBC";  // one character, two bytes
  std::string cut;
  for (int i = 0; i < 255; ++i) cut += "\xC3\xBC";
  struct Case {
    const char* what;
    json given;
    std::string closed_reason;
    std::string audited;
  };
  // A reason that is missing or no text counts as empty on the bill and in the audit log. A long
  // one is cut on the bill only.
  const Case cases[] = {
      {"no reason", json::object(), "", ""},
      {"a reason that is no text", json{{"reason", 7}}, "", ""},
      {"a long reason", json{{"reason", reason}}, cut, reason},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM outbox; DELETE FROM audit_log; UPDATE tabs SET status = 'open', tab_version = 3");
    refused("tab.voided", c.given);
    // The bill has no sent dish, so the waiter can void it without a right.
    ASSERT_TRUE(resolve(waiter_session, ConflictChoice::SendAgain).has_value()) << c.what;
    EXPECT_EQ(row("SELECT closed_reason FROM tabs"), c.closed_reason) << c.what;
    EXPECT_EQ(json::parse(row("SELECT detail FROM audit_log"))["reason"], c.audited) << c.what;
    // The resent payload keeps what was given, even the number 7. The null default makes an absent
    // reason comparable, so a reason added on the way would fail the test.
    EXPECT_EQ(json::parse(resent("payload")).value("reason", json(nullptr)), c.given.value("reason", json(nullptr)))
        << c.what;
  }
}

TEST_F(ResolveConflict, SendingAgainIsRefusedWhenTheRefusalIsGoneOrTheBillIsNotOpen) {
  // The dish is sent and each case brings an approval for it, so a missing right cannot be the
  // cause of the refusal.
  sent_line("d", 0, 1'000);
  struct Case {
    const char* what;
    const char* change;
  };
  const Case cases[] = {
      {"refusal gone", "DELETE FROM outbox"},
      {"bill paid meanwhile", "UPDATE tabs SET status = 'paid'"},
  };
  for (const auto& c : cases) {
    // Emptied first because refused() inserts m-1 again, and the second case needs the bill open
    // before it changes it.
    exec("DELETE FROM outbox; UPDATE tabs SET status = 'open'");
    refused("tab.voided", json{{"reason", "Wrong table"}});
    exec(c.change);
    // Each case has an approval of its own, so its state can be checked separately.
    const auth::Approval approval = open_approval(std::string("approval-") + c.what, Permission::PosSentLinesVoid);
    const auto refused_now = resolve(waiter_session, ConflictChoice::SendAgain, approval);
    ASSERT_FALSE(refused_now.has_value()) << c.what;
    // A refused resend must not use up the approval. The mark stays as well, and no VOID ticket is
    // left behind.
    EXPECT_TRUE(approval_open(std::string("approval-") + c.what)) << c.what;
    EXPECT_EQ(row("SELECT conflict_kind FROM tabs"), "tab.voided") << c.what;
    EXPECT_EQ(row("SELECT count(*) FROM tab_tickets"), "0") << c.what;
  }
  EXPECT_TRUE(kitchen->sent.empty());
  EXPECT_EQ(row("SELECT count(*) FROM audit_log WHERE action = 'tab.voided'"), "0");
}

}  // namespace resolve_conflict_test
