// The customer, birthday-treat, sales-list and void commands called by name on an enrolled till: arguments
// refused by key before the core, the core's refusals in the command error form, and the bill treat
// handed to the layer that registers it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/birthday_treat_commands.hpp"
#include "restaurant/birthday_treat_on_bill.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/command_rig.hpp"

namespace customer_commands_test {

namespace {

using Json = nlohmann::json;

// The quote after "error " belongs to the answer, as the refusal is a JSON string. The text stops
// after the colon and leaves the reason open.
std::string refusal_prefix(const std::string& command, const std::string& key) {
  return "error \"invalid args `" + key + "` for command `" + command + "`: ";
}

std::string error_code(const std::string& answer) {
  // Skips the six characters of "error " and reads the code from the object. An "ok" answer comes
  // back wrapped in brackets, so it matches no code and the failure shows what was answered. A
  // refusal that is a plain string makes value() throw, which fails the test too.
  return answer.starts_with("error ") ? Json::parse(answer.substr(6)).value("code", "") : "(answered " + answer + ")";
}

class CustomerCommands : public ::testing::Test {
 protected:
  // Stores one member of staff and one customer, then opens a cashier session for that staff uuid.
  // The phone is stored with its country code, which a later case relies on.
  void SetUp() override {
    auto conn = rig.connection();
    testing_support::store_staff(conn, testing_support::staff_row("staff-1", "Amina"));
    rig.exec("INSERT INTO customers (uuid, phone, name, points_balance, updated_seq) "
             "VALUES ('cust-1', '254712345678', 'Achieng', 0, 1)");
    session = rig.session("staff-1", "cashier", {"tenant.points.void"});
  }

  std::string customers() { return rig.row("SELECT count(*) FROM customers"); }

  testing_support::CommandRig rig;
  Json session;
};

TEST_F(CustomerCommands, ArgumentsAreRefusedByKeyInOrderBeforeTheCore) {
  // The arguments are written as text because a parsed object cannot hold the same key twice, as
  // the case with two phones needs. Faults inside the input object are reported under "input", not
  // under the inner field. A key in another spelling, such as customer_uuid, counts as missing.
  const struct {
    std::string command;
    std::string args;  // as the transport receives them
    std::string key;
  } cases[] = {
      {"find_customer", "{}", "phone"},
      {"find_customer", R"({"phone":712345678})", "phone"},
      {"customer", R"({"customer_uuid":"cust-1"})", "customerUuid"},
      {"create_customer", R"({"input":{"phone":"0733000001"}})", "session"},
      {"create_customer", R"({"session":)" + session.dump() + "}", "input"},
      {"create_customer", R"({"session":)" + session.dump() + R"(,"input":{"name":"Wanjiku"}})", "input"},
      {"create_customer", R"({"session":)" + session.dump() + R"(,"input":{"phone":"0733000001","phone":"0733000002"}})",
       "input"},
      {"create_customer", R"({"session":)" + session.dump() + R"(,"input":{"phone":"0733000001","sms_offers_consent":"yes"}})",
       "input"},
      {"birthday_treat_for", "{}", "customerUuid"},
      {"recent_sales", R"({"query":5})", "query"},
      {"void_sale", R"({"saleUuid":"s-1","reason":"x"})", "session"},
      {"void_sale", R"({"session":)" + session.dump() + R"(,"reason":"x"})", "saleUuid"},
      {"void_sale", R"({"session":)" + session.dump() + R"(,"saleUuid":"s-1"})", "reason"},
      {"void_sale", R"({"session":)" + session.dump() + R"(,"saleUuid":"s-1","reason":"x","approval":"yes"})",
       "approval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const std::string answer = rig.call_text(c.command, c.args);
    EXPECT_TRUE(answer.starts_with(refusal_prefix(c.command, c.key))) << answer;
  }
  // Still only the customer from SetUp, so none of the refused create_customer calls stored
  // anything.
  EXPECT_EQ(customers(), "1");
}

TEST_F(CustomerCommands, CoreRefusalsComeAsTheCommandErrorFormAndChangeNothing) {
  // "0712345678" is refused as existing because it is the stored 254712345678 in local form, so
  // phones are compared after being brought to one form. Sale s-1 is never stored, yet a blank
  // reason answers reason_required: the reason is checked before the sale is looked up.
  const struct {
    std::string command;
    Json args;
    std::string code;
  } cases[] = {
      {"find_customer", {{"phone", "71234567"}}, "phone_invalid"},
      {"customer", {{"customerUuid", "nobody"}}, "customer_not_found"},
      {"create_customer", {{"session", session}, {"input", {{"phone", "123"}}}}, "phone_invalid"},
      {"create_customer", {{"session", session}, {"input", {{"phone", "0712345678"}}}}, "customer_exists"},
      {"void_sale", {{"session", session}, {"saleUuid", "s-1"}, {"reason", "  "}}, "reason_required"},
      {"void_sale", {{"session", session}, {"saleUuid", "s-1"}, {"reason", "Twice"}}, "sale_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(error_code(rig.call(c.command, c.args)), c.code);
  }
  EXPECT_EQ(customers(), "1");
  // An empty outbox shows that the refusals left nothing to be sent on either.
  EXPECT_EQ(rig.row("SELECT count(*) FROM outbox"), "0");
}

TEST_F(CustomerCommands, LookUpsWithNothingToFindAnswerNull) {
  // A phone nobody has is an ordinary result and answers null, unlike the customer command, which
  // refuses an unknown uuid with customer_not_found. The sales list takes no arguments here and
  // answers an empty list.
  EXPECT_EQ(rig.call("find_customer", {{"phone", "0799000000"}}), "ok null");
  EXPECT_EQ(rig.call("birthday_treat_for", {{"customerUuid", "cust-1"}}), "ok null");
  EXPECT_EQ(rig.call("recent_sales"), "ok []");
}

// Keeps the bill treats it is asked for and answers as told.
class RecordingBillTreats : public reservation_ops::BillTreats {
 public:
  std::expected<TabView, errors::PosError> apply_birthday_treat(till::Till&, const auth::Session& session,
                                                                std::string_view sale_uuid,
                                                                std::string_view grant_uuid) override {
    std::lock_guard lock(mutex);
    // Recorded before the refusal is decided, so a refused call is counted as well. The test below
    // relies on this when it expects two entries.
    calls.push_back(session.staff_uuid + " " + std::string(sale_uuid) + " " + std::string(grant_uuid));
    if (refuse) return std::unexpected(errors::PosError(errors::kinds::BirthdayTreatOtherCustomer{}));
    TabView view;
    view.summary.sale_uuid = sale_uuid;
    // The test builds its expected view with the same uuid and version, so the two must be changed
    // together.
    view.tab_version = 4;
    return view;
  }

  std::mutex mutex;  // guards calls
  std::vector<std::string> calls;
  // Set by a test to make the next calls answer with an error instead of a view.
  bool refuse = false;
};

// The bill treat command over a bookings layer the test puts in place of the one the plugin registers.
class BillTreatCommand : public ::testing::Test {
 protected:
  // The registration outlives the fixture, so it is cleared here; otherwise a later test could
  // reach the recording layer of an earlier one.
  void TearDown() override { reservation_ops::register_bill_treats(nullptr); }

  Json args() const {
    return {{"session", session}, {"saleUuid", "sale-9"}, {"grantUuid", "g-1"}};
  }

  testing_support::CommandRig rig;
  // Declared after the rig because its initialiser calls it. No staff row is stored by this
  // fixture, so a test that needs one has to add it.
  Json session = rig.session("staff-1", "waiter", {"tenant.points.redeem.confirm"});
};

TEST_F(BillTreatCommand, WithoutTheBookingsLayerTheTreatIsRefused) {
  // Clears the layer already registered by the plugin, so that the command finds none and answers
  // not_found.
  reservation_ops::register_bill_treats(nullptr);
  EXPECT_EQ(error_code(rig.call("apply_birthday_treat", args())), "not_found");
}

TEST_F(BillTreatCommand, TheRegisteredLayerGetsTheArgumentsAndItsAnswerIsTheBillView) {
  // Shared ownership lets the test keep its own handle, to switch on the refusal and read the
  // calls after the layer has been handed over.
  auto treats = std::make_shared<RecordingBillTreats>();
  reservation_ops::register_bill_treats(treats);

  const std::string answer = rig.call("apply_birthday_treat", args());
  ASSERT_TRUE(answer.starts_with("ok {")) << answer;
  TabView want;
  want.summary.sale_uuid = "sale-9";
  want.tab_version = 4;
  // The answer must be exactly the text of the view the layer returned, with nothing added or
  // reordered by the command.
  EXPECT_EQ(answer.substr(3), want.serialize());

  treats->refuse = true;
  EXPECT_EQ(error_code(rig.call("apply_birthday_treat", args())), "birthday_treat_other_customer");
  // Arguments are read in order, and a refused one never reaches the layer.
  const std::string missing = rig.call("apply_birthday_treat", {{"session", session}, {"grantUuid", "g-1"}});
  EXPECT_TRUE(missing.starts_with(refusal_prefix("apply_birthday_treat", "saleUuid"))) << missing;
  // Three calls were made but only two are recorded: the accepted one and the one the layer
  // refused. The call without a saleUuid stopped at its arguments.
  EXPECT_EQ(treats->calls, (std::vector<std::string>{"staff-1 sale-9 g-1", "staff-1 sale-9 g-1"}));
}

TEST_F(BillTreatCommand, ThePluginsBookingsLayerPutsTheTreatOnTheBill) {
  // The rows give the real layer what this treat uses: a tenant with tables, a waiter with the
  // redeem permission, an open bill for cust-1 and a grant for the same customer. The grant runs
  // from 2000 to 2999, so the day the test is run does not matter.
  rig.exec(R"(INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings',
             '{"capabilities":["tables","payment_method"],"restaurant":{}}', 1);
           INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq)
             VALUES ('staff-1', 'Amina', 'waiter', '["tenant.points.redeem.confirm"]', 0, 1, 1);
           INSERT INTO customers (uuid, phone, name, points_balance, is_walk_in, created_locally, synced_at,
             updated_seq) VALUES ('cust-1', '0700000001', 'Achieng', 0, 0, 0, NULL, 1);
           INSERT INTO tabs (sale_uuid, receipt_number, receipt_counter, order_type, waiter_staff_uuid,
             opened_by_staff_uuid, opened_at, tab_version, status, customer_uuid)
             VALUES ('sale-9', 'T1-9', 9, 'takeaway', 'staff-1', 'staff-1', 1, 1, 'open', 'cust-1');
           INSERT INTO tab_lines (uuid, sale_uuid, position, name, quantity, unit_price_cents, discount_cents,
             charged_cents, added_by_staff_uuid, added_at) VALUES ('line-1', 'sale-9', 0, 'Pilau', '1.000', 80000, 0,
             80000, 'staff-1', 1);
           INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, valid_from, valid_to,
             updated_seq) VALUES ('g-1', 'cust-1', 'percent_off', 'Happy birthday', 10, '2000-01-01', '2999-12-31',
             1))");
  const Json view = rig.ok("apply_birthday_treat", args());
  EXPECT_EQ(view["summary"]["sale_uuid"], "sale-9");
  // Ten percent of the single line of 80000 cents is 8000.
  EXPECT_EQ(view["birthday_treat"],
            (Json{{"grant_uuid", "g-1"}, {"description", "Happy birthday"}, {"applied", true}, {"refused", false},
                  {"discount_cents", 8000}}));
  // Audit entries are left out, as they are not what is checked here. Exactly one other entry is
  // expected, with its two columns joined by a bar, naming both the grant and the bill.
  EXPECT_EQ(rig.row("SELECT kind, payload FROM outbox WHERE kind <> 'device.audit'"),
            R"(birthday_grant.redeemed|{"grant_uuid":"g-1","sale_uuid":"sale-9"})");
}

}  // namespace

}  // namespace customer_commands_test
