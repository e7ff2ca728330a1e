/*
 * Builds the restaurant demo as one JSON text and turns it into a Scenario with read_scenario, so
 * the fixed text passes the same checks as one set by a test. The store hub has no member in that
 * text, so restaurant_scenario adds it to the finished Scenario: two tills, the LAN secret and a
 * "device" entity. The records refer to one another by plain text (floor plan, category, station
 * name, till uuid), and nothing here checks that these agree.
 */
#include "tests/demo/demo_restaurant.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace demo {
namespace {

using nlohmann::json;

// Lays tables out four to a row, counting index from 0 within one floor plan. Index 5 gives x = 20
// + 1 * 180 = 200 and y = 20 + 1 * 160 = 180. The fourth column ends at 560 + 110 = 670, inside
// the plans' width of 740.
json table(const std::string& plan, const std::string& name, int seats, int index) {
  return {{"uuid", plan + "-" + name},
          {"floor_plan_uuid", plan},
          {"name", name},
          {"seats", seats},
          {"shape", index % 2 == 0 ? "square" : "round"},
          {"x", 20 + (index % 4) * 180},
          {"y", 20 + (index / 4) * 160},
          {"width", 110},
          {"height", 110},
          {"is_active", true}};
}

constexpr const char* kFrontTill = "7a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// Used both as the stations' screen_device_uuid and as the second device of the hub branch; the
// two must stay equal for the tickets to name a till that exists.
constexpr const char* kKitchenTill = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";

// The till finds a dish's station by its name.
json dish(const char* uuid, const char* name, std::int64_t cents, const char* section, const char* station) {
  // The section is the uuid of a catalogue_category record, and the station must spell the name of
  // a kitchen_station record exactly, here "Grill" or "Bar".
  return {{"uuid", uuid},
          {"name", name},
          {"kind", "product"},
          {"price_cents", cents},
          {"category_uuid", section},
          {"kitchen_station_name", station},
          {"is_active", true}};
}

// Shown on the kitchen till's screen; nothing is printed.
json station(const char* uuid, const char* name, int order) {
  return {{"uuid", uuid},
          {"name", name},
          {"ticket_output", "screen"},
          {"screen_device_uuid", kKitchenTill},
          {"sort_order", order},
          {"is_active", true}};
}

}  // namespace

json restaurant_text() {
  // The manager also looks after the bookings (walk-ins, the waitlist) and approves discounts past the cap.
  const json manager_rights = {"tenant.pos.shifts.manage",    "tenant.pos.shifts.view",
                               "tenant.pos.shifts.view_expected", "tenant.pos.cash.pay_out",
                               "tenant.pos.devices.manage",   "tenant.pos.sent_lines.void",
                               "tenant.pos.tabs.left_unpaid", "tenant.pos.tables.transfer",
                               "tenant.points.award",         "tenant.points.void",
                               "tenant.reservations.manage",  kDiscountApprovalPermission};
  json tables = json::array();
  // Indexes 0, 3 and 6 seat six, so T1, T4 and T7 are the large tables and the other five seat
  // four.
  for (int i = 0; i < 8; ++i) tables.push_back(table("hall", "T" + std::to_string(i + 1), i % 3 == 0 ? 6 : 4, i));
  // The index starts again at 0 because each floor plan has its own coordinates; the four tables
  // fill one row.
  for (int i = 0; i < 4; ++i) tables.push_back(table("terrace", "P" + std::to_string(i + 1), 2, i));
  // nlohmann::json reads a brace list as an object when each element is a pair that starts with a
  // string, and as an array otherwise. A list holding a single record therefore needs one more
  // pair of braces, as "answers" has.
  return {
      {"enrolment", {{"device_name", "Demo restaurant till"}}},
      {"mpesa",
       // Paid by guests a few minutes before each listing, for a chai, an ugali and a pilau.
       {{"payments",
         {demo_payment("demo-mpesa-r1", "SJE2M4T6PA", 8000, "KEVIN OCHIENG", "2547******241", 2),
          demo_payment("demo-mpesa-r2", "SJE2M5U7QB", 15000, "ACHIENG OTIENO", "2547******685", 6),
          demo_payment("demo-mpesa-r3", "SJE2M6V8RC", 45000, "GRACE WANJIKU", "2547******129", 10)}}}},
      // Bills stay on this till; a 404 here would take the till offline.
      {"answers", {{{"method", "GET"}, {"path", "/api/v1/pos/tabs/open"}, {"body", {{"data", json::array()}}}}}},
      {"branch",
       {{"staff",
         {{{"uuid", "demo-cashier"},
           {"name", "Achieng"},
           {"role", "cashier"},
           {"pin", "1234"},
           {"permissions", {"tenant.pos.shifts.manage", "tenant.pos.shifts.view"}}},
          {{"uuid", "demo-manager"}, {"name", "Wanjiru"}, {"role", "manager"}, {"pin", "4826"}, {"permissions", manager_rights}},
          {{"uuid", "demo-waiter"},
           {"name", "Otieno"},
           {"role", "waiter"},
           {"pin", "1357"},
           {"permissions", {"tenant.points.award"}}}}},
        {"items",
         {dish("demo-nyama", "Nyama choma", 85000, "demo-mains", "Grill"),
          dish("demo-ugali", "Ugali", 15000, "demo-sides", "Grill"),
          dish("demo-sukuma", "Sukuma wiki", 12000, "demo-sides", "Grill"),
          dish("demo-pilau", "Pilau", 45000, "demo-mains", "Grill"),
          dish("demo-chai", "Chai", 8000, "demo-drinks", "Bar"),
          dish("demo-juice", "Passion juice", 20000, "demo-drinks", "Bar")}},
        {"entities",
         {{"tenant_settings",
           {{{"capabilities", {"tables", "payment_method", "discounts"}},
            {"sale_settings", {{"max_staff_discount_percent", 10}}},
            {"timezone", "Africa/Nairobi"},
            {"restaurant", json::object()}}}},
          {"branch",
           {{{"uuid", "demo-branch"},
             {"name", "Demo restaurant"},
             {"code", "DR"},
             {"is_hq", true},
             {"is_active", true},
             {"shared_bills", false}}}},
          {"catalogue_category",
           {{{"uuid", "demo-food"}, {"name", "Food"}, {"position", 0}},
            {{"uuid", "demo-mains"}, {"name", "Mains"}, {"parent_uuid", "demo-food"}, {"position", 0}},
            {{"uuid", "demo-sides"}, {"name", "Sides"}, {"parent_uuid", "demo-food"}, {"position", 1}},
            {{"uuid", "demo-drinks"}, {"name", "Drinks"}, {"position", 1}}}},
          {"floor_plan",
           {{{"uuid", "hall"}, {"name", "Hall"}, {"width", 740}, {"height", 340}, {"sort_order", 0}, {"is_active", true}},
            {{"uuid", "terrace"},
             {"name", "Terrace"},
             {"width", 740},
             {"height", 180},
             {"sort_order", 1},
             {"is_active", true}}}},
          {"dining_table", std::move(tables)},
          {"kitchen_station", {station("demo-grill", "Grill", 0), station("demo-bar", "Bar", 1)}}}}}}};
}

Scenario restaurant_scenario() {
  // If the text is refused, std::get throws std::bad_variant_access and the ScenarioError's
  // message is lost; call read_scenario directly to see it.
  auto read = read_scenario(restaurant_text());
  // The text is fixed; the demo's tests read it.
  Scenario scenario = std::get<Scenario>(std::move(read));
  // The first till set up runs the store hub; the second is the kitchen screen.
  HubBranch branch;
  // The order decides the roles: hub_device_record marks the front device as the one running the
  // hub.
  branch.devices = {{kFrontTill, "Front till", "D1", "DR1-", "demo-token"},
                    {kKitchenTill, "Kitchen screen", "D2", "DR2-", "demo-token-kitchen"}};
  branch.lan_secret = "ZGLwgsCpJWZ7PVXgAA76GXvZIyHiAWGfNAQvELRbOJI=";
  // The lambda keeps its own copy of the branch and makes each record on demand. This has to come
  // before the move below, which empties the local branch, and later changes to
  // scenario.hub_branch do not reach these records.
  scenario.entities.push_back({"device", branch.devices.size(),
                               [branch](std::size_t i) { return hub_device_record(branch, branch.devices[i]); }});
  scenario.hub_branch = std::move(branch);
  return scenario;
}

}  // namespace demo
