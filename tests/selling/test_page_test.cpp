/*
 * Queues test pages through printing_ops::print_test_page and compares the bytes left in
 * print_jobs. Each test first shapes the printer's row with SQL, since its role and sizes decide
 * between a label and a receipt page.
 */
#include "selling/test_page.hpp"

#include <gtest/gtest.h>

#include <string>

#include "printing/escpos.hpp"
#include "printing/reports.hpp"
#include "tests/selling/print_fixture.hpp"
#include "till/printing_ops.hpp"

namespace test_page_test {
namespace {

class TestPage : public print_fixture::PrintTill {
 protected:
  // The payload of the only job, as text.
  std::string queued_text() {
    // Comparing the whole result shows that one job exists, that it is queued and that it has no
    // source.
    EXPECT_EQ(row("SELECT kind, COALESCE(source_uuid, '-'), status FROM print_jobs"), "test|-|queued");
    auto conn = connection();
    auto jobs = repo::print_jobs::with_status(conn, "queued");
    EXPECT_TRUE(jobs.has_value() && jobs->size() == 1u);
    if (!jobs || jobs->empty()) return "";
    return std::string(jobs->front().payload.begin(), jobs->front().payload.end());
  }
};

TEST_F(TestPage, ALabelPrinterGetsOneTestLabelInItsLanguage) {
  // Unset sizes fall back to 50 x 30 mm with a 2 mm gap and TSPL commands. In ZPL the sizes are in
  // dots, 8 to the millimetre, so 60 x 40 mm becomes 480 x 320. The ZPL barcode takes 12 digits
  // because the printer adds the check digit, here 8.
  const struct {
    const char* name;
    const char* settings;
    const char* starts;
    const char* holds;
  } cases[] = {
      {"no language or sizes", "label_language = NULL, label_width_mm = NULL, label_height_mm = NULL, "
                               "label_gap_mm = NULL",
       "SIZE 50 mm,30 mm\r\nGAP 2 mm,0 mm\r\n", "BARCODE 16,92,\"EAN13\",60,1,0,2,2,\"6161100000018\"\r\nPRINT 1,1\r\n"},
      {"zpl 60 x 40", "label_language = 'zpl', label_width_mm = 60, label_height_mm = 40, label_gap_mm = 3",
       "^XA^CI28^PW480^LL320^FO16,12^A0N,28,28^FDTest label^FS", "^FDKES 123.45^FS^FO16,92^BY2^BEN,60,Y,N^FD616110000001^FS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // queued_text expects a single job, so the one from the previous case has to go.
    exec("DELETE FROM print_jobs");
    exec(std::string("UPDATE printers SET role = 'label', ") + c.settings);
    auto printed = printing_ops::print_test_page(*till, "p1");
    ASSERT_TRUE(printed.has_value()) << printed.error().message();
    const std::string text = queued_text();
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_NE(text.find(c.holds), std::string::npos) << text;
  }
}

TEST_F(TestPage, AReceiptPrinterGetsTheTestPageAtItsWidth) {
  exec("UPDATE printers SET paper_width_mm = 58, characters_per_line = 32, supports_qr = 0, code_page = 'cp437'");
  auto printed = printing_ops::print_test_page(*till, "p1");
  ASSERT_TRUE(printed.has_value()) << printed.error().message();

  printing::LayoutOptions options;
  options.characters_per_line = 32;
  // Must be the width that print_test_page uses for 58 mm paper, or the bytes differ.
  options.dot_width = 384;
  options.code_page = escpos::parse_code_page("cp437");
  options.supports_qr = false;
  // Built with the same blocks and renderer as the page itself, so this checks the options taken
  // from the printer's row, not the layout.
  const auto expected = escpos::render(reports::test_page_blocks("Counter p1", 32, false), options);
  EXPECT_EQ(queued_text(), std::string(expected.begin(), expected.end()));
}

TEST_F(TestPage, AnUnknownPrinterQueuesNothing) {
  auto printed = printing_ops::print_test_page(*till, "p-none");
  ASSERT_FALSE(printed.has_value());
  EXPECT_EQ(printed.error().code(), "printer_not_found");
  EXPECT_EQ(row("SELECT count(*) FROM print_jobs"), "0");
}

}  // namespace
}  // namespace test_page_test
