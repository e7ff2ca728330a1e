// A sale's receipt from its data to printer bytes: the layout and the ESC/POS rendering of a receipt of
// 40 lines (offers, discounts, names beyond ASCII, a customer with points, an online link as a QR code)
// for an 80 mm printer on code page 858. The figure is the median time of one layout and render.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "printing/escpos.hpp"
#include "printing/layout.hpp"
#include "printing/receipt.hpp"
#include "records/receipt_doc.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 40;
constexpr int kRuns = 5000;

// Kenyan shop names with a few letters the code page has and a few it lacks.
constexpr const char* kNames[] = {
    "Unga wa Ngano 2kg", "Maziwa Fresha 500ml", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65 dessert",
    "Caf\xC3\xA9 Java espresso beans 250g", "Sukari ya Kahawia 1kg", "Pilau masala \xE2\x80\x93 mild",
    "Jus d'orange press\xC3\xA9 1L", "Sabuni ya kufulia \xE2\x80\x9CMwangaza\xE2\x80\x9D",
};

ReceiptDoc forty_line_receipt() {
  ReceiptDoc doc;
  doc.business_name = "Duka la Mama Nj\xC3\xA9ri";
  doc.branch_name = "Westlands";
  doc.header_lines = {"Sarit Centre, Nairobi", "PIN P051234567X", "Tel 0712 345 678"};
  doc.receipt_number = "WL1-000042";
  doc.created_at = 1772690400000;
  doc.cashier_name = "Wanjiru Kamau";
  for (int i = 0; i < kLines; ++i) {
    ReceiptDocLine line;
    line.name = kNames[i % std::size(kNames)];
    line.quantity = i % 5 == 0 ? "1.25" : std::to_string(1 + i % 3);
    if (i % 5 == 0) line.unit = "kg";
    line.unit_price_cents = 12'500 + 1'375 * i;
    line.amount_cents = line.unit_price_cents * (1 + i % 3);
    if (i % 4 == 0) {
      line.offer_name = "Buy 2 get 10% off";
      line.offer_discount_cents = line.amount_cents / 10;
    }
    if (i % 6 == 0) line.promotion_discount_cents = 500;
    if (i % 7 == 0) line.discount_cents = 1'000;
    doc.subtotal_cents += line.amount_cents;
    doc.offer_savings_cents += line.offer_discount_cents;
    doc.lines.push_back(std::move(line));
  }
  doc.promotions = {{"Weekend special", 4'000}, {"Loyal shopper", 2'500}};
  doc.discount_cents = 5'000;
  doc.tax_lines = {{"B", "VAT 16%", 180'000}, {"A", "Exempt", 0}};
  doc.total_cents = doc.subtotal_cents - doc.offer_savings_cents - 11'500;
  doc.payments = {{"M-Pesa", "SLK4H7X2QP", doc.total_cents - 100'000, false, std::nullopt},
                  {"Cash", std::nullopt, 150'000, false, std::nullopt}};
  doc.change_cents = 50'000;
  doc.customer = ReceiptCustomer{"0712345678", "Achieng' Oti\xC3\xA9no", 120, 4'520, std::nullopt, 300};
  doc.footer_lines = {"Asante kwa kununua!", "Goods once sold are not returnable"};
  doc.link = receipt_link::Online{"https://receipts.vorlek.example/r/0192f0a0-0000-7000-8000-00000000c042"};
  return doc;
}

void render_receipt_us(benchmark::State& state) {
  const ReceiptDoc doc = forty_line_receipt();
  printing::LayoutOptions options;
  options.characters_per_line = 48;
  options.dot_width = 576;
  options.code_page = printing::CodePage::Cp858;
  options.supports_qr = true;
  std::vector<double> times;
  times.reserve(kRuns);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      const auto start = Clock::now();
      const std::vector<Block> blocks = receipt::receipt_blocks(doc);
      const escpos::Bytes printed = escpos::render(blocks, options);
      const auto end = Clock::now();
      bytes = printed.size();
      benchmark::DoNotOptimize(printed.data());
      times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  std::sort(times.begin(), times.end());
  state.counters["figure_us"] = times[times.size() / 2];
  state.counters["p95_us"] = times[times.size() * 95 / 100];
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(render_receipt_us)->Name("print.render_receipt_us")->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
