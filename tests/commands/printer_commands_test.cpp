// The printer, drawer, print job, receipt, label and test-page commands through the command plugin; the
// bytes that matter are read off a network printer on loopback after one pass of the print worker.
#include "commands/printer_handlers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "selling/print_worker.hpp"
#include "tests/selling/print_fixture.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/fake_network_printer.hpp"
#include "tests/support/live_staff.hpp"

namespace printer_commands_test {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Discovery gets zero seconds, so discover_printers does not hold a test up searching the network,
// and a free-disk minimum of zero keeps the outcome from depending on the disk of the machine.
// Passing false gives a till on which nearly all of these commands answer not_enrolled.
testing_support::CommandRigOptions no_network_search(bool enrolled = true) {
  testing_support::CommandRigOptions options;
  options.enrolled = enrolled;
  options.adjust_config = [](till::HostConfig& config) {
    config.printer_discovery_seconds = 0;
    config.min_free_disk_bytes = 0;
  };
  return options;
}

// A printer that passes every check, so a test can change one field and know which field caused
// the answer. The id is left for the save to fill in. The default address is not meant to answer:
// a test that runs the print worker passes an address of its own.
Json receipt_printer(std::string address = "192.0.2.10:9100") {
  return {{"id", ""},           {"name", "Counter"},       {"transport", "network"},   {"address", address},
          {"paper_width_mm", 80}, {"characters_per_line", 48}, {"code_page", "cp858"}, {"supports_qr", true},
          {"drawer_pin", 2},    {"drawer_on_ms", 50},      {"drawer_off_ms", 500},     {"role", "receipt"},
          {"label_language", nullptr}, {"label_width_mm", nullptr}, {"label_height_mm", nullptr},
          {"label_gap_mm", nullptr},   {"baud_rate", nullptr},      {"is_default", true}};
}

// Starts from the receipt printer, so a key added there reaches label printers too. is_default
// stays true without disturbing the receipt default, because defaults are kept per role. The paper
// width also stays at 80: the label size has its own fields, and a label printer on 50 mm paper is
// refused.
Json label_printer(std::string address = "192.0.2.11:9100") {
  Json p = receipt_printer(std::move(address));
  p["name"] = "Labels";
  p["role"] = "label";
  p["drawer_pin"] = nullptr;
  p["label_language"] = "tspl";
  p["label_width_mm"] = 50;
  p["label_height_mm"] = 30;
  return p;
}

// Copies by range, so zero bytes inside a printer payload stay in the string and do not cut a
// search short.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every test gets a fresh rig with one branch, a cashier and a manager. The helpers below split
// the text answers of the rig, which begin with "ok " or "error ", and the derived fixtures add
// catalogue items or a sale on top.
class PrinterCommands : public ::testing::Test {
 protected:
  PrinterCommands() {
    rig.exec("INSERT INTO branches (uuid, name, code, is_hq, is_active, updated_seq) "
             "VALUES ('branch-1', 'Westlands', 'NRB', 0, 1, 1)");
    rig.exec("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, earns_commission, "
             "updated_seq) VALUES ('staff-1', 'Amina', 'cashier', '[]', 0, 1, 0, 1), "
             "('manager-1', 'Otieno', 'manager', '[\"tenant.pos.shifts.manage\"]', 0, 1, 0, 1)");
    // The staff rows are in place before the sessions are made. The cashier holds no permissions
    // and the manager holds the one for shifts, which is the difference the open_drawer tests rely
    // on.
    cashier = rig.session();
    manager = rig.session("manager-1", "manager", {"tenant.pos.shifts.manage"}, "Otieno");
  }

  // Parses into the ordered type so that tests can check the key order of an answer. An answer
  // that is not "ok " fails the expectation but still returns null, so the caller carries on with
  // an empty value.
  static Ordered result(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return answer.starts_with("ok ") ? Ordered::parse(answer.substr(3)) : Ordered();
  }
  // The check includes the brace because refused arguments answer with a quoted string after
  // "error ", not an object. Only the six characters of "error " are cut off, which leaves the
  // brace for the parser.
  static Json rejection(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("error {")) << answer;
    return answer.starts_with("error {") ? Json::parse(answer.substr(6)) : Json();
  }
  // Returns the whole answer when it is not an error object, so a failed comparison shows what the
  // command really said.
  static std::string code(const std::string& answer) {
    if (!answer.starts_with("error {")) return answer;
    return Json::parse(answer.substr(6)).value("code", "");
  }

  // Saves through the command, so the validation runs, and returns the id that the other commands
  // take. If the save was refused, value() throws on the null and the test ends here.
  std::string save(const Json& printer) {
    const Ordered saved = result(rig.call("save_printer", {{"printer", printer}}));
    return saved.value("id", "");
  }
  // Sends the due jobs through the real transports.
  void print_pass() { workers::print_pass(rig.till(), {}); }
  // Reads the payload through the repository, as the bytes may not be text. Tests clear print_jobs
  // before they use it a second time, since it expects exactly one job. A failed read and a
  // missing job both give an empty payload.
  Bytes only_job_payload() {
    EXPECT_EQ(rig.row("SELECT count(*) FROM print_jobs"), "1");
    auto conn = rig.connection();
    auto uuid = rig.row("SELECT uuid FROM print_jobs");
    auto job = repo::print_jobs::by_uuid(conn, uuid);
    return job && *job ? (*job)->payload : Bytes{};
  }
  // Puts the shift row straight into the store. With a shift open, test_cash_drawer is refused and
  // open_drawer also writes a cash event.
  void open_shift() {
    auto conn = rig.connection();
    testing_support::insert_shift(conn, testing_support::SHIFT_UUID);
  }

  testing_support::CommandRig rig{no_network_search()};
  Json cashier;
  Json manager;
};

// The first save returns the printer with its new id. Sending that answer back with another name
// changes the same row, so the list still holds one printer.
TEST_F(PrinterCommands, SaveAnswersTheStoredPrinterAndSavingTheAnswerAgainChangesIt) {
  EXPECT_EQ(rig.call("printers"), "ok []");
  // The padding and the capitals below are there to be normalised: the address comes back trimmed
  // and the code page in lower case.
  Json printer = receipt_printer("  192.168.1.50:9100 ");
  printer["code_page"] = "CP437";
  const Ordered saved = result(rig.call("save_printer", {{"printer", printer}}));
  std::vector<std::string> keys;
  // The ordered type iterates in the order of the text, so this compares the key order the client
  // receives, not just the set of keys.
  for (const auto& item : saved.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "transport", "address", "paper_width_mm",
                                            "characters_per_line", "code_page", "supports_qr", "drawer_pin",
                                            "drawer_on_ms", "drawer_off_ms", "role", "label_language",
                                            "label_width_mm", "label_height_mm", "label_gap_mm", "baud_rate",
                                            "is_default"}));
  EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(saved["address"], "192.168.1.50:9100");
  EXPECT_EQ(saved["code_page"], "cp437");

  Ordered again = saved;
  again["name"] = "Front counter";
  const Ordered listed_before = result(rig.call("printers"));
  EXPECT_EQ(listed_before.dump(), "[" + saved.dump() + "]");
  // Going through text turns the ordered value into plain Json, which sorts its keys. The answer
  // must still equal again.dump(), so the key order comes from the command and not from the
  // request.
  EXPECT_EQ(result(rig.call("save_printer", {{"printer", Json::parse(again.dump())}})).dump(), again.dump());
  const Ordered listed = result(rig.call("printers"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Front counter");
}

// An unknown code page name such as "latin" is not refused but stored as cp858, and the answer
// shows the stored value, not the one sent.
TEST_F(PrinterCommands, CodePagesOtherThan437AreStoredAs858) {
  const struct {
    const char* sent;
    const char* stored;
  } cases[] = {{"437", "cp437"}, {"pc437", "cp437"}, {"cp858", "cp858"}, {"858", "cp858"}, {"latin", "cp858"},
               {"", "cp858"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Json printer = receipt_printer();
    printer["code_page"] = c.sent;
    EXPECT_EQ(result(rig.call("save_printer", {{"printer", printer}}))["code_page"], c.stored);
  }
}

// The limits are tested from both sides: 16 and 64 characters are saved, 15 and 65 are refused.
// The case with three faults fixes the order of the checks: paper width 100, 10 characters and
// role "kitchen" are all wrong, and only the paper width is reported.
TEST_F(PrinterCommands, SaveRefusesTheFirstFailedCheckAndStoresNothing) {
  const struct {
    const char* name;
    Json changes;
    const char* finding;  // "" when the printer is saved
  } cases[] = {
      {"16 characters", {{"characters_per_line", 16}}, ""},
      {"64 characters", {{"characters_per_line", 64}}, ""},
      {"no drawer", {{"drawer_pin", nullptr}}, ""},
      {"pin 5", {{"drawer_pin", 5}}, ""},
      {"15 characters", {{"characters_per_line", 15}}, "characters per line must be between 16 and 64"},
      {"65 characters", {{"characters_per_line", 65}}, "characters per line must be between 16 and 64"},
      {"pin 3", {{"drawer_pin", 3}}, "drawer pin must be 2 or 5"},
      {"role in capitals", {{"role", "Receipt"}}, "role must be receipt or label"},
      {"blank address", {{"address", "   "}}, "address is empty"},
      {"label without language", {{"role", "label"}, {"drawer_pin", nullptr}}, "label printers need tspl or zpl"},
      {"label language in capitals", {{"role", "label"}, {"label_language", "TSPL"}},
       "label printers need tspl or zpl"},
      {"label on 50 mm paper", {{"role", "label"}, {"label_language", "tspl"}, {"paper_width_mm", 50}},
       "paper width must be 58 or 80 mm"},
      {"three faults", {{"paper_width_mm", 100}, {"characters_per_line", 10}, {"role", "kitchen"}},
       "paper width must be 58 or 80 mm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that are saved leave a row behind. Without this, the count of zero after a refusal
    // would see the printer of an earlier case.
    rig.exec("DELETE FROM printers");
    Json printer = receipt_printer();
    // update() overwrites the listed keys and leaves the rest valid, so the finding comes from the
    // changes of the case alone.
    printer.update(c.changes);
    const std::string answer = rig.call("save_printer", {{"printer", printer}});
    if (std::string(c.finding).empty()) {
      EXPECT_TRUE(answer.starts_with("ok {")) << answer;
      continue;
    }
    EXPECT_EQ(rejection(answer),
              (Json{{"code", "printer_invalid"},
                    {"message", std::string("printer settings are not valid: ") + c.finding},
                    {"detail", {{"error", "printer_invalid"}, {"detail", c.finding}}}}));
    EXPECT_EQ(rig.row("SELECT count(*) FROM printers"), "0");
  }

  // The tspl or zpl finding applies to label printers. A receipt printer with an odd label
  // language gets past those checks and is stopped when it is stored, so the code is
  // database_error and not printer_invalid.
  Json odd_language = receipt_printer();
  odd_language["label_language"] = "abc";
  EXPECT_EQ(code(rig.call("save_printer", {{"printer", odd_language}})), "database_error");
  EXPECT_EQ(rig.row("SELECT count(*) FROM printers"), "0");
}

// B and C are both saved as the receipt default, and the later save wins, so B loses its mark. The
// label printer keeps its own default because its role differs.
TEST_F(PrinterCommands, ADefaultPrinterIsTheOnlyDefaultOfItsRoleAndLabelPrintersListFirst) {
  Json first = receipt_printer();
  first["name"] = "B receipts";
  const std::string b = save(first);
  Json second = receipt_printer();
  second["name"] = "C receipts";
  const std::string c = save(second);
  Json other = receipt_printer();
  other["name"] = "A receipts";
  other["is_default"] = false;
  save(other);
  save(label_printer());

  const Ordered listed = result(rig.call("printers"));
  std::vector<std::string> order;
  for (const auto& p : listed)
    order.push_back(p["name"].get<std::string>() + (p["is_default"].get<bool>() ? " (default)" : ""));
  // Label printers come first, then the default of the receipt printers, then the others by name:
  // A stands before B although it was saved last.
  EXPECT_EQ(order, (std::vector<std::string>{"Labels (default)", "C receipts (default)", "A receipts", "B receipts"}));

  // Removing an id that does not exist succeeds and changes nothing, so a repeated removal is
  // harmless to the caller.
  EXPECT_EQ(rig.call("remove_printer", {{"printerId", "no-such-printer"}}), "ok null");
  EXPECT_EQ(rig.call("remove_printer", {{"printerId", " " + c}}), "ok null");  // not trimmed: nothing removed
  EXPECT_EQ(rig.call("remove_printer", {{"printerId", c}}), "ok null");
  // Four printers were saved and one of the three calls removed something, so three are left.
  EXPECT_EQ(result(rig.call("printers")).size(), 3u);
  EXPECT_EQ(rig.row("SELECT count(*) FROM printers WHERE id = '" + b + "'"), "1");
}

// These faults are found while the arguments are read, before any rule about printers runs. That
// is why a drawer pin of 300 is refused here with a quoted message, while a pin of 3 reads well
// and is refused later as printer_invalid.
TEST_F(PrinterCommands, ArgumentsThatDoNotReadAreRefusedBeforeTheCore) {
  // Changes one field of a valid printer, so the refusal can come from nothing else.
  const auto printer_with = [](Json changes) {
    Json printer = receipt_printer();
    printer.update(changes);
    return printer;
  };
  Json no_name = receipt_printer();
  no_name.erase("name");
  // The key is the top-level argument, even when the fault lies inside it: a wrong transport is
  // reported against `printer`. The value 4294967296 is 2 to the power of 32, one more than an
  // unsigned 32-bit number can hold.
  const struct {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"save_printer", Json::object(), "printer"},
      {"save_printer", {{"printer", no_name}}, "printer"},
      {"save_printer", {{"printer", printer_with({{"transport", "Network"}})}}, "printer"},
      {"save_printer", {{"printer", printer_with({{"drawer_pin", 300}})}}, "printer"},
      {"save_printer", {{"printer", printer_with({{"paper_width_mm", "80"}})}}, "printer"},
      {"save_printer", {{"printer", printer_with({{"paper_width_mm", -80}})}}, "printer"},
      {"save_printer", {{"printer", printer_with({{"paper_width_mm", 80.5}})}}, "printer"},
      {"save_printer", {{"printer", printer_with({{"drawer_on_ms", 4294967296}})}}, "printer"},
      {"remove_printer", Json::object(), "printerId"},
      {"remove_printer", {{"printerId", 7}}, "printerId"},
      {"test_cash_drawer", {{"pin", 2}}, "printerId"},
      {"test_cash_drawer", {{"printerId", "p1"}}, "pin"},
      {"test_cash_drawer", {{"printerId", "p1"}, {"pin", 300}}, "pin"},
      {"test_cash_drawer", {{"printerId", "p1"}, {"pin", -1}}, "pin"},
      {"test_cash_drawer", {{"printerId", "p1"}, {"pin", 2.5}}, "pin"},
      {"test_cash_drawer", {{"printerId", "p1"}, {"pin", "2"}}, "pin"},
      {"open_drawer", {{"reason", "Change"}}, "session"},
      {"open_drawer", {{"session", Json::object()}, {"reason", "Change"}}, "session"},
      {"print_job_status", Json::object(), "jobUuid"},
      {"retry_print_job", {{"jobUuid", nullptr}}, "jobUuid"},
      {"move_print_job", {{"printerId", "p1"}}, "jobUuid"},
      {"sale_receipt", {{"saleUuid", "s-1"}}, "session"},
      {"reprint", {{"saleUuid", "s-1"}}, "session"},
      {"print_test_page", Json::object(), "printerId"},
      {"print_labels", {{"labels", Json::array()}}, "session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const std::string answer = rig.call(c.command, c.args);
    EXPECT_TRUE(answer.starts_with(std::string(R"(error "invalid args `)") + c.key + "` for command `" + c.command +
                                   "`: "))
        << answer;
  }
  // One message is compared in full, while the loop checks only its start. dump() adds the quotes
  // and escapes that the answer carries.
  EXPECT_EQ(rig.call("remove_printer", Json::object()),
            "error " + Json("invalid args `printerId` for command `remove_printer`: command remove_printer missing "
                            "required key printerId")
                           .dump());
  // Arguments after a missing one are not looked at: the first missing key is named.
  EXPECT_TRUE(rig.call("open_drawer", {{"session", cashier}})
                  .starts_with(R"(error "invalid args `reason` for command `open_drawer`: )"));
  EXPECT_TRUE(rig.call("move_print_job", {{"jobUuid", "j-1"}})
                  .starts_with(R"(error "invalid args `printerId` for command `move_print_job`: )"));
  // The approval may be left out or null, but a value of the wrong type is refused and not treated
  // as no approval.
  EXPECT_TRUE(rig.call("open_drawer", {{"session", cashier}, {"reason", "x"}, {"approval", 5}})
                  .starts_with(R"(error "invalid args `approval` for command `open_drawer`: )"));
  // No refused call left a trace: no printer was stored and no drawer opening was recorded.
  EXPECT_EQ(rig.row("SELECT count(*) FROM printers"), "0");
  EXPECT_EQ(rig.row("SELECT count(*) FROM audit_log"), "0");
}

// The label list is read as a whole before anything is queued, so one bad entry refuses the good
// ones with it, as the last case shows.
TEST_F(PrinterCommands, LabelEntriesThatDoNotReadRefuseTheWholeRequest) {
  const std::string entry = R"({"item_uuid":"soda","copies":1,"kind":"shelf"})";
  const struct {
    const char* name;
    std::string labels;
  } cases[] = {
      {"not an array", R"({"item_uuid":"soda"})"},
      {"another kind", R"([{"item_uuid":"soda","copies":1,"kind":"box"}])"},
      {"kind in capitals", R"([{"item_uuid":"soda","copies":1,"kind":"Shelf"}])"},
      {"no kind", R"([{"item_uuid":"soda","copies":1}])"},
      {"no copies", R"([{"item_uuid":"soda","kind":"item"}])"},
      {"no item", R"([{"copies":1,"kind":"item"}])"},
      {"negative copies", R"([{"item_uuid":"soda","copies":-1,"kind":"item"}])"},
      {"fractional copies", R"([{"item_uuid":"soda","copies":1.5,"kind":"item"}])"},
      {"too many copies", R"([{"item_uuid":"soda","copies":4294967296,"kind":"item"}])"},
      {"variant as a number", R"([{"item_uuid":"soda","variant_uuid":5,"copies":1,"kind":"item"}])"},
      {"a key twice", R"([{"item_uuid":"soda","item_uuid":"milk","copies":1,"kind":"item"}])"},
      {"a bad entry after a good one", "[" + entry + R"(,{"item_uuid":"soda","copies":1,"kind":"box"}])"},
  };
  // With a label printer in place, the count of zero jobs at the end is due to the refused entries
  // and not to a missing printer.
  save(label_printer());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request is sent as text because a Json object cannot hold the same key twice, and one of
    // the cases needs exactly that.
    const std::string answer =
        rig.call_text("print_labels", R"({"session":)" + cashier.dump() + R"(,"labels":)" + c.labels + "}");
    EXPECT_TRUE(answer.starts_with(R"(error "invalid args `labels` for command `print_labels`: )")) << answer;
  }
  EXPECT_EQ(rig.row("SELECT count(*) FROM print_jobs"), "0");
}

// A separate rig that is not enrolled is used, as the one in the fixture is. Every other command
// needs the opened device, while printers can be searched for before the till is set up.
TEST_F(PrinterCommands, WithoutAnOpenedDeviceOnlyTheSearchAnswers) {
  testing_support::CommandRig bare{no_network_search(false)};
  // The session is written out by hand with all its keys, because it has to read as an argument
  // before the command gets as far as looking for the device.
  const Json session = {{"session_uuid", "s-1"}, {"staff_uuid", "st-1"}, {"staff_name", "Amina"},
                        {"role", "cashier"},     {"permissions", Json::array()}, {"started_at", 1},
                        {"signed_in_offline", false}};
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"printers", Json::object()},
      {"save_printer", {{"printer", receipt_printer()}}},
      {"remove_printer", {{"printerId", "p1"}}},
      {"test_cash_drawer", {{"printerId", "p1"}, {"pin", 2}}},
      {"open_drawer", {{"session", session}, {"reason", "Change"}}},
      {"print_job_status", {{"jobUuid", "j-1"}}},
      {"retry_print_job", {{"jobUuid", "j-1"}}},
      {"move_print_job", {{"jobUuid", "j-1"}, {"printerId", "p1"}}},
      {"sale_receipt", {{"session", session}, {"saleUuid", "s-1"}}},
      {"reprint", {{"session", session}, {"saleUuid", "s-1"}}},
      {"print_labels", {{"session", session}, {"labels", Json::array()}}},
      {"print_test_page", {{"printerId", "p1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(rejection(bare.call(c.command, c.args)),
              (Json{{"code", "not_enrolled"},
                    {"message", "this till is not set up yet"},
                    {"detail", {{"error", "not_enrolled"}}}}));
  }
  // The reason is looked at before the device.
  EXPECT_EQ(code(bare.call("open_drawer", {{"session", session}, {"reason", "   "}})), "reason_required");

  // What the search finds depends on the machine that runs the test. The loop therefore checks the
  // keys of whatever comes back, and an empty list passes.
  const Ordered found = result(bare.call("discover_printers"));
  ASSERT_TRUE(found.is_array());
  for (const auto& entry : found) {
    std::vector<std::string> keys;
    for (const auto& item : entry.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "transport", "address"})) << entry.dump();
  }
}

// The kick is ESC p followed by the connector and two times in units of 2 ms. Here 0 ms halves to
// 0 and is raised to 1, and 1000 ms halves to 500 and is held at 255, the most one byte can carry.
TEST_F(PrinterCommands, TestCashDrawerKicksPinFiveOnlyForFiveWithTheTimesHalved) {
  Json slow = receipt_printer();
  slow["drawer_on_ms"] = 0;
  slow["drawer_off_ms"] = 1000;
  slow["drawer_pin"] = nullptr;  // the saved pin is not consulted
  const std::string printer = save(slow);
  // Pin 5 gives connector byte 1 and the other values tried give 0. The pins 0 and 7 are not
  // refused here, although saving a printer accepts only 2, 5 or null.
  const struct {
    int pin;
    Bytes kick;
  } cases[] = {
      {5, {0x1B, 0x70, 0x01, 0x01, 0xFF}},
      {2, {0x1B, 0x70, 0x00, 0x01, 0xFF}},
      {0, {0x1B, 0x70, 0x00, 0x01, 0xFF}},
      {7, {0x1B, 0x70, 0x00, 0x01, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    // Each case starts without jobs and audit rows, so the single job and the single audit row
    // read below belong to this pin.
    rig.exec("DELETE FROM print_jobs; DELETE FROM audit_log");
    EXPECT_EQ(rig.call("test_cash_drawer", {{"printerId", printer}, {"pin", c.pin}}), "ok null");
    EXPECT_EQ(only_job_payload(), c.kick);
    // The job has no source because no sale stands behind it, and it stays queued because no print
    // pass runs in this test.
    EXPECT_EQ(rig.row("SELECT kind, source_uuid IS NULL, printer_id, status FROM print_jobs"),
              "drawer|1|" + printer + "|queued");
    // The audit row keeps the pin that was asked for, so 7 is recorded as 7 even though the kick
    // went to connector 0. It names no staff member, as the command takes no session.
    EXPECT_EQ(rig.row("SELECT staff_uuid IS NULL, json_extract(detail, '$.printer'), json_extract(detail, '$.pin') "
                      "FROM audit_log WHERE action = 'drawer_tested'"),
              "1|" + printer + "|" + std::to_string(c.pin));
  }
  // A drawer test is recorded on the till alone. An opening through open_drawer also puts a
  // device.audit row in the outbox.
  EXPECT_EQ(rig.row("SELECT count(*) FROM outbox"), "0");

  // Clears the job of the last case, so the final count of zero covers both refusals that follow.
  rig.exec("DELETE FROM print_jobs");
  EXPECT_EQ(rejection(rig.call("test_cash_drawer", {{"printerId", "nope"}, {"pin", 2}})),
            (Json{{"code", "printer_not_found"}, {"message", "printer not found"},
                  {"detail", {{"error", "printer_not_found"}}}}));
  // While a shift is open the drawer test is refused, and the message points to the cash menu,
  // where an opening is recorded with a person and a reason.
  open_shift();
  EXPECT_EQ(rejection(rig.call("test_cash_drawer", {{"printerId", printer}, {"pin", 2}}))["message"],
            "close the shift first, or open the drawer from the cash menu");
  EXPECT_EQ(rig.row("SELECT count(*) FROM print_jobs"), "0");
}

// Follows the kick from the command through the queue and the worker to the socket. The default
// times show the plain halving: 50 ms becomes 25, which is 0x19, and 500 ms becomes 250, which is
// 0xFA.
TEST_F(PrinterCommands, TheTestedDrawerKickReachesTheNetworkPrinter) {
  testing_support::FakeNetworkPrinter device;
  const std::string printer = save(receipt_printer(device.address()));
  EXPECT_EQ(rig.call("test_cash_drawer", {{"printerId", printer}, {"pin", 2}}), "ok null");
  print_pass();
  const auto received = device.connections(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, (Bytes{0x1B, 0x70, 0x00, 0x19, 0xFA}));
}

// The refusals come first, then an opening without a shift by the manager, then one during a shift
// by the cashier with an approval. The order matters because the counts and single-row queries in
// between build on it.
TEST_F(PrinterCommands, OpenDrawerRecordsTheOpeningAndKicksTheReceiptPrintersDrawer) {
  testing_support::FakeNetworkPrinter device;
  save(receipt_printer(device.address()));

  EXPECT_EQ(code(rig.call("open_drawer", {{"session", manager}, {"reason", "   "}})), "reason_required");
  EXPECT_EQ(rejection(rig.call("open_drawer", {{"session", cashier}, {"reason", "Change"}})),
            (Json{{"code", "permission_required"},
                  {"message", "this needs PosShiftsManage"},
                  {"detail", {{"error", "permission_required"}, {"permission", "tenant.pos.shifts.manage"}}}}));
  // An approval counts only for the permission it was given for. This one is for devices, so it
  // does not help the cashier to open the drawer.
  const Json elsewhere = json::to_value(
      testing_support::open_approval(rig.till(), "approval-devices", Permission::PosDevicesManage));
  EXPECT_EQ(code(rig.call("open_drawer", {{"session", cashier}, {"reason", "Change"}, {"approval", elsewhere}})),
            "approval_invalid");
  // None of the three refused openings reached the audit log.
  EXPECT_EQ(rig.row("SELECT count(*) FROM audit_log"), "0");

  // A null approval is read as none, and the manager needs none. The reason is trimmed before it
  // is stored.
  EXPECT_EQ(rig.call("open_drawer", {{"session", manager}, {"reason", "  Change for a customer "}, {"approval", nullptr}}),
            "ok null");
  EXPECT_EQ(rig.row("SELECT staff_uuid, approved_by_staff_uuid IS NULL, detail FROM audit_log "
                    "WHERE action = 'drawer_opened'"),
            R"(manager-1|1|{"reason":"Change for a customer","shift":null})");
  EXPECT_EQ(rig.row("SELECT count(*) FROM outbox WHERE kind = 'device.audit'"), "1");
  // No shift is open yet, which is also why the audit detail carries a null shift. The later
  // opening, made during a shift, does leave a cash event.
  EXPECT_EQ(rig.row("SELECT count(*) FROM cash_events"), "0");
  print_pass();
  const auto received = device.connections(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, (Bytes{0x1B, 0x70, 0x00, 0x19, 0xFA}));

  // A cashier with a manager's approval of the permission; the approval is spent.
  const Json approval =
      json::to_value(testing_support::open_approval(rig.till(), "approval-1", Permission::PosShiftsManage));
  // The shift is opened only now, so that the first opening could be checked without one. This
  // opening becomes a no_sale event with an amount of 0.
  open_shift();
  EXPECT_EQ(rig.call("open_drawer", {{"session", cashier}, {"reason", " No sale "}, {"approval", approval}}), "ok null");
  EXPECT_EQ(rig.row("SELECT kind, amount_cents, reason FROM cash_events"), "no_sale|0|No sale");
  EXPECT_EQ(code(rig.call("open_drawer", {{"session", cashier}, {"reason", "Again"}, {"approval", approval}})),
            "approval_invalid");
}

// The opening is recorded whether or not a drawer can be kicked. A receipt printer without a
// drawer pin is no error: the command succeeds and queues no job.
TEST_F(PrinterCommands, OpenDrawerWithoutADrawerPinRecordsTheOpeningAndQueuesNoKick) {
  Json no_drawer = receipt_printer();
  no_drawer["drawer_pin"] = nullptr;
  save(no_drawer);
  EXPECT_EQ(rig.call("open_drawer", {{"session", manager}, {"reason", "Count"}}), "ok null");
  EXPECT_EQ(rig.row("SELECT count(*) FROM audit_log WHERE action = 'drawer_opened'"), "1");
  EXPECT_EQ(rig.row("SELECT count(*) FROM print_jobs"), "0");
}

// The first printer is gone, so the job fails, is retried and is then moved to one that listens.
// The job is the same row throughout, so its uuid stays valid at each step.
TEST_F(PrinterCommands, AJobIsFollowedRetriedAndMoved) {
  std::string closed_address;
  {
    // The fake printer goes away at the end of this block. That leaves an address at which nothing
    // listens, so the connection fails.
    testing_support::FakeNetworkPrinter gone;
    closed_address = gone.address();
  }
  const std::string first = save(receipt_printer(closed_address));
  ASSERT_EQ(rig.call("print_test_page", {{"printerId", first}}), "ok null");
  const std::string job = rig.row("SELECT uuid FROM print_jobs");

  const Ordered queued = result(rig.call("print_job_status", {{"jobUuid", job}}));
  EXPECT_EQ(queued.dump(), R"({"job_uuid":")" + job + R"(","kind":"test","status":"queued","printer_id":")" + first +
                               R"(","error_code":null})");
  print_pass();
  const Ordered failed = result(rig.call("print_job_status", {{"jobUuid", job}}));
  // Stops the test if there is no error text, because reading a null as a string in the next check
  // would throw.
  ASSERT_TRUE(failed["error_code"].is_string()) << failed.dump();
  EXPECT_TRUE(failed["error_code"].get<std::string>().starts_with("printing: the printer cannot be reached"))
      << failed.dump();

  // A retry puts the job back in the queue and clears the error of the last attempt. It does not
  // print by itself: the next print pass does that.
  EXPECT_EQ(rig.call("retry_print_job", {{"jobUuid", job}}), "ok null");
  const Ordered retried = result(rig.call("print_job_status", {{"jobUuid", job}}));
  EXPECT_EQ(retried["status"], "queued");
  EXPECT_TRUE(retried["error_code"].is_null());

  EXPECT_EQ(rejection(rig.call("print_job_status", {{"jobUuid", "no-such-job"}})),
            (Json{{"code", "not_found"}, {"message", "not found: no-such-job"},
                  {"detail", {{"error", "not_found"}, {"what", "no-such-job"}}}}));
  EXPECT_EQ(code(rig.call("retry_print_job", {{"jobUuid", "no-such-job"}})), "not_found");

  testing_support::FakeNetworkPrinter device;
  // This printer differs in paper and line width from the first, 58 mm and 32 characters against
  // 80 mm and 48. A page rendered again for it would therefore not match the payload kept below.
  Json narrow = receipt_printer(device.address());
  narrow["paper_width_mm"] = 58;
  narrow["characters_per_line"] = 32;
  narrow["is_default"] = false;
  const std::string second = save(narrow);
  const Bytes payload = only_job_payload();
  EXPECT_EQ(code(rig.call("move_print_job", {{"jobUuid", job}, {"printerId", "no-such-printer"}})),
            "printer_not_found");
  // A move to an unknown printer is refused without touching the job, which stays with the first
  // printer.
  EXPECT_EQ(rig.row("SELECT printer_id FROM print_jobs"), first);
  EXPECT_EQ(code(rig.call("move_print_job", {{"jobUuid", "no-such-job"}, {"printerId", second}})), "not_found");

  EXPECT_EQ(rig.call("move_print_job", {{"jobUuid", job}, {"printerId", second}}), "ok null");
  EXPECT_EQ(result(rig.call("print_job_status", {{"jobUuid", job}}))["printer_id"], second);
  EXPECT_EQ(only_job_payload(), payload);  // not rendered again for the narrower paper
  // The retried job has not been sent since it was queued again, so this pass sends it to the new
  // printer, and the bytes that arrive are the stored ones.
  print_pass();
  const auto received = device.connections(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].bytes, payload);
  EXPECT_EQ(result(rig.call("print_job_status", {{"jobUuid", job}}))["status"], "printed");
}

// The page follows the role and settings of the printer: a receipt page with ESC/POS commands or a
// label in the stored size. The command takes a printer id and no session.
TEST_F(PrinterCommands, TheTestPageFitsItsPrinterAndNeedsNoSession) {
  testing_support::FakeNetworkPrinter device;
  const std::string receipt = save(receipt_printer(device.address()));
  const std::string labels = save(label_printer());
  EXPECT_EQ(rig.call("print_test_page", {{"printerId", receipt}}), "ok null");
  print_pass();
  const auto received = device.connections(1);
  ASSERT_EQ(received.size(), 1u);
  const Bytes& page = received[0].bytes;
  // The next check takes the first five bytes, which would run past the end of a shorter page.
  ASSERT_GE(page.size(), 5u);
  // ESC @ resets the printer, and ESC t 19 selects code page 858, the one this printer was saved
  // with.
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 5), (Bytes{0x1B, 0x40, 0x1B, 0x74, 0x13}));
  EXPECT_NE(text_of(page).find("Test page"), std::string::npos);

  rig.exec("DELETE FROM print_jobs");
  // The label page is read from the queue and not from a device, because the label printer has an
  // address at which no fake listens.
  EXPECT_EQ(rig.call("print_test_page", {{"printerId", labels}}), "ok null");
  EXPECT_EQ(rig.row("SELECT kind, source_uuid IS NULL FROM print_jobs"), "test|1");
  const std::string label = text_of(only_job_payload());
  EXPECT_TRUE(label.starts_with("SIZE 50 mm,30 mm")) << label;
  EXPECT_NE(label.find("Test label"), std::string::npos) << label;
  // The check digit is right, unlike 6161100000017's: a checking printer would leave that barcode off.
  EXPECT_NE(label.find("\"6161100000018\""), std::string::npos) << label;

  EXPECT_EQ(rejection(rig.call("print_test_page", {{"printerId", "no-such-printer"}})),
            (Json{{"code", "printer_not_found"}, {"message", "printer not found"},
                  {"detail", {{"error", "printer_not_found"}}}}));
}

// Both states are set on the opened device itself. Reads go on so that staff can still see
// printers and jobs, while each write is refused with the code for the state.
TEST_F(PrinterCommands, ADamagedOrWaitingStoreStillAnswersTheReadsAndRefusesTheWrites) {
  const std::string printer = save(receipt_printer());
  ASSERT_EQ(rig.call("print_test_page", {{"printerId", printer}}), "ok null");
  const std::string job = rig.row("SELECT uuid FROM print_jobs");
  // The arguments would otherwise be read without complaint, so the state is what refuses them.
  // print_labels runs without a label printer and still gets the code of the state, so the state
  // is checked before the printer is looked up.
  const struct {
    const char* command;
    Json args;
  } writes[] = {
      {"save_printer", {{"printer", receipt_printer()}}},
      {"remove_printer", {{"printerId", printer}}},
      {"retry_print_job", {{"jobUuid", job}}},
      {"move_print_job", {{"jobUuid", job}, {"printerId", printer}}},
      {"test_cash_drawer", {{"printerId", printer}, {"pin", 2}}},
      {"print_test_page", {{"printerId", printer}}},
      {"open_drawer", {{"session", manager}, {"reason", "Change"}}},
      {"print_labels", {{"session", cashier}, {"labels", Json::array()}}},
  };
  auto device = rig.till().opened();
  ASSERT_TRUE(device.has_value());
  // Each round sets one state and clears both at its end. Damage left over from the first round
  // could hide the migration code in the second.
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged" : "migrations waiting");
    if (damaged)
      (*device)->damage = "page 7 is broken";
    else
      (*device)->migration_pending.store(true);
    EXPECT_EQ(result(rig.call("printers")).size(), 1u);
    EXPECT_EQ(result(rig.call("print_job_status", {{"jobUuid", job}}))["status"], "queued");
    for (const auto& w : writes) {
      SCOPED_TRACE(w.command);
      EXPECT_EQ(code(rig.call(w.command, w.args)), damaged ? "database_damaged" : "migration_pending");
    }
    (*device)->damage.reset();
    (*device)->migration_pending.store(false);
  }
  // The counts are those from before the loop, so none of the refused writes added or removed a
  // row.
  EXPECT_EQ(rig.row("SELECT count(*) FROM printers"), "1");
  EXPECT_EQ(rig.row("SELECT count(*) FROM print_jobs"), "1");
}

// Adds two catalogue items to the base fixture: soda with a barcode and milk without one, so
// labels are made for both kinds.
class LabelCommands : public PrinterCommands {
 protected:
  LabelCommands() {
    rig.exec("INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, barcode, tracks_stock, "
             "is_active, is_custom, sort_order, age_restricted, is_deposit, deposit_quantity, package_items, "
             "updated_seq, counts_as_visit, search_text) VALUES "
             "('soda', 'Soda', 'product', 5000, 'fixed', '6161100000024', 0, 1, 0, 0, 0, 0, 1, '[]', 1, 0, ''), "
             "('milk', 'Milk', 'product', 6500, 'fixed', NULL, 0, 1, 0, 0, 0, 0, 1, '[]', 1, 0, '')");
  }
  std::string labels_call(const Json& labels) {
    return rig.call("print_labels", {{"session", cashier}, {"labels", labels}});
  }
  // Leaves out variant_uuid, which an entry does not need. The copies are passed on as given, so a
  // test can also ask for zero.
  static Json entry(std::string item, int copies, std::string kind = "item") {
    return {{"item_uuid", std::move(item)}, {"copies", copies}, {"kind", std::move(kind)}};
  }
};

// Labels are not sent to the receipt printer as a substitute. The error names the role that has no
// printer, and no job is queued.
TEST_F(LabelCommands, LabelsNeedALabelPrinter) {
  save(receipt_printer());
  EXPECT_EQ(rejection(labels_call(Json::array({entry("soda", 1)}))),
            (Json{{"code", "no_printer"}, {"message", "no printer is set up for label"},
                  {"detail", {{"error", "no_printer"}, {"role", "label"}}}}));
  EXPECT_EQ(rig.row("SELECT count(*) FROM print_jobs"), "0");
}

TEST_F(LabelCommands, AllLabelsGoInOneJobOrNoneDo) {
  save(label_printer());
  // Zero copies count as one: milk is asked for with 0 and appears as PRINT 1,1, while the three
  // soda labels are PRINT 1,3. Both are in the same payload.
  EXPECT_EQ(labels_call(Json::array({entry("soda", 3, "shelf"), entry("milk", 0)})), "ok null");
  EXPECT_EQ(rig.row("SELECT kind, source_uuid IS NULL, status FROM print_jobs"), "label|1|queued");
  const std::string payload = text_of(only_job_payload());
  EXPECT_NE(payload.find("PRINT 1,3"), std::string::npos) << payload;
  EXPECT_NE(payload.find("PRINT 1,1"), std::string::npos) << payload;
  EXPECT_NE(payload.find("6161100000024"), std::string::npos) << payload;

  rig.exec("DELETE FROM print_jobs");
  // The unknown item stands in the middle, after two good entries. The error names it, and the
  // labels before it are not queued either.
  const Json five = Json::array({entry("soda", 1), entry("milk", 1), entry("gone", 1), entry("soda", 1), entry("milk", 1)});
  EXPECT_EQ(rejection(labels_call(five)),
            (Json{{"code", "label_item_not_found"}, {"message", "label not found in the catalogue"},
                  {"detail", {{"error", "label_item_not_found"}, {"item_uuid", "gone"}}}}));
  EXPECT_EQ(rig.row("SELECT count(*) FROM print_jobs"), "0");

  // An empty list is accepted and still queues one label job, so callers with nothing to print
  // should not expect an empty queue.
  EXPECT_EQ(labels_call(Json::array()), "ok null");
  EXPECT_EQ(rig.row("SELECT count(*), kind FROM print_jobs"), "1|label");

  // The session reads well but is not one the till knows. It is refused even with an empty list,
  // so the session check does not depend on there being labels.
  const Json unknown_session = {{"session_uuid", "s-gone"}, {"staff_uuid", "staff-1"}, {"staff_name", "Amina"},
                                {"role", "cashier"}, {"permissions", Json::array()}, {"started_at", 1},
                                {"signed_in_offline", false}};
  EXPECT_EQ(code(rig.call("print_labels", {{"session", unknown_session}, {"labels", Json::array()}})),
            "session_expired");
}

// Adds one stored cash sale, which the tests reach by its uuid or by its receipt number.
class ReceiptCommands : public PrinterCommands {
 protected:
  ReceiptCommands() {
    auto conn = rig.connection();
    print_fixture::store_cash_sale(conn);
  }
  std::string call(const char* command, const std::string& key) {
    return rig.call(command, {{"session", cashier}, {"saleUuid", key}});
  }
};

// No printer and no stored receipt are set up here, and the view still answers, with 48 characters
// and QR support.
TEST_F(ReceiptCommands, TheReceiptIsFoundByUuidOrNumberAndPaddingOnlyHelpsTheView) {
  // The view trims the key and finds the sale. reprint takes it as it is, so the same padded key
  // gives sale_not_found there.
  const std::string padded = std::string("  ") + print_fixture::kSale + " ";
  const Ordered by_uuid = result(call("sale_receipt", padded));
  std::vector<std::string> keys;
  for (const auto& item : by_uuid.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"blocks", "characters_per_line", "supports_qr", "printed_on_paper",
                                            "voided"}));
  EXPECT_EQ(result(call("sale_receipt", print_fixture::kReceiptNumber)), by_uuid);
  EXPECT_EQ(by_uuid["characters_per_line"], 48);
  EXPECT_EQ(by_uuid["supports_qr"], true);
  EXPECT_EQ(by_uuid["printed_on_paper"], false);
  EXPECT_EQ(by_uuid["voided"], false);

  EXPECT_EQ(rejection(call("reprint", padded)),
            (Json{{"code", "sale_not_found"}, {"message", "sale not found"}, {"detail", {{"error", "sale_not_found"}}}}));
  EXPECT_EQ(code(call("sale_receipt", "NRB-000000")), "sale_not_found");
}

// The stored blocks must come back character for character, each with its keys in the stored
// order. A missing indent stays missing, as the two columns blocks show: only the one stored with
// an indent is answered with one.
TEST_F(ReceiptCommands, AStoredReceiptIsAnsweredBlockByBlockInItsKeyOrder) {
  // The image is 10 dots wide, so a row takes two bytes, and two rows make the four numbers in its
  // list. The text holds no single quote, which lets it be placed in the SQL below.
  const std::string stored =
      R"([{"block":"text","content":"Duka","align":"centre","bold":true,"double_height":false,"double_width":false},)"
      R"({"block":"columns","left":"Milk","right":"88.50","bold":false},)"
      R"({"block":"columns","left":"Deposit","right":"10.00","bold":false,"indent":2},)"
      R"({"block":"divider"},{"block":"qr","data":"https://r.example/1","size":4},)"
      R"({"block":"barcode","kind":"ean13","data":"6161100000024"},)"
      R"({"block":"barcode","kind":"code128","data":"NRB-000042"},)"
      R"({"block":"image","bitmap":{"width_dots":10,"height_dots":2,"rows":[255,192,128,64]}},)"
      R"({"block":"feed","lines":3},{"block":"cut","partial":true}])";
  // The values 32, 0 and 1 are the opposite of what the view answers in the test above, so they
  // can only come from this row.
  rig.exec(std::string("INSERT INTO sale_receipts (sale_uuid, blocks, characters_per_line, supports_qr, "
                       "printed_on_paper, created_at) VALUES ('") +
           print_fixture::kSale + "', '" + stored + "', 32, 0, 1, 1)");
  // The receipt row says nothing about voiding. The voided flag in the answer follows the status
  // of the sale, so it is right for receipts stored before the sale was voided.
  rig.exec(std::string("UPDATE sales SET status = 'voided' WHERE uuid = '") + print_fixture::kSale + "'");
  EXPECT_EQ(call("sale_receipt", print_fixture::kSale),
            "ok {\"blocks\":" + stored + R"(,"characters_per_line":32,"supports_qr":false,"printed_on_paper":true,)"
                                         R"("voided":true})");
}

TEST_F(ReceiptCommands, ReprintAnswersEachCopysJobOrNullWithoutAReceiptPrinter) {
  // Without a receipt printer there is no job to name, so the answer is null and not an error. The
  // reprint is still written to the audit log.
  EXPECT_EQ(call("reprint", print_fixture::kSale), "ok null");
  EXPECT_EQ(rig.row("SELECT count(*) FROM audit_log WHERE action = 'receipt_reprinted'"), "1");

  save(receipt_printer());
  // The receipt number and the uuid lead to the same sale, yet each call queues a job of its own.
  // A repeated reprint means another copy on paper.
  const Ordered first = result(call("reprint", print_fixture::kReceiptNumber));
  const Ordered second = result(call("reprint", print_fixture::kSale));
  ASSERT_TRUE(first.is_string());
  EXPECT_EQ(first.get<std::string>().size(), 36u);
  EXPECT_NE(first, second);
  EXPECT_EQ(rig.row("SELECT count(*), kind FROM print_jobs WHERE uuid IN ('" + first.get<std::string>() + "', '" +
                    second.get<std::string>() + "')"),
            "2|receipt_copy");
  // The uuid that reprint answers is the one print_job_status takes, so the caller can follow the
  // copy it asked for.
  EXPECT_EQ(result(rig.call("print_job_status", {{"jobUuid", first}}))["kind"], "receipt_copy");
}

}  // namespace
}  // namespace printer_commands_test
