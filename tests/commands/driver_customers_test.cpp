// Customers, birthday treats, today's sales and voids through the headless driver, on a till set up against
// the fake back office: the phone rule, signing a customer up, the treat on offer, the sales list over the
// business day and the void's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/time_util.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/commands/driver_branch.hpp"
#include "tests/commands/driver_pipe.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/json_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_customers_test {

namespace {

using Json = nlohmann::json;
using testing_support::FakeResponse;
using testing_support::RecordedRequest;

// One day in milliseconds, 24 * 3'600'000. Negative multiples step back to earlier dates.
constexpr std::int64_t kDayMs = 86'400'000;
// Nairobi is three hours ahead of UTC and keeps no daylight saving time, so one fixed offset of
// 10'800'000 ms holds on every date.
constexpr std::int64_t kNairobiOffsetMs = 3 * 3'600'000;

// The calendar date in Nairobi `days` from today.
std::string nairobi_date(int days) {
  // Adding the offset first makes the UTC date of the shifted instant the local date: 22:30 UTC on
  // 1 March becomes 01:30 on 2 March. Without it, the date would be a day behind between midnight
  // and 03:00 in Nairobi.
  return time_util::utc_date(time_util::now_ms() + kNairobiOffsetMs + days * kDayMs);
}

// The Nairobi wall-clock time of now plus `ahead_ms`, "HH:MM:SS".
std::string nairobi_clock(std::int64_t ahead_ms) {
  const std::int64_t ms = time_util::now_ms() + kNairobiOffsetMs + ahead_ms;
  // Whole seconds since local midnight. The remainder wraps past midnight: 23:30:00 plus an hour
  // gives 1800, so "00:30:00". Dropping the milliseconds can make the result up to a second
  // earlier than asked, which matters for short leads such as the 2'000 ms used below.
  const std::int64_t secs = (ms / 1000) % 86'400;
  char text[16];
  // For 45'296 seconds this gives 12 hours, 754 % 60 = 34 minutes and 56 seconds, so "12:34:56".
  // Eight characters and the terminator fit the buffer with room to spare.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                static_cast<int>(secs % 60));
  return text;
}

using testing_support::page;

// The same till is used for the enrolment answer and for every heartbeat answer, so the device the
// driver hears about stays the same throughout a test.
const testing_support::BranchTill kTill{"dc-c", "tok-c", "5d0c6a7e-1b2c-4d3e-9f40-a1b2c3d4e5f7", "Counter 1", "T1",
                                        "NRB1-"};

// Phones are given in the stored form, digits only with the 254 prefix, since the lookups below
// compare typed numbers with that form. Each downloaded customer has 40 points, unlike one created
// on the till, who starts at 0.
Json customer_record(std::string uuid, std::string name, std::string phone) {
  return {{"uuid", std::move(uuid)}, {"name", std::move(name)}, {"phone", std::move(phone)}, {"total_points", 40}};
}

// Both dates count as valid days: a grant whose valid_to is today is still on offer. The 10
// percent is written for every kind, so a free_item grant carries it too and needs its reward
// added by the caller.
Json grant_record(std::string uuid, std::string customer, std::string kind, std::string valid_from,
                  std::string valid_to) {
  return {{"uuid", std::move(uuid)},        {"customer_uuid", std::move(customer)},
          {"kind", std::move(kind)},        {"description", "Birthday treat"},
          {"percent_off", 10},              {"valid_from", std::move(valid_from)},
          {"valid_to", std::move(valid_to)}};
}

// A shop in Nairobi with a manager (PIN 4826, may void) and a cashier (PIN 1357, may not); cake and tea;
// customers and birthday grants; returns allowed. Settings changes are handed out by `settings_change`.
class Shop {
 public:
  // Registers every route before the driver makes its first request. The entity counts in the
  // bootstrap answer agree with the pages served below: 2 staff, 2 items, 5 customers, 7 grants
  // and 1 settings record. The changes route keeps a pointer to this object, so the shop must live
  // as long as requests can arrive.
  explicit Shop(testing_support::FakeBackOffice& office) {
    testing_support::serve_enrolment(office, kTill);
    office.on("GET", "/api/v1/pos/bootstrap",
              FakeResponse::json(200, R"({"snapshot_seq":9,"entities":[{"entity":"staff","count":2},)"
                                      R"({"entity":"catalogue_item","count":2},{"entity":"customer","count":5},)"
                                      R"({"entity":"birthday_grant","count":7},{"entity":"tenant_settings","count":1}]})"));
    const Json shift_rights = {"tenant.pos.shifts.manage", "tenant.pos.shifts.view", "tenant.pos.shifts.view_expected"};
    // The manager gets a copy of the shift rights plus two more. The void right is the one the
    // cashier lacks, which lets the void test tell a missing permission from a refusal caused by
    // the sale itself.
    Json manager_rights = shift_rights;
    manager_rights.push_back("tenant.points.void");
    manager_rights.push_back("tenant.points.redeem.confirm");
    const Json staff = {{{"uuid", "staff-1"},
                         {"name", "Wanjiru"},
                         {"role", "manager"},
                         {"permissions", manager_rights},
                         {"pin_hash", testing_support::cheap_pin_hash("4826")},
                         {"is_active", true}},
                        {{"uuid", "staff-2"},
                         {"name", "Otieno"},
                         {"role", "cashier"},
                         {"permissions", shift_rights},
                         {"pin_hash", testing_support::cheap_pin_hash("1357")},
                         {"is_active", true}}};
    office.on("GET", "/api/v1/pos/bootstrap/staff", FakeResponse::json(200, page("staff", staff).dump()));
    const Json items = {
        {{"uuid", "item-cake"}, {"name", "Cake"}, {"kind", "product"}, {"price_cents", 300}, {"is_active", true}},
        {{"uuid", "item-tea"}, {"name", "Tea"}, {"kind", "product"}, {"price_cents", 120}, {"is_active", true}}};
    office.on("GET", "/api/v1/pos/bootstrap/catalogue_item",
              FakeResponse::json(200, page("catalogue_item", items).dump()));
    const Json customers = {customer_record("cust-1", "Achieng", "254712345678"),
                            customer_record("cust-2", "Baraka", "254722000002"),
                            customer_record("cust-3", "Chebet", "254722000003"),
                            customer_record("cust-4", "Dalmas", "254722000004"),
                            customer_record("cust-5", "Esther", "254722000005")};
    office.on("GET", "/api/v1/pos/bootstrap/customer", FakeResponse::json(200, page("customer", customers).dump()));
    // This grant ends on the same day as g-c, so only the smaller uuid puts it first. It is built
    // apart from the list because it needs a reward.
    Json cake = grant_record("g-b", "cust-1", "free_item", nairobi_date(-2), nairobi_date(3));
    // The reward's own name differs from the catalogue name on purpose of the check below: the
    // offer must answer "Cake", the name of item-cake, and not "Cake slice".
    cake["reward"] = {{"uuid", "r-1"}, {"name", "Cake slice"}, {"catalogue_item_uuid", "item-cake"}};
    const Json grants = {
        // cust-1: a kind the till cannot use ends first; of the two usable ones ending in three days, the
        // smaller uuid; a usable one with the smallest uuid ends later.
        grant_record("g-0", "cust-1", "bonus_points", nairobi_date(-2), nairobi_date(0)),
        grant_record("g-a", "cust-1", "percent_off", nairobi_date(-2), nairobi_date(9)), cake,
        grant_record("g-c", "cust-1", "percent_off", nairobi_date(-2), nairobi_date(3)),
        // cust-2 to cust-4: valid to today, ended yesterday, starting tomorrow.
        grant_record("g-today", "cust-2", "percent_off", nairobi_date(-3), nairobi_date(0)),
        grant_record("g-ended", "cust-3", "percent_off", nairobi_date(-3), nairobi_date(-1)),
        grant_record("g-soon", "cust-4", "percent_off", nairobi_date(1), nairobi_date(4))};
    office.on("GET", "/api/v1/pos/bootstrap/birthday_grant",
              FakeResponse::json(200, page("birthday_grant", grants).dump()));
    office.on("GET", "/api/v1/pos/bootstrap/tenant_settings",
              FakeResponse::json(200, page("tenant_settings", {settings(Json::object())}).dump()));
    // The body is read at the time of each request, so a later change_settings takes effect
    // without registering the route again. The request is ignored: repeated pulls get the same
    // change with the same seq until the settings change again.
    office.on("GET", "/api/v1/pos/changes", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return FakeResponse::json(200, changes_.dump());
    });
    office.on("POST", "/api/v1/pos/device/heartbeat",
              FakeResponse::json(200, R"({"device":)" + kTill.device_json() + "}"));
    // Accepts whatever is sent. Each result repeats the uuid of its mutation with the status
    // "applied", and the tests rely on these answers when they expect sync_now to report nothing
    // pending.
    office.on("POST", "/api/v1/pos/mutations", [](const RecordedRequest& r) {
      Json results = Json::array();
      const Json sent = Json::parse(r.body);
      for (const auto& m : sent.at("mutations"))
        results.push_back({{"uuid", m["uuid"]}, {"status", "applied"}, {"duplicate", false}, {"warnings", Json::array()}});
      return FakeResponse::json(200, Json{{"results", results}}.dump());
    });
  }

  // Lays the given top-level keys over the defaults, so {"business_day_starts_at": "10:00:02"}
  // still goes out with the time zone and the capabilities. An empty object gives the defaults
  // alone. A nested value or list in `more` replaces the default one whole.
  static Json settings(const Json& more) {
    Json s = {{"timezone", "Africa/Nairobi"}, {"capabilities", {"payment_method", "returns"}}};
    if (more.is_object()) s.update(more);
    return s;
  }

  // The next pull of changes brings these tenant settings.
  void change_settings(const Json& more) {
    // The test changes the body while the fake back office may be answering a pull, so both sides
    // take the lock.
    std::lock_guard lock(mutex_);
    // The first change gets seq 10, one above the snapshot's 9, and the next gets 11.
    ++seq_;
    // The new body replaces the previous one instead of adding to it, so a change that was never
    // pulled is lost. A test must sync after each call if it wants every step to reach the till.
    changes_ = {{"changes",
                 {{{"seq", seq_}, {"entity", "tenant_settings"}, {"operation", "upsert"}, {"key", "tenant"},
                   {"data", settings(more)}}}},
                {"next_since", seq_},
                {"has_more", false}};
  }

 private:
  std::mutex mutex_;  // guards changes_ and seq_
  // Before any change, a pull brings nothing and leaves the position at 9, the snapshot_seq of the
  // bootstrap answer. The starting value of seq_ must agree with it.
  Json changes_ = {{"changes", Json::array()}, {"next_since", 9}, {"has_more", false}};
  int seq_ = 9;
};

// The mutations of one kind the back office received, in order.
std::vector<Json> received(const testing_support::FakeBackOffice& office, const std::string& kind) {
  // Reads the recorded request bodies anew on each call, so it sees only what has been sent so
  // far; the tests call sync_now first. Nothing is merged by uuid: a mutation sent twice would be
  // counted twice and fail the size checks.
  std::vector<Json> found;
  for (const auto& request : office.requests_to("/api/v1/pos/mutations")) {
    const Json sent = Json::parse(request.body);
    for (const auto& m : sent.at("mutations"))
      if (m.value("type", "") == kind) found.push_back(m);
  }
  return found;
}

// One cake at 300. The quantity is text, and the caller gives each sale its own line uuid.
Json cake_line(const std::string& line_uuid) {
  return {{"line_uuid", line_uuid},
          {"item", {{"source", "catalogue"}, {"item_uuid", "item-cake"}}},
          {"quantity", "1"}};
}

// Each test gets its own back office, data folder and driver, already enrolled, downloaded and
// signed in as the manager. No shift is open yet: a test that sells must open one first.
class DriverCustomers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver.running());
    // An ASSERT inside the helper only leaves the helper. This wrapper turns such a failure into
    // the end of SetUp, so the sign-in is not tried on a till without staff.
    ASSERT_NO_FATAL_FAILURE(testing_support::enrol_and_bootstrap(
        [this](const std::string& cmd, Json args) { return ok(cmd, std::move(args)); }, office.base_url()));
    manager = ok("sign_in", {{"staffUuid", "staff-1"}, {"pin", "4826"}});
  }

  // The whole answer line of a call.
  Json answer(const std::string& cmd, Json args = Json::object()) {
    // Every call takes a fresh id. A call can bring several lines, and the last one is taken as
    // its answer. With no lines the result is null, which contains neither "ok" nor "error", so
    // both callers below report it under the command's name.
    const auto lines = driver.call(++id_, cmd, std::move(args));
    return lines.empty() ? Json() : lines.back();
  }
  // The answer of a call that must succeed.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    const Json line = answer(cmd, std::move(args));
    // An EXPECT and not an ASSERT, because a function that returns a value cannot use ASSERT.
    // After a failure the test goes on with null. Null is also a proper answer of some commands,
    // such as void_sale, so this check is what tells the two apart.
    EXPECT_TRUE(line.contains("ok")) << cmd << ": " << line.dump();
    return line.contains("ok") ? line["ok"] : Json();
  }
  // The rejection of a call that must fail, in the command error form.
  Json refused(const std::string& cmd, Json args = Json::object()) {
    const Json line = answer(cmd, std::move(args));
    EXPECT_TRUE(line.contains("error")) << cmd << ": " << line.dump();
    return line.contains("error") ? line["error"] : Json();
  }
  // The key order of the last answer's "ok" value.
  std::vector<std::string> last_keys() {
    // Json sorts its object keys, so the order written by the driver survives only in the raw
    // line, parsed again here as ordered_json. Call it straight after the command in question,
    // since another call replaces the last line.
    return testing_support::keys_of(nlohmann::ordered_json::parse(driver.last_line())["ok"]);
  }

  // Sells one cake for exact cash, 300 for 300, and answers the sale's uuid. A shift must be open.
  std::string sell(const Json& session, const std::string& line_uuid) {
    const Json sold = ok("complete_sale", {{"session", session},
                                           {"cart", {{"lines", {cake_line(line_uuid)}}}},
                                           {"tenders", {{{"method", "cash"}, {"amount_cents", 300}, {"tendered_cents", 300}}}},
                                           {"approvals", Json::array()}});
    return sold.value("sale_uuid", "");
  }
  // Keeps the order of the driver's answer, so comparing the result with a vector checks the
  // sorting as well as the contents.
  std::vector<std::string> listed(const Json& args) {
    std::vector<std::string> uuids;
    Json sales = ok("recent_sales", args);
    for (const auto& sale : sales) uuids.push_back(sale["sale_uuid"]);
    return uuids;
  }

  // The order of these members matters, as they are built from top to bottom and destroyed in
  // reverse. The routes and the trust file setting are in place before the driver is built, and
  // the driver is gone before the shop its changes route points to.
  testing_support::FakeBackOffice office;
  Shop shop{office};
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  testing_support::TempDir data;
  testing_support::DriverPipe driver{data.path()};
  Json manager;

 private:
  int id_ = 0;
};

// The screens' own table of the phone rule: the core stores each number as the screens do, and refuses
// the ones they refuse.
TEST_F(DriverCustomers, ThePhoneRuleAgreesWithTheScreensTable) {
  std::ifstream file(VORLEK_PHONE_CASES);
  ASSERT_TRUE(file) << VORLEK_PHONE_CASES;
  const Json cases = Json::parse(file);
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string typed = c.at("typed");
    SCOPED_TRACE(typed);
    // A null "stored" marks a number that must be refused.
    if (c.at("stored").is_null()) {
      EXPECT_EQ(refused("find_customer", {{"phone", typed}})["code"], "phone_invalid");
      continue;
    }
    // Looks the number up before creating it, because several typed forms in the table may stand
    // for one stored number and a second create would be refused with customer_exists. Either way
    // the answer carries the stored phone.
    Json found = ok("find_customer", {{"phone", typed}});
    if (found.is_null()) found = ok("create_customer", {{"session", manager}, {"input", {{"phone", typed}}}});
    EXPECT_EQ(found["phone"], c.at("stored"));
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DriverCustomers, ThePhoneRuleFindsAndStoresEveryFormOfANumberTheSameWay) {
  // Ten digits with a leading 0 swap it for 254, nine digits starting with 7 gain the prefix, and
  // a plus sign or spaces are dropped. The nine digits starting with 8 are kept as typed. Eight
  // and sixteen digits are refused.
  const struct {
    const char* typed;
    const char* stored;  // "" when the number is not valid
    bool of_achieng;
  } cases[] = {
      {"0712345678", "254712345678", true},
      {"712345678", "254712345678", true},
      {"+254712345678", "254712345678", true},
      {"254 712 345 678", "254712345678", true},
      {"0112345678", "254112345678", false},
      {"812345678", "812345678", false},
      {"71234567", "", false},
      {"2547123456789012", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string stored = c.stored;
    if (stored.empty()) {
      // Lookup and sign-up must refuse the number alike; otherwise a cashier could search for a
      // phone that can never be stored, or the reverse.
      EXPECT_EQ(refused("find_customer", {{"phone", c.typed}})["code"], "phone_invalid");
      EXPECT_EQ(refused("create_customer", {{"session", manager}, {"input", {{"phone", c.typed}}}})["code"],
                "phone_invalid");
      continue;
    }
    // Taken before the create, so that it shows what the till knew until then: Achieng from the
    // download, or nobody.
    Json before = ok("find_customer", {{"phone", c.typed}});
    if (c.of_achieng) {
      EXPECT_EQ(before["customer_uuid"], "cust-1");
      Json exists = refused("create_customer", {{"session", manager}, {"input", {{"phone", c.typed}}}});
      EXPECT_EQ(exists["code"], "customer_exists");
      EXPECT_EQ(exists["detail"]["customer_uuid"], "cust-1");
    } else {
      // An unknown but valid phone answers null and is no error, unlike an invalid one.
      EXPECT_EQ(before, nullptr);
      EXPECT_EQ(ok("create_customer", {{"session", manager}, {"input", {{"phone", c.typed}}}})["phone"], stored);
    }
    EXPECT_EQ(ok("find_customer", {{"phone", c.typed}})["phone"], stored);
  }
  // Two customers were made; refused ones queued nothing.
  EXPECT_EQ(ok("sync_now")["pending"], 0);
  // The two are 0112345678 and 812345678. The four forms of Achieng's number and the two invalid
  // ones must leave no mutation behind.
  EXPECT_EQ(received(office, "customer.created").size(), 2u);
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DriverCustomers, ANewCustomerIsStoredWithItsTrimmedNameAndQueuedForTheBackOffice) {
  Json blank = ok("create_customer", {{"session", manager},
                                            {"input", {{"phone", "0733000001"}, {"name", "   "}}}});
  // A name of spaces only is trimmed to nothing and stored as null, not as an empty string. The
  // next line reads the customer back by uuid to show that the stored record agrees with the
  // answer.
  EXPECT_EQ(blank["name"], nullptr);
  EXPECT_EQ(ok("customer", {{"customerUuid", blank["customer_uuid"]}})["name"], nullptr);

  // Two hundred characters, some of two bytes: the first 120 characters are kept.
  std::string long_name;
  // Each round adds two characters in three bytes, as the accented letter takes two in UTF-8. The
  // name has 200 characters in 300 bytes, and the expected part has 120 in 180. Cutting at 120
  // bytes would leave only 80 characters.
  for (int i = 0; i < 100; ++i) long_name += "W\xc3\xa9";
  std::string first_120;
  for (int i = 0; i < 60; ++i) first_120 += "W\xc3\xa9";
  // The two leading spaces show that trimming comes before cutting: the other way round, only 118
  // characters of the name would be left. The loyalty_card field is there to be dropped, which the
  // payload check further down confirms.
  Json named = ok("create_customer", {{"session", manager},
                                            {"input", {{"phone", "0733000002"},
                                                       {"name", "  " + long_name},
                                                       {"sms_offers_consent", true},
                                                       {"loyalty_card", "ignored"}}}});
  EXPECT_EQ(last_keys(), (std::vector<std::string>{"customer_uuid", "name", "phone", "phone_masked", "points_balance",
                                                   "points_usable", "tier_name", "credit_enabled",
                                                   "credit_available_cents", "credit_balance_cents", "balances_as_at",
                                                   "created_on_this_till", "rewards"}));
  EXPECT_EQ(named["name"], first_120);
  EXPECT_EQ(named["phone"], "254733000002");
  // The stored number has twelve digits: nine are masked and the last three stay readable.
  EXPECT_EQ(named["phone_masked"], "*********002");
  EXPECT_EQ(named["points_balance"], 0);
  EXPECT_EQ(named["points_usable"], 0);
  EXPECT_EQ(named["created_on_this_till"], true);
  // The balances of a customer made here are zeros that did not come from the back office, so
  // there is no time for them to be "as at".
  EXPECT_EQ(named["balances_as_at"], nullptr);

  // A phone an active customer has: refused with that customer, nothing stored.
  Json exists = refused("create_customer", {{"session", manager},
                                                  {"input", {{"phone", "+254 733 000 002"}, {"name", "Other"}}}});
  EXPECT_EQ(exists["code"], "customer_exists");
  EXPECT_EQ(exists["detail"]["customer_uuid"], named["customer_uuid"]);
  // The refused attempt used the name "Other". Finding the first name again shows that it did not
  // overwrite the customer.
  EXPECT_EQ(ok("find_customer", {{"phone", "0733000002"}})["name"], first_120);

  EXPECT_EQ(ok("sync_now")["pending"], 0);
  const auto created = received(office, "customer.created");
  // The refused sign-up queued nothing. The nameless customer was created first, so it is at index
  // 0 and the named one at index 1.
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[1]["actor_user_uuid"], "staff-1");
  // Comparing the whole payload also proves that no extra field goes out: loyalty_card is absent,
  // and the consent travels under the name marketing_sms_opt_in.
  EXPECT_EQ(created[1]["payload"], (Json{{"uuid", named["customer_uuid"]},
                                         {"phone", "254733000002"},
                                         {"name", first_120},
                                         {"marketing_sms_opt_in", true}}));
  EXPECT_EQ(created[0]["payload"]["name"], nullptr);
  // Consent left out of the input is sent as false, never assumed.
  EXPECT_EQ(created[0]["payload"]["marketing_sms_opt_in"], false);
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DriverCustomers, TheTreatOnOfferIsTheUsableGrantEndingFirstOnTodaysNairobiDate) {
  // Of the four grants of cust-1, g-0 ends today but has an unusable kind, and g-a ends in nine
  // days. That leaves g-b and g-c, both ending in three days, and the uuid decides.
  Json offer = ok("birthday_treat_for", {{"customerUuid", "cust-1"}});
  EXPECT_EQ(last_keys(), (std::vector<std::string>{"grant_uuid", "customer_uuid", "description", "kind", "percent_off",
                                                   "item_uuid", "item_name", "valid_to"}));
  EXPECT_EQ(offer["grant_uuid"], "g-b");
  EXPECT_EQ(offer["kind"], "free_item");
  EXPECT_EQ(offer["item_uuid"], "item-cake");
  EXPECT_EQ(offer["item_name"], "Cake");
  EXPECT_EQ(offer["valid_to"], nairobi_date(3));

  const struct {
    const char* customer;
    const char* grant;  // "" for no offer
  } cases[] = {{"cust-2", "g-today"}, {"cust-3", ""}, {"cust-4", ""}, {"cust-5", ""}, {"nobody", ""}};
  // A customer without a usable grant answers null, and so does a uuid the till has never seen:
  // neither is an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.customer);
    Json answer = ok("birthday_treat_for", {{"customerUuid", c.customer}});
    if (std::string(c.grant).empty()) {
      EXPECT_EQ(answer, nullptr);
    } else {
      EXPECT_EQ(answer["grant_uuid"], c.grant);
    }
  }
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DriverCustomers, ASaleThatTakesTheTreatUsesItsGrantUp) {
  ASSERT_TRUE(ok("open_shift", {{"session", manager}, {"openingFloatCents", 0}}).is_object());
  Json offer = ok("birthday_treat_for", {{"customerUuid", "cust-2"}});
  ASSERT_EQ(offer["grant_uuid"], "g-today");
  // The treat repeats the grant from the offer, with its kind written as an object. Ten percent
  // off one cake at 300 takes 30, so 270 is due and is tendered exactly.
  const Json cart = {{"lines", {cake_line("0192f0a0-0000-7000-8000-0000000000b1")}},
                     {"customer_uuid", "cust-2"},
                     {"birthday_treat", {{"grant_uuid", "g-today"},
                                         {"description", offer["description"]},
                                         {"kind", {{"kind", "percent_off"}, {"percent", 10}}},
                                         {"free_line_uuid", nullptr}}}};
  Json sold = ok("complete_sale", {{"session", manager},
                                   {"cart", cart},
                                   {"tenders", {{{"method", "cash"}, {"amount_cents", 270}, {"tendered_cents", 270}}}},
                                   {"approvals", Json::array()}});
  EXPECT_EQ(sold["total_cents"], 270);
  // No sync_now is called between the sale and this question, so the test does not wait for word
  // from the back office before expecting the grant to be used up.
  EXPECT_EQ(ok("birthday_treat_for", {{"customerUuid", "cust-2"}}), nullptr);
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DriverCustomers, TheSalesListFiltersByQueryAndReachesOverTheBusinessDayAndTheOpenShift) {
  ASSERT_TRUE(ok("open_shift", {{"session", manager}, {"openingFloatCents", 0}}).is_object());
  const std::string earlier = sell(manager, "0192f0a0-0000-7000-8000-0000000000c1");
  // The count agrees with the drawer: a float of 0 plus one cake at 300.
  ASSERT_TRUE(ok("close_shift", {{"session", manager}, {"count", {{"counted_cash_cents", 300}}}}).is_object());
  ASSERT_TRUE(ok("open_shift", {{"session", manager}, {"openingFloatCents", 0}}).is_object());
  const std::string later = sell(manager, "0192f0a0-0000-7000-8000-0000000000c2");
  // The newest sale comes first in the list.
  const std::vector<std::string> both = {later, earlier};

  EXPECT_EQ(listed(Json::object()), both);
  Json sales = ok("recent_sales", {{"query", nullptr}});
  ASSERT_EQ(sales.size(), 2u);
  EXPECT_EQ(sales[0]["in_current_shift"], true);
  EXPECT_EQ(sales[1]["in_current_shift"], false);
  const std::string receipt = sales[0]["receipt_number"];
  // Builds two variants of the receipt number, for example A_7 and Ax7 from A-7. The first must
  // still find the sale, as an underscore stands for any one character in an SQL LIKE pattern; the
  // second must find nothing.
  std::string any_dash = receipt;
  std::string no_dash = receipt;
  for (std::size_t i = 0; i < receipt.size(); ++i) {
    if (receipt[i] != '-') continue;
    any_dash[i] = '_';
    no_dash[i] = 'x';
  }
  const struct {
    Json query;
    std::vector<std::string> want;
  } queries[] = {
      {"", both}, {"   ", both}, {"%", both}, {receipt, {later}}, {any_dash, {later}}, {no_dash, {}},
  };
  // An empty query or one of spaces filters nothing. The percent sign lists both sales too, and a
  // full receipt number narrows the list to its own sale.
  for (const auto& q : queries) {
    SCOPED_TRACE(q.query.dump());
    EXPECT_EQ(listed({{"query", q.query}}), q.want);
  }

  // A day starting an hour from now began yesterday, an hour after this time: both sales are in it.
  shop.change_settings({{"business_day_starts_at", nairobi_clock(3'600'000)}});
  // The till learns of the new day start only by pulling changes, so the sync must come before the
  // list is read.
  ASSERT_TRUE(ok("sync_now").is_object());
  EXPECT_EQ(listed(Json::object()), both);

  // Once a day starting just after both sales has begun, only the open shift's sale is still listed.
  shop.change_settings({{"business_day_starts_at", nairobi_clock(2'000)}});
  ASSERT_TRUE(ok("sync_now").is_object());
  // The start was set at most two seconds ahead, so three seconds are enough to pass it. Until
  // then the running business day would still be yesterday's, and both sales would be listed.
  std::this_thread::sleep_for(std::chrono::milliseconds(3'000));
  // Both sales were made before the new start. The later one stays only because its shift is still
  // open.
  EXPECT_EQ(listed(Json::object()), std::vector<std::string>{later});
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(DriverCustomers, AVoidNeedsASaleOfTheOpenShiftWithoutReturnsAndAnUnusedApproval) {
  ASSERT_TRUE(ok("open_shift", {{"session", manager}, {"openingFloatCents", 0}}).is_object());
  // One sale is left in a closed shift and three are made in the next one: one to be returned, one
  // to be voided and one to try the used approval on.
  const std::string closed_sale = sell(manager, "0192f0a0-0000-7000-8000-0000000000d1");
  ASSERT_TRUE(ok("close_shift", {{"session", manager}, {"count", {{"counted_cash_cents", 300}}}}).is_object());
  ASSERT_TRUE(ok("open_shift", {{"session", manager}, {"openingFloatCents", 0}}).is_object());
  const std::string returned_sale = sell(manager, "0192f0a0-0000-7000-8000-0000000000d2");
  const std::string first = sell(manager, "0192f0a0-0000-7000-8000-0000000000d3");
  const std::string second = sell(manager, "0192f0a0-0000-7000-8000-0000000000d4");
  // The return needs the uuid of the sold line, which is taken from this answer.
  Json found = ok("find_sale_for_return", {{"receiptNumberOrUuid", returned_sale}});
  ASSERT_TRUE(found.is_object());
  ASSERT_TRUE(ok("record_return",
                 {{"session", manager},
                  {"input", {{"sale_uuid", returned_sale},
                             {"lines", {{{"line_uuid", found["lines"][0]["line_uuid"]}, {"quantity", "1"},
                                         {"restock", true}}}},
                             {"reason", "Damaged"},
                             {"refund_method", "cash"}}}})
                  .is_object());

  // The manager's session is used again after this sign-in, so both sessions are passed to the
  // driver side by side.
  Json cashier = ok("sign_in", {{"staffUuid", "staff-2"}, {"pin", "1357"}});
  Json approval = ok("verify_manager", {{"pin", "4826"}, {"permission", "tenant.points.void"}});
  // The first two cases use the manager, who may void, so only the state of the sale can be the
  // reason. The third uses a sale that could be voided, so only the cashier's missing right can
  // be.
  const struct {
    std::string sale;
    Json session;
    Json approval;
    std::string code;
  } refusals[] = {
      {closed_sale, manager, nullptr, "sale_from_closed_shift"},
      {returned_sale, manager, nullptr, "sale_has_returns"},
      {first, cashier, nullptr, "permission_required"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(refused("void_sale", {{"session", r.session}, {"saleUuid", r.sale}, {"reason", "Rang up twice"},
                                    {"approval", r.approval}})["code"],
              r.code);
  }

  // No receipt printer is set up: the void goes through without a slip.
  EXPECT_EQ(ok("void_sale", {{"session", cashier}, {"saleUuid", first}, {"reason", " Rang up twice "},
                             {"approval", approval}}),
            nullptr);
  // The approval was used up by the void above. It is tried on another sale still open to voiding,
  // so the refusal cannot come from the sale.
  EXPECT_EQ(refused("void_sale", {{"session", cashier}, {"saleUuid", second}, {"reason", "Rang up twice"},
                                  {"approval", approval}})["code"],
            "approval_invalid");

  Json sales = ok("recent_sales");
  // Keyed by uuid, so the checks do not depend on the order of the list. Only the sale with the
  // successful void may change its status; a return leaves its sale "completed".
  std::map<std::string, std::string> status;
  for (const auto& sale : sales) status[sale["sale_uuid"]] = sale["status"];
  EXPECT_EQ(status[first], "voided");
  EXPECT_EQ(status[second], "completed");
  EXPECT_EQ(status[closed_sale], "completed");
  EXPECT_EQ(status[returned_sale], "completed");

  EXPECT_EQ(ok("sync_now")["pending"], 0);
  const auto voided = received(office, "sale.voided");
  // Five voids were tried and one went through, so one mutation is expected.
  ASSERT_EQ(voided.size(), 1u);
  // The reason arrives without the spaces typed around it, and nothing about the approval is part
  // of the payload.
  EXPECT_EQ(voided[0]["payload"], (Json{{"sale_uuid", first}, {"reason", "Rang up twice"}}));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

}  // namespace driver_customers_test
