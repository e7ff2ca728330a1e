/*
 * Saves, lists and removes printers through the till and checks the rules on the way: settings are
 * checked in a fixed order, some fields are normalised, and each role has at most one default.
 * Tests start from a valid config, change a field or two, save it and compare the answer or the
 * full list with what is expected. The answer of a save carries the stored form with its id, so
 * later updates and removals have to use it and not the config first passed in.
 */
#include "selling/printer_settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/print_jobs.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"

namespace printer_settings_test {

// Passes every check as it stands, so a test that changes one field sees the effect of that field
// alone. The id stays empty, which makes each save create a new row.
PrinterConfig receipt_printer(std::string name) {
  PrinterConfig p;
  p.name = std::move(name);
  p.transport = "network";
  p.address = "192.168.1.50";
  p.paper_width_mm = 80;
  p.characters_per_line = 48;
  p.code_page = "cp858";
  p.role = "receipt";
  return p;
}

// The language has to be set along with the role, since a label printer without one is refused.
PrinterConfig label_printer(std::string name) {
  PrinterConfig p = receipt_printer(std::move(name));
  p.role = "label";
  p.label_language = "tspl";
  return p;
}

class PrinterSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(till->install_device(device).has_value());
  }

  // Returns the stored form, which can differ from p in id, address and code page. A refusal is
  // recorded as a test failure and an empty config returned, so the test goes on.
  PrinterConfig save(const PrinterConfig& p) {
    auto saved = printing_ops::save_printer(*till, p);
    EXPECT_TRUE(saved.has_value()) << p.name << ": " << (saved ? "" : saved.error().message());
    return saved.value_or(PrinterConfig{});
  }
  std::vector<PrinterConfig> listed() {
    auto list = printing_ops::list_printers(*till);
    EXPECT_TRUE(list.has_value()) << (list ? "" : list.error().message());
    return list.value_or(std::vector<PrinterConfig>{});
  }
  // Keeps the order of the list, so one comparison covers both sorting and default flags.
  std::vector<std::pair<std::string, bool>> names_and_defaults() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& p : listed()) out.emplace_back(p.name, p.is_default);
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the folder exists before the
  // device's database is created in it and outlives the fixture's till and device.
  testing_support::TempDir dir;
  std::shared_ptr<till::Till> till = testing_support::test_till(dir.path());
  std::shared_ptr<till::OpenTill> device = [this] {
    std::filesystem::create_directories(dir / "dev");
    return testing_support::open_test_device(dir / "dev");
  }();
};

// Cases with two faults fix the order of the checks: characters before role, role before drawer
// pin, pin before address, address before label language, and paper width before address as well.
TEST_F(PrinterSettings, ChecksRunInOrderAndTheFirstFaultAnswersWithNothingStored) {
  struct Case {
    const char* what;
    std::function<void(PrinterConfig&)> change;
    std::optional<std::string> detail;  // none: saved
  };
  // The limits of 16 and 64 characters are themselves allowed, 15 and 65 are not. Role and label
  // language are compared with case, so Receipt and TSPL are refused. The blank address includes a
  // tab and a no-break space, so trimming has to remove more than plain spaces.
  const std::vector<Case> cases = {
      {"paper 57 and empty address", [](PrinterConfig& p) { p.paper_width_mm = 57; p.address = ""; },
       "paper width must be 58 or 80 mm"},
      {"paper 58", [](PrinterConfig& p) { p.paper_width_mm = 58; }, std::nullopt},
      {"15 characters and bad role", [](PrinterConfig& p) { p.characters_per_line = 15; p.role = "x"; },
       "characters per line must be between 16 and 64"},
      {"65 characters", [](PrinterConfig& p) { p.characters_per_line = 65; },
       "characters per line must be between 16 and 64"},
      {"16 characters", [](PrinterConfig& p) { p.characters_per_line = 16; }, std::nullopt},
      {"64 characters", [](PrinterConfig& p) { p.characters_per_line = 64; }, std::nullopt},
      {"capital role and pin 3", [](PrinterConfig& p) { p.role = "Receipt"; p.drawer_pin = 3; },
       "role must be receipt or label"},
      {"pin 0 and empty address", [](PrinterConfig& p) { p.drawer_pin = 0; p.address = ""; },
       "drawer pin must be 2 or 5"},
      {"pin 3", [](PrinterConfig& p) { p.drawer_pin = 3; }, "drawer pin must be 2 or 5"},
      {"pin 2", [](PrinterConfig& p) { p.drawer_pin = 2; }, std::nullopt},
      {"pin 5", [](PrinterConfig& p) { p.drawer_pin = 5; }, std::nullopt},
      {"spaces-only address on a label printer without language",
       [](PrinterConfig& p) { p.address = " \t\u00a0 "; p.role = "label"; p.label_language.reset(); },
       "address is empty"},
      {"label printer without language", [](PrinterConfig& p) { p.role = "label"; p.label_language.reset(); },
       "label printers need tspl or zpl"},
      {"label printer in TSPL", [](PrinterConfig& p) { p.role = "label"; p.label_language = "TSPL"; },
       "label printers need tspl or zpl"},
      {"label printer in zpl", [](PrinterConfig& p) { p.role = "label"; p.label_language = "zpl"; }, std::nullopt},
      {"receipt printer without language", [](PrinterConfig& p) { p.label_language.reset(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    PrinterConfig p = receipt_printer(c.what);
    c.change(p);
    auto saved = printing_ops::save_printer(*till, p);
    if (!c.detail) {
      ASSERT_TRUE(saved.has_value()) << c.what << ": " << saved.error().message();
      // An accepted printer is removed again, because the refused cases check that the list is
      // empty.
      ASSERT_TRUE(printing_ops::remove_printer(*till, saved->id).has_value());
      continue;
    }
    ASSERT_FALSE(saved.has_value()) << c.what;
    EXPECT_EQ(saved.error().code(), "printer_invalid") << c.what;
    EXPECT_EQ(saved.error().message(), "printer settings are not valid: " + *c.detail) << c.what;
    EXPECT_TRUE(listed().empty()) << c.what;
  }
}

// The settings check looks at the language of label printers only, so this value gets as far as
// the database. The refusal there carries another code than printer_invalid, and no row remains.
TEST_F(PrinterSettings, AReceiptPrinterWithAnUnknownLabelLanguageIsRefusedByTheTable) {
  PrinterConfig p = receipt_printer("Front");
  p.label_language = "epl";
  auto saved = printing_ops::save_printer(*till, p);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().code(), "printer_invalid");
  EXPECT_TRUE(listed().empty());
}

// An empty id means a new printer and a filled one names the row to write. Saving the answer again
// therefore changes the same row instead of adding a second.
TEST_F(PrinterSettings, AnEmptyIdGetsANewOneAndSavingTheAnswerAgainUpdatesThatRow) {
  PrinterConfig p = receipt_printer("Front");
  p.address = "  192.168.1.50:9100 \n";
  const PrinterConfig first = save(p);
  ASSERT_EQ(first.id.size(), 36u);
  // In the text form of a UUID the version digit follows 8 + 1 + 4 + 1 = 14 characters, and
  // version 7 begins with a timestamp.
  EXPECT_EQ(first.id[14], '7');  // time-ordered
  EXPECT_EQ(first.address, "192.168.1.50:9100");

  PrinterConfig renamed = first;
  renamed.name = "  Front counter  ";
  const PrinterConfig second = save(renamed);
  EXPECT_EQ(second.id, first.id);
  // Only the address is trimmed; the name keeps its spaces.
  EXPECT_EQ(second.name, "  Front counter  ");
  EXPECT_EQ(listed(), std::vector<PrinterConfig>{second});

  PrinterConfig given = receipt_printer("Back");
  // An id that no row has yet is taken as given, even though it is not a UUID.
  given.id = "My Printer";
  EXPECT_EQ(save(given).id, "My Printer");
}

// Three spellings, cp437, pc437 and 437, mean cp437 in upper or lower case. Everything else
// becomes cp858 without an error, including an empty text and cp437 with a space on either side,
// since the value is not trimmed.
TEST_F(PrinterSettings, CodePageIsStoredAsCp437OrCp858) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cp437", "cp437"}, {"CP437", "cp437"}, {"pc437", "cp437"}, {"Pc437", "cp437"}, {"437", "cp437"},
      {"cp858", "cp858"}, {"cp850", "cp858"}, {"", "cp858"},      {" cp437", "cp858"}, {"cp437 ", "cp858"},
  };
  for (const auto& [given, stored] : cases) {
    // The id is empty each time, so every round adds another printer named Front; names need not
    // be unique.
    PrinterConfig p = receipt_printer("Front");
    p.code_page = given;
    EXPECT_EQ(save(p).code_page, stored) << '"' << given << '"';
  }
}

// Saving B as default takes the flag from A, which has the same role, but leaves it with the label
// printer L.
TEST_F(PrinterSettings, OnlyThePrinterSavedLastAsDefaultIsTheDefaultOfItsRole) {
  PrinterConfig a = receipt_printer("A");
  a.is_default = true;
  a = save(a);
  PrinterConfig label = label_printer("L");
  label.is_default = true;
  save(label);
  PrinterConfig b = receipt_printer("B");
  b.is_default = true;
  b = save(b);
  save(receipt_printer("C"));  // not default: promotes and demotes nothing

  using Row = std::pair<std::string, bool>;
  EXPECT_EQ(names_and_defaults(), (std::vector<Row>{{"L", true}, {"B", true}, {"A", false}, {"C", false}}));

  // Removing the default leaves the role without one.
  ASSERT_TRUE(printing_ops::remove_printer(*till, b.id).has_value());
  EXPECT_EQ(names_and_defaults(), (std::vector<Row>{{"L", true}, {"A", false}, {"C", false}}));
}

// Byte order puts capitals before small letters, so Zeta comes before beta and Aisle before shelf.
// The default goes first within its role whatever its name, which is why alpha precedes Zeta.
TEST_F(PrinterSettings, ListsLabelPrintersFirstThenEachRolesDefaultThenByNameInByteOrder) {
  save(receipt_printer("beta"));
  save(receipt_printer("Zeta"));
  PrinterConfig d = receipt_printer("alpha");
  d.is_default = true;
  save(d);
  save(label_printer("shelf"));
  save(label_printer("Aisle"));

  using Row = std::pair<std::string, bool>;
  EXPECT_EQ(names_and_defaults(),
            (std::vector<Row>{{"Aisle", false}, {"shelf", false}, {"alpha", true}, {"Zeta", false}, {"beta", false}}));
}

// Removal leads to the same result whether or not the id exists, so repeating it does no harm.
// Jobs are not removed with their printer: they keep its id, and the print worker later fails them
// as belonging to a removed printer.
TEST_F(PrinterSettings, RemovingAnUnknownIdSucceedsAndQueuedJobsStay) {
  const PrinterConfig p = save(receipt_printer("Front"));
  auto queued = device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    const std::vector<std::uint8_t> bytes{0x1b, 0x40};
    if (auto r = repo::print_jobs::enqueue(conn, "job-1", "receipt", std::nullopt, p.id, bytes, 1); !r)
      return std::unexpected(errors::PosError::from_db_error(r.error()));
    return {};
  });
  ASSERT_TRUE(queued.has_value());

  EXPECT_TRUE(printing_ops::remove_printer(*till, "no-such-printer").has_value());
  EXPECT_EQ(listed().size(), 1u);
  ASSERT_TRUE(printing_ops::remove_printer(*till, p.id).has_value());
  EXPECT_TRUE(listed().empty());

  auto jobs = device->db.read([](db::Connection& conn) -> std::expected<std::vector<std::string>, errors::PosError> {
    auto rows = repo::print_jobs::with_status(conn, "queued");
    if (!rows) return std::unexpected(errors::PosError::from_db_error(rows.error()));
    std::vector<std::string> out;
    for (const auto& job : *rows) out.push_back(job.uuid + " " + job.printer_id);
    return out;
  });
  ASSERT_TRUE(jobs.has_value());
  EXPECT_EQ(*jobs, std::vector<std::string>{"job-1 " + p.id});
}

// Reading stays possible in both states so that the settings can still be shown, while saving and
// removing answer with the code of the state.
TEST_F(PrinterSettings, ADamagedOrWaitingDatabaseStillListsButRefusesChanges) {
  const PrinterConfig p = save(receipt_printer("Front"));
  struct Case {
    const char* code;
    std::function<void(bool)> mark;
  };
  // Each mark function sets its state on the open device and clears it again, so the second case
  // starts from a normal device.
  const std::vector<Case> cases = {
      {"database_damaged",
       [this](bool on) { on ? void(device->damage = "file is not a database") : device->damage.reset(); }},
      {"migration_pending", [this](bool on) { device->migration_pending.store(on); }},
  };
  for (const auto& c : cases) {
    c.mark(true);
    EXPECT_EQ(listed(), std::vector<PrinterConfig>{p}) << c.code;
    auto saved = printing_ops::save_printer(*till, receipt_printer("Back"));
    ASSERT_FALSE(saved.has_value()) << c.code;
    EXPECT_EQ(saved.error().code(), c.code);
    auto removed = printing_ops::remove_printer(*till, p.id);
    ASSERT_FALSE(removed.has_value()) << c.code;
    EXPECT_EQ(removed.error().code(), c.code);
    c.mark(false);
    // Once the state is cleared the list is the same as before, so neither refused change left a
    // trace.
    EXPECT_EQ(listed(), std::vector<PrinterConfig>{p}) << c.code;
  }
}

// The till never gets a device installed, so there is no store to read or write, and even listing
// answers with an error instead of an empty list.
TEST(PrinterSettingsWithoutDevice, EveryOperationAnswersNotEnrolled) {
  testing_support::TempDir dir;
  auto till = testing_support::test_till(dir.path());
  EXPECT_EQ(printing_ops::list_printers(*till).error().code(), "not_enrolled");
  EXPECT_EQ(printing_ops::save_printer(*till, receipt_printer("Front")).error().code(), "not_enrolled");
  EXPECT_EQ(printing_ops::remove_printer(*till, "p").error().code(), "not_enrolled");
}

}  // namespace printer_settings_test
