// The scale commands through the headless driver on a till not set up yet: arguments are refused by key
// before the core is used, and the core's own answers come as the command error form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/auth/staff_fixture.hpp"
#include "tests/commands/driver_branch.hpp"
#include "tests/commands/driver_pipe.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/scale_simulator.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_scale_test {

namespace {

using Json = nlohmann::json;

// Two tests send the scale commands to a driver process and read its answers from a pipe. The
// first uses an empty data folder, so every command that needs a set-up till ends in a refusal,
// and it shows which layer refuses: argument faults come as a plain string, core errors as an
// object with a code. The second enrols the till against a fake back office, signs a manager in,
// and reads a simulated scale over a port. There the order matters: the branch is served before
// enrolment, and the sign-in yields the session that the guarded commands carry.
const Json& kSession = testing_support::cashier_session();

TEST(DriverScales, RefusesArgumentsInOrderAndAnswersTheCoresErrors) {
  testing_support::TempDir data;
  testing_support::DriverPipe driver(data.path());
  ASSERT_TRUE(driver.running());
  // Only the last line counts as the answer, since a call can give several. With no line at all
  // the result is a null value, so looking up a key in it gives null and the expectation fails
  // without reading an empty list.
  auto answer = [&](int id, const std::string& cmd, Json args) {
    const auto lines = driver.call(id, cmd, std::move(args));
    return lines.empty() ? Json() : lines.back();
  };

  // Everything the refusal could otherwise name is filled in, so `protocol` is the field it has to
  // report.
  const Json no_protocol = {
      {"name", "Deli"},
      {"serial", {{"port", "COM3"}, {"baud_rate", 9600}, {"data_bits", 8}, {"parity", "none"}, {"stop_bits", 1}}},
      {"capacity_grams", 15000},
      {"division_grams", 5},
      {"make", "Acme"},
      {"model", "PW-15"},
      {"serial_number", "SN-1"},
      {"is_active", true}};
  // The missing session is named first, even though the configuration is wrong too.
  EXPECT_EQ(answer(1, "save_scale", {{"config", no_protocol}})["error"],
            "invalid args `session` for command `save_scale`: command save_scale missing required key session");
  // The same configuration with a valid session gets past the first argument, which shows that
  // `config` is read next.
  EXPECT_EQ(answer(2, "save_scale", {{"session", kSession}, {"config", no_protocol}})["error"],
            "invalid args `config` for command `save_scale`: missing field `protocol`");
  // A negative and a fractional number are both refused while the arguments are read. Only the
  // start of the text is compared, as the rest may differ between the two.
  for (const Json& timeout : {Json(-1), Json(2.5)}) {
    const Json refused = answer(3, "test_scale", {{"session", kSession}, {"timeoutMs", timeout}})["error"];
    ASSERT_TRUE(refused.is_string()) << driver.last_line();
    EXPECT_TRUE(refused.get<std::string>().starts_with("invalid args `timeoutMs` for command `test_scale`: "))
        << refused;
  }
  // These arguments are well formed, so the refusal comes from the core and is an object with a
  // code, not a string.
  EXPECT_EQ(answer(4, "scales", Json::object())["error"]["code"], "not_enrolled") << driver.last_line();
  EXPECT_EQ(answer(5, "read_scale_weight", {{"session", kSession}, {"itemUuid", "beef"}})["error"]["code"],
            "not_enrolled");
  // The list of ports works without enrolment. Its content depends on the machine, so only its
  // type is checked.
  EXPECT_TRUE(answer(6, "serial_ports", Json::object())["ok"].is_array()) << driver.last_line();
  EXPECT_EQ(driver.finish(), 0);
}

using testing_support::page;

// A branch with one manager (PIN 4826) who may set up devices; beef is sold by the kilogram, saffron
// counted in grams.
void serve_branch(testing_support::FakeBackOffice& office) {
  using testing_support::FakeResponse;
  testing_support::serve_enrolment(
      office, {"dc-scale", "tok-scale", "5d0c6a7e-1b2c-4d3e-9f40-a1b2c3d4e5f7", "Deli", "T2", "NRB2-"});
  // The counts must agree with the pages below: one staff member, one unit, two items.
  office.on("GET", "/api/v1/pos/bootstrap",
            FakeResponse::json(200, R"({"snapshot_seq":3,"entities":[{"entity":"staff","count":1},)"
                                    R"({"entity":"unit","count":1},{"entity":"catalogue_item","count":2}]})"));
  // The PIN hashed here is the one `sign_in` sends later.
  const Json manager = {{"uuid", "staff-1"},
                        {"name", "Wanjiru"},
                        {"role", "manager"},
                        {"permissions", {"tenant.pos.devices.manage"}},
                        {"pin_hash", testing_support::cheap_pin_hash("4826")},
                        {"is_active", true}};
  office.on("GET", "/api/v1/pos/bootstrap/staff", FakeResponse::json(200, page("staff", {manager}).dump()));
  const Json gram = {{"uuid", "u-g"}, {"name", "Gram"}, {"symbol", "g"}, {"allows_decimals", false},
                     {"is_active", true}};
  office.on("GET", "/api/v1/pos/bootstrap/unit", FakeResponse::json(200, page("unit", {gram}).dump()));
  // Beef has a price unit and no stock unit, saffron the reverse, so one weight exercises both
  // ways of choosing the unit of the quantity.
  const Json items = {
      {{"uuid", "beef"}, {"name", "Beef"}, {"kind", "product"}, {"price_cents", 80000}, {"price_unit", "kg"},
       {"is_active", true}},
      {{"uuid", "saffron"}, {"name", "Saffron"}, {"kind", "product"}, {"price_cents", 900},
       {"stock_unit_uuid", "u-g"}, {"is_active", true}}};
  office.on("GET", "/api/v1/pos/bootstrap/catalogue_item",
            FakeResponse::json(200, page("catalogue_item", items).dump()));
  // The change feed is empty and stands at 3, the sequence of the snapshot, so nothing follows the
  // download.
  office.on("GET", "/api/v1/pos/changes", FakeResponse::json(200, R"({"changes":[],"next_since":3,"has_more":false})"));
}

// Wraps the text between 0x02 and a carriage return: "1.500" becomes seven bytes.
std::vector<std::uint8_t> frame(std::string_view text) {
  std::vector<std::uint8_t> bytes{0x02};
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0x0D);
  return bytes;
}

TEST(DriverScales, AnEnrolledTillSavesReadsZeroesAndRemovesItsScale) {
  using Chunks = std::vector<testing_support::ScaleSimulator::Chunk>;
  // An 8217 that weighs 1.500 kg and takes a zero.
  testing_support::ScaleSimulator scale(testing_support::mettler8217_request, [](const auto& command) {
    // The weight is fixed and a zero does not change it, so the readings do not depend on the
    // order of the commands.
    if (command == std::vector<std::uint8_t>{'W'}) return Chunks{{frame("1.500")}};
    if (command == std::vector<std::uint8_t>{'Z'}) return Chunks{{{0x02, '?', 0x40, 0x0D}}};
    return Chunks{};
  });
  testing_support::FakeBackOffice office;
  serve_branch(office);
  // Set before the driver starts, because a process receives its environment at its start.
  testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
  testing_support::TempDir data;
  testing_support::DriverPipe driver(data.path());
  ASSERT_TRUE(driver.running());
  int id = 0;
  // The answer of a command that must succeed, keys in the order written.
  auto ok = [&](const std::string& cmd, Json args = Json::object()) {
    // The id goes up before each call, so no two calls share one.
    const auto lines = driver.call(++id, cmd, std::move(args));
    EXPECT_TRUE(!lines.empty() && lines.back().contains("ok")) << cmd << ": " << driver.last_line();
    // The raw line is parsed again because `Json` sorts its keys. A failure is recorded and gives
    // null, as a lambda with a result cannot use the ASSERT macros.
    return lines.empty() || !lines.back().contains("ok") ? nlohmann::ordered_json()
                                                         : nlohmann::ordered_json::parse(driver.last_line())["ok"];
  };

  // A fatal failure inside the helper only leaves the helper; this macro ends the test as well.
  ASSERT_NO_FATAL_FAILURE(testing_support::enrol_and_bootstrap(ok, office.base_url()));
  const Json session = Json::parse(ok("sign_in", {{"staffUuid", "staff-1"}, {"pin", "4826"}}).dump());
  EXPECT_EQ(ok("scales").dump(), "[]");
  EXPECT_TRUE(ok("scale_status").is_null());

  // The null id marks a scale not saved before; the saved answer carries the id that the list and
  // the removal use.
  const Json config = {{"id", nullptr},
                       {"name", "Deli"},
                       {"protocol", "mettler8217"},
                       {"serial", {{"port", scale.port()}, {"baud_rate", 9600}, {"data_bits", 7},
                                   {"parity", "even"}, {"stop_bits", 1}}},
                       {"capacity_grams", 15000},
                       {"division_grams", 5},
                       {"make", "Acme"},
                       {"model", "PW-15"},
                       {"serial_number", "SN-1"},
                       {"is_active", true}};
  const auto saved = ok("save_scale", {{"session", session}, {"config", config}});
  const auto listed = ok("scales");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], saved["id"]);
  EXPECT_EQ(ok("scale_status")["config"]["serial"]["port"], scale.port());

  // 1.500 kg is 1500 grams; beef is priced by the kilogram, so its quantity stays "1.500".
  const auto kilos = ok("read_scale_weight", {{"session", session}, {"itemUuid", "beef"}});
  EXPECT_EQ(kilos["grams"], 1500);
  EXPECT_EQ(kilos["quantity"], "1.500");
  EXPECT_EQ(kilos["unit_symbol"], "kg");
  EXPECT_TRUE(kilos["variant_uuid"].is_null());
  // The same 1500 grams counted in grams give "1500.000". The null variant is accepted just like
  // the absent one above.
  const auto grams = ok("read_scale_weight", {{"session", session}, {"itemUuid", "saffron"}, {"variantUuid", nullptr}});
  EXPECT_EQ(grams["quantity"], "1500.000");
  EXPECT_EQ(grams["unit_symbol"], "g");

  EXPECT_TRUE(ok("zero_scale", {{"session", session}}).is_null());
  EXPECT_TRUE(ok("remove_scale", {{"session", session}, {"scaleId", saved["id"]}}).is_null());
  EXPECT_EQ(ok("scales").dump(), "[]");
  // The null answer alone does not show that the scale was asked, so the simulator's own record is
  // searched for the command.
  bool zero_sent = false;
  for (const auto& request : scale.requests()) zero_sent |= request.bytes == std::vector<std::uint8_t>{'Z'};
  EXPECT_TRUE(zero_sent);
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

}  // namespace driver_scale_test
