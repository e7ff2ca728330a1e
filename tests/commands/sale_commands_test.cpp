// "price_cart", "complete_sale" and "tender_progress" called by name through the plugin, on a till that
// is set up to sell: a cashier signed in, an open shift, a few items and a receipt printer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/core_slot.hpp"
#include "commands/invoke.hpp"
#include "db/device_state.hpp"
#include "db/shifts.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/json_keys.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/shift_rows.hpp"

namespace sale_commands_test {

namespace {

using Json = nlohmann::json;

// The largest signed 64-bit number. It still reads as an integer, so a refusal of it comes from
// the bound on amounts and not from the number form.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The largest amount accepted, in cents and on either side of zero. The bound is inclusive: the
// tests below pass with kMost and are refused with kMost + 1.
constexpr std::int64_t kMost = 100'000'000'000;

// One call's answer: resolved with a JSON text, or rejected with a JSON value (a plain text for an argument
// refusal, the command error object otherwise).
struct Answer {
  // A default Answer reads as a refusal with a null value and an empty code, so it satisfies
  // neither an expected success nor an expected code.
  bool ok = false;
  Json value;
  // Kept beside the parsed value because nlohmann::json sorts object keys, and the order in which
  // they were written would otherwise be lost.
  std::string text;  // as answered

  // Empty for a success and also for an argument refusal, whose value is a plain text. A test that
  // expects a code therefore fails on both instead of throwing.
  std::string code() const { return !ok && value.is_object() ? value.value("code", "") : ""; }
  // Parses the text a second time as ordered_json, which keeps keys in the order they were
  // written.
  std::vector<std::string> keys_in_order() const { return testing_support::keys_of(nlohmann::ordered_json::parse(text)); }
};

// Splits the rig's one-line answer at its prefix: "ok " is cut after 3 characters, "error " after
// 6, and the rest must be JSON. An answer with neither prefix records a failure and gives a
// default Answer. ASSERT_TRUE can't stand here, since it needs a function that returns void.
Answer call(testing_support::CommandRig& rig, const std::string& command, Json args) {
  const std::string text = rig.call(command, std::move(args));
  if (text.starts_with("ok ")) return {true, Json::parse(text.substr(3)), text.substr(3)};
  EXPECT_TRUE(text.starts_with("error ")) << command << " answered \"" << text << '"';
  if (!text.starts_with("error ")) return {};
  return {false, Json::parse(text.substr(6)), text.substr(6)};
}

// Whether the command was answered before its dispatch returned.
bool answered_within_the_call(testing_support::CommandRig& rig, const std::string& command, Json args) {
  // Shared with both callbacks, so the flag is still alive if a reply comes after this function
  // has returned, and atomic in case that reply runs on another thread.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  commands::Invoke invoke{command, std::move(args),
                          commands::Reply(
                              command, [answered](std::string) { *answered = true; },
                              [answered](Json) { *answered = true; })};
  // Only says that the plugin knew the command; whether it has answered is read from the flag.
  EXPECT_TRUE(rig.plugin->invoke_handler(invoke)) << command;
  // Read straight after the dispatch with no waiting, because a wait would let a late reply pass
  // as an immediate one.
  return *answered;
}

// Leaves the tendered_cents key out when nothing was handed over, instead of writing null.
Json tender(std::string method, std::int64_t amount, std::optional<std::int64_t> handed_over = std::nullopt) {
  Json t = {{"method", std::move(method)}, {"amount_cents", amount}};
  if (handed_over) t["tendered_cents"] = *handed_over;
  return t;
}

// The quantity travels as a text, not as a JSON number.
Json catalogue_line(std::string line_uuid, std::string item_uuid, std::string quantity = "1") {
  return {{"line_uuid", std::move(line_uuid)},
          {"item", {{"source", "catalogue"}, {"item_uuid", std::move(item_uuid)}}},
          {"quantity", std::move(quantity)}};
}

// Pads the number to twelve digits, so 1 ends in 000000000001. For a number from 0 up the result
// has 36 characters, which fit the buffer with their closing zero byte.
std::string line_uuid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "0192f0a0-0000-7000-8000-%012d", i);
  return text;
}

// With a minimum of 0 bytes, the free disk space of the machine running the tests can't fall short
// of the setting.
testing_support::CommandRigOptions selling_till() {
  testing_support::CommandRigOptions options;
  options.adjust_config = [](till::HostConfig& config) { config.min_free_disk_bytes = 0; };
  return options;
}

// A till ready to sell, behind the plugin: the cashier "staff-1" signed in, the shift "shift-1" open, soap
// (300, stock kept) and bread (250), a free bag, a soda carrying a 50-cent bottle deposit, and a receipt
// printer with a drawer.
class SaleCommands : public ::testing::Test {
 protected:
  // Runs before each test on a new rig, so counts of stored rows start at zero and the first sale
  // of each test takes the same receipt number.
  void SetUp() override {
    {
      // The block ends this connection's life before the statements below go through the rig.
      auto conn = rig.connection();
      // The first completed sale takes this number: 42 becomes the receipt number NRB-000042
      // checked further down.
      ASSERT_TRUE(repo::device_state::raise_receipt_counter_at_enrolment(conn, 42).has_value());
      ASSERT_TRUE(repo::shifts::open(conn, testing_support::test_shift()).has_value());
    }
    // The cashier has no permissions and a discount limit of 0, so a changed price needs an
    // approval. The manager's row carries the uuid that approval() names as approver.
    rig.exec("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, earns_commission, "
             "updated_seq) VALUES ('staff-1', 'Wanjiru', 'cashier', '[]', 0, 1, 0, 1), "
             "('manager-1', 'Otieno', 'manager', '[]', 0, 1, 0, 1)");
    // Only the soda names a deposit item, so it is the one item that brings a second line: 100 +
    // 50 makes 150 cents. The bag costs 0 and allows a sale without any tender.
    rig.exec("INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, tracks_stock, is_active, "
             "is_custom, sort_order, age_restricted, is_deposit, deposit_item_uuid, deposit_quantity, package_items, "
             "updated_seq, counts_as_visit, search_text) VALUES "
             "('item-soap', 'Soap', 'product', 300, 'fixed', 1, 1, 0, 0, 0, 0, NULL, 1, '[]', 1, 0, ''), "
             "('item-bread', 'Bread', 'product', 250, 'fixed', 0, 1, 0, 0, 0, 0, NULL, 1, '[]', 1, 0, ''), "
             "('item-bag', 'Bag', 'product', 0, 'fixed', 0, 1, 0, 0, 0, 0, NULL, 1, '[]', 1, 0, ''), "
             "('bottle-deposit', 'Bottle deposit', 'product', 50, 'fixed', 0, 1, 0, 0, 0, 1, NULL, 1, '[]', 1, 0, ''), "
             "('item-soda', 'Soda', 'product', 100, 'fixed', 0, 1, 0, 0, 0, 0, 'bottle-deposit', 1, '[]', 1, 0, '')");
    // The default receipt printer with a drawer pin; the completed cash sale below expects one
    // print job and an opened drawer from it.
    rig.exec("INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, code_page, "
             "supports_qr, drawer_pin, role, is_default) VALUES ('printer-1', 'Front', 'network', '192.0.2.10', 80, "
             "48, '0', 0, 2, 'receipt', 1)");
    rig.exec(R"(INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', )"
             R"('{"capabilities":["payment_method","stock","quantity_on_any_item"]}', 1))");
    // Comes after the staff rows, as it names one of them. Both argument builders below put this
    // session into their calls.
    session = rig.session("staff-1", "cashier", {}, "Wanjiru");
  }

  // Has to name the namespace: inside the class a plain "call" finds this member and hides the
  // free function.
  Answer call(const std::string& command, Json args) { return sale_commands_test::call(rig, command, std::move(args)); }

  // Sales, their outbox entries, print jobs and used approvals.
  std::string stored() {
    // The four counts come back as one text joined by bars. "1|1|1|0" is one sale, one outbox
    // entry, one print job and no used approval.
    return rig.row("SELECT (SELECT count(*) FROM sales), (SELECT count(*) FROM outbox WHERE kind = 'sale.recorded'), "
                   "(SELECT count(*) FROM print_jobs), (SELECT count(*) FROM used_approvals)");
  }

  // Soap and bread: 550 cents.
  static Json basket() {
    // The line uuids are fixed, so every call builds an equal cart and the answers of two pricings
    // can be compared.
    return {{"lines", {catalogue_line(line_uuid(1), "item-soap"), catalogue_line(line_uuid(2), "item-bread")}}};
  }
  // Has no approvals key, which price_cart accepts; tests that need one add it to the result.
  Json price_args(Json cart) { return {{"session", session}, {"cart", std::move(cart)}}; }
  // Writes the approvals key even when there are none, because complete_sale refuses a call
  // without it.
  Json sale_args(Json cart, Json tenders, Json approvals = Json::array()) {
    return {{"session", session}, {"cart", std::move(cart)}, {"tenders", std::move(tenders)},
            {"approvals", std::move(approvals)}};
  }

  // A changed price approved by the manager, open in the till as issued `age_ms` ago.
  Json approval(const std::string& uuid, std::int64_t age_ms = 0) {
    // Dated back by the wanted age, so a test can meet an expired approval without waiting.
    const std::int64_t issued = time_util::now_ms() - age_ms;
    auth::Approval a{uuid, "manager-1", "Otieno", issued, Permission::StaffActivityView};
    // Held until the function returns, so the entry goes into the shared map under its lock. The
    // check is an EXPECT because this function returns a value.
    auto guard = rig.till().approvals.mutex.lock();
    EXPECT_TRUE(guard.has_value());
    // The till's entry and the JSON returned are made from the same approval, so what a test
    // presents agrees with what the till holds open.
    rig.till().approvals.value[uuid] = till::OpenApproval{a, issued};
    return json::to_value(a);
  }

  // Declared before the session, so it is built first and destroyed last.
  testing_support::CommandRig rig{selling_till()};
  Json session;
};

// The answer without its moment of pricing, which differs from call to call.
Json without_time(Json priced) {
  // Works on a copy; the caller's answer keeps its priced_at.
  priced.erase("priced_at");
  return priced;
}

TEST_F(SaleCommands, PricingAnswersTheSameWithApprovalsAbsentNullOrEmpty) {
  // The call without the key is the measure for the other two. Soap and bread give 300 + 250 =
  // 550.
  const Answer plain = call("price_cart", price_args(basket()));
  ASSERT_TRUE(plain.ok) << plain.value;
  EXPECT_EQ(plain.keys_in_order(),
            (std::vector<std::string>{"priced", "points_estimate", "catalogue_seq", "priced_at", "aligned_cart"}));
  EXPECT_EQ(plain.value["priced"]["total_cents"], 550);
  // Json() is null. The key list above shows that aligned_cart is present, so an unchanged cart is
  // answered with null and not by leaving the key out.
  EXPECT_EQ(plain.value["aligned_cart"], Json());
  for (const Json& approvals : {Json(), Json::array()}) {
    Json args = price_args(basket());
    args["approvals"] = approvals;
    const Answer answer = call("price_cart", args);
    ASSERT_TRUE(answer.ok) << approvals << ": " << answer.value;
    EXPECT_EQ(without_time(answer.value), without_time(plain.value)) << approvals;
  }
}

TEST_F(SaleCommands, AnExpiredApprovalFailsPricingEvenWhenTheCartNeedsNone) {
  Json args = price_args(basket());
  // One age lies just above 300,000 ms and is refused, the other a second below and is accepted.
  // That second leaves room for the clock moving on between issuing and pricing.
  args["approvals"] = Json::array({approval("approval-old", 300'001)});
  EXPECT_EQ(call("price_cart", args).code(), "approval_invalid");
  args["approvals"] = Json::array({approval("approval-new", 299'000)});
  EXPECT_TRUE(call("price_cart", args).ok);
  // The same cart passes without approvals, so the refusal above came from the expired approval
  // alone.
  EXPECT_TRUE(call("price_cart", price_args(basket())).ok);
}

TEST_F(SaleCommands, AnApprovalOutlivesPricingsCompletesOneSaleAndIsThenUsedUp) {
  const Json price_change = approval("approval-1");
  Json cart = basket();
  // Soap goes from 300 to 200, so with bread at 250 the total is 450.
  cart["lines"][0]["unit_price_override_cents"] = 200;
  Json args = price_args(cart);
  args["approvals"] = Json::array({price_change});
  // Pricing is repeated to show that it doesn't use the approval up.
  for (int i = 0; i < 3; ++i) {
    const Answer priced = call("price_cart", args);
    ASSERT_TRUE(priced.ok) << priced.value;
    EXPECT_EQ(priced.value["priced"]["total_cents"], 450);
  }
  // Without it the changed price is refused.
  EXPECT_EQ(call("price_cart", price_args(cart)).code(), "price_needs_approval");

  const Answer sold = call("complete_sale", sale_args(cart, {tender("cash", 450)}, {price_change}));
  ASSERT_TRUE(sold.ok) << sold.value;
  // The finished sale used the approval up, so an identical call is refused, and the pricing that
  // succeeded three times before is refused as well.
  EXPECT_EQ(call("complete_sale", sale_args(cart, {tender("cash", 450)}, {price_change})).code(), "approval_invalid");
  EXPECT_EQ(call("price_cart", args).code(), "approval_invalid");
}

TEST_F(SaleCommands, TheCartArgumentIsReadByItsOwnRules) {
  // The whole refusal text is compared, including the names of the argument and the command, so a
  // change of wording anywhere in it fails the test.
  const std::string prefix = "invalid args `cart` for command `price_cart`: ";
  // Keys other than lines may be missing, and unknown ones are ignored: the stray sale_discount
  // leaves the total at 550. sale_discount_cents may be left out but not null, whereas
  // sale_discount_basis_points may be null. The array form fills the fields by position and may
  // stop early; with ten fields, an eleventh value is too many. 9223372036854775808 is one above
  // the largest signed 64-bit number.
  const struct {
    const char* name;
    Json cart;
    std::string refusal;  // empty: priced like the basket
  } cases[] = {
      {"no lines", {{"customer_uuid", nullptr}}, "missing field `lines`"},
      {"unknown keys", {{"lines", basket()["lines"]}, {"note", "x"}, {"sale_discount", {{"cents", 5}}}}, ""},
      {"all ten keys as the screen sends them",
       {{"lines", basket()["lines"]}, {"sale_discount_cents", 0}, {"sale_discount_basis_points", nullptr},
        {"sale_discount_reason", nullptr}, {"customer_uuid", nullptr}, {"redemptions", Json::array()},
        {"catalogue_seq", nullptr}, {"billing_account_uuid", nullptr}, {"age_check", nullptr},
        {"birthday_treat", nullptr}},
       ""},
      {"a null sale discount", {{"lines", basket()["lines"]}, {"sale_discount_cents", nullptr}},
       "invalid type: null, expected i64"},
      {"a fraction", {{"lines", basket()["lines"]}, {"sale_discount_cents", 1.5}},
       "invalid type: floating point `1.5`, expected i64"},
      {"beyond 64 bits", {{"lines", basket()["lines"]}, {"catalogue_seq", Json::parse("9223372036854775808")}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"a text for a number", {{"lines", basket()["lines"]}, {"sale_discount_cents", "5"}},
       "invalid type: string \"5\", expected i64"},
      {"the array form", Json::array({basket()["lines"], 0, nullptr}), ""},
      {"eleven values",
       Json::array({basket()["lines"], 0, nullptr, nullptr, nullptr, Json::array(), nullptr, nullptr, nullptr,
                    nullptr, nullptr}),
       "invalid length 11, expected fewer elements in array"},
      {"no object", "cart", "invalid type: string \"cart\", expected struct Cart"},
  };
  // A failed ASSERT ends the whole test, so the cases after it don't run; a failed EXPECT lets
  // them go on. The trace names the case in either report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call("price_cart", price_args(c.cart));
    if (c.refusal.empty()) {
      ASSERT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(answer.value["priced"]["total_cents"], 550);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, Json(prefix + c.refusal));
    }
  }
}

TEST_F(SaleCommands, PricingRefusalsComeAsCommandErrors) {
  // An empty list of lines is a readable cart, so this is refused by pricing and comes as an
  // object with a code, unlike a cart without the lines key.
  const Answer empty = call("price_cart", price_args({{"lines", Json::array()}}));
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.code(), "empty_cart");
  EXPECT_TRUE(empty.value.value("message", "").starts_with("pricing: ")) << empty.value;
  EXPECT_EQ(empty.value["detail"], (Json{{"code", "empty_cart"}, {"error", "pricing"}}));
  EXPECT_EQ(empty.keys_in_order(), (std::vector<std::string>{"code", "detail", "message"}));

  // Each soda brings its deposit line: 50 sodas make 100 lines, 51 too many.
  for (const int sodas : {50, 51}) {
    // Each soda gets a line with a uuid of its own, since the limit counts lines. 51 sodas are
    // within 100 by themselves but make 102 with their deposits, which shows that added lines
    // count too.
    Json lines = Json::array();
    for (int i = 0; i < sodas; ++i) lines.push_back(catalogue_line(line_uuid(100 + i), "item-soda"));
    const Answer answer = call("price_cart", price_args({{"lines", lines}}));
    SCOPED_TRACE(sodas);
    if (sodas == 50) {
      // Cuts the failure message to 300 characters, as a priced cart of 100 lines would flood the
      // output.
      ASSERT_TRUE(answer.ok) << answer.value.dump().substr(0, 300);
      EXPECT_EQ(answer.value["priced"]["lines"].size(), 100u);
    } else {
      EXPECT_EQ(answer.code(), "too_many_lines") << answer.value;
    }
  }
}

TEST_F(SaleCommands, TheAlignedCartComesOnlyWhenDepositLinesChangeTheCart) {
  const Json soda = {{"lines", {catalogue_line(line_uuid(1), "item-soda")}}};
  const Answer first = call("price_cart", price_args(soda));
  ASSERT_TRUE(first.ok) << first.value;
  const Json aligned = first.value["aligned_cart"];
  // Checked before the lines are read, because indexing a null by key throws and would hide the
  // answer from the report.
  ASSERT_TRUE(aligned.is_object()) << first.value;
  ASSERT_EQ(aligned["lines"].size(), 2u);
  EXPECT_EQ(aligned["lines"][1]["deposit_for_line_uuid"], line_uuid(1));
  EXPECT_EQ(first.value["priced"]["total_cents"], 150);

  // Sends the aligned cart back as the next cart. The deposit line is recognised and not added
  // again: the total stays 150, where a second deposit would make it 200.
  const Answer again = call("price_cart", price_args(aligned));
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value["aligned_cart"], Json());
  EXPECT_EQ(again.value["priced"]["total_cents"], 150);
}

TEST_F(SaleCommands, CompletingNeedsAnArrayOfApprovals) {
  const std::string prefix = "invalid args `approvals` for command `complete_sale`: ";
  Json args = sale_args(basket(), {tender("cash", 550)});
  // Null is accepted by price_cart but refused here, as is a missing key; each has its own text.
  args["approvals"] = nullptr;
  EXPECT_EQ(call("complete_sale", args).value, Json(prefix + "invalid type: null, expected a sequence"));
  args.erase("approvals");
  EXPECT_EQ(call("complete_sale", args).value, Json(prefix + "command complete_sale missing required key approvals"));
  // Checked before the good call, so it covers both refusals.
  EXPECT_EQ(stored(), "0|0|0|0");
  // The same arguments now succeed, so approvals was their only fault.
  args["approvals"] = Json::array();
  EXPECT_TRUE(call("complete_sale", args).ok);
}

TEST_F(SaleCommands, ACompletedSaleAnswersItsTwelveKeysInOrder) {
  // 1000 handed over for 550 leaves 450 in change.
  const Answer sold = call("complete_sale", sale_args(basket(), {tender("cash", 550, 1000)}));
  ASSERT_TRUE(sold.ok) << sold.value;
  EXPECT_EQ(sold.keys_in_order(),
            (std::vector<std::string>{"sale_uuid", "receipt_number", "total_cents", "paid_cents", "change_cents",
                                      "payment_method", "points_estimate", "print_job_uuid", "drawer_opened",
                                      "receipt_preview", "sold_offline", "receipt_sms_to"}));
  EXPECT_EQ(sold.value["receipt_number"], "NRB-000042");
  EXPECT_EQ(sold.value["total_cents"], 550);
  EXPECT_EQ(sold.value["change_cents"], 450);
  EXPECT_EQ(sold.value["payment_method"], "cash");
  EXPECT_EQ(sold.value["drawer_opened"], true);
  EXPECT_EQ(stored(), "1|1|1|0");
}

TEST_F(SaleCommands, TendersMustMeetTheRepricedTotal) {
  const Json bag = {{"lines", {catalogue_line(line_uuid(1), "item-bag")}}};
  const Answer free = call("complete_sale", sale_args(bag, Json::array()));
  // A total of 0 is met by an empty list of tenders, and with no tender there is no payment method
  // to report.
  ASSERT_TRUE(free.ok) << free.value;
  EXPECT_EQ(free.value["total_cents"], 0);
  EXPECT_EQ(free.value["payment_method"], Json());

  // Taken after the free sale, which has stored rows of its own, so the refused call is compared
  // with this state and not with zeros.
  const std::string before = stored();
  EXPECT_EQ(call("complete_sale", sale_args(basket(), Json::array())).code(), "tenders_do_not_match_total");
  EXPECT_EQ(stored(), before);
}

TEST_F(SaleCommands, ARefusedCompletionStoresNothingAndKeepsItsApprovals) {
  // The basket needs no approval, but the one sent along is still used up by the sale that
  // succeeds.
  const Json price_change = approval("approval-1");
  const std::string before = stored();
  // 500 against a total of 550. The approval must survive this refusal, or the cashier would need
  // a new one to try again.
  EXPECT_EQ(call("complete_sale", sale_args(basket(), {tender("cash", 500)}, {price_change})).code(),
            "tenders_do_not_match_total");
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(testing_support::approval_is_open(rig.till(), "approval-1"));
  EXPECT_TRUE(call("complete_sale", sale_args(basket(), {tender("cash", 550)}, {price_change})).ok);
  EXPECT_FALSE(testing_support::approval_is_open(rig.till(), "approval-1"));
}

// An amount beyond the largest one is refused as an argument, so no sum or change can leave 64 bits.
TEST_F(SaleCommands, TenderAmountsBeyondTheLargestAmountAreRefusedBeforeProgressOrCompletion) {
  const std::string beyond = "expected an amount of at most 100000000000 cents either way of zero";
  const struct {
    const char* name;
    Json tender;
    // The number quoted in the refusal. In the second case 550 is fine and the amount handed over
    // is the one quoted.
    std::string literal;
  } cases[] = {
      {"an amount", tender("card", kMax), "9223372036854775807"},
      {"what is handed over", tender("cash", 550, kMax), "9223372036854775807"},
      {"just past the largest amount", tender("cash", 550, kMost + 1), "100000000001"},
      {"a negative amount", tender("card", -kMost - 1), "-100000000001"},
      {"the array form", Json::array({"cash", 550, kMax}), "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string command : {"tender_progress", "complete_sale"}) {
      // One set of arguments serves both commands: it carries the session, cart and approvals for
      // complete_sale and totalCents for tender_progress.
      Json args = sale_args(basket(), {c.tender});
      args["totalCents"] = 550;
      const Answer answer = call(command, args);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, Json("invalid args `tenders` for command `" + command + "`: invalid value: integer `" +
                                   c.literal + "`, " + beyond));
    }
  }
  // The total is held to the same bound as the tenders.
  EXPECT_EQ(call("tender_progress", {{"totalCents", kMost + 1}, {"tenders", Json::array()}}).value,
            Json("invalid args `totalCents` for command `tender_progress`: invalid value: integer `100000000001`, " +
                 beyond));
  EXPECT_EQ(stored(), "0|0|0|0");

  // The bound itself is accepted: 100,000,000,000 - 550 gives 99,999,999,450 in change.
  const Answer most = call("complete_sale", sale_args(basket(), {tender("cash", 550, kMost)}));
  ASSERT_TRUE(most.ok) << most.value;
  EXPECT_EQ(most.value["change_cents"], kMost - 550);
}

// The expected figures of one case. The table fills them by position, so the order of the fields
// matters.
struct Progress {
  std::int64_t paid, remaining, over, change;
  // True in the cases below exactly when nothing remains and nothing is over; change doesn't stand
  // in the way.
  bool complete;
};

TEST(TenderProgress, SumsWhatIsPaidWhatRemainsAndTheChange) {
  testing_support::CommandRig rig;
  // Amounts of 0 or below add nothing to what is paid. A total of -500 with nothing paid is 500
  // over, and 700 over with 200 paid. Change comes from cash alone and doesn't go below 0, so 1000
  // handed over for 1500 gives 0. Negative cash amounts do count towards change: in the last case
  // kMost + kMost and kMost + 1 add up to 3 * kMost + 1, while paid stays 0.
  const struct {
    const char* name;
    std::int64_t total;
    Json tenders;
    Progress want;
  } cases[] = {
      {"no tenders", 1500, Json::array(), {0, 1500, 0, 0, false}},
      {"nothing to pay", 0, Json::array(), {0, 0, 0, 0, true}},
      {"cash with 1000 more handed over", 1500, {tender("cash", 1500, 2500)}, {1500, 0, 0, 1000, true}},
      {"cash above the total", 1500, {tender("cash", 2000)}, {2000, 0, 500, 0, false}},
      {"cash handed over short of its amount", 1500, {tender("cash", 1500, 1000)}, {1500, 0, 0, 0, true}},
      {"a pending M-Pesa payment",
       1500,
       {{{"method", "mpesa"}, {"amount_cents", 1500}, {"status", "pending"}, {"reference", "QK1"}}},
       {1500, 0, 0, 0, true}},
      {"a card with money handed over", 1500, {tender("card", 1500, 2000)}, {1500, 0, 0, 0, true}},
      {"amounts of 0 or below", 1500, {tender("cash", 0), tender("card", -300), tender("cash", 1000)},
       {1000, 500, 0, 0, false}},
      {"a negative total", -500, Json::array(), {0, 0, 500, 0, false}},
      {"a negative total with a payment", -500, {tender("cash", 200)}, {200, 0, 700, 0, false}},
      {"the array form", 1500, {Json::array({"cash", 1500, 1600})}, {1500, 0, 0, 100, true}},
      {"a total at the largest amount paid exactly", kMost, {tender("card", kMost)}, {kMost, 0, 0, 0, true}},
      {"over from the smallest total", -kMost, {tender("card", kMost)}, {kMost, 0, 2 * kMost, 0, false}},
      {"change from the most handed over", 0, {tender("cash", -kMost, kMost), tender("cash", -1, kMost)},
       {0, 0, 0, 3 * kMost + 1, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = call(rig, "tender_progress", {{"totalCents", c.total}, {"tenders", c.tenders}});
    ASSERT_TRUE(answer.ok) << answer.value;
    // Built as ordered_json so that its text keeps this order; comparing texts checks the key
    // order along with the numbers.
    const nlohmann::ordered_json want = {{"total_cents", c.total},
                                         {"paid_cents", c.want.paid},
                                         {"remaining_cents", c.want.remaining},
                                         {"over_cents", c.want.over},
                                         {"change_cents", c.want.change},
                                         {"complete", c.want.complete}};
    EXPECT_EQ(answer.text, want.dump());
  }
}

TEST(TenderProgress, RefusesMissingOrUnreadableArguments) {
  testing_support::CommandRig rig;
  // The middle of the message. It begins with the backtick that closes the argument's name, which
  // each case puts in front.
  const std::string prefix = "` for command `tender_progress`: ";
  const struct {
    Json args;
    std::string refusal;
  } cases[] = {
      {{{"tenders", Json::array()}}, "invalid args `totalCents" + prefix + "command tender_progress missing required key totalCents"},
      {{{"totalCents", 100}}, "invalid args `tenders" + prefix + "command tender_progress missing required key tenders"},
      {{{"totalCents", 1.5}, {"tenders", Json::array()}},
       "invalid args `totalCents" + prefix + "invalid type: floating point `1.5`, expected i64"},
      {{{"totalCents", 100}, {"tenders", nullptr}},
       "invalid args `tenders" + prefix + "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(rig, "tender_progress", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.value, Json(c.refusal)) << c.args;
  }
}

// A core that failed to start: argument faults still win, tender_progress still sums.
TEST(SaleCommandsOnAFailedCore, ArgumentsAreReadFirstAndProgressStillAnswers) {
  testing_support::CommandRig rig({.failed_start = true});
  const auto stored = commands::core_from_state(*rig.plugin->slot());
  // Has to hold before error() is read. The same error as JSON is what the core's commands must
  // answer below.
  ASSERT_FALSE(stored.has_value());
  const Json startup = stored.error().to_json();

  // Written out by hand, as it only has to be readable: the calls that use it end in a refusal of
  // another argument or in the start error.
  const Json session = {{"session_uuid", "s-1"}, {"staff_uuid", "staff-1"}, {"staff_name", "Wanjiru"},
                        {"role", "cashier"}, {"permissions", Json::array()}, {"started_at", 1},
                        {"signed_in_offline", false}};
  // On a running core this cart is refused as empty_cart; here the start error comes instead.
  const Json cart = {{"lines", Json::array()}};
  EXPECT_EQ(call(rig, "price_cart", {{"cart", cart}}).value,
            Json("invalid args `session` for command `price_cart`: command price_cart missing required key session"));
  EXPECT_EQ(call(rig, "complete_sale", {{"session", session}, {"cart", cart}, {"tenders", Json::array()}}).value,
            Json("invalid args `approvals` for command `complete_sale`: command complete_sale missing required key "
                 "approvals"));
  // With readable arguments the answer is the start error. The approvals may still be missing for
  // price_cart.
  EXPECT_EQ(call(rig, "price_cart", {{"session", session}, {"cart", cart}}).value, startup);
  EXPECT_EQ(call(rig, "complete_sale", {{"session", session}, {"cart", cart}, {"tenders", Json::array()},
                                          {"approvals", Json::array()}})
                .value,
            startup);

  const Json progress = {{"totalCents", 1500}, {"tenders", {tender("cash", 1500, 2000)}}};
  // Repeated below through the rig, because this helper drops the content of the answer.
  EXPECT_TRUE(answered_within_the_call(rig, "tender_progress", progress));
  const Answer answer = call(rig, "tender_progress", progress);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value["change_cents"], 500);
  EXPECT_EQ(answer.value["complete"], true);
}

}  // namespace

}  // namespace sale_commands_test
