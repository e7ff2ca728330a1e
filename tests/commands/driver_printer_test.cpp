// The printing commands and the item pictures through the headless driver on a till not set up yet:
// arguments are refused by key before the core is used, the core's own answers come as the command error
// form, and the printer search answers without a device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/commands/driver_branch.hpp"
#include "tests/commands/driver_pipe.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_printer_test {

namespace {

using Json = nlohmann::json;

const Json& kSession = testing_support::cashier_session();

TEST(DriverPrinters, RefusesArgumentsAndAnswersTheCoresErrorsBeforeSetUp) {
  testing_support::TempDir data;
  testing_support::DriverPipe driver(data.path());
  ASSERT_TRUE(driver.running());
  int id = 0;
  auto answer = [&](const std::string& cmd, Json args) {
    const auto lines = driver.call(++id, cmd, std::move(args));
    return lines.empty() ? Json() : lines.back();
  };

  const struct {
    const char* command;
    Json args;
    const char* refused_key;
  } refusals[] = {
      {"save_printer", Json::object(), "printer"},
      {"test_cash_drawer", {{"printerId", "p1"}, {"pin", 300}}, "pin"},
      {"print_labels",
       {{"session", kSession}, {"labels", Json::array({{{"item_uuid", "soda"}, {"copies", 1}, {"kind", "box"}}})}},
       "labels"},
      {"move_print_job", {{"jobUuid", "j-1"}}, "printerId"},
      {"reprint", {{"saleUuid", "s-1"}}, "session"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.command);
    const Json refused = answer(r.command, r.args)["error"];
    ASSERT_TRUE(refused.is_string()) << driver.last_line();
    EXPECT_TRUE(refused.get<std::string>().starts_with(std::string("invalid args `") + r.refused_key +
                                                       "` for command `" + r.command + "`: "))
        << refused;
  }

  const struct {
    const char* command;
    Json args;
    const char* code;
  } errors[] = {
      {"printers", Json::object(), "not_enrolled"},
      {"print_test_page", {{"printerId", "p1"}}, "not_enrolled"},
      {"remove_printer", {{"printerId", "p1"}}, "not_enrolled"},
      {"print_job_status", {{"jobUuid", "j-1"}}, "not_enrolled"},
      {"retry_print_job", {{"jobUuid", "j-1"}}, "not_enrolled"},
      {"sale_receipt", {{"session", kSession}, {"saleUuid", "s-1"}}, "not_enrolled"},
      {"item_images", Json::object(), "not_enrolled"},
      {"open_drawer", {{"session", kSession}, {"reason", "   "}}, "reason_required"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.command);
    EXPECT_EQ(answer(e.command, e.args)["error"]["code"], e.code) << driver.last_line();
  }
  EXPECT_TRUE(answer("discover_printers", Json::object())["ok"].is_array()) << driver.last_line();
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

}  // namespace driver_printer_test
