/*
 * Drives the payment hold of a bill against a fake back office: taking it, renewing it and
 * releasing it, plus the call that keeps bills fresh. Scripted answers are registered first, then
 * the call runs, and the tests compare its outcome with the requests sent and the local rows. The
 * state that ties the calls together is paying_since on the bill, here called the mark. Taking a
 * hold sets it, renewing needs it, and releasing or a refusal clears it. Whether the server is
 * asked at all depends on the branch's shared_bills flag and the online setting.
 */
#include "restaurant/payment_holds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/time_util.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/log_capture.hpp"

namespace payment_holds_test {

using json = nlohmann::json;
using testing_support::FakeResponse;

constexpr const char* kHoldPath = "/api/v1/pos/tabs/sale-1/payment-hold";
constexpr const char* kBillPath = "/api/v1/pos/tabs/sale-1";

class PaymentHolds : public ::testing::Test, public testing_support::BillTill {
 protected:
  // The bill starts at server version 1, below the version 2 that the server copies carry, so such
  // a copy counts as newer.
  void SetUp() override {
    store_bill("sale-1");
    store_line(dish("line-1", "sale-1", 0, 1000));
    exec("UPDATE tabs SET server_version = 1 WHERE sale_uuid = 'sale-1'");
    shared_and_online(true, true);
  }

  // Replaces the whole branch row, so a test can call it repeatedly to switch states halfway
  // through.
  void shared_and_online(bool shared, bool online) {
    exec(std::string("INSERT OR REPLACE INTO branches (uuid, name, code, is_hq, is_active, updated_seq, shared_bills) "
                     "VALUES ('branch-1', 'Main', 'NRB', 1, 1, 1, ") +
         (shared ? "1" : "0") + ")");
    set_setting("sync.online", online ? "1" : "0");
  }

  static json copy(std::string_view status, std::int64_t quantity = 1000, std::int64_t price = 1000) {
    // The quantity is given in thousandths and written with three decimals. For 2500, 2500 / 1000
    // gives "2", and 500 + 1000 = 1500 loses its first digit to give "500", so the text is
    // "2.500". Adding 1000 keeps leading zeros, as in "1.000".
    return json{{"sale_uuid", "sale-1"},
                {"status", status},
                {"tab_version", 2},
                {"waiter_user_uuid", "waiter-1"},
                {"lines", json::array({{{"uuid", "line-1"}, {"name", "Dish line-1"},
                                        {"quantity", std::to_string(quantity / 1000) + "." +
                                                         std::to_string(quantity % 1000 + 1000).substr(1)},
                                        {"unit_price_cents", price}, {"charged_cents", price * quantity / 1000}}})}};
  }

  // Answers DELETE as well, because a grant whose copy changes the bill is given back straight
  // away.
  void grant(const json& bill) {
    office().on("POST", kHoldPath,
                FakeResponse::json(200, json{{"data", {{"expires_at", "2030-01-01T00:00:00Z"}, {"bill", bill}}}}.dump()));
    office().on("DELETE", kHoldPath, FakeResponse::json(200, "{}"));
  }

  // A refusal is a 409 with an error code. The holder is added just when given, so the wording
  // without one can be tested too.
  void refuse(std::string_view code, std::optional<std::string> holder = std::nullopt) {
    json body{{"error_code", code}, {"message", "refused here"}};
    if (holder) body["holder"] = *holder;
    office().on("POST", kHoldPath, FakeResponse::json(409, body.dump()));
  }

  std::expected<shared_bills::HoldOutcome, errors::PosError> hold() {
    return shared_bills::hold_tab_for_payment(*till, waiter_session, "sale-1");
  }

  // Whether a wake-up was waiting: the wait returns before the time is up.
  bool woken(std::chrono::milliseconds timeout) {
    // The stop flag stays false, so the wait can end early through a wake-up alone. The elapsed
    // time then tells the two endings apart.
    const std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    till->sync_wake.wait_timeout(timeout, stop);
    return std::chrono::steady_clock::now() - start < timeout;
  }

  bool marked() { return row("SELECT paying_since IS NOT NULL FROM tabs WHERE sale_uuid = 'sale-1'") == "1"; }
  std::size_t requests(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : office().requests_to(path)) n += r.method == method;
    return n;
  }
};

TEST_F(PaymentHolds, WithoutSharedBillsOrOfflineTheTillPaysWithoutAHold) {
  struct Case {
    const char* what;
    bool shared;
    bool online;
  };
  const Case cases[] = {{"switch off", false, true}, {"offline", true, false}};
  // A grant is on offer in both cases, so an unheld outcome shows that the till did not ask.
  grant(copy("in_progress"));
  for (const auto& c : cases) {
    shared_and_online(c.shared, c.online);
    const auto outcome = hold();
    ASSERT_TRUE(outcome.has_value()) << c.what << ": " << outcome.error().message();
    EXPECT_FALSE(outcome->held) << c.what;
    EXPECT_FALSE(outcome->changed) << c.what;
    EXPECT_EQ(outcome->tab.summary.sale_uuid, "sale-1");
    // The mark is set even without a hold, so the till itself still knows that the bill is being
    // paid.
    EXPECT_TRUE(marked()) << c.what;
  }
  EXPECT_EQ(requests("POST", kHoldPath), 0u);
}

TEST_F(PaymentHolds, ARequestCarriesTheTopLevelLinesTotalAndStaff) {
  grant(copy("in_progress"));
  const auto outcome = hold();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_TRUE(outcome->held);
  EXPECT_FALSE(outcome->changed);
  const auto sent = office().requests_to(kHoldPath);
  ASSERT_EQ(sent.size(), 1u);
  // The total is 1000 for one dish at 1000, and the user is the waiter whose session made the
  // call.
  EXPECT_EQ(json::parse(sent[0].body),
            (json{{"line_uuids", {"line-1"}}, {"total_cents", 1000}, {"user_uuid", "waiter-1"}}));
  EXPECT_TRUE(marked());
}

TEST_F(PaymentHolds, RefusalsClearTheMarkAndAnswerByCode) {
  struct Case {
    const char* code;
    std::optional<std::string> holder;
    const char* error_code;  // empty: answered without a hold; another code is the server's
    const char* message;
  };
  // With a holder the message names it, and without one it says "another device". The code for
  // switched-off sharing is no error: payment goes on without a hold. An unlisted code keeps its
  // own name, and its message gets the prefix "the server: ".
  const Case cases[] = {
      {"tab_payment_in_progress", "Till 2", "tab_payment_in_progress", "this bill is being paid on Till 2"},
      {"tab_payment_in_progress", std::nullopt, "tab_payment_in_progress",
       "this bill is being paid on another device"},
      {"shared_bills_off", std::nullopt, "", ""},
      {"tab_locked", std::nullopt, "tab_locked", "the server: refused here"},
  };
  for (const auto& c : cases) {
    // Clears the mark between rounds, so each refusal starts from an unmarked bill.
    exec("UPDATE tabs SET paying_since = NULL");
    refuse(c.code, c.holder);
    const auto outcome = hold();
    EXPECT_FALSE(marked()) << c.code;
    if (std::string(c.error_code).empty()) {
      ASSERT_TRUE(outcome.has_value()) << c.code;
      EXPECT_FALSE(outcome->held);
      continue;
    }
    ASSERT_FALSE(outcome.has_value()) << c.code;
    EXPECT_EQ(outcome.error().code(), c.error_code);
    EXPECT_EQ(outcome.error().message(), c.message);
  }
}

TEST_F(PaymentHolds, UnreachableOrOddAnswersKeepTheMarkAndPayWithoutAHold) {
  // None of these answers is a decision about the bill, so payment goes on, the mark stays and a
  // log entry is expected.
  const int statuses[] = {404, 429, 503, 418};
  for (const int status : statuses) {
    office().on("POST", kHoldPath, FakeResponse::json(status, R"({"error":"x"})"));
    testing_support::LogCapture log;
    const auto outcome = hold();
    ASSERT_TRUE(outcome.has_value()) << status << ": " << outcome.error().message();
    EXPECT_FALSE(outcome->held);
    EXPECT_TRUE(marked()) << status;
    EXPECT_NE(log.text().find("paying without a hold"), std::string::npos) << status;
  }
  // A 422 is different: the request itself was rejected, so the call fails and the mark left by
  // the rounds above is cleared.
  office().on("POST", kHoldPath, FakeResponse::json(422, R"({"error":"validation_failed","message":"bad"})"));
  const auto invalid = hold();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_FALSE(marked());
}

TEST_F(PaymentHolds, NotOpenThereAppliesTheirCopyRebuildsAndRefuses) {
  // The refusal leads the till to fetch the bill and store that copy, where "collected" becomes
  // "closed_elsewhere" locally.
  refuse("tab_not_open");
  office().on("GET", kBillPath, FakeResponse::json(200, json{{"data", copy("collected")}}.dump()));
  // No kitchen layer here: the rebuild cannot run, and that is answered.
  const auto outcome = hold();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), "not_found");
  // The stored status outlives the error, so the copy is kept even though the later rebuild fails.
  EXPECT_EQ(row("SELECT status FROM tabs WHERE sale_uuid = 'sale-1'"), "closed_elsewhere");
  EXPECT_FALSE(marked());
}

// A changed quantity means the payment was started on an outdated bill: the hold is dropped, the
// mark cleared and one DELETE sent. A different price or name leaves the hold in place.
TEST_F(PaymentHolds, GrantedCopiesChangeTheBillOnlyByLinesQuantitiesOrStatus) {
  struct Case {
    const char* what;
    json bill;
    bool held;
    bool changed;
  };
  json other_price = copy("in_progress", 1000, 1500);
  json with_notes = copy("in_progress");
  with_notes["tab_name"] = "By the window";
  const Case cases[] = {
      {"a dish at 2 where the till has 1", copy("in_progress", 2000), false, true},
      {"another price only", other_price, true, false},
      {"a name only", with_notes, true, false},
  };
  for (const auto& c : cases) {
    // Undoes what the previous copy stored. The version goes back to 1 so the next copy is newer
    // again, and the name to null so the final check depends on the last case.
    exec("DELETE FROM tab_lines; UPDATE tabs SET paying_since = NULL, server_version = 1, tab_name = NULL");
    store_line(dish("line-1", "sale-1", 0, 1000));
    office().clear_requests();
    grant(c.bill);
    const auto outcome = hold();
    ASSERT_TRUE(outcome.has_value()) << c.what << ": " << outcome.error().message();
    EXPECT_EQ(outcome->held, c.held) << c.what;
    EXPECT_EQ(outcome->changed, c.changed) << c.what;
    EXPECT_EQ(marked(), c.held) << c.what;
    EXPECT_EQ(requests("DELETE", kHoldPath), c.changed ? 1u : 0u) << c.what;
  }
  // The name was stored although the outcome said unchanged, so "unchanged" does not mean that
  // nothing was written.
  EXPECT_EQ(row("SELECT tab_name FROM tabs"), "By the window");
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"tabs_changed"}));
}

TEST_F(PaymentHolds, AnUnsentChangeKeepsTheCopyOut) {
  // A pending entry for this sale stands for local work that the server has not seen. Applying the
  // copy now would overwrite that work.
  exec("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
       "payload, created_at, status) VALUES ('m-1', 9000, 'tab.lines_added', 'e', 'waiter-1', 1, "
       "'{\"sale_uuid\":\"sale-1\"}', 1, 'pending')");
  grant(copy("in_progress", 2000));
  const auto outcome = hold();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_TRUE(outcome->held);
  EXPECT_FALSE(outcome->changed);
  // The copy said 2, but the till keeps its 1.000 and still holds the bill, reporting no change.
  EXPECT_EQ(row("SELECT quantity FROM tab_lines WHERE uuid = 'line-1'"), "1.000");
}

TEST_F(PaymentHolds, RenewingNeedsTheMarkAndMovesIt) {
  grant(copy("in_progress"));
  // The bill has no mark yet, so renewing answers false and sends nothing, even though a grant is
  // on offer.
  auto renewed = shared_bills::renew_tab_hold(*till, waiter_session, "sale-1");
  ASSERT_TRUE(renewed.has_value());
  EXPECT_FALSE(*renewed);
  EXPECT_EQ(requests("POST", kHoldPath), 0u);

  // An old value of 5 makes a refreshed mark easy to tell from one left alone.
  exec("UPDATE tabs SET paying_since = 5");
  renewed = shared_bills::renew_tab_hold(*till, waiter_session, "sale-1");
  ASSERT_TRUE(renewed.has_value());
  EXPECT_TRUE(*renewed);
  EXPECT_NE(row("SELECT paying_since FROM tabs"), "5");

  exec("UPDATE tabs SET paying_since = 5");
  office().on("POST", kHoldPath, FakeResponse::json(503, "{}"));
  testing_support::LogCapture log;
  renewed = shared_bills::renew_tab_hold(*till, waiter_session, "sale-1");
  ASSERT_TRUE(renewed.has_value());
  EXPECT_FALSE(*renewed);
  // The server could not be reached, so the answer is false, yet the mark still moves forward and
  // the payment can go on.
  EXPECT_NE(row("SELECT paying_since FROM tabs"), "5");
  EXPECT_NE(log.text().find("could not renew the payment hold"), std::string::npos);

  // An explicit refusal, unlike a failed connection, ends the renewal with an error that names the
  // other device.
  refuse("tab_payment_in_progress", "Phone 3");
  const auto taken = shared_bills::renew_tab_hold(*till, waiter_session, "sale-1");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message(), "this bill is being paid on Phone 3");
}

TEST_F(PaymentHolds, ReleaseClearsTheMarkAndReconcilesOnlyWithSharedBills) {
  struct Case {
    const char* what;
    bool shared;
    bool online;
    std::size_t deletes;
    bool reconciled;
  };
  // Switched off, neither a DELETE nor reconciling happens. Offline, the DELETE is skipped but
  // reconciling still runs. Online, both happen. The local mark is cleared in all three.
  const Case cases[] = {
      {"switch off", false, true, 0, false},
      {"offline", true, false, 0, true},
      {"online", true, true, 1, true},
  };
  office().on("DELETE", kHoldPath, FakeResponse::json(200, "{}"));
  for (const auto& c : cases) {
    shared_and_online(c.shared, c.online);
    office().clear_requests();
    exec("UPDATE tabs SET paying_since = 5; DELETE FROM local_settings WHERE key = 'restaurant.bills_changed'");
    // Planted before each release as a probe: if it is gone afterwards, reconciling ran.
    set_setting("restaurant.bills_changed", "1");
    const auto released = shared_bills::release_tab_hold(*till, waiter_session, "sale-1");
    ASSERT_TRUE(released.has_value()) << c.what << ": " << released.error().message();
    EXPECT_FALSE(marked()) << c.what;
    EXPECT_EQ(requests("DELETE", kHoldPath), c.deletes) << c.what;
    // Reconciling takes the bills-changed mark.
    EXPECT_EQ(!setting("restaurant.bills_changed").has_value(), c.reconciled) << c.what;
  }
}

TEST_F(PaymentHolds, KeepingBillsFreshWakesTheSyncWorkerOnlyAtTheStartOfASpell) {
  shared_and_online(false, true);
  // A recognisable value that must survive the call while sharing is off.
  till->fast_sync_until = 7;
  auto fresh = shared_bills::keep_bills_fresh(*till);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(*fresh);
  EXPECT_EQ(till->fast_sync_until.load(), 7);

  shared_and_online(true, true);
  // Taken before the call, so the new deadline must lie at least 15000 ms after it however long
  // the call takes.
  const std::int64_t before = time_util::now_ms();
  fresh = shared_bills::keep_bills_fresh(*till);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(*fresh);
  EXPECT_GE(till->fast_sync_until.load(), before + 15000);
  // The old deadline of 7 had long passed, so this call starts a new spell and wakes the worker.
  // The wait also uses up that wake-up, which the next check depends on.
  EXPECT_TRUE(woken(std::chrono::seconds(5)));
  // The deadline set a moment ago still lies ahead, so this call continues the spell and must not
  // wake the worker again. The short wait of 200 ms therefore runs to its end.
  ASSERT_TRUE(shared_bills::keep_bills_fresh(*till).has_value());
  EXPECT_FALSE(woken(std::chrono::milliseconds(200)));
}

}  // namespace payment_holds_test
