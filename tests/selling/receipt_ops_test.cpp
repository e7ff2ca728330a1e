/*
 * Drives reprint and sale_receipt through a till that holds one sale, and checks both the answers
 * and the rows left in the database. A reprint looks up the sale, queues a copy when there is a
 * printer, and writes an audit entry either way. Showing a receipt prefers the stored layout and
 * otherwise builds one for the printer now set up, without saving it. Each test starts from the
 * fixture's sale and cashier session, then alters tables with plain SQL to reach the state it
 * needs.
 */
#include "selling/receipt_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include "db/sale_receipts.hpp"
#include "tests/selling/print_fixture.hpp"
#include "tests/support/live_staff.hpp"

namespace receipt_ops_test {
namespace {

using print_fixture::kReceiptNumber;
using print_fixture::kSale;

class ReceiptOps : public print_fixture::PrintTill {
 protected:
  ReceiptOps() {
    store_sale();
    cashier = testing_support::live_session(*till, "session-1", "staff-1", "Wanjiru", "cashier");
  }

  // Saves a layout for the sale with QR support off and printed on paper set, the two flags the
  // JSON in AStoredReceiptIsShownAsStored reads back. A failed ASSERT leaves only this helper, so
  // the calling test runs on.
  void store_receipt(std::string blocks, std::int64_t width) {
    auto conn = connection();
    repo::sales::StoredReceipt stored{std::move(blocks), width, false, true};
    ASSERT_TRUE(repo::sales::save_receipt(conn, kSale, stored, 1).has_value());
  }

  auth::Session cashier;
};

TEST_F(ReceiptOps, AReprintFoundByReceiptNumberQueuesACopyWithoutAPulseAndIsAudited) {
  save_printer(print_fixture::receipt_printer("p1", 2));
  auto reprinted = printing_ops::reprint(*till, cashier, kReceiptNumber);
  ASSERT_TRUE(reprinted.has_value()) << reprinted.error().message();
  // Two layers have to be checked before the double dereference: the outer one holds an error, the
  // inner one is empty when no printer took the job.
  ASSERT_TRUE(reprinted->has_value());

  const auto copy = job(**reprinted);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->kind, "receipt_copy");
  EXPECT_EQ(copy->source_uuid, kSale);
  EXPECT_EQ(copy->printer_id, "p1");
  const std::string text(copy->payload.begin(), copy->payload.end());
  EXPECT_NE(text.find("COPY"), std::string::npos);
  // The bytes 1B 70 are the ESC/POS command that opens the cash drawer, so a copy must not start
  // with them.
  EXPECT_FALSE(copy->payload[0] == 0x1b && copy->payload[1] == 0x70) << "no drawer pulse";
  EXPECT_EQ(row("SELECT staff_uuid, subject_uuid, detail FROM audit_log WHERE action = 'receipt_reprinted'"),
            std::string("staff-1|") + kSale + "|{}");
  // The audit entry is also queued in the outbox, where its subject must again be the sale, not
  // the print job.
  EXPECT_EQ(row("SELECT json_extract(payload, '$.subject_uuid') FROM outbox WHERE kind = 'device.audit' AND "
                "json_extract(payload, '$.action') = 'receipt_reprinted'"),
            kSale);
}

TEST_F(ReceiptOps, AReprintWithoutAReceiptPrinterAnswersNullAndIsStillAudited) {
  exec("DELETE FROM printers");
  auto reprinted = printing_ops::reprint(*till, cashier, kSale);
  ASSERT_TRUE(reprinted.has_value()) << reprinted.error().message();
  // A missing printer is a success with an empty value, not an error.
  EXPECT_EQ(*reprinted, std::nullopt);
  EXPECT_EQ(row("SELECT count(*) FROM print_jobs"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM audit_log WHERE action = 'receipt_reprinted'"), "1");
  EXPECT_EQ(row("SELECT count(*) FROM outbox WHERE kind = 'device.audit'"), "1");
}

// The two lookups differ: reprint takes the key exactly as given, while sale_receipt ignores the
// spaces around it. The refused reprint leaves no audit row.
TEST_F(ReceiptOps, APaddedKeyFindsNoSaleToReprintButFindsTheReceiptToShow) {
  const std::string padded = std::string(" ") + kReceiptNumber + " ";
  auto reprinted = printing_ops::reprint(*till, cashier, padded);
  ASSERT_FALSE(reprinted.has_value());
  EXPECT_EQ(reprinted.error().code(), "sale_not_found");
  EXPECT_EQ(row("SELECT count(*) FROM audit_log"), "0");

  auto shown = printing_ops::sale_receipt(*till, cashier, padded);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_FALSE(shown->blocks.empty());
  EXPECT_EQ(printing_ops::sale_receipt(*till, cashier, "NRB-000000").error().code(), "sale_not_found");
}

TEST_F(ReceiptOps, AStoredReceiptIsShownAsStored) {
  // Widths are stored in 64 bits but shown in 32. Narrowing -1 or 4294967296 directly would give
  // 4294967295 or 0, so values out of range fall back to 48.
  const struct {
    const char* name;
    std::int64_t width;
    std::uint32_t shown;
  } cases[] = {{"its own width", 32, 32}, {"a width no printer has", -1, 48}, {"beyond 32 bits", 1LL << 32, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sale_receipts");
    store_receipt(R"( [{"block":"divider"}] )", c.width);
    // The printer is given a width and QR setting that differ from each expected answer, so
    // reading them from the printer instead of the stored receipt would fail the test.
    exec("UPDATE printers SET characters_per_line = 42, supports_qr = 1");

    auto shown = printing_ops::sale_receipt(*till, cashier, kSale);
    ASSERT_TRUE(shown.has_value()) << shown.error().message();
    EXPECT_EQ(shown->characters_per_line, c.shown);
    EXPECT_EQ(shown->to_json_text(), R"({"blocks":[{"block":"divider"}],"characters_per_line":)" +
                                         std::to_string(c.shown) +
                                         R"(,"supports_qr":false,"printed_on_paper":true,"voided":false})");
  }
}

TEST_F(ReceiptOps, StoredBlocksThatDoNotReadFailAsInvalidStoredData) {
  // The text is valid JSON, but a single object where an array of blocks is expected.
  store_receipt(R"({"block":"divider"})", 48);
  auto shown = printing_ops::sale_receipt(*till, cashier, kSale);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().code(), "stored_data_invalid");
  EXPECT_TRUE(shown.error().message().starts_with("database: stored data is invalid: ")) << shown.error().message();
}

TEST_F(ReceiptOps, AReceiptNotStoredIsLaidOutAfreshForTheTillsPrinter) {
  const struct {
    const char* name;
    const char* setup;
    std::uint32_t width;
    bool qr;
    bool printed;
  } cases[] = {
      {"narrow printer, nothing printed", "UPDATE printers SET characters_per_line = 8, supports_qr = 0", 16, false,
       false},
      {"a job of the sale printing",
       "INSERT INTO print_jobs (uuid, kind, source_uuid, printer_id, payload, status, attempts, created_at) "
       "VALUES ('job-1', 'receipt', '0192f0a0-0000-7000-8000-0000000000a1', 'p1', x'00', 'printing', 1, 1)",
       16, false, true},
      {"no printer", "DELETE FROM printers", 48, true, true},
  };
  // The setups add up, because nothing is reset between cases. The second case still has the
  // 8-character printer, which is raised to 16, and the third still has the job, so it counts as
  // printed although the printer is gone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.setup);
    auto shown = printing_ops::sale_receipt(*till, cashier, kSale);
    ASSERT_TRUE(shown.has_value()) << shown.error().message();
    EXPECT_EQ(shown->characters_per_line, c.width);
    EXPECT_EQ(shown->supports_qr, c.qr);
    EXPECT_EQ(shown->printed_on_paper, c.printed);
    EXPECT_EQ(shown->to_json_text().find("COPY"), std::string::npos);
    EXPECT_NE(shown->to_json_text().find(kReceiptNumber), std::string::npos);
  }
  // Laying out a receipt for display must not store it.
  EXPECT_EQ(row("SELECT count(*) FROM sale_receipts"), "0");
}

TEST_F(ReceiptOps, AVoidedSaleSaysSo) {
  // The voided flag follows the sale's current status.
  exec(std::string("UPDATE sales SET status = 'voided' WHERE uuid = '") + kSale + "'");
  auto shown = printing_ops::sale_receipt(*till, cashier, kSale);
  ASSERT_TRUE(shown.has_value()) << shown.error().message();
  EXPECT_TRUE(shown->voided);
}

TEST_F(ReceiptOps, BothNeedALiveSession) {
  auth::Session stranger = cashier;
  // Only the session's uuid changes, so the staff details it still carries do not help it through.
  stranger.session_uuid = "session-unknown";
  EXPECT_EQ(printing_ops::reprint(*till, stranger, kSale).error().code(), "session_expired");
  EXPECT_EQ(printing_ops::sale_receipt(*till, stranger, kSale).error().code(), "session_expired");
}

}  // namespace
}  // namespace receipt_ops_test
