// Shelf and item labels: what each request resolves to, the one job they are queued as, and refusals.
#include "selling/print_labels.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/print_jobs.hpp"
#include "tests/selling/sale_till.hpp"

namespace print_labels_test {
namespace {

using printing::LabelKind;
using printing_ops::LabelRequest;
using testing_support::SaleTill;

// What a TSPL job begins with for the 50 by 30 mm size: it appears once per job, before the
// labels, however many follow.
constexpr std::string_view kTsplSetup = "SIZE 50 mm,30 mm\r\nGAP 2 mm,0 mm\r\nDIRECTION 1\r\nCODEPAGE 1252\r\n";

// Members are public because the refusal table's lambdas reach the till through a PrintLabels
// reference, which protected access would not allow from inside a test's derived class.
class PrintLabels : public ::testing::Test {
 public:
  PrintLabels() {
    t.exec("INSERT INTO units (uuid, name, symbol, allows_decimals, updated_seq) VALUES "
           "('u-kg', 'Kilogram', 'kg', 1, 1), ('u-pc', 'Piece', 'pc', 0, 1), ('u-six', 'Six-pack', '6pk', 0, 1), "
           "('u-half', 'Half kilo', '500g', 1, 1)");
    add_item("beef", "Beef steak", 45000, "6161100000018", "u-kg");
    add_item("soda", "Soda", 199, "5000112637922", "u-pc");
    add_item("rice", "Rice", 375, std::nullopt, std::nullopt);
    add_item("shirt", "Shirt", 150000, "2000000000015", std::nullopt);
    // One variant has its own price and barcode and the other has neither, so tests can see which
    // values fall back to the item and which do not.
    t.exec("INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, barcode, price_cents, is_active, "
           "updated_seq) VALUES ('shirt-red', 'shirt', 'Red', '{}', 'RED-1', 175000, 1, 1), "
           "('shirt-blue', 'shirt', 'Blue', '{}', NULL, NULL, 1, 1)");
    // factor_milli counts stock units in thousandths: 6000 is six sodas and 500 is half a unit of
    // rice. The six-pack has a barcode but no price, the case a price but no barcode, and the half
    // kilo neither.
    t.exec("INSERT INTO catalogue_item_units (uuid, item_uuid, unit_uuid, factor_milli, price_cents, barcode, can_sell, "
           "is_default_sale, updated_seq) VALUES ('soda-six', 'soda', 'u-six', 6000, NULL, '5000112637939', 1, 0, 1), "
           "('soda-case', 'soda', 'u-six', 24000, 4500, NULL, 1, 0, 1), "
           "('rice-half', 'rice', 'u-half', 500, NULL, NULL, 1, 0, 1)");
  }

  void add_item(const std::string& uuid, const std::string& name, std::int64_t price_cents,
                const std::optional<std::string>& barcode, const std::optional<std::string>& stock_unit) {
    // The till's helper takes no barcode or stock unit, so they are written in a second step.
    t.add_item(uuid, name, price_cents, false);
    auto conn = t.connection();
    ASSERT_TRUE(conn.run("UPDATE catalogue_items SET barcode = ?2, stock_unit_uuid = ?3 WHERE uuid = ?1", uuid,
                         barcode, stock_unit));
  }

  void add_label_printer(const std::string& id, const std::string& name, const std::optional<std::string>& language,
                         bool is_default = true, std::optional<std::int64_t> width = std::nullopt) {
    auto conn = t.connection();
    // Height and gap follow the width: with a width they are 40 and 3 mm, without one all three
    // stay null and the label size has to come from the defaults.
    ASSERT_TRUE(conn.run("INSERT INTO printers (id, name, transport, address, paper_width_mm, characters_per_line, "
                         "code_page, supports_qr, role, label_language, label_width_mm, label_height_mm, label_gap_mm, "
                         "is_default) VALUES (?1, ?2, 'network', '192.0.2.20', 80, 48, '', 0, 'label', ?3, ?4, ?5, "
                         "?6, ?7)",
                         id, name, language, width, width ? std::optional<std::int64_t>(40) : std::nullopt,
                         width ? std::optional<std::int64_t>(3) : std::nullopt, is_default));
  }

  std::expected<void, errors::PosError> print(const std::vector<LabelRequest>& requests) {
    return printing_ops::print_labels(*t.till, t.session, requests);
  }

  // Returns queued jobs of kind "label" and no others, so a job of another kind does not disturb
  // the counts.
  std::vector<repo::print_jobs::PrintJob> label_jobs() {
    auto conn = t.connection();
    auto jobs = repo::print_jobs::with_status(conn, "queued");
    EXPECT_TRUE(jobs.has_value());
    std::vector<repo::print_jobs::PrintJob> labels;
    for (auto& job : *jobs)
      if (job.kind == "label") labels.push_back(std::move(job));
    return labels;
  }

  // The payload of the one label job.
  std::string payload() {
    const auto jobs = label_jobs();
    EXPECT_EQ(jobs.size(), 1u);
    // Gives the caller a text to compare against when no job was queued, where indexing an empty
    // list would be undefined.
    if (jobs.empty()) return "(no job)";
    return {jobs[0].payload.begin(), jobs[0].payload.end()};
  }

  // The default of 0 copies is deliberate input: it has to come out as one copy.
  static LabelRequest request(std::string item, LabelKind kind = LabelKind::Shelf,
                              std::optional<std::string> variant = std::nullopt,
                              std::optional<std::string> unit = std::nullopt, std::uint32_t copies = 0) {
    return LabelRequest{std::move(item), std::move(variant), std::move(unit), kind, copies};
  }

  SaleTill t;
};

TEST_F(PrintLabels, EachRequestResolvesItsNamePriceUnitAndBarcode) {
  add_label_printer("label-1", "Shelf printer", "tspl");
  // Prices without an own value are worked out from the item: the six-pack is 199 times 6, or
  // 1194, and the half kilo is 375 times 0.5, or 187.5, rounded to 188. The case's own 4500 wins
  // over its factor.
  const struct {
    const char* what;
    LabelRequest request;
    // A sale unit or variant without a barcode gets none, not the item's, since scanning that
    // would ring up something else. By contrast, a variant uuid that is not found, or a sale unit
    // of another item, is ignored and the plain item is printed with its own barcode.
    printing::ShelfLabel want;
  } cases[] = {
      {"item with its stock unit", request("beef"),
       {"Beef steak", "kg", "6161100000018", 45000, 1, LabelKind::Shelf}},
      {"item label keeps the unit for the renderer", request("beef", LabelKind::Item, std::nullopt, std::nullopt, 3),
       {"Beef steak", "kg", "6161100000018", 45000, 3, LabelKind::Item}},
      {"six-pack priced from the item", request("soda", LabelKind::Shelf, std::nullopt, "soda-six"),
       {"Soda", "6pk", "5000112637939", 1194, 1, LabelKind::Shelf}},
      {"case with its own price and no barcode of its own", request("soda", LabelKind::Shelf, std::nullopt, "soda-case"),
       {"Soda", "6pk", std::nullopt, 4500, 1, LabelKind::Shelf}},
      {"half kilo rounded half away from zero", request("rice", LabelKind::Shelf, std::nullopt, "rice-half"),
       {"Rice", "500g", std::nullopt, 188, 1, LabelKind::Shelf}},
      {"item without unit or barcode", request("rice"), {"Rice", std::nullopt, std::nullopt, 375, 1, LabelKind::Shelf}},
      {"variant with its price and barcode", request("shirt", LabelKind::Shelf, "shirt-red"),
       {"Shirt Red", std::nullopt, "RED-1", 175000, 1, LabelKind::Shelf}},
      {"variant without price or barcode", request("shirt", LabelKind::Shelf, "shirt-blue"),
       {"Shirt Blue", std::nullopt, std::nullopt, 150000, 1, LabelKind::Shelf}},
      {"unknown variant prints the plain item", request("shirt", LabelKind::Shelf, "shirt-green"),
       {"Shirt", std::nullopt, "2000000000015", 150000, 1, LabelKind::Shelf}},
      {"another item's sale unit is ignored", request("beef", LabelKind::Shelf, std::nullopt, "soda-six"),
       {"Beef steak", "kg", "6161100000018", 45000, 1, LabelKind::Shelf}},
  };
  auto conn = t.connection();
  for (const auto& c : cases) {
    // Called directly on a connection, so this test checks the resolved values before any printer
    // language is involved.
    auto label = printing_ops::resolve_label(conn, c.request);
    ASSERT_TRUE(label.has_value()) << c.what << ": " << label.error().message();
    EXPECT_EQ(*label, c.want) << c.what;
  }
}

TEST_F(PrintLabels, QueuesOneTsplJobOnTheDefaultLabelPrinter) {
  // Stored first but not the default, so picking the first printer inserted would choose the wrong
  // one.
  add_label_printer("label-b", "Back store", "tspl", false);
  add_label_printer("label-a", "Aisle", std::nullopt, true);
  // Two requests with different kinds and copies must share one job. Beef asks for 0 copies and
  // ends in PRINT 1,1; the six-packs ask for 2 and end in PRINT 1,2.
  ASSERT_TRUE(print({request("beef"), request("soda", LabelKind::Item, std::nullopt, "soda-six", 2)}));
  const auto jobs = label_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].printer_id, "label-a");
  // The job covers several items, so it names no single source.
  EXPECT_EQ(jobs[0].source_uuid, std::nullopt);
  EXPECT_EQ(jobs[0].attempts, 0);
  // The shelf label shows 45000 cents as "KES 450.00 / kg" in double size, while the item label
  // leaves out the unit and uses normal size. The smaller price line lets the item's barcode move
  // up from 120 to 92.
  EXPECT_EQ(std::string(jobs[0].payload.begin(), jobs[0].payload.end()),
            std::string(kTsplSetup) +
                "CLS\r\n"
                "TEXT 16,12,\"3\",0,1,1,\"Beef steak\"\r\n"
                "TEXT 16,52,\"3\",0,2,2,\"KES 450.00 / kg\"\r\n"
                "BARCODE 16,120,\"EAN13\",60,1,0,2,2,\"6161100000018\"\r\n"
                "PRINT 1,1\r\n"
                "CLS\r\n"
                "TEXT 16,12,\"3\",0,1,1,\"Soda\"\r\n"
                "TEXT 16,52,\"3\",0,1,1,\"KES 11.94\"\r\n"
                "BARCODE 16,92,\"EAN13\",60,1,0,2,2,\"5000112637939\"\r\n"
                "PRINT 1,2\r\n");
}

TEST_F(PrintLabels, ZplPrinterGetsZplAtItsOwnSize) {
  // The width of 80 brings a height of 40 with it. At 8 dots per millimetre these become the 640
  // and 320 in the expected ^PW and ^LL.
  add_label_printer("label-1", "Shelf printer", "zpl", true, 80);
  ASSERT_TRUE(print({request("beef")}));
  // The barcode is sent with 12 of its 13 digits, because a ZPL printer works out the EAN-13 check
  // digit itself.
  EXPECT_EQ(payload(),
            "^XA^CI28^PW640^LL320"
            "^FO16,12^A0N,28,28^FDBeef steak^FS"
            "^FO16,48^A0N,56,56^FDKES 450.00 / kg^FS"
            "^FO16,116^BY2^BEN,60,Y,N^FD616110000001^FS"
            "^PQ1,0,1,Y^XZ\n");
}

// The table admits only "tspl", "zpl" or none; other texts are the parser's to refuse.
TEST_F(PrintLabels, PrinterWithoutLanguageOrSizePrintsTsplAtFiftyByThirty) {
  for (const std::optional<std::string>& language : {std::optional<std::string>(), std::optional<std::string>("tspl")}) {
    // Both tables are cleared in each pass: the printer id is reused, and payload expects exactly
    // one label job.
    t.exec("DELETE FROM printers WHERE role = 'label'");
    t.exec("DELETE FROM print_jobs");
    add_label_printer("label-1", "Shelf printer", language);
    // With no labels requested the payload is the setup alone, which makes the language and size
    // easy to compare.
    ASSERT_TRUE(print({}));
    EXPECT_EQ(payload(), kTsplSetup) << language.value_or("(none)");
  }
}

TEST_F(PrintLabels, EmptyRequestStillQueuesOneJob) {
  add_label_printer("label-1", "Shelf printer", "zpl");
  ASSERT_TRUE(print({}));
  // ZPL puts the size into each label and has no shared setup, so no labels means no bytes. The
  // job is queued all the same.
  EXPECT_EQ(payload(), "");
}

TEST_F(PrintLabels, RefusalsQueueNothing) {
  // Each case arranges one reason to refuse and then checks that no label job exists. The first
  // also fixes the order of checks: its item is unknown too, yet the missing printer is what gets
  // reported.
  const struct {
    const char* what;
    bool label_printer;
    // Gets the fixture and the case's own copy of the session, so a case can change the till, the
    // session or neither.
    std::function<void(PrintLabels&, auth::Session&)> arrange;
    std::vector<LabelRequest> requests;
    std::string code;
    // Left empty where just the code is checked.
    std::string message;
  } cases[] = {
      {"no label printer, before any item is read", false, [](PrintLabels&, auth::Session&) {},
       {request("gone")}, "no_printer", "no printer is set up for label"},
      {"one unknown item among several", true, [](PrintLabels&, auth::Session&) {},
       {request("beef"), request("gone"), request("soda")}, "label_item_not_found",
       "label not found in the catalogue"},
      {"a session the till does not know", true,
       [](PrintLabels&, auth::Session& s) { s.session_uuid = "made-up"; }, {request("beef")}, "session_expired",
       "the session has ended"},
      {"a migration waits for the shift to close", true,
       [](PrintLabels& f, auth::Session&) { f.t.till->opened().value()->migration_pending.store(true); },
       {request("beef")}, "migration_pending", ""},
  };
  for (const auto& c : cases) {
    t.exec("DELETE FROM printers WHERE role = 'label'");
    // The pending flag lives on the opened device and would outlast the case that raised it, so it
    // is lowered before each one.
    t.till->opened().value()->migration_pending.store(false);
    if (c.label_printer) add_label_printer("label-1", "Shelf printer", "tspl");
    // A fresh copy per case keeps the made-up session uuid from reaching the cases after it.
    auth::Session session = t.session;
    c.arrange(*this, session);
    auto done = printing_ops::print_labels(*t.till, session, c.requests);
    ASSERT_FALSE(done.has_value()) << c.what;
    EXPECT_EQ(done.error().code(), c.code) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(done.error().message(), c.message) << c.what;
    }
    // For the request with one unknown item this means all or nothing: the beef and soda beside it
    // must not be queued either.
    EXPECT_TRUE(label_jobs().empty()) << c.what;
  }
  // The last case left the flag raised. Without this the next call would be refused for the
  // migration and never reach the item lookup. The printer from that case is still in place.
  t.till->opened().value()->migration_pending.store(false);
  auto unknown = print({request("beef"), request("gone")});
  ASSERT_FALSE(unknown.has_value());
  // The message does not say which item was missing, so the uuid has to be read from the typed
  // error.
  const auto* missing = unknown.error().get<errors::kinds::LabelItemNotFound>();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->item_uuid, "gone");
}

}  // namespace
}  // namespace print_labels_test
