#pragma once
// A restaurant on the fake back office for the headless driver tests, and the driver signed in on it.
//
// The shop: the "tables" and "kitchen_tickets" features, no service charge; a floor plan "Main hall" with
// T1 (4 seats), T2 (2) and T3 (6, booked tonight by Njeri for 4 with a deposit of KES 2,000); a "Grill"
// station printing on a loopback printer and a "Bar" station whose printer does not answer; a burger with
// a required side (chips or salad) and optional extras, a pilau no station makes, a juice with a large
// variant, a beer for adults, a soda in a bottle with a deposit and a cake served as course 2; a waiter who
// takes orders, a manager who may do everything, a delivery rider; a customer with a birthday treat and a
// party on the waitlist.
//
// Unshared, the fake answers the pulls from a feed the test adds to; shared, the shared bills model keeps the
// bills, with a second device ("Bar till", token "token-bar") the test can act as.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/auth/staff_fixture.hpp"
#include "sync/mutation_push.hpp"
#include "tests/commands/driver_branch.hpp"
#include "tests/commands/driver_pipe.hpp"
#include "tests/support/back_office_client.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/shared_bills_model.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

struct RestaurantShop {
  bool shared_bills = false;
  bool floor_plans = true;  // false: the tables stand on a plan the back office does not send
};

inline const BranchTill kRestaurantTill{"dc-rest", "token-rest", "7a1c2b3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "Front till",
                                        "T1", "NRB1-"};
inline constexpr const char* kOtherTillToken = "token-bar";

// Today's date as the branch's clock (Nairobi, three hours ahead of UTC all year) shows it.
inline std::string nairobi_date(std::int64_t at_ms) {
  const std::time_t seconds = static_cast<std::time_t>(at_ms / 1000 + 3 * 3600);
  std::tm local{};
  gmtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

inline std::string utc_text(std::int64_t at_ms) {
  const std::time_t seconds = static_cast<std::time_t>(at_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

inline std::int64_t clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The shop's records by entity, in first-download order.
inline std::vector<std::pair<std::string, nlohmann::json>> restaurant_records(const RestaurantShop& shop,
                                                                              const std::string& grill_printer) {
  using Json = nlohmann::json;
  const std::int64_t now = clock_ms();
  const Json settings = {{"capabilities", {"tables", "kitchen_tickets", "payment_method"}},
                         {"timezone", "Africa/Nairobi"},
                         {"restaurant", Json::object()}};
  const Json branch = {{"uuid", "b-1"}, {"name", "Westlands"}, {"code", "WL"}, {"is_hq", true},
                       {"shared_bills", shop.shared_bills}, {"noshow_grace_minutes", 1440}};
  const Json all_permissions = {"tenant.points.award",         "tenant.pos.sent_lines.void",
                                "tenant.pos.tabs.left_unpaid", "tenant.pos.tables.transfer",
                                "tenant.reservations.manage",  "tenant.points.redeem.confirm",
                                "tenant.pos.shifts.manage",    "tenant.pos.shifts.view"};
  const Json staff = {
      {{"uuid", "staff-waiter"}, {"name", "Achieng Otieno"}, {"role", "waiter"},
       {"permissions", {"tenant.points.award"}}, {"pin_hash", cheap_pin_hash("1357")}, {"is_active", true}},
      {{"uuid", "staff-manager"}, {"name", "Wanjiru Kamau"}, {"role", "manager"}, {"permissions", all_permissions},
       {"pin_hash", cheap_pin_hash("4826")}, {"is_active", true}},
      {{"uuid", "staff-rider"}, {"name", "Kiprono Rider"}, {"role", "cashier"}, {"job_role", "delivery_rider"},
       {"permissions", Json::array()}, {"is_active", true}}};
  const Json plans = {{{"uuid", "plan-1"}, {"name", "Main hall"}, {"width", 800}, {"height", 600}, {"sort_order", 0},
                       {"is_active", true}}};
  const Json tables = {
      {{"uuid", "table-1"}, {"floor_plan_uuid", "plan-1"}, {"name", "T1"}, {"seats", 4}, {"shape", "square"},
       {"x", 10}, {"y", 10}, {"width", 80}, {"height", 80}, {"is_active", true}},
      {{"uuid", "table-2"}, {"floor_plan_uuid", "plan-1"}, {"name", "T2"}, {"seats", 2}, {"shape", "round"},
       {"x", 120}, {"y", 10}, {"width", 60}, {"height", 60}, {"is_active", true}},
      {{"uuid", "table-3"}, {"floor_plan_uuid", "plan-1"}, {"name", "T3"}, {"seats", 6}, {"shape", "rect"},
       {"x", 10}, {"y", 200}, {"width", 160}, {"height", 80}, {"is_active", true}}};
  const Json stations = {
      {{"uuid", "station-grill"}, {"name", "Grill"}, {"printer_connection", "network"},
       {"printer_address", grill_printer}, {"sort_order", 0}, {"is_active", true}},
      {{"uuid", "station-bar"}, {"name", "Bar"}, {"printer_connection", "network"},
       {"printer_address", "127.0.0.1:1"}, {"sort_order", 1}, {"is_active", true}}};
  const Json groups = {
      {{"uuid", "group-sides"}, {"name", "Sides"}, {"min_select", 1}, {"max_select", 1},
       {"modifiers", {{{"uuid", "mod-chips"}, {"name", "Chips"}, {"price_cents", 5000}, {"sort_order", 0}},
                      {{"uuid", "mod-salad"}, {"name", "Salad"}, {"price_cents", 0}, {"sort_order", 1}}}}},
      {{"uuid", "group-extras"}, {"name", "Extras"}, {"min_select", 0}, {"max_select", nullptr},
       {"modifiers", {{{"uuid", "mod-cheese"}, {"name", "Cheese"}, {"price_cents", 3000}}}}}};
  auto item = [](std::string uuid, std::string name, std::int64_t price) {
    return Json{{"uuid", std::move(uuid)}, {"name", std::move(name)}, {"kind", "product"},
                {"price_cents", price}, {"is_active", true}};
  };
  Json burger = item("item-burger", "Burger", 80000);
  burger["kitchen_station_uuid"] = "station-grill";
  burger["kitchen_station_name"] = "Grill";
  burger["modifier_groups"] = {{{"modifier_group_uuid", "group-sides"}, {"sort_order", 0}},
                               {{"modifier_group_uuid", "group-extras"}, {"sort_order", 1}}};
  Json cake = item("item-cake", "Cake", 25000);
  cake["kitchen_station_uuid"] = "station-grill";
  cake["kitchen_station_name"] = "Grill";
  Json juice = item("item-juice", "Juice", 20000);
  juice["kitchen_station_uuid"] = "station-bar";
  juice["kitchen_station_name"] = "Bar";
  Json beer = item("item-beer", "Tusker", 35000);
  beer["kitchen_station_uuid"] = "station-bar";
  beer["kitchen_station_name"] = "Bar";
  beer["age_restricted"] = true;
  Json bottle = item("item-bottle", "Bottle", 5000);
  bottle["is_deposit"] = true;
  Json soda = item("item-soda", "Soda", 10000);
  soda["kitchen_station_uuid"] = "station-bar";
  soda["kitchen_station_name"] = "Bar";
  soda["deposit_item_uuid"] = "item-bottle";
  const Json items = {burger, item("item-pilau", "Pilau", 60000), juice, beer, bottle, soda, cake};
  const Json variants = {{{"uuid", "var-juice-large"}, {"catalogue_item_uuid", "item-juice"}, {"name", "Large"},
                          {"price_cents", 30000}, {"is_active", true}}};
  const Json customers = {{{"uuid", "cust-1"}, {"phone", "254700000001"}, {"name", "Njeri Kamau"}}};
  const Json grants = {{{"uuid", "grant-1"}, {"customer_uuid", "cust-1"}, {"kind", "percent_off"},
                        {"description", "Happy birthday"}, {"percent_off", 10}, {"valid_from", "2000-01-01"},
                        {"valid_to", "2999-12-31"}}};
  const Json reservations = {{{"uuid", "res-1"}, {"reference", "R-1001"}, {"status", "confirmed"},
                              {"source", "phone"}, {"local_date", nairobi_date(now)}, {"local_time", "19:00"},
                              {"starts_at", utc_text(now)}, {"party_size", 4}, {"guest_name", "Njeri Kamau"},
                              {"customer_uuid", "cust-1"}, {"table_uuids", {"table-3"}},
                              {"deposit_paid_cents", 200000}}};
  const Json waitlist = {{{"uuid", "wl-1"}, {"status", "waiting"}, {"source", "staff"}, {"guest_name", "Baraka"},
                          {"party_size", 2}, {"added_at", utc_text(now)}}};
  std::vector<std::pair<std::string, Json>> records = {
      {"tenant_settings", Json::array({settings})}, {"branch", Json::array({branch})},         {"staff", staff},
      {"kitchen_station", stations},   {"modifier_group", groups},   {"catalogue_item", items},
      {"catalogue_variant", variants}, {"customer", customers},      {"birthday_grant", grants},
      {"reservation", reservations},   {"waitlist_entry", waitlist}};
  if (shop.floor_plans) records.emplace_back("floor_plan", plans);
  records.emplace_back("dining_table", tables);
  return records;
}

// The shop served to one enrolling till.
class RestaurantBranch {
 public:
  RestaurantBranch(FakeBackOffice& office, RestaurantShop shop, const std::string& grill_printer)
      : office_(office), shop_(std::move(shop)) {
    using Json = nlohmann::json;
    serve_enrolment(office, kRestaurantTill);
    // The shared bills model counts its changes from 0, so a shared branch's download ends there.
    const std::int64_t snapshot = shop_.shared_bills ? 0 : 9;
    Json listing = {{"snapshot_seq", snapshot}, {"entities", Json::array()}};
    for (const auto& [entity, list] : restaurant_records(shop_, grill_printer)) {
      listing["entities"].push_back({{"entity", entity}, {"count", list.size()}});
      office.on("GET", "/api/v1/pos/bootstrap/" + entity, FakeResponse::json(200, page(entity, list).dump()));
    }
    office.on("GET", "/api/v1/pos/bootstrap", FakeResponse::json(200, listing.dump()));
    if (shop_.shared_bills) {
      model_ = std::make_unique<SharedBillsModel>(office);
      model_->enrol(kRestaurantTill.access_token, device_record(kRestaurantTill.uuid, kRestaurantTill.name));
      model_->enrol(kOtherTillToken, device_record("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f", "Bar till"));
      return;
    }
    office.on("GET", "/api/v1/pos/changes", [this](const RecordedRequest& r) { return changes(r); });
    office.on("POST", "/api/v1/pos/device/heartbeat",
              FakeResponse::json(200, R"({"device":)" + kRestaurantTill.device_json() + "}"));
    office.on("POST", "/api/v1/pos/mutations", [](const RecordedRequest& r) {
      Json results = Json::array();
      const Json sent = Json::parse(r.body);
      for (const auto& m : sent.at("mutations"))
        results.push_back({{"uuid", m["uuid"]}, {"status", "applied"}, {"duplicate", false},
                           {"warnings", Json::array()}});
      return FakeResponse::json(200, Json{{"results", results}}.dump());
    });
  }

  // A change the till takes at its next pull (unshared branch).
  void add_change(std::string entity, nlohmann::json data) {
    std::lock_guard lock(mutex_);
    const std::string key = data.value("uuid", std::string());
    feed_.push_back({{"seq", 10 + static_cast<std::int64_t>(feed_.size())},
                     {"entity", std::move(entity)},
                     {"operation", "upsert"},
                     {"key", key},
                     {"data", std::move(data)}});
  }

  // The mutations received, in order, as {"type", "payload"}.
  std::vector<nlohmann::json> received() const {
    std::vector<nlohmann::json> out;
    for (const auto& request : office_.requests_to("/api/v1/pos/mutations")) {
      const nlohmann::json sent = nlohmann::json::parse(request.body);
      for (const auto& m : sent.at("mutations"))
        out.push_back({{"type", m.value("type", "")}, {"payload", m.value("payload", nlohmann::json())}});
    }
    return out;
  }

  SharedBillsModel& model() { return *model_; }

  // Pushes one bill change to the back office as the branch's other till ("Bar till") does.
  void push_as_other_till(const std::string& type, nlohmann::json payload) {
    api::MutationEnvelope mutation;
    mutation.uuid = "other-" + std::to_string(++pushed_);
    mutation.device_seq = pushed_;
    mutation.type = type;
    mutation.actor_user_uuid = "staff-manager";
    mutation.client_created_at = api::client_time_text(clock_ms());
    mutation.payload = std::move(payload);
    const auto pushed = api::push_mutations(fake_office_client(office_, kOtherTillToken), std::span(&mutation, 1));
    ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
    ASSERT_EQ(pushed->record.size(), 1u);
    EXPECT_EQ(pushed->record[0].status, "applied") << type;
  }

 private:
  static nlohmann::json device_record(const std::string& uuid, const std::string& name) {
    return {{"uuid", uuid}, {"name", name}, {"code", "T9"}, {"kind", "till"}, {"branch_uuid", "b-1"},
            {"receipt_prefix", "NRB9-"}, {"wipe_requested", false}};
  }

  FakeResponse changes(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    std::int64_t since = 0;
    if (const auto at = request.query.find("since="); at != std::string::npos)
      since = std::stoll(request.query.substr(at + 6));
    nlohmann::json page = nlohmann::json::array();
    std::int64_t next = std::max<std::int64_t>(since, 9);
    for (const auto& change : feed_) {
      if (change["seq"].get<std::int64_t>() <= since) continue;
      page.push_back(change);
      next = change["seq"];
    }
    return FakeResponse::json(200, nlohmann::json{{"changes", page}, {"next_since", next}, {"has_more", false}}.dump());
  }

  FakeBackOffice& office_;
  RestaurantShop shop_;
  std::unique_ptr<SharedBillsModel> model_;
  std::int64_t pushed_ = 0;
  mutable std::mutex mutex_;  // guards feed_
  std::vector<nlohmann::json> feed_;
};

// The driver on a data folder of its own, answering one command at a time.
class RestaurantDriver {
 public:
  using Json = nlohmann::json;
  using Ordered = nlohmann::ordered_json;

  // The data folder and the log are `folder`/data and `folder`/driver.log.
  explicit RestaurantDriver(const std::filesystem::path& folder)
      : driver_(made(folder / "data"), folder / "driver.log") {}

  bool running() const { return driver_.running(); }

  // The answer line of a command: {"id", "ok"} or {"id", "error"}, keys as written; the till events before it
  // are kept.
  Ordered call(const std::string& cmd, Json args = Json::object()) {
    const auto lines = driver_.call(++id_, cmd, std::move(args));
    if (lines.empty()) {
      ADD_FAILURE() << cmd << ": no answer";
      return nullptr;
    }
    for (const auto& line : lines)
      if (line.contains("channel")) events.push_back(line);
    return Ordered::parse(driver_.last_line());
  }
  // The line as the driver writes it: the arguments' text is kept, a key given twice included.
  Ordered call_text(const std::string& cmd, const std::string& args_text) {
    const std::string line = R"({"id":)" + std::to_string(++id_) + R"(,"cmd":")" + cmd + R"(","args":)" + args_text +
                             "}\n";
    driver_.send_text(line);
    while (auto next = driver_.next()) {
      if (next->contains("channel")) {
        events.push_back(*next);
        continue;
      }
      if ((*next)["id"] == id_) return Ordered::parse(driver_.last_line());
    }
    ADD_FAILURE() << cmd << ": no answer";
    return nullptr;
  }

  // A command that must succeed: its answer.
  Ordered ok(const std::string& cmd, Json args = Json::object()) {
    Ordered line = call(cmd, std::move(args));
    EXPECT_TRUE(line.contains("ok")) << cmd << ": " << line.dump();
    return line.contains("ok") ? line["ok"] : Ordered();
  }
  // A command that must fail: its rejection (a text for an argument refusal).
  Ordered error(const std::string& cmd, Json args = Json::object()) {
    Ordered line = call(cmd, std::move(args));
    EXPECT_TRUE(line.contains("error")) << cmd << ": " << line.dump();
    return line.contains("error") ? line["error"] : Ordered();
  }
  // The code of a command error, or the refusal's text.
  std::string refusal(const std::string& cmd, Json args = Json::object()) {
    const Ordered rejected = error(cmd, std::move(args));
    if (rejected.is_string()) return rejected.get<std::string>();
    return rejected.is_object() ? rejected.value("code", std::string("?")) : std::string("?");
  }

  int finish() { return driver_.finish(); }

  std::vector<Json> events;

 private:
  static std::filesystem::path made(std::filesystem::path dir) {
    std::filesystem::create_directories(dir);
    return dir;
  }

  DriverPipe driver_;
  int id_ = 0;
};

// A restaurant till enrolled on the branch and downloaded, with the waiter and the manager signed in.
class RestaurantTill : public ::testing::Test {
 protected:
  using Json = nlohmann::json;
  using Ordered = nlohmann::ordered_json;

  explicit RestaurantTill(RestaurantShop shop = {}) : branch(office, std::move(shop), grill.address()) {}

  void SetUp() override {
    ASSERT_TRUE(till.running());
    enrol_and_bootstrap([&](const std::string& cmd, Json args) { return Json::parse(till.ok(cmd, args).dump()); },
                        office.base_url());
    waiter = sign_in("staff-waiter", "1357");
    manager = sign_in("staff-manager", "4826");
  }

  Json sign_in(const std::string& staff_uuid, const std::string& pin) {
    return Json::parse(till.ok("sign_in", {{"staffUuid", staff_uuid}, {"pin", pin}}).dump());
  }

  // A manager's approval of the permission, granted through the manager's PIN.
  Json approval(const std::string& permission) {
    return Json::parse(till.ok("verify_manager", {{"pin", "4826"}, {"permission", permission}}).dump());
  }

  // The manager opens the shift that bills are paid into.
  void open_shift() {
    ASSERT_TRUE(till.ok("open_shift", {{"session", manager}, {"openingFloatCents", 0}}).is_object());
  }

  // A bill opened by the waiter; its sale uuid.
  std::string open_bill(Json input) {
    const Ordered view = till.ok("open_tab", {{"session", waiter}, {"input", std::move(input)}});
    return view.is_object() ? view["summary"]["sale_uuid"].get<std::string>() : std::string();
  }
  std::string open_takeaway() { return open_bill({{"order_type", "takeaway"}}); }

  Ordered add(const std::string& sale_uuid, Json dishes, bool age_confirmed = false) {
    return till.ok("add_to_tab", {{"session", waiter}, {"saleUuid", sale_uuid}, {"dishes", std::move(dishes)},
                                  {"ageConfirmed", age_confirmed}});
  }
  // The uuid of the bill's last dish line.
  static std::string last_line(const Ordered& view) {
    return view.is_object() && !view["lines"].empty() ? view["lines"].back()["uuid"].get<std::string>()
                                                      : std::string();
  }
  static Json burger_with_chips() {
    return {{"item_uuid", "item-burger"}, {"options", {{{"modifier_uuid", "mod-chips"}}}}};
  }

  // The types of the mutations the back office received, in order.
  std::vector<std::string> received_types() const {
    std::vector<std::string> types;
    for (const auto& m : branch.received()) types.push_back(m["type"]);
    return types;
  }

  // The driver's log so far.
  std::string driver_log() const {
    std::ifstream in(folder.path() / "driver.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The back office stops: every later call to it fails to connect. Nothing may use `office` or `branch` after.
  void stop_back_office() { running_office.reset(); }

  std::unique_ptr<FakeBackOffice> running_office = std::make_unique<FakeBackOffice>();
  FakeBackOffice& office = *running_office;
  ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  FakeNetworkPrinter grill;
  RestaurantBranch branch;
  TempDir folder;
  RestaurantDriver till{folder.path()};
  Json waiter;
  Json manager;
};

}  // namespace testing_support
