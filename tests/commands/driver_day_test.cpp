// A till's first day through the headless driver against the fake back office: set up, sign in, open a
// shift, price and sell in cash with change, the X report, sync, close the shift.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/auth/staff_fixture.hpp"
#include "tests/commands/driver_branch.hpp"
#include "tests/commands/driver_pipe.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/json_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_day_test {

namespace {

using Json = nlohmann::json;
using testing_support::FakeResponse;
using testing_support::RecordedRequest;

using testing_support::page;

const testing_support::BranchTill kTill{"dc-day", "tok-day", "5d0c6a7e-1b2c-4d3e-9f40-a1b2c3d4e5f6", "Counter 1", "T1",
                                        "NRB1-"};

// A branch with one manager who signs in with 4826: bread at 250, tea at 120, soda at 100 in a bottle with a
// deposit of 50; returns allowed.
void serve_branch(testing_support::FakeBackOffice& office) {
  // Registers all routes the driver asks for in these tests. The counts in the bootstrap answer
  // agree with the pages: 1 staff member, 4 items and 1 settings record.
  testing_support::serve_enrolment(office, kTill);
  office.on("GET", "/api/v1/pos/bootstrap",
            FakeResponse::json(200, R"({"snapshot_seq":9,"entities":[{"entity":"staff","count":1},)"
                                    R"({"entity":"catalogue_item","count":4},{"entity":"tenant_settings","count":1}]})"));
  // A single manager holds every right these tests need, pay-outs and voids included, so no
  // command depends on an approval.
  const Json manager = {{"uuid", "staff-1"},
                        {"name", "Wanjiru"},
                        {"role", "manager"},
                        {"permissions", {"tenant.pos.shifts.manage", "tenant.pos.shifts.view",
                                         "tenant.pos.shifts.view_expected", "tenant.pos.cash.pay_out",
                                         "tenant.points.void"}},
                        {"pin_hash", testing_support::cheap_pin_hash("4826")},
                        {"is_active", true}};
  office.on("GET", "/api/v1/pos/bootstrap/staff", FakeResponse::json(200, page("staff", {manager}).dump()));
  // The soda names its bottle through deposit_item_uuid, and the bottle is an item of its own
  // marked as a deposit. One soda therefore costs 100 + 50 = 150 at the till, though the cart
  // lists only the soda.
  const Json items = {
      {{"uuid", "item-bread"}, {"name", "Bread"}, {"kind", "product"}, {"price_cents", 250}, {"is_active", true}},
      {{"uuid", "item-tea"}, {"name", "Tea"}, {"kind", "product"}, {"price_cents", 120}, {"is_active", true}},
      {{"uuid", "item-bottle"}, {"name", "Bottle"}, {"kind", "product"}, {"price_cents", 50}, {"is_deposit", true},
       {"is_active", true}},
      {{"uuid", "item-soda"}, {"name", "Soda"}, {"kind", "product"}, {"price_cents", 100},
       {"deposit_item_uuid", "item-bottle"}, {"is_active", true}}};
  office.on("GET", "/api/v1/pos/bootstrap/catalogue_item",
            FakeResponse::json(200, page("catalogue_item", items).dump()));
  office.on("GET", "/api/v1/pos/bootstrap/tenant_settings",
            FakeResponse::json(200, page("tenant_settings", {{{"capabilities", {"payment_method", "quantity_on_any_item", "returns"}}}}).dump()));
  // No changes are ever handed out, and next_since stays at 9, the snapshot_seq given at the
  // bootstrap.
  office.on("GET", "/api/v1/pos/changes",
            FakeResponse::json(200, R"({"changes":[],"next_since":9,"has_more":false})"));
  office.on("POST", "/api/v1/pos/device/heartbeat",
            FakeResponse::json(200, R"({"device":)" + kTill.device_json() + "}"));
  // Answers "applied" for each mutation under its own uuid, whatever its kind, so a sync can clear
  // the whole queue.
  office.on("POST", "/api/v1/pos/mutations", [](const RecordedRequest& r) {
    Json results = Json::array();
    const Json sent = Json::parse(r.body);
    for (const auto& m : sent.at("mutations"))
      results.push_back({{"uuid", m["uuid"]}, {"status", "applied"}, {"duplicate", false}, {"warnings", Json::array()}});
    return FakeResponse::json(200, Json{{"results", results}}.dump());
  });
}

// The kinds of the mutations the back office received, in the order received.
std::vector<std::string> received_kinds(const testing_support::FakeBackOffice& office) {
  // Repeated kinds are kept, and a mutation without a type appears as an empty string. The tests
  // turn the list into a set when only the presence of a kind matters.
  std::vector<std::string> kinds;
  for (const auto& request : office.requests_to("/api/v1/pos/mutations")) {
    const Json sent = Json::parse(request.body);
    for (const auto& m : sent.at("mutations")) kinds.push_back(m.value("type", ""));
  }
  return kinds;
}

// Sends commands that must succeed and collects the event lines that come with their answers. It
// holds the driver by reference, so the driver must outlive it; the fixture declares them in that
// order.
class Day {
 public:
  explicit Day(testing_support::DriverPipe& driver) : driver_(driver) {}

  // The answer of a command that must succeed, with its keys in the order written.
  nlohmann::ordered_json ok(const std::string& cmd, Json args = Json::object()) {
    const auto lines = driver_.call(++id_, cmd, std::move(args));
    // Without any line there is nothing to read, and back() on an empty vector would be undefined.
    // The failure is recorded and null is returned, so the test can go on to its own checks.
    if (lines.empty()) {
      ADD_FAILURE() << cmd << ": no answer";
      return nullptr;
    }
    const Json& last = lines.back();
    EXPECT_TRUE(last.contains("ok")) << cmd << ": " << last.dump();
    // Event lines carry a "channel" and come back together with the answer. They are gathered over
    // all calls, so a test can look at the end for something sent at any time.
    for (const auto& line : lines)
      if (line.contains("channel")) events.push_back(line);
    // The answer is parsed again from the raw line, because Json sorts its keys and would hide the
    // order the driver wrote them in.
    return last.contains("ok") ? nlohmann::ordered_json::parse(driver_.last_line())["ok"] : nullptr;
  }

  std::vector<Json> events;

 private:
  testing_support::DriverPipe& driver_;
  int id_ = 0;
};

Json catalogue_line(std::string line_uuid, std::string item_uuid, std::string quantity) {
  return {{"line_uuid", std::move(line_uuid)},
          {"item", {{"source", "catalogue"}, {"item_uuid", std::move(item_uuid)}}},
          {"quantity", std::move(quantity)}};
}

// The amount is what the sale takes, and the second number is the money handed over. With 620 and
// 1000, the change is 380.
Json cash(std::int64_t amount, std::int64_t handed_over) {
  return {{"method", "cash"}, {"amount_cents", amount}, {"tendered_cents", handed_over}};
}

// The driver on an empty data folder, the branch served by the fake back office.
class DriverDay : public ::testing::Test {
 protected:
  // The driver already exists as a member at this point, but it needs the routes only once a test
  // enrols it, which happens after SetUp.
  void SetUp() override {
    serve_branch(office);
    ASSERT_TRUE(driver.running());
  }

  // Enrols, downloads and signs in; answers the session as written.
  nlohmann::ordered_json set_up_and_sign_in() {
    // The helper calls the driver through day.ok, so events sent during enrolment and download
    // land in day.events as well.
    testing_support::enrol_and_bootstrap([&](const std::string& cmd, Json args) { return day.ok(cmd, std::move(args)); },
                                         office.base_url());
    return day.ok("sign_in", {{"staffUuid", "staff-1"}, {"pin", "4826"}});
  }

  // Built from top to bottom: the trust file setting needs the back office and must be in place
  // before the driver is built, and the driver needs its data folder.
  testing_support::FakeBackOffice office;
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  testing_support::TempDir data;
  testing_support::DriverPipe driver{data.path()};
  Day day{driver};
};

TEST_F(DriverDay, SetsUpSellsReportsSyncsAndClosesTheShift) {
  const auto signed_in = set_up_and_sign_in();
  // Must stop the test when it fails, since front() on an empty vector is undefined.
  ASSERT_FALSE(day.events.empty());
  EXPECT_EQ(day.events.front()["channel"], "vorlek://bootstrap-progress");
  EXPECT_EQ(testing_support::keys_of(signed_in), (std::vector<std::string>{"session_uuid", "staff_uuid", "staff_name",
                                                                            "role", "permissions", "started_at",
                                                                            "signed_in_offline"}));
  // The session goes back to the driver inside plain Json arguments, so it is converted by writing
  // it out and parsing it. The key order is lost here, which is why it was checked first.
  const Json session = Json::parse(signed_in.dump());

  const auto shift = day.ok("open_shift", {{"session", session}, {"openingFloatCents", 10000}});
  ASSERT_TRUE(shift.is_object());
  EXPECT_EQ(shift["opening_float_cents"], 10000);
  EXPECT_EQ(shift["float_source"], "drawer");

  // Two bread at 250 and one tea at 120 make 620. The same cart is priced and then sold, so both
  // answers must give that total.
  const Json cart = {{"lines",
                      {catalogue_line("0192f0a0-0000-7000-8000-000000000001", "item-bread", "2"),
                       catalogue_line("0192f0a0-0000-7000-8000-000000000002", "item-tea", "1")}}};
  const auto priced = day.ok("price_cart", {{"session", session}, {"cart", cart}});
  ASSERT_TRUE(priced.is_object());
  EXPECT_EQ(testing_support::keys_of(priced).front(), "priced");
  EXPECT_EQ(priced["priced"]["total_cents"], 620);

  const auto sold = day.ok("complete_sale", {{"session", session},
                                             {"cart", cart},
                                             {"tenders", Json::array({cash(620, 1000)})},
                                             {"approvals", Json::array()}});
  EXPECT_EQ(testing_support::keys_of(sold).size(), 12u);
  EXPECT_EQ(sold["total_cents"], 620);
  EXPECT_EQ(sold["change_cents"], 380);
  EXPECT_EQ(sold["payment_method"], "cash");

  const auto x = day.ok("x_report", {{"session", session}});
  EXPECT_EQ(x["kind"], "x");
  // An X report looks at a shift that is still running, so nothing has been counted yet.
  EXPECT_EQ(x["counted_cash_cents"], nullptr);
  EXPECT_EQ(x["sale_count"], 1);
  // The float of 10000 plus the sale of 620. The 1000 handed over and the 380 of change leave just
  // the price in the drawer.
  EXPECT_EQ(x["expected_cash_cents"], 10620);

  const auto synced = day.ok("sync_now");
  EXPECT_EQ(synced["pending"], 0);
  const auto kinds = received_kinds(office);
  // The set reduces repeats to one, so this checks that a sale arrived and not how many times.
  EXPECT_EQ(std::set<std::string>(kinds.begin(), kinds.end()).count("sale.recorded"), 1u);

  const auto closed = day.ok("close_shift", {{"session", session}, {"count", {{"counted_cash_cents", 10620}}}});
  EXPECT_EQ(closed["kind"], "close");
  EXPECT_NE(closed["shift"]["closed_at"], nullptr);
  // The data folder was empty at the start, so this is the first shift closed on the till.
  EXPECT_EQ(closed["shift"]["z_report_number"], 1);
  // The count given, 10620, equals the expected cash, so nothing is over or short.
  EXPECT_EQ(closed["over_short_cents"], 0);

  // Till events came as lines of their own channel.
  bool till_event = false;
  for (const auto& event : day.events) till_event |= event["channel"] == "vorlek://till-event";
  EXPECT_TRUE(till_event);
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DriverDay, AShiftWithAReturnAnExchangeABottleRefundAndACashDropReachesTheBackOffice) {
  const Json session = Json::parse(set_up_and_sign_in().dump());
  ASSERT_TRUE(day.ok("open_shift", {{"session", session}, {"openingFloatCents", 10000}}).is_object());

  // Two bread, one tea and a soda with its bottle: 500 + 120 + 100 + 50.
  const Json cart = {{"lines",
                      {catalogue_line("0192f0a0-0000-7000-8000-000000000011", "item-bread", "2"),
                       catalogue_line("0192f0a0-0000-7000-8000-000000000012", "item-tea", "1"),
                       catalogue_line("0192f0a0-0000-7000-8000-000000000013", "item-soda", "1")}}};
  // The cart has three lines, and the bottle's 50 is added by the till. Of the 1000 handed over,
  // 770 stays in the drawer.
  const auto sold = day.ok("complete_sale", {{"session", session},
                                             {"cart", cart},
                                             {"tenders", Json::array({cash(770, 1000)})},
                                             {"approvals", Json::array()}});
  ASSERT_EQ(sold["total_cents"], 770);
  const std::string receipt = sold["receipt_number"].get<std::string>();

  // The spaces around the receipt number must not prevent the sale from being found.
  const auto found = day.ok("find_sale_for_return", {{"receiptNumberOrUuid", " " + receipt + " "}});
  ASSERT_TRUE(found.is_object());
  // Maps each item name to its sold line, so the returns below do not depend on the order of the
  // lines. This works because each item is on one line only.
  std::map<std::string, std::string> line_of_item;
  for (const auto& line : found["lines"]) line_of_item[line["name"].get<std::string>()] = line["line_uuid"];
  const Json sale_uuid = found["sale_uuid"];

  const auto returned = day.ok(
      "record_return",
      {{"session", session},
       {"input", {{"sale_uuid", sale_uuid},
                  {"lines", {{{"line_uuid", line_of_item["Tea"]}, {"quantity", "1"}, {"restock", true}}}},
                  {"reason", "Damaged"},
                  {"refund_method", "cash"}}}});
  EXPECT_EQ(returned["refund_cents"], 120);

  // The two bread back against one tea: 500 of credit, 120 used, 380 paid back in cash.
  ASSERT_TRUE(day.ok("start_exchange",
                     {{"session", session},
                      {"input", {{"sale_uuid", sale_uuid},
                                 {"lines", {{{"line_uuid", line_of_item["Bread"]}, {"quantity", "2"}, {"restock", true}}}},
                                 {"reason", "Wrong item"},
                                 {"refund_method", "cash"}}}})
                  .is_object());
  // The sale is not named again: the command completes the exchange started just above, so the two
  // must follow each other in this order. The tenders are empty because the credit of 500 more
  // than covers the tea at 120.
  const auto exchanged =
      day.ok("complete_exchange",
             {{"session", session},
              {"cart", {{"lines", {catalogue_line("0192f0a0-0000-7000-8000-000000000021", "item-tea", "1")}}}},
              {"tenders", Json::array()},
              {"approvals", Json::array()}});
  EXPECT_EQ(exchanged["credit_cents"], 500);
  EXPECT_EQ(exchanged["credit_used_cents"], 120);
  EXPECT_EQ(exchanged["paid_back_cents"], 380);

  // Two bottles come back although this sale had one: the refund names the item and no sale. It
  // pays 2 * 50 = 100.
  const auto bottles = day.ok("refund_deposits", {{"session", session},
                                                  {"input", {{"item_uuid", "item-bottle"},
                                                             {"quantity", "2"},
                                                             {"refund_method", "cash"}}}});
  EXPECT_EQ(bottles["amount_cents"], 100);
  EXPECT_EQ(day.ok("record_cash_event", {{"session", session}, {"input", {{"kind", "drop"}, {"amount_cents", 1000}}}}),
            nullptr);

  // Float 10000 + sale 770 - return 120 - paid back 380 - bottles 100 - drop 1000.
  const auto x = day.ok("x_report", {{"session", session}});
  // The tea taken in the exchange adds no cash of its own, as it was paid from the credit; only
  // the 380 paid back leaves the drawer.
  EXPECT_EQ(x["expected_cash_cents"], 9170);
  const auto closed = day.ok("close_shift", {{"session", session}, {"count", {{"counted_cash_cents", 9170}}}});
  EXPECT_EQ(closed["kind"], "close");

  // The only sync of this test, made after the close, so that the mutations of the whole shift are
  // queued by then, shift.closed among them.
  EXPECT_EQ(day.ok("sync_now")["pending"], 0);
  const auto kinds = received_kinds(office);
  const std::set<std::string> received(kinds.begin(), kinds.end());
  for (const char* kind : {"shift.opened", "sale.recorded", "return.recorded", "deposit.refunded",
                           "cash_event.recorded", "shift.closed"})
    EXPECT_TRUE(received.contains(kind)) << kind;
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

}  // namespace driver_day_test
