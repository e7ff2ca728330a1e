/*
 * Checks how the till looks up and creates customers, against a real till database seeded with
 * SQL. Lookups start from a typed phone, which is normalised first, or from a uuid, and return a
 * summary whose usable points and credit take this till's unsynced sales into account. Creation is
 * checked on both sides: the customers row and the outbox mutation that goes with it. The refusal
 * tests compare error codes and, for creation, the row counts before and after.
 */
#include "selling/customers_at_till.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/selling/counter_fixture.hpp"

namespace customers_at_till_test {
namespace {

using catalogue_ops::normalise_phone;

// Everything but ASCII digits is dropped first, then the length decides. Ten digits starting with
// 0 swap the 0 for 254, and nine digits starting with 7 or 1 get 254 in front. Other numbers of 9
// to 15 digits stay as they are, and 8 or 16 digits give no number. For example "(071) 234 5678
// ext" becomes 0712345678 and then 254712345678, while 812345678 has nine digits but the wrong
// first one and is left alone.
TEST(NormalisePhone, KenyanNumbersGetTheCountryCodeOthersStayAsTyped) {
  const struct {
    const char* typed;
    std::optional<std::string> want;
  } cases[] = {
      {"0712 345 678", "254712345678"},
      {"+254 712-345-678", "254712345678"},
      {"712345678", "254712345678"},
      {"(071) 234 5678 ext", "254712345678"},
      {"112345678", "254112345678"},
      {"812345678", "812345678"},
      {"1712345678", "1712345678"},
      {"447700900123456", "447700900123456"},
      {"12345678", std::nullopt},
      {"1234567890123456", std::nullopt},
      {"\u0660\u0667\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668", std::nullopt},  // Arabic-Indic digits
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_phone(c.typed), c.want) << c.typed;
}

// Every test starts with an open shift and one customer, c-amina, with 500 points, 10000 cents of
// available credit and a set of rewards placed around the limits of what she may use.
class CustomersAtTill : public ::testing::Test {
 protected:
  void SetUp() override {
    // This time comes back as balances_as_at in the summary, telling how old the pulled balances
    // are.
    t.exec("UPDATE device_state SET last_pull_at = 1700000000000");
    t.open_shift();
    add_customer("c-amina", "254712345678", "points_balance = 500, tier_name = 'Gold', credit_enabled = 1, "
                                            "credit_available_cents = 10000, credit_balance_cents = 5000");
    // Each reward tests one condition once 200 of the 500 points are spent: r-300 costs exactly
    // the 300 left and is offered, r-301 is one point too dear, r-other belongs to another branch
    // and r-old has expired. A NULL branch_uuid, as on r-soda, does not tie the reward to a
    // branch.
    t.exec(
        "INSERT INTO rewards (uuid, name, reward_type, item_uuid, points_required, branch_uuid, expires_on, "
        "is_active, payload, updated_seq) VALUES "
        "('r-soda', 'Free soda', 'free_item', 'soda', 100, NULL, NULL, 1, '{}', 1), "
        "('r-300', '300 off', 'discount_fixed', NULL, 300, 'branch-1', NULL, 1, '{}', 1), "
        "('r-301', 'Too dear', 'discount_percent', NULL, 301, NULL, NULL, 1, '{}', 1), "
        "('r-other', 'Other branch', 'free_item', NULL, 50, 'branch-2', NULL, 1, '{}', 1), "
        "('r-old', 'Expired', 'free_item', NULL, 50, NULL, '2020-01-01', 1, '{}', 1)");
  }

  // The phone must be given in its normalised form, as lookups compare with that. The set argument
  // is pasted into the UPDATE as plain SQL, so text values need their own quotes.
  void add_customer(const std::string& uuid, const std::string& phone, const std::string& set = "") {
    t.exec("INSERT INTO customers (uuid, phone, points_balance, updated_seq) VALUES ('" + uuid + "', '" + phone +
           "', 0, 1)");
    if (!set.empty()) t.exec("UPDATE customers SET " + set + " WHERE uuid = '" + uuid + "'");
  }

  // A sale of the customer paid by one tender.
  void add_sale(const std::string& uuid, const std::string& customer, std::int64_t points_spent,
                const std::string& method, std::int64_t amount_cents, const std::string& status = "completed",
                std::optional<std::int64_t> synced_at = std::nullopt) {
    auto conn = t.connection();
    ASSERT_TRUE(conn.execute("INSERT INTO sales (uuid, receipt_number, receipt_counter, device_seq, shift_uuid, "
                             "sold_by_staff_uuid, customer_uuid, status, subtotal_cents, offer_discount_cents, "
                             "staff_discount_cents, sale_discount_cents, reward_discount_cents, prices_include_tax, "
                             "total_cents, paid_cents, change_cents, points_spent, catalogue_seq_used, "
                             "priced_offline, created_at, synced_at) "
                             "VALUES (?1, ?1, 1, 1, 'shift-1', 'staff-1', ?2, ?3, ?4, 0, 0, 0, 0, 1, ?4, ?4, 0, ?5, "
                             "0, 0, 1, ?6)",
                             uuid, customer, status, amount_cents, points_spent, synced_at)
                    .has_value());
    // The payment's uuid is the sale's with "-p" added, so one sale can have one payment through
    // this helper.
    ASSERT_TRUE(conn.execute("INSERT INTO sale_payments (uuid, sale_uuid, position, method, amount_cents, status, "
                             "created_at) VALUES (?1 || '-p', ?1, 0, ?2, ?3, 'confirmed', 1)",
                             uuid, method, amount_cents)
                    .has_value());
  }

  testing_support::CounterTill t;
};

// Points: 500 - 150 - 50 = 300, since the synced and the voided sale are left out. Credit: 10000 -
// 7000 - 5000 = -2000, shown as 0. Both the credit and the account tender draw on credit, while
// the cash sale does not. The stored points_balance and credit_balance_cents are reported
// unchanged, at 500 and 5000.
TEST_F(CustomersAtTill, PointsAndCreditAreNetOfThisTillsUnsyncedSales) {
  add_sale("s-1", "c-amina", 150, "credit", 7000);
  add_sale("s-2", "c-amina", 50, "account", 5000);
  add_sale("s-synced", "c-amina", 100, "credit", 9000, "completed", 1);
  add_sale("s-voided", "c-amina", 100, "credit", 9000, "voided");
  add_sale("s-cash", "c-amina", 0, "cash", 9000);

  auto found = database::find_customer(*t.till, "0712 345 678");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->to_json(),
            R"({"customer_uuid":"c-amina","name":null,"phone":"254712345678","phone_masked":"*********678",)"
            R"("points_balance":500,"points_usable":300,"tier_name":"Gold","credit_enabled":true,)"
            R"("credit_available_cents":0,"credit_balance_cents":5000,"balances_as_at":1700000000000,)"
            R"("created_on_this_till":false,"rewards":[)"
            R"({"reward_uuid":"r-soda","title":"Free soda","reward_type":"free_item","points_cost":100,)"
            R"("item_uuid":"soda","is_discount":false},)"
            R"({"reward_uuid":"r-300","title":"300 off","reward_type":"discount_fixed","points_cost":300,)"
            R"("item_uuid":null,"is_discount":true}]})");
}

TEST_F(CustomersAtTill, UsablePointsAndCreditNeverGoBelowZero) {
  // 500 - 800 would be -300 points, so usable points stop at 0 and even the 100-point reward
  // disappears. Credit still has room: 10000 - 3000 = 7000.
  add_sale("s-1", "c-amina", 800, "credit", 3000);
  auto summary = database::customer(*t.till, "c-amina");
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(summary->points_usable, 0);
  EXPECT_TRUE(summary->rewards.empty());
  EXPECT_EQ(summary->credit_available_cents, 7000);

  // An unknown credit limit stays unknown: the unsynced 3000 is not taken from a missing value,
  // and it does not turn into 0.
  t.exec("UPDATE customers SET credit_available_cents = NULL WHERE uuid = 'c-amina'");
  summary = database::customer(*t.till, "c-amina");
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->credit_available_cents, std::nullopt);
}

TEST_F(CustomersAtTill, FindCustomerSkipsWalkInAndInactiveRows) {
  add_customer("c-walk", "254700000001", "is_walk_in = 1");
  add_customer("c-gone", "254700000002", "is_active = 0");
  // The last number belongs to no row at all. All three give the same answer, a successful lookup
  // with nothing in it, so the outer value is checked apart from the inner one.
  for (const char* phone : {"0700000001", "0700000002", "0799999999"}) {
    auto found = database::find_customer(*t.till, phone);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, std::nullopt) << phone;
  }
}

TEST_F(CustomersAtTill, CustomerByUuidWhateverItsState) {
  // The same kind of inactive row that a phone lookup skips is still returned by uuid. Only a uuid
  // without a row is an error.
  add_customer("c-gone", "254700000002", "is_active = 0");
  auto gone = database::customer(*t.till, "c-gone");
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  EXPECT_EQ(gone->phone, "254700000002");

  auto unknown = database::customer(*t.till, "c-nobody");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "customer_not_found");
  EXPECT_EQ(unknown.error().message(), "customer not found");
}

TEST_F(CustomersAtTill, LookupsNeedTheDeviceRow) {
  // The summary needs the device row as well as the customer, so with the customer still present
  // both lookups fail with the database error and not with customer_not_found.
  t.exec("DELETE FROM device_state");
  auto by_uuid = database::customer(*t.till, "c-amina");
  ASSERT_FALSE(by_uuid.has_value());
  EXPECT_EQ(by_uuid.error().message(), "database: not found: device_state");
  auto by_phone = database::find_customer(*t.till, "0712345678");
  ASSERT_FALSE(by_phone.has_value());
  EXPECT_EQ(by_phone.error().message(), "database: not found: device_state");
}

// Six digits are too few for a phone number. The till here is a bare one without the fixture's
// staff, shift or customers, and the answer is still phone_invalid.
TEST(FindCustomer, RefusesABadPhoneBeforeReadingAnything) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  auto found = database::find_customer(*till, "0712 34");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().code(), "phone_invalid");
  EXPECT_EQ(found.error().message(), "the phone number is not valid");
}

// Names are trimmed, a blank one is stored as NULL, and one of 150 characters is cut to 120. The
// summary has no balances_as_at although the till has pulled before, because these balances never
// came from the server.
TEST_F(CustomersAtTill, CreatedCustomerIsStoredAndQueued) {
  const std::string long_name(150, 'n');
  const struct {
    std::string phone;
    std::optional<std::string> name;
    bool consent;
    std::string stored_phone;
    std::string stored_name;  // "null" for none
  } cases[] = {
      {"+254 722 000 111", "  Baraka Otieno  ", true, "254722000111", "Baraka Otieno"},
      {"0722000222", "   ", false, "254722000222", "null"},
      {"722000333", long_name, false, "254722000333", long_name.substr(0, 120)},
      {"0722000444", std::nullopt, false, "254722000444", "null"},
  };
  for (const auto& c : cases) {
    auto made = database::create_customer(*t.till, t.cashier(), NewCustomer{c.phone, c.name, c.consent});
    ASSERT_TRUE(made.has_value()) << c.phone << ": " << made.error().message();
    EXPECT_EQ(made->phone, c.stored_phone);
    EXPECT_TRUE(made->created_on_this_till);
    EXPECT_EQ(made->balances_as_at, std::nullopt);
    EXPECT_EQ(made->points_balance, 0);
    // created_locally is 1 and updated_seq is 0, which marks the row as made here and not pulled.
    EXPECT_EQ(t.row("SELECT phone, COALESCE(name, 'null'), marketing_opt_in, created_locally, points_balance, "
                    "updated_seq FROM customers WHERE uuid = '" + made->customer_uuid + "'"),
              c.stored_phone + "|" + c.stored_name + "|" + (c.consent ? "1" : "0") + "|1|0|0");
    const std::string name_json = c.stored_name == "null" ? "null" : "\"" + c.stored_name + "\"";
    // The mutation depends on no other entity and waits as pending under the cashier's uuid. The
    // payload is compared as text, so its keys must stay in alphabetical order, and it carries the
    // normalised phone and the trimmed name.
    EXPECT_EQ(t.row("SELECT kind, depends_on_entity_uuid IS NULL, actor_staff_uuid, status, payload FROM outbox "
                    "WHERE entity_uuid = '" + made->customer_uuid + "'"),
              "customer.created|1|staff-1|pending|{\"marketing_sms_opt_in\":" + std::string(c.consent ? "true" : "false") +
                  ",\"name\":" + name_json + ",\"phone\":\"" + c.stored_phone + "\",\"uuid\":\"" +
                  made->customer_uuid + "\"}");
  }
}

// The phone lookup does not show these rows, so they must not block a new customer with the same
// number either. Otherwise the cashier would be told that a customer exists whom the lookup cannot
// find.
TEST_F(CustomersAtTill, CreatingOverAWalkInOrInactiveCustomerSucceeds) {
  add_customer("c-walk", "254700000001", "is_walk_in = 1");
  add_customer("c-gone", "254700000002", "is_active = 0");
  for (const char* phone : {"0700000001", "0700000002"}) {
    auto made = database::create_customer(*t.till, t.cashier(), NewCustomer{phone, "New", false});
    ASSERT_TRUE(made.has_value()) << phone << ": " << made.error().message();
  }
}

TEST_F(CustomersAtTill, CreateCustomerRefusals) {
  // Taken before the first attempt and compared after the last, so a row left by any of the
  // refusals shows up.
  const std::string before = t.row("SELECT count(*) FROM customers") + "|" + t.row("SELECT count(*) FROM outbox");

  // Typed with spaces and a leading 0, yet it meets the stored 254712345678: the duplicate check
  // works on the normalised phone. The error carries the uuid of the customer already there.
  auto taken = database::create_customer(*t.till, t.cashier(), NewCustomer{"0712 345 678", "Amina", false});
  ASSERT_FALSE(taken.has_value());
  const auto* exists = taken.error().get<errors::kinds::CustomerExists>();
  ASSERT_NE(exists, nullptr) << taken.error().message();
  EXPECT_EQ(exists->customer_uuid, "c-amina");
  EXPECT_EQ(taken.error().message(), "a customer with this phone already exists");

  auto bad_phone = database::create_customer(*t.till, t.cashier(), NewCustomer{"0712", "Amina", false});
  ASSERT_FALSE(bad_phone.has_value());
  EXPECT_EQ(bad_phone.error().code(), "phone_invalid");

  // A copy of a live session with another uuid, so the unknown session is the one thing wrong with
  // the call. The phone is valid and free for the same reason.
  auth::Session stranger = t.cashier();
  stranger.session_uuid = "sess-unknown";
  auto expired = database::create_customer(*t.till, stranger, NewCustomer{"0733000111", "Amina", false});
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().code(), "session_expired");

  (*t.till->opened())->migration_pending = true;
  // The session is live and the phone free, so the pending migration alone causes this refusal.
  auto waiting = database::create_customer(*t.till, t.cashier(), NewCustomer{"0733000111", "Amina", false});
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error().code(), "migration_pending");

  EXPECT_EQ(t.row("SELECT count(*) FROM customers") + "|" + t.row("SELECT count(*) FROM outbox"), before);
}

}  // namespace
}  // namespace customers_at_till_test
