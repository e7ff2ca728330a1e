// The scale commands through the headless driver on a till not set up yet: arguments are refused by key
// before the core is used, and the core's own answers come as the command error form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/commands/driver_pipe.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_scale_test {

namespace {

using Json = nlohmann::json;

const Json kSession = {{"session_uuid", "s-1"}, {"staff_uuid", "st-1"}, {"staff_name", "Amina"},
                       {"role", "cashier"},     {"permissions", Json::array()}, {"started_at", 1},
                       {"signed_in_offline", false}};

TEST(DriverScales, RefusesArgumentsInOrderAndAnswersTheCoresErrors) {
  testing_support::TempDir data;
  testing_support::DriverPipe driver(data.path());
  ASSERT_TRUE(driver.running());
  auto answer = [&](int id, const std::string& cmd, Json args) {
    const auto lines = driver.call(id, cmd, std::move(args));
    return lines.empty() ? Json() : lines.back();
  };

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
  EXPECT_EQ(answer(2, "save_scale", {{"session", kSession}, {"config", no_protocol}})["error"],
            "invalid args `config` for command `save_scale`: missing field `protocol`");
  for (const Json& timeout : {Json(-1), Json(2.5)}) {
    const Json refused = answer(3, "test_scale", {{"session", kSession}, {"timeoutMs", timeout}})["error"];
    ASSERT_TRUE(refused.is_string()) << driver.last_line();
    EXPECT_TRUE(refused.get<std::string>().starts_with("invalid args `timeoutMs` for command `test_scale`: "))
        << refused;
  }
  EXPECT_EQ(answer(4, "scales", Json::object())["error"]["code"], "not_enrolled") << driver.last_line();
  EXPECT_EQ(answer(5, "read_scale_weight", {{"session", kSession}, {"itemUuid", "beef"}})["error"]["code"],
            "not_enrolled");
  EXPECT_TRUE(answer(6, "serial_ports", Json::object())["ok"].is_array()) << driver.last_line();
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

}  // namespace driver_scale_test
