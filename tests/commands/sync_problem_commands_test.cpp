// The sync panel's status and the sending again of refused or held records, called by name.
#include "commands/sync_problem_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/permission.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/log_capture.hpp"

namespace sync_problem_commands_test {

namespace {

using nlohmann::json;
using testing_support::CommandRig;

// The defaults describe a row with no error code, no answer from the server and an empty payload,
// so a test names just the fields that matter to it. The members are set by designated
// initializers, which must follow this order.
struct Entry {
  std::string uuid;
  std::string kind;
  std::string entity;
  std::string status;
  std::optional<std::string> code = std::nullopt;
  bool answered = false;
  std::string payload = "{}";
};

// An outbox row in any state; its device_seq follows the rows before it and the device sequence goes on after it.
void queue(CommandRig& rig, const Entry& e) {
  // The sequence is one more than the highest in the table, and COALESCE makes it 1 when the table
  // is empty. Tests can therefore tell a row's device_seq from the order of their queue calls.
  auto conn = rig.connection();
  ASSERT_TRUE(conn.run("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, "
                       "client_created_at, payload, created_at, status, last_error_code, server_answered) "
                       "VALUES (?1, (SELECT COALESCE(MAX(device_seq), 0) + 1 FROM outbox), ?2, ?3, 'staff-1', 1000, "
                       "?4, 1000, ?5, ?6, ?7)",
                       e.uuid, e.kind, e.entity, e.payload, e.status, e.code, e.answered)
                  .has_value());
  // Commands that make a new copy take their number from this single row. Moved on after each
  // insert, it stays above the rows written by hand: with two rows queued, the next copy gets 3.
  ASSERT_TRUE(conn.run("INSERT OR REPLACE INTO device_sequence (id, next_value) "
                       "VALUES (1, (SELECT MAX(device_seq) + 1 FROM outbox))")
                  .has_value());
}

// A deferred record goes into its own table and is given no device_seq, so it does not disturb the
// numbering of the outbox.
void defer(CommandRig& rig, std::string_view uuid, std::string_view kind) {
  auto conn = rig.connection();
  ASSERT_TRUE(conn.run("INSERT INTO deferred_mutations (mutation_uuid, kind, entity_uuid, actor_staff_uuid, "
                       "client_created_at, payload, created_at) VALUES (?1, ?2, 'entity', 'staff-1', 1000, '{}', 1000)",
                       uuid, kind)
                  .has_value());
}

// Opens the approval in the till as well as returning it as an argument, so the command will find
// it there. The leading :: is needed because plain json means the nlohmann type in this namespace.
json approval_arg(CommandRig& rig, std::string uuid, Permission permission = Permission::PosDevicesManage) {
  return ::json::to_value(testing_support::open_approval(rig.till(), std::move(uuid), permission));
}

json send_again(std::string_view uuid, json approval) {
  return {{"mutationUuid", std::string(uuid)}, {"approval", std::move(approval)}};
}

// Works on its own copy of the arguments, so a case can swap in a uuid of the wrong type and leave
// the rest well formed.
json with_uuid(json args, json uuid) {
  args["mutationUuid"] = std::move(uuid);
  return args;
}

// Has every field an approval needs but is never opened in a till. It passes the reading of
// arguments and fails only when the till is asked about it.
const json any_approval = {{"approval_uuid", "ap-1"},
                           {"manager_staff_uuid", "manager-1"},
                           {"manager_name", "Otieno"},
                           {"permission", "tenant.pos.devices.manage"},
                           {"approved_at", 1}};

TEST(SyncProblemCommands, AFailedStartAnswersItsErrorUnlessAnArgumentIsWrong) {
  // Kept apart from the table because the refusal repeats it after naming the argument and the
  // command.
  const std::string missing_uuid = "command release_mutation missing required key mutationUuid";
  const struct {
    const char* command;
    json args;
    std::string argument_error;  // empty: the arguments read, the start error answers
  } cases[] = {
      {"sync_status", json::object(), ""},
      {"sync_problems", json::object(), ""},
      {"release_mutation", send_again("m-1", any_approval), ""},
      {"resend_after_dependency", send_again("m-1", any_approval), ""},
      {"release_mutation", {{"approval", any_approval}},
       "invalid args `mutationUuid` for command `release_mutation`: " + missing_uuid},
      {"release_mutation", with_uuid(send_again("m-1", any_approval), 7),
       "invalid args `mutationUuid` for command `release_mutation`: invalid type: integer `7`, expected a string"},
      {"release_mutation", {{"mutationUuid", "m-1"}},
       "invalid args `approval` for command `release_mutation`: "
       "command release_mutation missing required key approval"},
      {"resend_after_dependency", with_uuid(send_again("m-1", any_approval), nullptr),
       "invalid args `mutationUuid` for command `resend_after_dependency`: invalid type: null, expected a string"},
      {"resend_after_dependency", send_again("m-1", "ap-1"),
       "invalid args `approval` for command `resend_after_dependency`: "
       "invalid type: string \"ap-1\", expected struct Approval"},
  };
  // Argument faults must give the same text whether or not the start failed, so they run on both
  // tills. The cases with good arguments are checked on the failed start alone; on the started
  // till they are not called.
  for (const bool failed : {true, false}) {
    CommandRig rig({.failed_start = failed});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(failed ? "failed start: " : "started: ") + c.command + " " + c.args.dump());
      if (!c.argument_error.empty()) {
        EXPECT_EQ(rig.error(c.command, c.args), json(c.argument_error));
      } else if (failed) {
        EXPECT_EQ(rig.error(c.command, c.args).value("code", ""), "must_set_up_again");
      }
    }
  }
}

TEST(SyncProblemCommands, ATillNotSetUpIsNotEnrolled) {
  CommandRig rig({.enrolled = false});
  for (const char* command : {"sync_status", "sync_problems"})
    EXPECT_EQ(rig.error(command).value("code", ""), "not_enrolled") << command;
  // The approval is opened in this very till, so not_enrolled cannot be the result of a missing
  // approval.
  for (const char* command : {"release_mutation", "resend_after_dependency"})
    EXPECT_EQ(rig.error(command, send_again("m-1", approval_arg(rig, "ap-1"))).value("code", ""), "not_enrolled")
        << command;
}

TEST(SyncStatus, AnEmptyOutboxAnswersEmptyCountsAndNoOldestInFieldOrder) {
  CommandRig rig;
  // The whole text is compared, which fixes the order and the form of nothing: maps are {}, lists
  // are [], counts are 0, and unknown times and kinds are null.
  EXPECT_EQ(rig.call("sync_status"),
            R"(ok {"enrolled":true,"bootstrapped":true,"online":false,"last_successful_sync_at":null,)"
            R"("last_push_at":null,"last_pull_at":null,"outbox":{},"waiting_by_kind":{},)"
            R"("waiting_for_server_support":0,"waiting_for_server_support_by_kind":{},)"
            R"("oldest_unsynced_kind":null,"oldest_unsynced_age_ms":null,"recent_rejections":[],)"
            R"("sales_at_stale_prices":0,"backing_off_until":null,"change_cursor":null,"server_latest_seq":null})");
}

TEST(SyncStatus, CountMapsHaveTheirKeysInAscendingByteOrder) {
  CommandRig rig;
  // Queued out of order; capitals sort before small letters, "." before "_", and multibyte text last.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"sale.voided", "sending"}, {"\xC3\xA9v.kind", "pending"}, {"sale_z", "held"},   {"Sale.x", "pending"},
      {"sale.recorded", "applied"}, {"sale.recorded", "pending"}, {"tab.paid", "rejected"}, {"tab.paid", "duplicate"},
  };
  // Gives the rows the uuids m-1 to m-8 in the order listed, so the sale.voided row is the oldest.
  int n = 0;
  for (const auto& [kind, status] : rows)
    queue(rig, {.uuid = "m-" + std::to_string(++n), .kind = kind, .entity = "e", .status = status});
  defer(rig, "d-1", "waitlist.added");
  defer(rig, "d-2", "tab.opened");
  defer(rig, "d-3", "Tab.opened");
  defer(rig, "d-4", "tab.opened");

  const std::string answer = rig.call("sync_status");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  // Searches the raw answer, because parsing it into plain json would sort the keys and hide the
  // order being tested.
  const auto has = [&](const std::string& part) { EXPECT_NE(answer.find(part), std::string::npos) << part; };
  has(R"("outbox":{"applied":1,"duplicate":1,"held":1,"pending":3,"rejected":1,"sending":1})");
  // Only pending, sending and held rows are waiting. sale.recorded was queued twice, but its
  // applied row is left out and it counts 1; tab.paid, rejected and duplicate, does not appear at
  // all. The last key is in an ordinary string because a raw one would not turn the hex escapes
  // into bytes.
  has(R"("waiting_by_kind":{"Sale.x":1,"sale.recorded":1,"sale.voided":1,"sale_z":1,)"
      "\"\xC3\xA9v.kind\":1}");
  // Four deferred rows of three kinds: "tab.opened" was deferred twice, and "Tab.opened" is a kind
  // of its own.
  has(R"("waiting_for_server_support":4,)"
      R"("waiting_for_server_support_by_kind":{"Tab.opened":1,"tab.opened":2,"waitlist.added":1})");
  // The first row queued is still sending, and a record on its way counts as unsynced until it is
  // answered.
  has(R"("oldest_unsynced_kind":"sale.voided")");
}

TEST(SyncStatusReply, WritesEveryFieldInItsOrder) {
  // Filled by hand, so the writer is tested without a till or a database. The times and the two
  // cursors all differ, so a value written under its neighbour's name would show.
  maintenance::SyncStatusView view;
  view.bootstrapped = true;
  view.online = true;
  view.last_successful_sync_at = 11;
  view.last_push_at = 12;
  view.last_pull_at = 13;
  // Given with pending first and expected with held first: the reply follows key order and not the
  // order of filling.
  view.outbox = {{"pending", 2}, {"held", 1}};
  view.waiting_by_kind = {{"sale.recorded", 3}};
  view.waiting_for_server_support = 1;
  view.waiting_for_server_support_by_kind = {{"tab.opened", 1}};
  view.oldest_unsynced_kind = "sale.recorded";
  // A negative age is written as it is, neither cut to zero nor turned into null.
  view.oldest_unsynced_age_ms = -5;
  view.recent_rejections = {{"m-1", "tab.paid", std::nullopt, std::nullopt, std::nullopt, "held", 1000}};
  view.sales_at_stale_prices = 4;
  view.backing_off_until = 2000;
  view.change_cursor = 77;
  view.server_latest_seq = 90;
  EXPECT_EQ(commands::reply_sync_status(view),
            R"({"enrolled":true,"bootstrapped":true,"online":true,"last_successful_sync_at":11,"last_push_at":12,)"
            R"("last_pull_at":13,"outbox":{"held":1,"pending":2},"waiting_by_kind":{"sale.recorded":3},)"
            R"("waiting_for_server_support":1,"waiting_for_server_support_by_kind":{"tab.opened":1},)"
            R"("oldest_unsynced_kind":"sale.recorded","oldest_unsynced_age_ms":-5,"recent_rejections":)"
            R"([{"mutation_uuid":"m-1","kind":"tab.paid","error_code":null,"message":null,"subject":null,)"
            R"("status":"held","at":1000}],"sales_at_stale_prices":4,"backing_off_until":2000,"change_cursor":77,)"
            R"("server_latest_seq":90})");
}

TEST(SyncProblems, ListsTheRefusedAndHeldNewestFirstAsTheStatusDoes) {
  CommandRig rig;
  // Of the four rows, only m-1 and m-3 belong in the list. m-2 is merely pending, and m-4 is
  // refused but is marked below as replaced.
  queue(rig, {.uuid = "m-1", .kind = "customer.created", .entity = "c-1", .status = "rejected",
              .code = "validation_failed", .answered = true});
  queue(rig, {.uuid = "m-2", .kind = "sale.recorded", .entity = "s-1", .status = "pending"});
  queue(rig, {.uuid = "m-3", .kind = "tab.paid", .entity = "t-1", .status = "held", .code = "server_error"});
  queue(rig, {.uuid = "m-4", .kind = "tab.paid", .entity = "t-2", .status = "rejected", .code = "tab_conflict",
              .answered = true});
  // Any value in superseded_by takes a row off the list. The row's own uuid serves here, so no
  // second record is needed.
  rig.exec("UPDATE outbox SET superseded_by = mutation_uuid WHERE mutation_uuid = 'm-4'");

  const std::string problems = rig.call("sync_problems");
  ASSERT_TRUE(problems.starts_with("ok [")) << problems;
  const json listed = json::parse(problems.substr(3));
  ASSERT_EQ(listed.size(), 2u);
  // m-3 was queued after m-1 and so comes first, although it is held and the other is refused.
  EXPECT_EQ(listed[0].value("mutation_uuid", ""), "m-3");
  EXPECT_EQ(listed[1].value("mutation_uuid", ""), "m-1");
  EXPECT_EQ(listed[1].value("error_code", ""), "validation_failed");

  const std::string status = rig.call("sync_status");
  // The status must hold the same list, byte for byte. substr(3) drops "ok ", and the comma after
  // the list makes sure the match ends where the field does.
  EXPECT_NE(status.find(R"("recent_rejections":)" + problems.substr(3) + ","), std::string::npos) << status;
}

TEST(ReleaseMutation, SendsAnUnansweredEntryItselfAndAnAnsweredOneAsANewCopyWhenItsCodeAllows) {
  // Whether the server has answered decides the path. An unanswered record goes back to pending
  // under its own uuid and number. An answered one keeps its row and is replaced by a copy, but
  // only for a code that allows it; credit_limit_exceeded does not, so that row stays rejected and
  // is not superseded.
  const struct {
    const char* what;
    const char* status;
    const char* code;
    bool answered;
    const char* answer;  // "new": a new copy; else the whole answer
    const char* entry;   // status|device_seq|superseded afterwards
  } cases[] = {
      {"held, never answered", "held", "server_error", false, R"(ok {"released":"same_mutation"})", "pending|2|0"},
      {"refused, never answered", "rejected", "server_error", false, R"(ok {"released":"same_mutation"})",
       "pending|2|0"},
      {"refused sale_not_found", "rejected", "sale_not_found", true, "new", "rejected|2|1"},
      {"refused credit_limit_exceeded", "rejected", "credit_limit_exceeded", true,
       R"(error {"code":"stored_data_invalid","detail":{"code":"stored_data_invalid","detail":)"
       R"("stored data is invalid: a mutation refused with credit_limit_exceeded cannot be sent again",)"
       R"("error":"database"},)"
       R"("message":"database: stored data is invalid: a mutation refused with credit_limit_exceeded )"
       R"(cannot be sent again"})",
       "rejected|2|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandRig rig;
    // Takes number 1, so the record under test has 2 and a new copy has 3. The three numbers then
    // cannot be confused.
    queue(rig, {.uuid = "m-1", .kind = "sale.recorded", .entity = "s-0", .status = "applied"});
    queue(rig, {.uuid = "m-2", .kind = "sale.voided", .entity = "s-1", .status = c.status, .code = c.code,
                .answered = c.answered});
    const std::string answer = rig.call("release_mutation", send_again("m-2", approval_arg(rig, "ap-1")));
    // Wrapped in a string_view because comparing two const char pointers with == would compare
    // addresses and not text.
    if (std::string_view(c.answer) == "new") {
      // The copy's uuid is made inside the command, so it is read back from the row it replaces
      // and the expected answer is built from it.
      const std::string copy = rig.row("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-2'");
      const std::string seq = rig.row("SELECT device_seq FROM outbox WHERE mutation_uuid = '" + copy + "'");
      EXPECT_EQ(answer, R"(ok {"released":"new_mutation","mutation_uuid":")" + copy + R"(","device_seq":)" + seq + "}");
      EXPECT_EQ(seq, "3");  // above every earlier one
      EXPECT_EQ(rig.row("SELECT status FROM outbox WHERE mutation_uuid = '" + copy + "'"), "pending");
      // The replaced row leaves the list and its copy is pending, so no problem remains.
      EXPECT_EQ(rig.ok("sync_problems"), json::array());
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    // Checked for each case, refused ones included. For sale_not_found it reads rejected|2|1: the
    // old row keeps its status and number and gains a link to its copy.
    EXPECT_EQ(rig.row("SELECT status, device_seq, superseded_by IS NOT NULL FROM outbox WHERE mutation_uuid = 'm-2'"),
              c.entry);
  }
}

TEST(ResendAfterDependency, WaitsUntilTheSalesRefusedRecordIsSentAgain) {
  CommandRig rig;
  // The void is tied to this sale through its payload: sale_uuid there is the entity uuid here.
  // The sale has no live copy yet, so the void has nothing it could follow.
  queue(rig, {.uuid = "m-sale", .kind = "sale.recorded", .entity = "sale-1", .status = "rejected",
              .code = "validation_failed", .answered = true});
  queue(rig, {.uuid = "m-void", .kind = "sale.voided", .entity = "void-1", .status = "held",
              .code = "depends_on_rejected", .payload = R"({"sale_uuid":"sale-1"})"});

  const json refused = rig.error("resend_after_dependency", send_again("m-void", approval_arg(rig, "ap-1")));
  EXPECT_EQ(refused.value("code", ""), "stored_data_invalid");
  EXPECT_EQ(refused.value("message", ""),
            "database: stored data is invalid: a change mutation m-void depends on was refused; "
            "send that one again first");
  // The refused resend left the void held and made no copy of it.
  EXPECT_EQ(rig.row("SELECT status, superseded_by IS NULL FROM outbox WHERE mutation_uuid = 'm-void'"), "held|1");

  // Uses a second approval, ap-2, so that ap-1 is still open for the void.
  const json sale = rig.ok("release_mutation", send_again("m-sale", approval_arg(rig, "ap-2")));
  ASSERT_EQ(sale.value("released", ""), "new_mutation");
  // The approval refused above was not used up.
  const std::string answer = rig.call("resend_after_dependency", send_again("m-void", approval_arg(rig, "ap-1")));
  const std::string copy = rig.row("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-void'");
  // The queued rows have 1 and 2 and the sale's copy took 3, so the void's copy gets 4 and goes
  // after the sale it depends on.
  EXPECT_EQ(answer, R"(ok {"replaced_mutation_uuid":"m-void","mutation_uuid":")" + copy + R"(","device_seq":4})");
}

TEST(SendAgain, AnApprovalForAnotherPermissionOrUsedBeforeIsInvalidAndChangesNothing) {
  // Starts before the till is built, so the search at the end also covers its start.
  testing_support::LogCapture log;
  CommandRig rig;
  queue(rig, {.uuid = "m-1", .kind = "sale.recorded", .entity = "s-1", .status = "held", .code = "server_error"});
  queue(rig, {.uuid = "m-2", .kind = "sale.recorded", .entity = "s-2", .status = "rejected",
              .code = "depends_on_rejected", .answered = true});
  queue(rig, {.uuid = "m-3", .kind = "sale.recorded", .entity = "s-3", .status = "held", .code = "server_error"});
  // Releasing m-3 with this approval must succeed first; only then does offering it again test a
  // second use.
  const json spent = approval_arg(rig, "ap-spent");
  ASSERT_EQ(rig.ok("release_mutation", send_again("m-3", spent)), json({{"released", "same_mutation"}}));
  // This one is open in the till and its uuid is right, but the manager's name was changed
  // afterwards. It must be refused, so matching the uuid is not enough.
  json altered = approval_arg(rig, "ap-altered");
  altered["manager_name"] = "Someone else";

  const struct {
    const char* what;
    json approval;
  } approvals[] = {
      {"for the staff PINs", approval_arg(rig, "ap-pins", Permission::StaffPinsManage)},
      {"used before", spent},
      {"never issued", any_approval},
      {"altered", altered},
  };
  // Taken after m-3 was released, so its move to pending is part of the baseline.
  const std::string before = rig.row("SELECT group_concat(mutation_uuid || status, ',') FROM outbox");
  // Two commands, two records and four approvals make 16 refusals. One record is unanswered and
  // the other answered, so neither way of sending again can slip past the approval check.
  for (const char* command : {"release_mutation", "resend_after_dependency"}) {
    for (const char* uuid : {"m-1", "m-2"}) {
      for (const auto& a : approvals) {
        SCOPED_TRACE(std::string(command) + " " + uuid + ", approval " + a.what);
        EXPECT_EQ(rig.error(command, send_again(uuid, a.approval)).value("code", ""), "approval_invalid");
      }
    }
  }
  EXPECT_EQ(rig.row("SELECT group_concat(mutation_uuid || status, ',') FROM outbox"), before);
  // Only the approval that did its work is marked as used; a refusal does not write one down.
  EXPECT_EQ(rig.row("SELECT group_concat(approval_uuid) FROM used_approvals"), "ap-spent");
  // ap-1 is the approval that was never issued. Its uuid must stay out of the log as well,
  // although the till does not know it.
  for (const char* uuid : {"ap-spent", "ap-pins", "ap-altered", "ap-1"})
    EXPECT_EQ(log.text().find(uuid), std::string::npos) << uuid << " in the log:\n" << log.text();
}

}  // namespace

}  // namespace sync_problem_commands_test
