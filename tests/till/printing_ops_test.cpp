/*
 * Follows a document from blocks to a row in print_jobs: the printer's settings become layout
 * options, the blocks are rendered to bytes, and a drawer pulse may be put in front. The expected
 * payloads are built with the same render and layout_options calls, so these tests fix how the
 * parts are joined and which printer is chosen, while only the pulse is spelled out byte by byte.
 * Each test saves its printers first, because the printer is looked up in the store and not passed
 * in.
 */
#include "till/printing_ops.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "printing/escpos.hpp"
#include "tests/till/print_queue_fixture.hpp"

namespace printing_ops_test {
namespace {

using testing_support::PrintQueueTest;

std::vector<Block> slip() {
  return {Block{Block::Text{"Cash drop", Align::Centre, true, false, false}},
          Block{Block::Columns{"Amount", "1,000.00", false, 0}}, Block{Block::Cut{true}}};
}

std::vector<std::uint8_t> head(const std::vector<std::uint8_t>& bytes, std::size_t n) {
  // Cut to the real length, so a payload that is too short gives a failed comparison instead of a
  // read past its end.
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

TEST(LayoutOptions, WidthsAndCodePageComeFromThePrinter) {
  struct Case {
    std::int64_t characters_per_line;
    std::int64_t paper_width_mm;
    std::size_t want_characters;
    std::uint32_t want_dots;
  };
  // Fewer than 16 characters are raised to 16, as 12 shows, while 32, 48 and 64 pass unchanged.
  // Paper below 80 mm gets 384 dots and from 80 mm on 576, which is why 79 and 80 are both here.
  for (const Case& c : {Case{12, 58, 16, 384}, Case{64, 80, 64, 576}, Case{32, 79, 32, 384}, Case{48, 112, 48, 576}}) {
    PrinterConfig p;
    p.characters_per_line = c.characters_per_line;
    p.paper_width_mm = c.paper_width_mm;
    p.code_page = "cp437";
    p.supports_qr = true;
    const printing::LayoutOptions options = printing_ops::layout_options(p);
    EXPECT_EQ(options.characters_per_line, c.want_characters) << c.characters_per_line;
    EXPECT_EQ(options.dot_width, c.want_dots) << c.paper_width_mm;
    EXPECT_EQ(options.code_page, printing::CodePage::Cp437);
    EXPECT_TRUE(options.supports_qr);
  }
}

TEST_F(PrintQueueTest, WithoutReceiptPrinterNothingIsQueuedAndThePreviewIs48Wide) {
  auto label = receipt_printer("p-label", 5);
  // A printer with a drawer pin but the label role. Nothing may be queued on it, so it is the role
  // that decides here and not a missing drawer.
  label.role = "label";
  label.label_language = "tspl";
  save_printer(label);

  auto queued = printing_ops::queue_print(conn, "cash_event", "event-1", slip(), true);
  ASSERT_TRUE(queued.has_value()) << queued.error().message();
  // With no receipt printer the call still succeeds and returns a preview at the fallback width of
  // 48, so the document can be shown on the screen.
  EXPECT_EQ(queued->preview, layout::preview_lines(slip(), 48));
  EXPECT_FALSE(queued->job_uuid);
  EXPECT_FALSE(queued->drawer_opened);
  auto kicked = printing_ops::queue_drawer_kick(conn, "shift-1");
  ASSERT_TRUE(kicked.has_value());
  EXPECT_FALSE(*kicked);
  EXPECT_EQ(count("print_jobs"), 0);
}

TEST_F(PrintQueueTest, DrawerPulseGoesInFrontOfTheDocument) {
  struct Case {
    std::int64_t pin;
    std::int64_t on_ms;
    std::int64_t off_ms;
    std::vector<std::uint8_t> pulse;
  };
  // The pulse is ESC p, then the connector (pin 2 gives 0, pin 5 gives 1), then the on and off
  // times in units of 2 ms. So 50 ms becomes 25 (0x19) and 500 ms becomes 250 (0xFA). An on time
  // of 1 ms is kept at 1 instead of dropping to 0, and 1000 ms would be 500, so it stops at the
  // byte's limit of 255.
  const std::vector<Case> cases = {
      {5, 50, 500, {0x1B, 0x70, 0x01, 0x19, 0xFA}},
      {2, 50, 500, {0x1B, 0x70, 0x00, 0x19, 0xFA}},
      {5, 1, 500, {0x1B, 0x70, 0x01, 0x01, 0xFA}},
      {5, 1000, 500, {0x1B, 0x70, 0x01, 0xFF, 0xFA}},
  };
  for (const Case& c : cases) {
    // Both tables are emptied so that each case has one printer to choose and one job to read.
    sql("DELETE FROM printers; DELETE FROM print_jobs;");
    auto printer = receipt_printer("p1", c.pin);
    printer.drawer_on_ms = c.on_ms;
    printer.drawer_off_ms = c.off_ms;
    save_printer(printer);

    auto queued = printing_ops::queue_print(conn, "cash_event", "event-1", slip(), true);
    ASSERT_TRUE(queued.has_value()) << queued.error().message();
    EXPECT_TRUE(queued->drawer_opened);
    const auto all = jobs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(head(all[0].payload, 5), c.pulse) << c.pin << " " << c.on_ms;
    // Pulse and document share one payload, with nothing between them, so the drawer opens before
    // printing starts.
    std::vector<std::uint8_t> expected = c.pulse;
    const auto document = escpos::render(slip(), printing_ops::layout_options(printer));
    expected.insert(expected.end(), document.begin(), document.end());
    EXPECT_EQ(all[0].payload, expected);
  }
}

TEST_F(PrintQueueTest, QueuedJobRecordsKindSourcePrinterAndPreviewWidth) {
  auto narrow = receipt_printer("p-narrow");
  narrow.characters_per_line = 12;
  narrow.paper_width_mm = 58;
  save_printer(narrow);

  auto queued = printing_ops::queue_print(conn, "x_report", "shift-1", slip(), false);
  ASSERT_TRUE(queued.has_value()) << queued.error().message();
  ASSERT_TRUE(queued->job_uuid);
  // The printer is set to 12 characters, but the preview uses the raised width of 16, the same as
  // the printed bytes.
  EXPECT_EQ(queued->preview, layout::preview_lines(slip(), 16));
  const auto job = repo::print_jobs::by_uuid(conn, *queued->job_uuid).value();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->kind, "x_report");
  EXPECT_EQ(job->source_uuid, "shift-1");
  EXPECT_EQ(job->printer_id, "p-narrow");
  EXPECT_EQ(job->status, "queued");
  EXPECT_EQ(job->attempts, 0);
  EXPECT_GT(job->created_at, 0);
  EXPECT_EQ(job->payload, escpos::render(slip(), printing_ops::layout_options(narrow)));
  EXPECT_EQ(job->uuid.size(), 36u);
  EXPECT_EQ(job->uuid[14], '7');
}

TEST_F(PrintQueueTest, PrinterWithoutDrawerPrintsTheDocumentAlone) {
  const auto printer = receipt_printer("p1");
  save_printer(printer);

  // The drawer is asked for but the printer has no pin. That is not an error: the document prints
  // and drawer_opened tells the caller that nothing was opened.
  auto queued = printing_ops::queue_print(conn, "cash_event", std::nullopt, slip(), true);
  ASSERT_TRUE(queued.has_value());
  EXPECT_FALSE(queued->drawer_opened);
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].source_uuid);
  EXPECT_EQ(all[0].payload, escpos::render(slip(), printing_ops::layout_options(printer)));

  auto kicked = printing_ops::queue_drawer_kick(conn, "shift-1");
  ASSERT_TRUE(kicked.has_value());
  EXPECT_FALSE(*kicked);
  EXPECT_EQ(count("print_jobs"), 1);
}

TEST_F(PrintQueueTest, DrawerKickQueuesOnlyThePulseOnTheDefaultPrinter) {
  // Both printers have a drawer, on different pins, so the 0x01 in the payload as well as the
  // printer id shows that the default won over the one earlier by name.
  save_printer(receipt_printer("a-first-by-name", 2));
  auto chosen = receipt_printer("z-default", 5);
  chosen.is_default = true;
  save_printer(chosen);

  auto kicked = printing_ops::queue_drawer_kick(conn, "shift-1");
  ASSERT_TRUE(kicked.has_value()) << kicked.error().message();
  EXPECT_TRUE(*kicked);
  const auto all = jobs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "drawer");
  EXPECT_EQ(all[0].source_uuid, "shift-1");
  EXPECT_EQ(all[0].printer_id, "z-default");
  EXPECT_EQ(all[0].payload, (std::vector<std::uint8_t>{0x1B, 0x70, 0x01, 0x19, 0xFA}));
}

TEST_F(PrintQueueTest, RefusedKindFailsSoTheCallerRollsBack) {
  save_printer(receipt_printer("p1"));
  // A usable printer is saved first; without one, nothing would be queued in any case and the
  // refusal of the kind would not be reached.
  auto queued = printing_ops::queue_print(conn, "poster", std::nullopt, slip(), false);
  EXPECT_FALSE(queued.has_value());
  EXPECT_EQ(count("print_jobs"), 0);
}

}  // namespace
}  // namespace printing_ops_test
