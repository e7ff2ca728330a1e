// The scale commands through the command plugin, on a till whose scale the test plays.
#include "commands/scale_handlers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/command_rig.hpp"
#include "tests/support/played_scale.hpp"

namespace scale_commands_test {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Goes whole into config(), so a refusal in these tests comes from the one key or argument a test
// spoils and not from the port settings.
const Json kSerial = {{"port", "/dev/ttyUSB0"}, {"baud_rate", 9600}, {"data_bits", 8}, {"parity", "none"},
                      {"stop_bits", 1}};

// A null id asks save_scale for a new scale; a test that means to change a stored one puts that
// scale's id in its place. There is no minimum_grams here, though the saved entry answers one.
Json config(std::string name = "Deli", bool active = true) {
  return {{"id", nullptr},         {"name", name},         {"protocol", "cas_db2"},  {"scale_id", 1},
          {"serial", kSerial},     {"capacity_grams", 15000}, {"division_grams", 5}, {"make", "Acme"},
          {"model", "PW-15"},      {"serial_number", "SN-1"}, {"is_active", active}};
}

// Holds a till with two members of staff, one unit and two items, plus the played scale that
// stands in for the device. No scale is saved yet, so a test that needs one calls save() first.
class ScaleCommands : public ::testing::Test {
 protected:
  ScaleCommands() {
    // The staff rows go in before the sessions are made for them. Just the manager holds
    // tenant.pos.devices.manage, which is what separates the two sessions when a scale is removed.
    rig.exec("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, earns_commission, "
             "updated_seq) VALUES ('staff-1', 'Amina', 'cashier', '[]', 0, 1, 0, 1), "
             "('manager-1', 'Otieno', 'manager', '[\"tenant.pos.devices.manage\"]', 0, 1, 0, 1)");
    rig.exec("INSERT INTO units (uuid, name, symbol, allows_decimals, is_active, updated_seq) "
             "VALUES ('u-g', 'Gram', 'g', 0, 1, 1)");
    // The two items reach their weighing unit by different ways: beef is priced per kg and has no
    // stock unit, saffron has no price unit but is stocked in the gram unit inserted above. A
    // reading is therefore answered in kg for the first and in g for the second.
    rig.exec("INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, price_unit, stock_unit_uuid, "
             "tracks_stock, is_active, is_custom, sort_order, age_restricted, is_deposit, deposit_quantity, "
             "package_items, updated_seq, counts_as_visit, search_text) VALUES "
             "('beef', 'Beef', 'product', 80000, 'fixed', 'kg', NULL, 0, 1, 0, 0, 0, 0, 1, '[]', 1, 0, ''), "
             "('saffron', 'Saffron', 'product', 900, 'fixed', NULL, 'u-g', 0, 1, 0, 0, 0, 0, 1, '[]', 1, 0, '')");
    cashier = rig.session();
    manager = rig.session("manager-1", "manager", {"tenant.pos.devices.manage"}, "Otieno");
    played = std::make_shared<testing_support::PlayedScale>();
    testing_support::play_scale(rig.till(), played);
  }

  // Fails the test without ending it when the answer is no success, and gives back a null value
  // then. Parsing into the ordered type keeps the keys as they were sent, which the key order
  // checks depend on.
  static Ordered result(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return answer.starts_with("ok ") ? Ordered::parse(answer.substr(3)) : Ordered();
  }
  // The offset 6 drops "error " but keeps the brace, so the rest parses as an object. An answer of
  // another form comes back whole, and the failed comparison then shows what was really answered.
  static std::string code(const std::string& answer) {
    if (!answer.starts_with("error {")) return answer;
    return Json::parse(answer.substr(6)).value("code", "");
  }
  // Builds the form of a refusal that is plain text and has no code. Dumping it through JSON adds
  // the quotes and escapes, so refusal("x") is error "x".
  static std::string refusal(const std::string& text) { return "error " + Json(text).dump(); }

  // Uses the manager's session and passes the config as it stands, so the caller decides between
  // adding and changing through its id.
  Ordered save(Json scale) { return result(rig.call("save_scale", {{"session", manager}, {"config", scale}})); }
  // Queues one weight behind those already waiting. The lock is needed because the scale's side
  // uses the same list. The last two values show up in the test_scale answer as "net":null and
  // "stable":true.
  void weigh_next(std::int64_t grams) {
    std::lock_guard lock(played->mutex);
    played->weights.push_back(scale::ScaleWeight{grams, std::chrono::system_clock::now(), std::nullopt, true});
  }

  testing_support::CommandRig rig;
  Json cashier;
  Json manager;
  std::shared_ptr<testing_support::PlayedScale> played;
};

// Having no scale is a normal state for both questions: the list is empty and the status is null,
// and neither is an error.
TEST_F(ScaleCommands, AnEmptyTillListsNoScales) {
  EXPECT_EQ(rig.call("scales"), "ok []");
  EXPECT_EQ(rig.call("scale_status"), "ok null");
}

TEST_F(ScaleCommands, SaveAnswersTheEntryAndASecondSaveChangesTheSameScale) {
  const Ordered entry = save(config());
  std::vector<std::string> keys;
  for (const auto& item : entry.items()) keys.push_back(item.key());
  // Compares the keys as a list, so a changed order fails as well as a missing or added key.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "config", "minimum_grams", "stamp", "updated_at"}));
  EXPECT_EQ(entry["config"]["id"], entry["id"]);
  // The config sent no minimum, so this value is worked out on the saving side. The test_scale
  // check further down weighs 60 g against it.
  EXPECT_EQ(entry["minimum_grams"], 100);
  EXPECT_EQ(entry["stamp"].dump(), R"({"status":"not_recorded"})");

  // With the answered id in place of null the save changes the stored scale. The list below must
  // still hold one entry, now under the new name.
  Json again = config("Deli counter");
  again["id"] = entry["id"];
  // An approval sent as null must count the same as one left out, as in save().
  const std::string answer =
      rig.call("save_scale", {{"session", manager}, {"config", again}, {"approval", nullptr}});
  EXPECT_EQ(result(answer)["id"], entry["id"]);
  const Ordered listed = result(rig.call("scales"));
  // Ends the test here on a wrong size, since the next line reads the first element.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["config"]["name"], "Deli counter");
  EXPECT_EQ(result(rig.call("scale_status"))["id"], entry["id"]);
}

// Spoils one argument after another and looks at which one the refusal names. The last two checks
// then show that none of these calls opened the scale or stored anything.
TEST_F(ScaleCommands, ArgumentsAreReadInOrderBeforeTheCoreIsUsed) {
  Json no_protocol = config();
  no_protocol.erase("protocol");
  // Both the session and the protocol are missing here, and the refusal names the session, so that
  // one is read first. With the session given, the next call gets as far as the config.
  EXPECT_EQ(rig.call("save_scale", {{"config", no_protocol}}),
            refusal("invalid args `session` for command `save_scale`: command save_scale missing required key session"));
  EXPECT_EQ(rig.call("save_scale", {{"session", manager}, {"config", no_protocol}}),
            refusal("invalid args `config` for command `save_scale`: missing field `protocol`"));
  // Here the session and the config are good, so reading reaches the approval. The check stops at
  // the colon and leaves the reader's own wording open.
  EXPECT_EQ(rig.call("save_scale", {{"session", manager}, {"config", config()}, {"approval", 5}})
                .starts_with(R"(error "invalid args `approval` for command `save_scale`: )"),
            true);
  EXPECT_EQ(rig.call("remove_scale", {{"session", manager}}),
            refusal("invalid args `scaleId` for command `remove_scale`: command remove_scale missing required key scaleId"));
  // A timeout must be a whole number that is not negative: -1, 2.5 and the text "50" are refused
  // alike by both commands.
  for (const Json& timeout : {Json(-1), Json(2.5), Json("50")}) {
    for (const std::string command : {"test_scale", "read_scale_weight"}) {
      const std::string answer =
          rig.call(command, {{"session", cashier}, {"itemUuid", "beef"}, {"timeoutMs", timeout}});
      EXPECT_TRUE(answer.starts_with(R"(error "invalid args `timeoutMs` for command `)" + command + "`: "))
          << command << " " << timeout << ": " << answer;
    }
  }
  EXPECT_EQ(rig.call("read_scale_weight", {{"session", cashier}, {"itemUuid", 7}}).starts_with(
                R"(error "invalid args `itemUuid` for command `read_scale_weight`: )"),
            true);
  // Nothing was opened although the cashier's session and the item were valid, so the refusals
  // came before the scale was used.
  EXPECT_EQ(played->opened(), 0);
  EXPECT_EQ(rig.call("scales"), "ok []");
}

// The same 1500 g is read twice, once for an item sold by the kilogram and once for one weighed in
// grams, to show the quantity following the item's unit.
TEST_F(ScaleCommands, ReadScaleWeightAnswersTheReadingInItsUnit) {
  save(config());
  weigh_next(1500);
  const Ordered kilos = result(rig.call("read_scale_weight", {{"session", cashier}, {"itemUuid", "beef"}}));
  std::vector<std::string> keys;
  for (const auto& item : kilos.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"reading_uuid", "item_uuid", "variant_uuid", "grams", "quantity",
                                            "unit_symbol", "net", "read_at", "scale_id", "scale_serial_number",
                                            "stamp"}));
  // 1500 g divided by 1000 is 1.5 kg. The quantity is text with three decimals, while grams stays
  // a whole number.
  EXPECT_EQ(kilos["quantity"], "1.500");
  EXPECT_EQ(kilos["unit_symbol"], "kg");
  EXPECT_EQ(kilos["grams"], 1500);
  EXPECT_TRUE(kilos["variant_uuid"].is_null());
  EXPECT_TRUE(kilos["net"].is_null());
  EXPECT_EQ(kilos["scale_serial_number"], "SN-1");
  EXPECT_EQ(kilos["stamp"].dump(), R"({"status":"not_recorded"})");

  // A second weight is queued for the second read. That call also sends a null variantUuid, which
  // must be taken like a missing one.
  weigh_next(1500);
  const Ordered grams = result(rig.call(
      "read_scale_weight", {{"session", cashier}, {"itemUuid", "saffron"}, {"variantUuid", nullptr}, {"timeoutMs", 50}}));
  EXPECT_EQ(grams["quantity"], "1500.000");
  EXPECT_EQ(grams["unit_symbol"], "g");
  // The first call named no timeout and reached the scale as 3000. The second asked for 50 and
  // reached it as 200, so a shorter wait is raised before the scale is read.
  EXPECT_EQ(played->calls_made(), (std::vector<std::string>{"read 3000", "read 200"}));
}

TEST_F(ScaleCommands, TestZeroTareAndRemoveAnswerTheirForms) {
  // Must come before the save: the missing scale is what is being answered.
  EXPECT_EQ(code(rig.call("test_scale", {{"session", cashier}})), "no_scale");
  const Ordered entry = save(config());
  // 60 g lies under the entry's minimum of 100 g. The test still answers ok with the weight and
  // only marks it with below_minimum.
  weigh_next(60);
  EXPECT_EQ(rig.call("test_scale", {{"session", cashier}, {"timeoutMs", nullptr}}),
            R"(ok {"grams":60,"stable":true,"net":null,"below_minimum":true})");
  EXPECT_EQ(rig.call("zero_scale", {{"session", cashier}}), "ok null");
  EXPECT_EQ(rig.call("tare_scale", {{"session", cashier}}), "ok null");

  const std::string id = entry["id"];
  // The id is real here, so the refusal comes from the cashier's missing permission. The manager
  // then gets not_found for an unknown id. The removal that succeeds stands last because the
  // cashier's check needs the scale to be there still.
  EXPECT_EQ(code(rig.call("remove_scale", {{"session", cashier}, {"scaleId", id}})), "permission_required");
  EXPECT_EQ(code(rig.call("remove_scale", {{"session", manager}, {"scaleId", "nope"}})), "not_found");
  EXPECT_EQ(rig.call("remove_scale", {{"session", manager}, {"scaleId", id}}), "ok null");
  EXPECT_EQ(rig.call("scales"), "ok []");
}

TEST_F(ScaleCommands, ScaleBarcodeFormatsListTheActiveOnesWithoutASession) {
  // Called without any arguments: the formats need no session, and an empty table answers an empty
  // list.
  EXPECT_EQ(rig.call("scale_barcode_formats"), "ok []");
  rig.exec("INSERT INTO scale_barcode_formats (uuid, name, prefix, item_code_length, value_length, value_type, "
           "value_decimals, has_value_check_digit, is_active, updated_seq) VALUES "
           "('f2', 'Price', '22', 5, 5, 'price', 2, 1, 1, 1), ('f1', 'Weight', '21', 5, 5, 'weight', 3, 0, 1, 1), "
           "('f0', 'Old', '20', 5, 5, 'weight', 3, 0, 0, 1)");
  // f0 is inactive and must be missing. f2 stands before f1, so the list goes neither by uuid nor
  // by prefix. The stored 1 and 0 of the check digit column come back as true and false.
  EXPECT_EQ(rig.call("scale_barcode_formats"),
            R"(ok [{"uuid":"f2","name":"Price","prefix":"22","item_code_length":5,"value_length":5,)"
            R"("value_type":"price","value_decimals":2,"has_value_check_digit":true},)"
            R"({"uuid":"f1","name":"Weight","prefix":"21","item_code_length":5,"value_length":5,)"
            R"("value_type":"weight","value_decimals":3,"has_value_check_digit":false}])");
}

TEST(ScaleAnswers, SerialPortsKeepTheListOrderAndNullIdentifiersOffUsb) {
  // COM10 stands before COM2, so sorting the ports by their number would break the expected text.
  // The two ports without USB identifiers leave them empty.
  const std::vector<SerialPortEntry> ports = {
      {"COM10", SerialPortKind::Usb, "FTDI USB Serial", 1027, 24577},
      {"COM2", SerialPortKind::Pci, "Built-in serial port", std::nullopt, std::nullopt},
      {"COM5", SerialPortKind::Bluetooth, "Bluetooth serial port", std::nullopt, std::nullopt},
  };
  // An absent identifier is written as null and its key stays, so the entries all have the same
  // five keys.
  EXPECT_EQ(commands::serial_ports_json(ports),
            R"([{"port":"COM10","kind":"usb","description":"FTDI USB Serial","usb_vendor_id":1027,"usb_product_id":24577},)"
            R"({"port":"COM2","kind":"pci","description":"Built-in serial port","usb_vendor_id":null,"usb_product_id":null},)"
            R"({"port":"COM5","kind":"bluetooth","description":"Bluetooth serial port","usb_vendor_id":null,"usb_product_id":null}])");
  EXPECT_EQ(commands::serial_ports_json({}), "[]");
}

}  // namespace
}  // namespace scale_commands_test
