// The screen settings and local preferences commands through the dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/command_rig.hpp"
#include "tests/support/screen_settings_text.hpp"

namespace preference_commands_test {

namespace {

using Json = nlohmann::json;
using testing_support::CommandRig;
using testing_support::CommandRigOptions;

// Compares the whole answer as text, which fixes the keys, their order and their defaults
// together. A new setting therefore needs the expected text changed as well.
TEST(ScreenSettingsCommand, AFreshTillAnswersAllThirtyOneKeysInOrder) {
  CommandRig rig;
  EXPECT_EQ(rig.call("screen_settings"), std::string("ok ") + testing_support::kFreshScreenSettings);
}

TEST(ScreenSettingsCommand, AKitchenTillListsItsStationsAndWhatBlocksTheScreen) {
  // All three stations name this till as their screen, but the one that just prints is left out.
  // The Grill is inserted first and must still be listed second, so the order is not that of
  // insertion. The parked sale is there to give the screen a reason to be blocked.
  CommandRig rig;
  rig.exec(R"(INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', '{"capabilities":["tables"]}', 1);
    INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, sort_order,
                                  updated_seq, ticket_output, screen_device_uuid)
    VALUES ('st-2', 'Grill', 'network', 80, 1, 1, 0, 1, 'both', 'till-1'),
           ('st-1', 'Chef''s pass', 'network', 80, 1, 1, 0, 1, 'screen', 'till-1'),
           ('st-3', 'Bar', 'network', 80, 1, 1, 0, 1, 'print', 'till-1');
    INSERT INTO parked_sales (uuid, label, cart, staff_uuid, catalogue_seq, created_at)
    VALUES ('parked-1', 'Table 4', '{}', 'staff-1', 0, 1);)");
  const std::string answer = rig.call("screen_settings");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  // Keeps the keys as sent, since the stations are compared as text with uuid before name and
  // plain Json would put name first.
  const auto settings = nlohmann::ordered_json::parse(answer.substr(3));
  EXPECT_EQ(settings["capabilities"].dump(), R"(["tables"])");
  EXPECT_EQ(settings["kitchen_screen_stations"].dump(),
            R"([{"uuid":"st-1","name":"Chef's pass"},{"uuid":"st-2","name":"Grill"}])");
  EXPECT_EQ(settings["kitchen_screen_blocked"], "parked_sales");
}

class LocalPreferencesCommand : public ::testing::Test {
 protected:
  CommandRig rig;
};

TEST_F(LocalPreferencesCommand, AFreshTillAnswersEveryDefaultInMemberOrder) {
  EXPECT_EQ(rig.call("local_preferences"),
            R"(ok {"theme":"light","text_size":100,"scanner_suffix":"enter","scanner_max_gap_ms":30,)"
            R"("scanner_min_length":6,"inactivity_minutes":10,"full_screen":true,"update_channel":"stable",)"
            R"("setup_completed":false})");
}

TEST_F(LocalPreferencesCommand, StoredTextsReadAsTheirMembers) {
  // Stored keys and answered members have different names, so each case gives both, along with the
  // stored text and the value it should read as.
  struct Case {
    const char* key;
    const char* stored;
    const char* member;
    Json read;
  };
  // Text that is no number falls back to the default, so "large" reads as 100, while a number
  // below 1 is raised to 1, so "-4" reads as 1. Full screen is turned off by "0", but "no",
  // "false" and empty text leave it on. For the setup time, having a row is enough, even an empty
  // one.
  const std::vector<Case> cases = {
      {"display.theme", "Dark", "theme", "Dark"},
      {"display.text_size", "125", "text_size", 125},
      {"display.text_size", "large", "text_size", 100},
      {"scanner.suffix", "tab", "scanner_suffix", "tab"},
      {"scanner.max_gap_ms", "0", "scanner_max_gap_ms", 1},
      {"scanner.max_gap_ms", "+45", "scanner_max_gap_ms", 45},
      {"scanner.min_length", "-4", "scanner_min_length", 1},
      {"session.inactivity_minutes", "ten", "inactivity_minutes", 10},
      {"session.inactivity_minutes", "240", "inactivity_minutes", 240},
      {"kiosk.full_screen", "0", "full_screen", false},
      {"kiosk.full_screen", "no", "full_screen", true},
      {"kiosk.full_screen", "false", "full_screen", true},
      {"kiosk.full_screen", "", "full_screen", true},
      {"update.channel", "pilot", "update_channel", "pilot"},
      {"setup.completed_at", "", "setup_completed", true},
      {"setup.completed_at", "1700000000000", "setup_completed", true},
  };
  for (const Case& c : cases) {
    rig.set_setting(c.key, c.stored);
    EXPECT_EQ(rig.ok("local_preferences")[c.member], c.read) << c.key << " = \"" << c.stored << '"';
    // Takes the row away again so that the next case starts from the defaults and not from this
    // stored text.
    rig.exec(std::string("DELETE FROM local_settings WHERE key = '") + c.key + "'");
  }
}

TEST(PreferenceCommandsWithoutACore, AnswerNotEnrolledOrTheStartError) {
  CommandRig unenrolled(CommandRigOptions{.enrolled = false});
  CommandRig failed(CommandRigOptions{.failed_start = true});
  // The expected error is taken from another command on the same rig, so the test requires the
  // commands to agree without fixing the wording. Checking that it is an object keeps two empty
  // answers from passing as equal.
  const Json start_error = failed.error("sync_now");
  ASSERT_TRUE(start_error.is_object());
  for (const char* command : {"screen_settings", "local_preferences"}) {
    EXPECT_EQ(unenrolled.error(command)["code"], "not_enrolled") << command;
    EXPECT_EQ(failed.error(command), start_error) << command;
  }
}

}  // namespace

}  // namespace preference_commands_test
