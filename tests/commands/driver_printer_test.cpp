// The printing commands and the item pictures through the headless driver on a till not set up yet:
// arguments are refused by key before the core is used, the core's own answers come as the command error
// form, and the printer search answers without a device. Every device command answers through the driver.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/commands/driver_branch.hpp"
#include "tests/commands/driver_pipe.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_printer_test {

namespace {

using Json = nlohmann::json;

// Well formed enough to pass the reading of arguments, so commands given it go on to the core and
// answer with its codes.
const Json& kSession = testing_support::cashier_session();

// Two tables cover the two forms of error: a refused argument is a plain string naming the key,
// while an error of the core is an object with a `code`. One driver serves all the cases, so a
// case that ended it would fail the ones after it too.
TEST(DriverPrinters, RefusesArgumentsAndAnswersTheCoresErrorsBeforeSetUp) {
  testing_support::TempDir data;
  testing_support::DriverPipe driver(data.path());
  ASSERT_TRUE(driver.running());
  int id = 0;
  // A fresh id for each call lets DriverPipe::call recognise the answer, which is the last line it
  // collects. When nothing came, a null Json is returned; looking up "error" in it gives null
  // again, so the check fails with a message.
  auto answer = [&](const std::string& cmd, Json args) {
    const auto lines = driver.call(++id, cmd, std::move(args));
    return lines.empty() ? Json() : lines.back();
  };

  // The refused key is the outermost one at fault: the unknown kind "box" sits inside a label, yet
  // the refusal names `labels`. For move_print_job the `jobUuid` is there, so the missing
  // `printerId` is named.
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
    // For the pin of 300 the text must begin "invalid args `pin` for command `test_cash_drawer`:
    // "; what follows the colon is left open.
    EXPECT_TRUE(refused.get<std::string>().starts_with(std::string("invalid args `") + r.refused_key +
                                                       "` for command `" + r.command + "`: "))
        << refused;
  }

  // A drawer reason of blanks only counts as none, and that is answered with reason_required even
  // on a till not set up, where the other commands in this table say not_enrolled.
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
  // The search needs no enrolment, and a list, even an empty one, is a good answer.
  EXPECT_TRUE(answer("discover_printers", Json::object())["ok"].is_array()) << driver.last_line();
  EXPECT_EQ(driver.finish(), 0);
}

// Checks the form of each answer and not its content, so the cases hold whether or not a scale,
// printer or serial port is attached.
TEST(DriverDevices, EveryDeviceCommandIsRegisteredAndAnswersItsOwnForm) {
  testing_support::TempDir data;
  testing_support::DriverPipe driver(data.path());
  ASSERT_TRUE(driver.running());
  // The scale and the printer below are given in full, because an argument refusal is a string and
  // would fail the check for an error object.
  const Json scale = {
      {"id", nullptr},
      {"name", "Deli"},
      {"protocol", "mettler8217"},
      {"serial", {{"port", "/dev/ttyS9"}, {"baud_rate", 9600}, {"data_bits", 7}, {"parity", "even"}, {"stop_bits", 1}}},
      {"capacity_grams", 15000},
      {"division_grams", 5},
      {"make", "Acme"},
      {"model", "PW-15"},
      {"serial_number", "SN-1"},
      {"is_active", true}};
  const Json printer = {{"id", ""},           {"name", "Counter"},        {"transport", "network"},
                        {"address", "127.0.0.1:9"}, {"paper_width_mm", 80}, {"characters_per_line", 48},
                        {"code_page", "cp858"}, {"supports_qr", true},      {"drawer_pin", nullptr},
                        {"drawer_on_ms", 50},   {"drawer_off_ms", 500},     {"role", "receipt"},
                        {"is_default", true}};
  // Before the till is set up: a result, or the core's error with its code (never "not found").
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"save_scale", {{"session", kSession}, {"config", scale}}},
      {"scales", Json::object()},
      {"scale_status", Json::object()},
      {"remove_scale", {{"session", kSession}, {"scaleId", "sc-1"}}},
      {"test_scale", {{"session", kSession}}},
      {"read_scale_weight", {{"session", kSession}, {"itemUuid", "beef"}}},
      {"zero_scale", {{"session", kSession}}},
      {"tare_scale", {{"session", kSession}}},
      {"serial_ports", Json::object()},
      {"scale_barcode_formats", Json::object()},
      {"printers", Json::object()},
      {"save_printer", {{"printer", printer}}},
      {"remove_printer", {{"printerId", "p1"}}},
      {"discover_printers", Json::object()},
      {"open_drawer", {{"session", kSession}, {"reason", "Change"}}},
      {"test_cash_drawer", {{"printerId", "p1"}, {"pin", 2}}},
      {"print_job_status", {{"jobUuid", "j-1"}}},
      {"retry_print_job", {{"jobUuid", "j-1"}}},
      {"move_print_job", {{"jobUuid", "j-1"}, {"printerId", "p1"}}},
      {"sale_receipt", {{"session", kSession}, {"saleUuid", "s-1"}}},
      {"reprint", {{"session", kSession}, {"saleUuid", "s-1"}}},
      {"print_labels", {{"session", kSession}, {"labels", Json::array()}}},
      {"print_test_page", {{"printerId", "p1"}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto lines = driver.call(++id, c.command, c.args);
    ASSERT_FALSE(lines.empty());
    // A reference into `lines`, valid until the end of this pass of the loop.
    const Json& answer = lines.back();
    // Looks for the key and not its value, so a command whose result is null passes as well.
    if (answer.contains("ok")) continue;
    // An error in string form ends the test here, before `code` is looked up in something that is
    // not an object.
    ASSERT_TRUE(answer["error"].is_object()) << driver.last_line();
    EXPECT_TRUE(answer["error"]["code"].is_string()) << driver.last_line();
  }
  // Closing the input lets the driver end by itself; 0 means it left normally, while a signal
  // would give -1.
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

}  // namespace driver_printer_test
