/*
 * Checks how printer settings are stored, listed and removed, and how one default per role is kept
 * up, using a freshly migrated database for each test. Saving works as insert or overwrite by id,
 * and saving a printer as default also changes other rows of the same role. The tests therefore
 * save in a deliberate order and then look at the whole set. The print job repository is used as
 * well, to show what removing a printer does to its jobs.
 */
#include "db/printers.hpp"

#include <gtest/gtest.h>

#include <map>

#include "db/print_jobs.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace {

using testing_support::open_migrated_test_db;
using testing_support::TempDir;

// Builds a complete record that the table accepts for the roles "receipt" and "label". A label
// printer also gets a label language, while for other roles the field keeps its default.
PrinterConfig printer(std::string id, std::string name, std::string role, bool is_default = false) {
  PrinterConfig p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.transport = "network";
  p.address = "192.168.1.50:9100";
  p.paper_width_mm = 80;
  p.characters_per_line = 48;
  p.code_page = "cp437";
  p.role = std::move(role);
  if (p.role == "label") p.label_language = "tspl";
  p.is_default = is_default;
  return p;
}

class PrintersRepo : public ::testing::Test {
 protected:
  void save(const PrinterConfig& p) {
    auto saved = repo::printers::save(conn, p);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }

  // Keyed by id, so the comparison does not depend on the order of the list.
  std::map<std::string, bool> default_flags() {
    std::map<std::string, bool> flags;
    const auto all = repo::printers::list(conn).value();
    for (const auto& p : all) flags[p.id] = p.is_default;
    return flags;
  }

  std::optional<std::string> default_id(std::string_view role) {
    auto found = repo::printers::default_for_role(conn, role);
    EXPECT_TRUE(found.has_value());
    // A failed lookup and a role without printers both give nullopt, but the failure has already
    // been recorded by the line above.
    if (!found.has_value() || !*found) return std::nullopt;
    return (*found)->id;
  }

  TempDir dir;
  db::Connection conn = open_migrated_test_db(dir / "t.db");
};

TEST_F(PrintersRepo, SavedPrinterReadsBackFieldForField) {
  // This printer fills in the drawer, label and baud rate fields, and "bare" leaves them alone, so
  // both set and unset values make the round trip.
  PrinterConfig serial = printer("p1", "Labels", "label");
  serial.transport = "serial";
  serial.address = "/dev/ttyS0";
  serial.paper_width_mm = 58;
  serial.supports_qr = true;
  serial.drawer_pin = 2;
  serial.drawer_on_ms = 60;
  serial.drawer_off_ms = 240;
  serial.label_language = "zpl";
  serial.label_width_mm = 50;
  serial.label_height_mm = 30;
  serial.label_gap_mm = 2;
  serial.baud_rate = 19200;
  const PrinterConfig bare = printer("p2", "Front", "receipt");
  save(serial);
  save(bare);

  EXPECT_EQ(repo::printers::by_id(conn, "p1").value(), serial);
  EXPECT_EQ(repo::printers::by_id(conn, "p2").value(), bare);
  EXPECT_EQ(repo::printers::by_id(conn, "nope").value(), std::nullopt);
}

TEST_F(PrintersRepo, SavingAnExistingIdOverwritesEveryColumn) {
  save(printer("p1", "Front", "receipt", true));
  // The second record differs in role and default flag too, so a save that kept old columns would
  // show up in the comparison.
  PrinterConfig moved = printer("p1", "Back office", "label");
  moved.transport = "usb";
  moved.address = "usb:0416:5011";
  save(moved);

  EXPECT_EQ(repo::printers::by_id(conn, "p1").value(), moved);
  EXPECT_EQ(repo::printers::list(conn).value().size(), 1u);
}

TEST_F(PrintersRepo, DefaultFlagIsClearedOnlyWithinTheSavedPrintersRole) {
  save(printer("r1", "Front", "receipt", true));
  save(printer("l1", "Labels", "label", true));

  save(printer("r2", "Back", "receipt", true));
  // Making r2 the default takes the flag from r1, but l1 keeps its own because it has another
  // role.
  EXPECT_EQ(default_flags(), (std::map<std::string, bool>{{"r1", false}, {"r2", true}, {"l1", true}}));

  save(printer("r3", "Bar", "receipt", false));
  // Saving the current default without the flag leaves the role with no default, and no other
  // printer is promoted.
  save(printer("r2", "Back", "receipt", false));
  EXPECT_EQ(default_flags(), (std::map<std::string, bool>{{"r1", false}, {"r2", false}, {"r3", false}, {"l1", true}}));
}

TEST_F(PrintersRepo, DefaultForRoleTakesTheDefaultElseTheFirstByName) {
  save(printer("b", "B", "receipt"));
  save(printer("a", "A", "receipt"));
  // "a" wins by name although "b" was saved first.
  EXPECT_EQ(default_id("receipt"), "a");
  EXPECT_EQ(default_id("label"), std::nullopt);

  // Same id as before, so this overwrites "b", and the flag now outranks the name.
  save(printer("b", "B", "receipt", true));
  EXPECT_EQ(default_id("receipt"), "b");
}

// By role text ("label" sorts before "receipt"), each role's default first, then by name.
TEST_F(PrintersRepo, ListGroupsPrintersByRoleWithEachRolesDefaultFirst) {
  save(printer("l-a", "A labels", "label"));
  save(printer("l-z", "Z labels", "label", true));
  save(printer("r-c", "C", "receipt"));
  save(printer("r-b", "B", "receipt"));
  save(printer("r-y", "Y", "receipt", true));

  std::vector<std::string> ids;
  const auto all = repo::printers::list(conn).value();
  for (const auto& p : all) ids.push_back(p.id);
  // "l-z" precedes "l-a" only because it is the default. "r-b" comes before "r-c" by name, against
  // the order of saving.
  EXPECT_EQ(ids, (std::vector<std::string>{"l-z", "l-a", "r-y", "r-b", "r-c"}));
}

TEST_F(PrintersRepo, RemovingAPrinterLeavesItsQueuedJobsWithItsId) {
  save(printer("p1", "Front", "receipt"));
  const std::vector<std::uint8_t> bytes{0x1b, 0x40};
  ASSERT_TRUE(repo::print_jobs::enqueue(conn, "j1", "test", std::nullopt, "p1", bytes, 1000).has_value());

  EXPECT_EQ(repo::printers::remove(conn, "p1"), true);
  // The result tells whether a row was deleted, so removing the same id again gives false and not
  // an error.
  EXPECT_EQ(repo::printers::remove(conn, "p1"), false);
  auto job = repo::print_jobs::by_uuid(conn, "j1").value();
  ASSERT_TRUE(job.has_value());
  // A job's printer_id may thus name a printer that no longer exists, and code reading jobs has to
  // expect that.
  EXPECT_EQ(job->printer_id, "p1");
  EXPECT_EQ(job->status, "queued");
}

TEST_F(PrintersRepo, ValuesOutsideTheTablesChecksAreDatabaseErrors) {
  const struct {
    std::string_view what;
    // A plain function pointer is enough, since lambdas without captures convert to it.
    void (*change)(PrinterConfig&);
  } cases[] = {
      {"transport", [](PrinterConfig& p) { p.transport = "bluetooth"; }},
      {"paper width", [](PrinterConfig& p) { p.paper_width_mm = 60; }},
      {"drawer pin", [](PrinterConfig& p) { p.drawer_pin = 3; }},
      {"role", [](PrinterConfig& p) { p.role = "kitchen"; }},
      {"label language", [](PrinterConfig& p) { p.label_language = "epl"; }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid printer, so the one changed field is what causes the
    // refusal.
    PrinterConfig p = printer("p1", "Front", "receipt");
    c.change(p);
    auto saved = repo::printers::save(conn, p);
    ASSERT_FALSE(saved.has_value()) << c.what;
    EXPECT_TRUE(saved.error().is<db::dberr::Sqlite>()) << c.what;
  }
  // None of the refused saves may leave a row behind.
  EXPECT_TRUE(repo::printers::list(conn).value().empty());
}

}  // namespace
