// The shift commands through the dispatch, on an enrolled till with a receipt printer: opening with its float
// source, the cash event and cash count arguments, the X report, the close that waits for a note, and the
// open exchange's reading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/command_rig.hpp"
#include "tests/support/json_keys.hpp"
#include "tests/support/live_staff.hpp"

namespace shift_commands_test {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Compared as a vector with the keys in the order they were written, so the order here is checked
// as well as the names. A field with no value is still present as null: an open shift has
// "closed_at" and "z_report_number" as null.
const std::vector<std::string> kSummaryKeys = {"shift_uuid",  "staff_uuid", "staff_name",           "opened_at",
                                               "opening_float_cents", "float_source", "closed_at", "blind",
                                               "closed_by_staff_name", "z_report_number"};
// One list serves both the X report and the close report, so the two must keep the same shape.
// What an X report cannot know, such as the counted cash, is null and not left out. The object
// under "shift" has the keys of the summary list above.
const std::vector<std::string> kReportKeys = {
    "shift",         "kind",          "sale_noun",        "generated_at",
    "sale_count",    "gross_cents",   "offer_discount_cents", "promotion_discount_cents",
    "staff_discount_cents", "reward_discount_cents", "tax_cents", "net_cents",
    "voided_count",  "voided_cents",  "return_count",     "categories",
    "tenders",       "pending_mpesa_cents", "refunds",    "deposit_refunds",
    "deposit_refund_count", "cash_by_staff", "cash_events", "drawer_opens_without_sale",
    "expected_cash_cents", "counted_cash_cents", "over_short_cents", "print_job_uuid"};

// The shared rig's enrolled till with cashier Amina (no permissions of her own), manager Otieno, a receipt
// printer with a drawer, and no expected float, approval amount or note threshold unless a test sets them.
class ShiftCommands : public ::testing::Test {
 protected:
  // Google Test builds a new fixture for every test, so this setup runs each time and no test sees
  // another's shifts or events. The staff rows go in before the sessions that name them.
  ShiftCommands() {
    // Amina's empty permission list is what lets the tests see a cashier refused a large drop and
    // shown no expected cash; giving her a permission here would change those answers.
    rig.exec("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, earns_commission, "
             "updated_seq) VALUES ('staff-1', 'Amina', 'cashier', '[]', 0, 1, 0, 1), "
             "('manager-1', 'Otieno', 'manager', '[\"tenant.pos.shifts.manage\",\"tenant.pos.shifts.view_expected\","
             "\"tenant.pos.cash.pay_out\"]', 0, 1, 0, 1)");
    // The default receipt printer is there so that reports can be printed: the report tests expect
    // a print job uuid in the answer.
    rig.exec("INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, code_page, "
             "supports_qr, drawer_pin, role, is_default) "
             "VALUES ('printer-1', 'Front', 'usb', '/dev/usb/lp0', 80, 48, 'cp437', 0, 2, 'receipt', 1)");
    cashier = rig.session();
    // The permissions repeat those in the manager's staff row above, so the session and the stored
    // row agree. Change both together.
    manager = rig.session("manager-1", "manager",
                          {"tenant.pos.shifts.manage", "tenant.pos.shifts.view_expected", "tenant.pos.cash.pay_out"},
                          "Otieno");
  }

  // Without a second argument the command gets an empty object, so not even a session is sent.
  // Tests that need one pass it through with_session.
  std::string call(const std::string& command, Json args = Json::object()) {
    return rig.call(command, std::move(args));
  }

  // The session and one record argument handed over as JSON text, as the transports do: the text may hold a
  // key twice, which the parsed arguments no longer show.
  std::string call_with_text(const std::string& command, const Json& session, const std::string& key,
                             const std::string& record) {
    // The record is spliced in as it stands, never parsed here, so duplicate keys, their order and
    // the exact number text all reach the command. The columns in the expected errors count from
    // the record's own first character, not from the start of this whole text.
    return rig.call_text(command, "{\"" + key + "\":" + record + ",\"session\":" + session.dump() + "}");
  }

  // Takes its arguments by value, so the caller's object is left alone and one set of case
  // arguments can be used for several calls. A "session" key already present would be overwritten.
  static Json with_session(const Json& session, Json more = Json::object()) {
    more["session"] = session;
    return more;
  }
  // The result of an answer that must be "ok", keys in the order written.
  static Ordered result(const std::string& answer) {
    // A failed expectation here does not stop the test. The caller then gets a null value instead
    // of an object, which is why open() checks is_object() before it reads a key.
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return answer.starts_with("ok ") ? Ordered::parse(answer.substr(3)) : Ordered();
  }
  // The code of a command error; any other answer as it stands.
  static std::string code(const std::string& answer) {
    // An answer that is not an error object comes back whole, so a comparison with an expected
    // code fails and shows what the command really said. A plain-text refusal, a quoted string
    // after "error ", also takes this path.
    if (!answer.starts_with("error {")) return answer;
    return Json::parse(answer.substr(6)).value("code", "");
  }
  // A plain-text refusal as the rig shows it.
  static std::string refusal(const std::string& text) { return "error " + Json(text).dump(); }

  // Opens as the cashier and gives the new shift's uuid, or an empty string when opening failed.
  // Tests use that empty string to check that a further shift can be opened.
  std::string open(std::int64_t float_cents = 10000) {
    const Ordered summary = result(call("open_shift", with_session(cashier, {{"openingFloatCents", float_cents}})));
    return summary.is_object() ? summary["shift_uuid"].get<std::string>() : "";
  }
  // The count comes back as text, which is enough for comparing before with after.
  std::string events() { return rig.row("SELECT count(*) FROM cash_events"); }
  // Writes the given JSON as the whole settings value without merging, so a test must pass
  // everything it needs in one call. A failed ASSERT leaves this helper but not the calling test.
  void business(const std::string& settings) {
    auto conn = rig.connection();
    ASSERT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) "
                             "VALUES ('tenant_settings', ?1, 1)",
                             settings)
                    .has_value());
  }

  // Declared before the sessions so that it is built first and destroyed last.
  testing_support::CommandRig rig;
  Json cashier, manager;
};

TEST_F(ShiftCommands, WithNoShiftTheReadingCommandsAnswerNull) {
  // These three are called with no session at all, and a missing shift is a normal answer to them,
  // not an error. The two commands below act on a shift, so they refuse with a code instead.
  for (const std::string command : {"current_shift", "saved_shift_count", "open_exchange"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command), "ok null");
  }
  EXPECT_EQ(code(call("x_report", with_session(cashier))), "no_open_shift");
  EXPECT_EQ(code(call("close_shift", with_session(cashier, {{"count", {{"counted_cash_cents", 0}}}}))),
            "no_open_shift");
}

// An absent key and an explicit null both mean "drawer". Any other text goes to the command
// exactly as given: "Safe", " drawer" and the empty string are neither trimmed nor case-folded, so
// they do not match a known source and are refused with "reason_required".
TEST_F(ShiftCommands, OpeningFillsInTheDrawerAndHandsAnyGivenSourceOnUnchanged) {
  const struct {
    std::optional<Json> source;  // none: no "floatSource" key
    std::string answer;          // the summary's float_source, or the refusal's code
  } cases[] = {
      {std::nullopt, "drawer"}, {Json(nullptr), "drawer"},         {Json("safe"), "safe"},
      {Json("outside"), "outside"}, {Json("Safe"), "reason_required"}, {Json(""), "reason_required"},
      {Json(" drawer"), "reason_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source ? c.source->dump() : "absent");
    Json args = with_session(cashier, {{"openingFloatCents", 2500}, {"floatNote", nullptr}});
    // The key is added only when the case has a source, which keeps "absent" apart from "null".
    if (c.source) args["floatSource"] = *c.source;
    const std::string opened = call("open_shift", args);
    // A refused opening must leave no shift behind, which also keeps the till ready for the next
    // case.
    if (opened.starts_with("error")) {
      EXPECT_EQ(code(opened), c.answer);
      EXPECT_EQ(call("current_shift"), "ok null");
      continue;
    }
    const Ordered summary = result(opened);
    EXPECT_EQ(testing_support::keys_of(summary), kSummaryKeys);
    EXPECT_EQ(summary["float_source"], c.answer);
    EXPECT_EQ(summary["opening_float_cents"], 2500);
    EXPECT_EQ(summary["staff_name"], "Amina");
    EXPECT_TRUE(summary["closed_at"].is_null());
    // The whole answer text is compared, so the reading command must give the same fields, values
    // and key order as the opening did.
    EXPECT_EQ(call("current_shift"), opened);
    // The same arguments are sent again while the shift is open, so the refusal can come only from
    // the open shift and not from bad input.
    EXPECT_EQ(code(call("open_shift", args)), "shift_already_open");
    // Closing is part of the check and also makes room: without it the next case would meet
    // "shift_already_open". Counting 2500 against a float of 2500 leaves no difference to explain.
    EXPECT_EQ(result(call("close_shift", with_session(cashier, {{"count", {{"counted_cash_cents", 2500}}}})))["kind"],
              "close");
  }
}

// Two layers refuse here. Wrong types and amounts beyond 100000000000 either way are argument
// errors in plain text. An amount of -1 lies within that bound, so it passes the argument reading
// and the command itself refuses it with the code "amount_invalid".
TEST_F(ShiftCommands, TheOpeningFloatIsAWholeNumberOfCents) {
  const std::string prefix = "invalid args `openingFloatCents` for command `open_shift`: ";
  const struct {
    Json args;
    std::string answer;
  } cases[] = {
      {Json::object(), prefix + "command open_shift missing required key openingFloatCents"},
      {{{"openingFloatCents", 2500.5}}, prefix + "invalid type: floating point `2500.5`, expected i64"},
      {{{"openingFloatCents", "2500"}}, prefix + "invalid type: string \"2500\", expected i64"},
      {{{"openingFloatCents", 9223372036854775808ULL}},
       prefix + "invalid value: integer `9223372036854775808`, expected i64"},
      {{{"openingFloatCents", 100000000001}},
       prefix + "invalid value: integer `100000000001`, expected an amount of at most 100000000000 cents either "
                "way of zero"},
      {{{"openingFloatCents", 9223372036854775807}},
       prefix + "invalid value: integer `9223372036854775807`, expected an amount of at most 100000000000 cents "
                "either way of zero"},
      {{{"openingFloatCents", 2500}, {"floatSource", 1}},
       "invalid args `floatSource` for command `open_shift`: invalid type: integer `1`, expected a string"},
      {{{"openingFloatCents", -1}}, "amount_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // A coded refusal is reduced to its code and any other answer is kept whole, so one table can
    // hold both kinds of expectation.
    const std::string answer = call("open_shift", with_session(cashier, c.args));
    EXPECT_EQ(answer.starts_with("error {") ? code(answer) : answer,
              c.answer.starts_with("invalid args") ? refusal(c.answer) : c.answer);
  }
  EXPECT_EQ(call("open_shift", {{"openingFloatCents", 2500}}),
            refusal("invalid args `session` for command `open_shift`: command open_shift missing required key "
                    "session"));
  // None of the refused openings may have opened a shift.
  EXPECT_EQ(call("current_shift"), "ok null");
}

// The list form gives the values in a fixed order: kind, amount, reason, purpose and two more. The
// trailing ones may be left off, so ["drop",300] is enough, but a list with the kind alone is too
// short.
TEST_F(ShiftCommands, ACashEventInputIsAnObjectOrItsValuesInOrder) {
  open();
  // Each accepted input is recorded; the row shows what was read.
  const struct {
    std::string input;  // JSON text
    std::string row;    // kind|amount|reason|purpose
  } accepted[] = {
      {R"({"kind":"drop","amount_cents":5000})", "drop|5000|-|-"},
      {R"({"amount_cents":700,"reason":" float top-up ","kind":"pay_in","screen":{"x":1},"screen":2})",
       "pay_in|700|float top-up|-"},
      {R"({"kind":"pay_out","amount_cents":2000,"reason":"bulbs","pay_out_purpose":"expense"})",
       "pay_out|2000|bulbs|expense"},
      {R"(["pay_out",2000,"bulbs","expense",null,null])", "pay_out|2000|bulbs|expense"},
      {R"(["drop",300])", "drop|300|-|-"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.input);
    ASSERT_EQ(call_with_text("record_cash_event", manager, "input", c.input), "ok null");
    // The newest row is the one with the highest rowid, so each case reads back its own event
    // although earlier ones remain in the table.
    EXPECT_EQ(rig.row("SELECT kind, amount_cents, COALESCE(reason, '-'), COALESCE(pay_out_purpose, '-') "
                      "FROM cash_events ORDER BY rowid DESC LIMIT 1"),
              c.row);
  }

  const std::string prefix = "invalid args `input` for command `record_cash_event`: ";
  const std::string kinds = "expected one of `drop`, `pay_in`, `pay_out`, `no_sale`";
  const std::string purposes = "expected one of `expense`, `owner`, `bank`, `staff_advance`";
  const std::string beyond = "expected an amount of at most 100000000000 cents either way of zero";
  // The column is where reading stopped. In {"kind":"refund", the value fills columns 9 to 16, so
  // the error is at 16. A duplicate key is reported at the colon after its second appearance, and
  // a missing field or a wrong list length at the closing bracket.
  const struct {
    std::string input;
    std::string answer;
  } refused[] = {
      {R"({"kind":"refund","amount_cents":1})", "unknown variant `refund`, " + kinds + " at line 1 column 16"},
      {R"({"kind":"Drop","amount_cents":1})", "unknown variant `Drop`, " + kinds + " at line 1 column 14"},
      {R"({"kind":"pay_out","amount_cents":1,"reason":"x","pay_out_purpose":"rent"})",
       "unknown variant `rent`, " + purposes + " at line 1 column 72"},
      {R"({"kind":"drop","kind":"drop","amount_cents":1})", "duplicate field `kind` at line 1 column 22"},
      {R"({"amount_cents":1})", "missing field `kind` at line 1 column 18"},
      {R"({"kind":"drop","amount_cents":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 33"},
      {R"({"kind":"pay_in","amount_cents":9223372036854775807})",
       "invalid value: integer `9223372036854775807`, " + beyond + " at line 1 column 51"},
      {R"(["drop",100000000001])", "invalid value: integer `100000000001`, " + beyond + " at line 1 column 20"},
      {R"({"kind":"pay_out","amount_cents":-100000000001})",
       "invalid value: integer `-100000000001`, " + beyond + " at line 1 column 46"},
      {R"(["drop"])", "invalid length 1, expected struct CashEventInput with 6 elements at line 1 column 8"},
      {R"(["drop",1,null,null,null,null,null])",
       "invalid length 7, expected 6 elements in sequence at line 1 column 35"},
  };
  // Taken after the accepted inputs were stored, so the comparison at the end proves that no
  // refused input added an event.
  const std::string before = events();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(call_with_text("record_cash_event", manager, "input", c.input), refusal(prefix + c.answer));
  }
  // With no record to read there is no position to report, so this message has no line and column.
  EXPECT_EQ(call("record_cash_event", with_session(manager)),
            refusal(prefix + "command record_cash_event missing required key input"));
  EXPECT_EQ(events(), before);
}

TEST_F(ShiftCommands, ACashEventPassesItsApprovalOrNone) {
  open();
  // The drop of 5000 is above this limit of 1000, so a cashier without the manage permission needs
  // an approval for it.
  business(R"({"pos": {"cash_event_approval_cents": 1000}})");
  const Json drop = {{"kind", "drop"}, {"amount_cents", 5000}};
  const std::string over = call("record_cash_event", with_session(cashier, {{"input", drop}, {"approval", nullptr}}));
  EXPECT_EQ(code(over), "cash_event_needs_approval");
  // The refusal carries the limit in its detail. The first six characters skipped are "error "
  // before the JSON object.
  EXPECT_EQ(Json::parse(over.substr(6))["detail"]["threshold_cents"], 1000);

  // The approval is given by the manager for the manage permission, while the cashier's session
  // stays the one making the call.
  const auth::Approval approval =
      testing_support::open_approval(rig.till(), "approval-1", Permission::PosShiftsManage, "manager-1", "Otieno");
  EXPECT_EQ(call("record_cash_event", with_session(cashier, {{"input", drop}, {"approval", json::to_value(approval)}})),
            "ok null");
  // Recording the event uses the approval up, so it cannot cover a second one.
  EXPECT_FALSE(testing_support::approval_is_open(rig.till(), approval));
  EXPECT_EQ(rig.row("SELECT kind, amount_cents FROM cash_events"), "drop|5000");
  // An approval's identifier alone is not accepted; the argument must be the whole record.
  EXPECT_EQ(call("record_cash_event", with_session(cashier, {{"input", drop}, {"approval", "approval-1"}})),
            refusal("invalid args `approval` for command `record_cash_event`: invalid type: string \"approval-1\", "
                    "expected struct Approval"));
}

// Unlike a cash event, a count given as a list must have exactly three values: count, breakdown
// and note. Unused ones are written as null, so [2500,{"1000":2}] is refused although nothing but
// the note is left off.
TEST_F(ShiftCommands, ACashCountIsAnObjectOrItsThreeValues) {
  open(2500);
  const std::string prefix = "invalid args `count` for command `close_shift`: ";
  const struct {
    std::string count;
    std::string answer;
  } refused[] = {
      {R"([2500,null,null,null])", "invalid length 4, expected struct CashCount with 3 elements at line 1 column 21"},
      {R"([2500,{"1000":2}])", "invalid length 2, expected struct CashCount with 3 elements at line 1 column 17"},
      {R"([])", "invalid length 0, expected struct CashCount with 3 elements at line 1 column 2"},
      {R"({"note":"x"})", "missing field `counted_cash_cents` at line 1 column 12"},
      {R"({"counted_cash_cents":1,"counted_cash_cents":2})",
       "duplicate field `counted_cash_cents` at line 1 column 45"},
      {R"({"counted_cash_cents":"2500"})", "invalid type: string \"2500\", expected i64 at line 1 column 28"},
      {R"({"counted_cash_cents":100000000001})",
       "invalid value: integer `100000000001`, expected an amount of at most 100000000000 cents either way of zero "
       "at line 1 column 34"},
      {R"({"counted_cash_cents":2500,"breakdown":{"50":0.5}})",
       "invalid type: floating point `0.5`, expected i64 at line 1 column 48"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(call_with_text("close_shift", cashier, "count", c.count), refusal(prefix + c.answer));
  }
  // A negative count is well formed and within the amount bound, so it gets past the argument
  // reading and is refused by the command. The shift must still be open after this and all the
  // refusals above.
  EXPECT_EQ(code(call("close_shift", with_session(cashier, {{"count", {{"counted_cash_cents", -1}}}}))),
            "amount_invalid");
  EXPECT_NE(call("current_shift"), "ok null");

  // The count is 120900 above the 2500 float, yet it closes without a note because no note
  // threshold is set in this test.
  const Ordered report =
      result(call("close_shift", with_session(cashier, {{"count", {{"counted_cash_cents", 123400}}}})));
  EXPECT_EQ(report["kind"], "close");
  EXPECT_EQ(report["counted_cash_cents"], 123400);
  EXPECT_EQ(rig.row("SELECT counted_cash_cents, COALESCE(count_breakdown, '-'), COALESCE(closing_note, '-') "
                    "FROM shifts"),
            "123400|-|-");

  // The shift above is closed, so a new one is needed to try the accepted list form.
  open(2500);
  EXPECT_EQ(result(call("close_shift", with_session(cashier, {{"count", Json::parse(R"([2500, {"1000": 2}, null])")}})))
                ["counted_cash_cents"],
            2500);
}

// The first close is short by 1000 against a threshold of 500, so it is refused, but its count is
// saved. The second close sends 12000 with a note: the note is taken and the new figure is not, so
// the result is 9000 - 10000 = -1000. A count cannot be changed once the shortage has been shown.
TEST_F(ShiftCommands, ACountThatNeedsANoteIsKeptAndTheNextCloseUsesIt) {
  business(R"({"pos": {"short_note_threshold_cents": 500}})");
  open(10000);
  const Json first = {{"counted_cash_cents", 9000}, {"breakdown", {{"1000", 9}}}};
  EXPECT_EQ(code(call("close_shift", with_session(manager, {{"count", first}}))), "count_needs_note");
  EXPECT_EQ(call("saved_shift_count"), R"(ok {"counted_cash_cents":9000,"breakdown":{"1000":9},"note":null})");

  const Ordered report =
      result(call("close_shift", with_session(manager, {{"count", Json::parse(R"([12000, null, " recount "])")}})));
  // Stops the test here when the close failed, since the lines below read keys from the report.
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["counted_cash_cents"], 9000);
  EXPECT_EQ(report["expected_cash_cents"], 10000);
  EXPECT_EQ(report["over_short_cents"], -1000);
  // The stored row keeps the first count and its breakdown, together with the second call's note,
  // trimmed.
  EXPECT_EQ(rig.row("SELECT counted_cash_cents, count_breakdown, closing_note FROM shifts"),
            R"(9000|{"1000":9}|recount)");
  EXPECT_EQ(report["shift"]["closed_by_staff_name"], "Otieno");
  // Closing clears the saved count, so it cannot be taken up by a later shift.
  EXPECT_EQ(call("saved_shift_count"), "ok null");
}

TEST_F(ShiftCommands, TheXReportLeavesTheCountOpenAndTheCloseReportCarriesItsNumber) {
  const std::string uuid = open(10000);
  ASSERT_EQ(call("record_cash_event", with_session(manager, {{"input", {{"kind", "drop"}, {"amount_cents", 4000}}}})),
            "ok null");

  // The manager asks for this report because the expected cash, 10000 - 4000 = 6000, is shown to a
  // session with the permission to see it.
  const Ordered x = result(call("x_report", with_session(manager)));
  EXPECT_EQ(testing_support::keys_of(x), kReportKeys);
  EXPECT_EQ(testing_support::keys_of(x["shift"]), kSummaryKeys);
  EXPECT_EQ(x["kind"], "x");
  EXPECT_EQ(x["shift"]["shift_uuid"], uuid);
  // Sums are keyed by kind, and a kind with no events has no key.
  EXPECT_EQ(x["cash_events"], Ordered::parse(R"({"drop":4000})"));
  EXPECT_EQ(x["expected_cash_cents"], 6000);
  EXPECT_TRUE(x["counted_cash_cents"].is_null());
  EXPECT_TRUE(x["over_short_cents"].is_null());
  EXPECT_TRUE(x["print_job_uuid"].is_string());
  EXPECT_TRUE(x["shift"]["closed_at"].is_null());
  EXPECT_TRUE(x["shift"]["z_report_number"].is_null());
  // A blind shift hides the expected cash from a cashier without the permission to see it.
  EXPECT_TRUE(result(call("x_report", with_session(cashier)))["expected_cash_cents"].is_null());

  const Ordered z = result(call("close_shift", with_session(cashier, {{"count", {{"counted_cash_cents", 6000}}}})));
  EXPECT_EQ(testing_support::keys_of(z), kReportKeys);
  EXPECT_EQ(z["kind"], "close");
  EXPECT_TRUE(z["shift"]["closed_at"].is_number_integer());
  // Two X reports were made before this close and it is still number 1, so an X report does not
  // use up a number.
  EXPECT_EQ(z["shift"]["z_report_number"], 1);
  EXPECT_EQ(z["counted_cash_cents"], 6000);
  EXPECT_EQ(call("current_shift"), "ok null");
}

// A store may hold amounts from before they were bounded: sums over them are not known, and the shift
// still reports and closes.
TEST_F(ShiftCommands, AShiftWhoseCashAddsUpBeyondTheLargestSumStillReportsAndCloses) {
  const std::string uuid = open(10000);
  // Written straight into the table because record_cash_event refuses an amount this large. The
  // two drops together pass the 64-bit limit, while the pay-in is an ordinary amount that must
  // still be reported.
  rig.exec("INSERT INTO cash_events (uuid, shift_uuid, device_seq, kind, amount_cents, staff_uuid, created_at) VALUES "
           "('big-drop', '" + uuid + "', 1, 'drop', 9223372036854775807, 'staff-1', 0), "
           "('small-drop', '" + uuid + "', 2, 'drop', 100, 'staff-1', 0), "
           "('pay-in', '" + uuid + "', 3, 'pay_in', 500, 'staff-1', 0)");

  const Ordered x = result(call("x_report", with_session(manager)));
  // The drop total cannot be held, so its key is left out instead of showing a wrong figure; the
  // pay-in total is unaffected. Expected cash depends on the drops, so it is null, and so is the
  // difference drawn from it.
  EXPECT_EQ(x["cash_events"], Ordered::parse(R"({"pay_in":500})"));
  EXPECT_TRUE(x["expected_cash_cents"].is_null());
  EXPECT_TRUE(x["over_short_cents"].is_null());

  const Ordered z = result(call("close_shift", with_session(manager, {{"count", {{"counted_cash_cents", 6000}}}})));
  EXPECT_EQ(z["kind"], "close");
  EXPECT_EQ(z["counted_cash_cents"], 6000);
  EXPECT_TRUE(z["expected_cash_cents"].is_null());
  EXPECT_TRUE(z["over_short_cents"].is_null());
  // The unknown expected cash is stored as NULL, not as zero, which would read as an empty drawer.
  EXPECT_EQ(rig.row("SELECT counted_cash_cents, COALESCE(expected_cash_cents, '-') FROM shifts WHERE uuid = '" + uuid +
                    "'"),
            "6000|-");
  EXPECT_EQ(call("current_shift"), "ok null");
  // The odd amounts belong to the closed shift and must not keep the next one from opening.
  EXPECT_FALSE(open().empty());
}

// Sales and lines stored before amounts were bounded: sums over them are held at the edge of the range or
// left out, and the shift still reports, prints and closes.
TEST_F(ShiftCommands, AShiftWhoseSalesAddUpBeyondTheLargestSumStillReportsAndCloses) {
  const std::string uuid = open(10000);
  const std::string big = "9223372036854775807";
  // Builds one row in the column order of the insert below, with the same amount in each summed
  // column. The amount is passed as text and goes into the SQL unchanged.
  const auto sale = [&](const std::string& sale_uuid, const std::string& status, const std::string& cents) {
    return "('" + sale_uuid + "', '" + sale_uuid + "', 1, 1, '" + uuid + "', 'staff-1', '" + status + "', " + cents +
           ", " + cents + ", " + cents + ", 0, " + cents + ", " + cents + ", " + cents + ", 1, " + cents + ", " +
           cents + ", 0, 0, 0, 0)";
  };
  // Each status gets a pair of the largest value and 1, so both the completed and the voided
  // totals go one past the 64-bit limit.
  rig.exec("INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, sold_by_staff_uuid, "
           "status, subtotal_cents, offer_discount_cents, staff_discount_cents, sale_discount_cents, "
           "reward_discount_cents, promotion_discount_cents, tax_cents, prices_include_tax, total_cents, paid_cents, "
           "change_cents, catalogue_seq_used, priced_offline, created_at) VALUES " +
           sale("big-sale", "completed", big) + ", " + sale("small-sale", "completed", "1") + ", " +
           sale("big-void", "voided", big) + ", " + sale("small-void", "voided", "1"));
  // The two lines' net amounts also add up to one past the limit. The expected empty category list
  // shows that such a group is left out, whereas the sale totals are held at the largest value.
  rig.exec("INSERT INTO sale_lines (uuid, sale_uuid, position, unit_factor_milli, name, quantity, unit_price_cents, "
           "price_cents, offer_discount_cents, staff_discount_cents, reward_discount_cents, charged_cents, "
           "sale_discount_share_cents, net_cents, tracks_stock, stock_quantity, is_custom) VALUES "
           "('big-line', 'big-sale', 0, 1000, 'Line', '1.000', 0, 0, 0, 0, 0, 0, 0, " + big + ", 0, '1.000', 0), "
           "('small-line', 'small-sale', 0, 1000, 'Line', '1.000', 0, 0, 0, 0, 0, 0, 0, 1, 0, '1.000', 0)");

  const Ordered x = result(call("x_report", with_session(manager)));
  const Ordered z = result(call("close_shift", with_session(manager, {{"count", {{"counted_cash_cents", 10000}}}})));
  // Both reports must give the same figures, so closing treats the oversized sums just as the X
  // report does.
  for (const Ordered& report : {x, z}) {
    SCOPED_TRACE(report.value("kind", ""));
    EXPECT_EQ(report["sale_count"], 2);
    for (const char* key : {"gross_cents", "offer_discount_cents", "promotion_discount_cents",
                            "staff_discount_cents", "reward_discount_cents", "tax_cents", "net_cents", "voided_cents"})
      EXPECT_EQ(report[key], std::numeric_limits<std::int64_t>::max()) << key;
    EXPECT_EQ(report["voided_count"], 2);
    EXPECT_EQ(report["categories"], Ordered::array());
    // No payments are stored for these sales, so the expected cash is the opening float alone and
    // stays known in spite of the huge totals.
    EXPECT_EQ(report["expected_cash_cents"], 10000);
    EXPECT_FALSE(report["print_job_uuid"].is_null());
  }
  EXPECT_EQ(call("current_shift"), "ok null");
  EXPECT_FALSE(open().empty());
}

}  // namespace
}  // namespace shift_commands_test
