// The X report a cashier waits for: "x_report" through the command plugin's dispatch, print job included,
// on a store holding 50,000 sales of earlier, closed shifts and an open shift of 2,000 sales. The figure is
// the median time from the call to its answer.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "bench_store.hpp"
#include "commands/plugin.hpp"
#include "core/till_gate.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "db/printers.hpp"
#include "db/sales.hpp"
#include "plugin_caller.hpp"
#include "quiet_plugin.hpp"
#include "records/ids.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"
#include "signed_in.hpp"

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::exec;
using bench_store::item_uuid;
using bench_store::median;
using bench_store::must;

// The loader relies on kEarlierSales dividing evenly by kEarlierShifts: 50,000 / 25 gives 2,000
// sales a shift. With 24 shifts the quotient would be 2,083, and the last 8 sales would fall to
// shift index 24, for which no row is inserted.
constexpr int kEarlierSales = 50'000;
constexpr int kShiftSales = 2'000;
constexpr int kEarlierShifts = 25;
constexpr int kRuns = 31;
constexpr int kItems = 5'000;
constexpr int kCategories = 12;
constexpr const char* kOpenShift = "0192f0a0-0000-7000-8000-00000000c001";
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000c002";
constexpr const char* kOtherStaff = "0192f0a0-0000-7000-8000-00000000c004";

std::string earlier_shift(int i) {
  // The text takes 36 characters and its terminator, so 40 is enough. The number is padded to
  // twelve digits: shift 3 ends in 000000900003, which keeps these ids apart from the fixed ones
  // above.
  char text[40];
  std::snprintf(text, sizeof text, "0192f0a0-0000-7000-8000-%012d", 900'000 + i);
  return text;
}

// One completed sale of three lines; every third one of the open shift is paid half by M-Pesa and taken
// by the other cashier.
SaleRecord sale_of(int s, const std::string& shift, std::int64_t at, const DeviceState& device, bool mixed) {
  SaleRecord sale;
  SaleHeader& h = sale.header;
  h.uuid = ids::new_uuid();
  // s runs on across closed and open shifts, so receipts are numbered 1 to 52,000 without a gap.
  // device_seq starts at 2 because the open shift's row takes 1.
  h.receipt_counter = s + 1;
  h.receipt_number = repo::device_state::format_receipt_number(device.receipt_prefix, h.receipt_counter);
  h.device_seq = s + 2;
  h.shift_uuid = shift;
  // The remainder is taken on the running index, not on the position within the shift: the open
  // shift covers s = 50,000 to 51,999, so the first sale for the other cashier is 50,001, and
  // there are 667 of them.
  h.sold_by_staff_uuid = mixed && s % 3 == 0 ? kOtherStaff : kStaff;
  // The lines carry the sale's uuid, so the header must have been given it by now.
  for (int l = 0; l < 3; ++l) sale.lines.push_back(bench_store::earlier_line(h.uuid, s, l, kItems, 1600));
  std::int64_t tax = 0;
  for (const auto& l : sale.lines) {
    h.subtotal_cents += l.price_cents;
    tax += l.tax_cents.value_or(0);
  }
  // The tax is recorded but not added to the total, since the line prices already include it. A
  // line without a tax amount counts as zero.
  h.tax_cents = tax;
  h.total_cents = h.paid_cents = h.subtotal_cents;
  h.prices_include_tax = true;
  h.priced_offline = true;
  h.created_at = at;
  h.completed_at = at;
  const bool split = mixed && s % 3 == 0;
  h.payment_method = split ? pricing::PaymentMethod::Mixed : pricing::PaymentMethod::Cash;
  const std::int64_t cash = split ? h.total_cents / 2 : h.total_cents;
  SalePaymentRow p;
  p.uuid = ids::new_uuid();
  p.sale_uuid = h.uuid;
  p.method = pricing::PaymentMethod::Cash;
  p.amount_cents = cash;
  p.tendered_cents = cash;
  p.created_at = at;
  sale.payments.push_back(p);
  if (split) {
    // The copy keeps the sale and the time; the uuid and the position have to differ from those of
    // the cash payment.
    SalePaymentRow m = p;
    m.uuid = ids::new_uuid();
    m.position = 1;
    m.method = pricing::PaymentMethod::Mpesa;
    // Taking the remainder instead of a second half keeps the sum exact for odd totals: 15,001
    // splits into 7,500 cash and 7,501 by M-Pesa.
    m.amount_cents = h.total_cents - cash;
    m.tendered_cents = m.amount_cents;
    sale.payments.push_back(m);
  }
  return sale;
}

// Items in twelve categories, so that the report's category totals have something to group.
void load_items(db::Connection& conn) {
  must(conn.run("INSERT INTO units (uuid, name, symbol, allows_decimals, updated_seq) "
                "VALUES ('u-pc', 'Piece', 'pc', 0, 1)"));
  for (int c = 0; c < kCategories; ++c)
    must(conn.run("INSERT INTO catalogue_categories (uuid, name, is_active, updated_seq) VALUES (?1, ?2, 1, 1)",
                  "cat-" + std::to_string(c), "Category " + std::to_string(c)));
  // Prices run from 5,000 to 13,990 cents in steps of 10 and repeat after 900 items; categories
  // take turns. Item 907 costs 5,070 and belongs to cat-7.
  for (int i = 0; i < kItems; ++i)
    must(conn.run("INSERT INTO catalogue_items (uuid, kind, name, sku, price_cents, pricing_type, tax_code, "
                  "stock_unit_uuid, category_uuid, tracks_stock, counts_as_visit, is_active, is_custom, search_text, "
                  "updated_seq) VALUES (?1, 'product', ?2, ?3, ?4, 'fixed', 'A', 'u-pc', ?5, 1, 0, 1, 0, lower(?2), 1)",
                  item_uuid(i), "Item " + std::to_string(i), "SKU" + std::to_string(i),
                  std::int64_t{5'000 + i % 900 * 10}, "cat-" + std::to_string(i % kCategories)));
}

// Staff, the device, the earlier (closed) shifts with their sales, the open shift with its sales and a
// receipt printer; all in one transaction.
void load_store(db::Connection& conn) {
  sqlite3* db = conn.raw();
  // Without one enclosing transaction, each of the many thousand inserts would commit by itself.
  exec(db, "BEGIN IMMEDIATE");
  load_items(conn);
  must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                "VALUES (?1, 'Wanjiru', 'cashier', '[]', 0, 1, 1), (?2, 'Kamau', 'cashier', '[]', 0, 1, 1)",
                std::string(kStaff), std::string(kOtherStaff)));
  const DeviceState device = bench_store::device();
  must(repo::device_state::insert(conn, device));
  must(repo::device_state::set_bootstrap_completed(conn, device.enrolled_at));
  // Both counters are moved past the numbers the loaded rows use, so that new records cannot
  // collide with them: receipts end at 52,000, and device_seq ends at 52,026 with the last closed
  // shift.
  must(repo::device_state::raise_receipt_counter_at_enrolment(conn, kEarlierSales + kShiftSales + 1));
  must(repo::device_state::raise_device_sequence(conn, kEarlierSales + kShiftSales + kEarlierShifts + 3));

  const std::int64_t first_at = 1'700'000'000'000;
  const int per_shift = kEarlierSales / kEarlierShifts;
  for (int i = 0; i < kEarlierShifts; ++i) {
    // The cast comes before the multiplication because the last shift's offset, 24 * 2,000 *
    // 60,000 = 2,880,000,000 ms, does not fit in a 32-bit int. Each shift closes one millisecond
    // before the next opens.
    const std::int64_t opened = first_at + static_cast<std::int64_t>(i) * per_shift * 60'000;
    must(conn.run("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
                  "closed_at, counted_cash_cents, expected_cash_cents, was_blind, z_report_number) "
                  "VALUES (?1, ?2, ?3, ?4, 500000, 'drawer', ?5, 0, 0, 0, ?6)",
                  earlier_shift(i), std::int64_t{kEarlierSales + kShiftSales + 2 + i}, std::string(kStaff), opened,
                  opened + per_shift * 60'000LL - 1, std::int64_t{i + 1}));
  }
  // Read once, so that the open shift and its sales are placed against the same moment.
  const std::int64_t now = time_util::now_ms();
  must(conn.run("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
                "was_blind) VALUES (?1, 1, ?2, ?3, 500000, 'drawer', 0)",
                std::string(kOpenShift), std::string(kStaff), now - 8 * 3'600'000LL));
  for (int s = 0; s < kEarlierSales + kShiftSales; ++s) {
    const bool open = s >= kEarlierSales;
    // Open sales start with the shift eight hours ago and follow every ten seconds, the last about
    // 5 hours 33 minutes after opening, so none lies in the future. Earlier sales come one a
    // minute, which matches the shift bounds above: sale 4,001 falls one minute into shift 2.
    const std::int64_t at = open ? now - 8 * 3'600'000LL + (s - kEarlierSales) * 10'000LL : first_at + s * 60'000LL;
    const std::string shift = open ? std::string(kOpenShift) : earlier_shift(s / per_shift);
    if (auto inserted = repo::sales::insert_sale(conn, sale_of(s, shift, at, device, open)); !inserted)
      throw std::runtime_error(inserted.error().message());
  }
  PrinterConfig printer = bench_store::counter_printer();
  printer.supports_qr = false;
  must(repo::printers::save(conn, printer));
  exec(db, "COMMIT");
  // This has to follow the commit, as a checkpoint cannot run inside the open transaction. It
  // empties the write-ahead log, so the timed calls do not read through the load's leftovers.
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

using bench_calls::Caller;

// Any exception from the set-up or a check ends up as a skipped benchmark with its message, so a
// wrong answer never yields a figure.
void x_report_ms(benchmark::State& state) {
  try {
    BenchDir dir("vorlek-shift-bench");
    const fs::path device_dir = dir.path / "Front till";
    fs::create_directories(device_dir);
    auto database = bench_store::open_store(device_dir, load_store);

    // The plugin starts a core without a device (the data folder names none); the device is put in after.
    commands::Plugin plugin(bench_plugin::quiet_host());
    bench_plugin::set_up(plugin, dir.path);
    auto till = bench_plugin::core_of(plugin);
    // The open store moves into the device here; the local variable must not be used afterwards.
    auto device = std::make_shared<till::OpenTill>(device_dir, std::move(database), "Front till", std::nullopt,
                                                   std::make_unique<secrets::MemoryStore>(), nullptr, false);
    if (auto installed = till->install_device(std::move(device)); !installed)
      throw std::runtime_error(installed.error().message());
    const auth::Session session = bench_sessions::signed_in(*till, kStaff, "Wanjiru", "cashier");
    const nlohmann::json args = {{"session", json::to_value(session)}};
    // Drops this function's own hold on the core before the calls begin.
    till.reset();

    Caller caller(plugin);
    std::vector<double> times;
    for (auto _ : state) {
      // Run 0 is included, so there are 32 calls, of which 31 are kept.
      for (int run = 0; run <= kRuns; ++run) {
        const auto start = Clock::now();
        const std::string answer = caller.call("x_report", args);
        const double ms = bench_store::ms_since(start);
        // Parsing happens after the clock is read. With exceptions turned off, malformed text
        // gives a discarded value, and the raw answer can go into the error.
        const auto report = nlohmann::json::parse(answer, nullptr, false);
        if (report.is_discarded() || !report.is_object()) throw std::runtime_error("x_report: " + answer);
        // Exactly 2,000 shows that the closed shifts' sales stayed out of the report.
        if (report["sale_count"] != kShiftSales)
          throw std::runtime_error("x_report counted " + report["sale_count"].dump());
        if (!report["print_job_uuid"].is_string()) throw std::runtime_error("x_report queued no print job");
        if (run > 0) times.push_back(ms);  // the first warms the caches
      }
    }
    plugin.finish();
    state.counters["figure_ms"] = median(times);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
// One iteration is enough because the function repeats the call itself. The library's own time
// covers the set of calls with their checks; the result to read is figure_ms.
BENCHMARK(x_report_ms)->Name("shift.x_report_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
