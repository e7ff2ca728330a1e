// The till on the shop of five years (1,000,000 sales) against the same shop at 50,000 sales, in the same
// run: each figure's calls take turns on the two, so that a slower spell of the machine weighs on both, and
// each ratio is the median on the large store over the median on the small one. Both shops are copied once
// for the run (the benchmarks write) and the copies removed at its end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "bench_store.hpp"
#include "commands/invoke.hpp"
#include "commands/plugin.hpp"
#include "core/till_gate.hpp"
#include "db/backup.hpp"
#include "db/connection.hpp"
#include "five_year_store.hpp"
#include "plugin_caller.hpp"
#include "quiet_plugin.hpp"
#include "records/ids.hpp"
#include "records/record_json.hpp"
#include "records/time_util.hpp"
#include "selling/complete_sale.hpp"
#include "signed_in.hpp"

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::median;
using bench_store::ms_since;

constexpr int kFull = 1'000'000;
constexpr int kSmall = 50'000;
constexpr int kSaleRuns = 51;
constexpr int kReadRuns = 101;
constexpr int kLinesPerSale = 10;
constexpr int kShiftSales = 500;

using bench_calls::Caller;

// A copy of a shop opened by the command plugin as the till opens it (workers off), the open shift's cashier
// signed in.
class ShopTill {
 public:
  explicit ShopTill(int sales)
      : dir_("vorlek-scale-bench"),
        shop_(five_year_store::copy_of(five_year_store::shop(sales), dir_.path / "data")),
        plugin_(bench_plugin::quiet_host(bench_plugin::kMemorySecrets)),
        caller_(plugin_) {
    bench_plugin::set_up(plugin_, shop_.data_dir);
    till_ = bench_plugin::core_of(plugin_);
    if (auto opened = till_->opened(); !opened) throw std::runtime_error(opened.error().message());
    session_ = bench_sessions::signed_in(*till_, shop_.staff_uuid, "Wanjiru", "cashier");
  }
  ~ShopTill() {
    till_.reset();
    plugin_.finish();
  }
  ShopTill(const ShopTill&) = delete;
  ShopTill& operator=(const ShopTill&) = delete;

  const five_year_store::Shop& shop() const { return shop_; }
  till::Till& till() { return *till_; }
  const auth::Session& session() const { return session_; }

  // The time of one command from its dispatch to its answer; `check` looks at the answer.
  double call_ms(const std::string& command, nlohmann::json args,
                 const std::function<void(const std::string&)>& check = {}) {
    const auto start = Clock::now();
    const std::string answer = caller_.call(command, std::move(args));
    const double ms = ms_since(start);
    if (check) check(answer);
    return ms;
  }

  // A ten-line cart priced, then completed as the sale screen completes it, paid in cash with change; the time
  // of complete_sale.
  double sale_ms(int run) {
    Cart cart;
    for (int l = 0; l < kLinesPerSale; ++l) {
      CartLine line;
      line.line_uuid = ids::new_uuid();
      line.item.source = CartLineItem::Catalogue{bench_store::item_uuid((run * 7919 + l * 9973) % shop_.items),
                                                 std::nullopt, std::nullopt};
      line.quantity = {1000};
      cart.lines.push_back(std::move(line));
    }
    auto quote = selling::price_cart(*till_, session_, cart, {});
    if (!quote) throw std::runtime_error("price_cart: " + quote.error().message());
    pricing::Tender cash;
    cash.method = pricing::PaymentMethod::Cash;
    cash.amount_cents = quote->priced.total_cents;
    cash.tendered_cents = (cash.amount_cents / 100'000 + 1) * 100'000;
    const auto start = Clock::now();
    auto sale = selling::complete_sale(*till_, session_, cart, {cash}, {});
    const double ms = ms_since(start);
    if (!sale) throw std::runtime_error("complete_sale: " + sale.error().message());
    if (!sale->print_job_uuid) throw std::runtime_error("the sale queued no receipt");
    return ms;
  }

 private:
  BenchDir dir_;
  five_year_store::Shop shop_;
  commands::Plugin plugin_;
  Caller caller_;
  std::shared_ptr<till::Till> till_;
  auth::Session session_;
};

// Both shops, opened once for every figure of the run.
struct Pair {
  ShopTill small{kSmall};
  ShopTill full{kFull};
};

Pair& pair() {
  static Pair tills;
  return tills;
}

struct Sides {
  double full_ms = 0;
  double small_ms = 0;
};

// `runs` turns of `one(till, run)` on each side, the first of each side untimed (it warms the caches).
Sides alternate(int runs, const std::function<double(ShopTill&, int)>& one) {
  Pair& tills = pair();
  std::vector<double> full, small;
  for (int run = 0; run <= runs; ++run) {
    const double f = one(tills.full, run);
    const double s = one(tills.small, run);
    if (run == 0) continue;
    full.push_back(f);
    small.push_back(s);
  }
  return {median(full), median(small)};
}

void report(benchmark::State& state, const Sides& sides) {
  state.counters["figure_x"] = sides.full_ms / sides.small_ms;
  state.counters["full_ms"] = sides.full_ms;
  state.counters["small_ms"] = sides.small_ms;
}

// Runs `measure` once for the figure; an exception skips it with its text.
void figure(benchmark::State& state, const std::function<void()>& measure) {
  try {
    for (auto _ : state) measure();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::uint64_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

void store_mb(benchmark::State& state) {
  figure(state, [&] { state.counters["figure_MB"] = mb(size_or_zero(five_year_store::shop(kFull).store)); });
}
BENCHMARK(store_mb)->Name("scale.store_mb")->Iterations(1)->Unit(benchmark::kMillisecond);

// The folder at full retention holds the kept copies of every reason and the one being made, each the size of
// one real timed backup of the large store; the live log's growth while that backup runs is added, as it sits on
// the same disk until the copy ends.
// The disk is shared and holds at most one copy of the large store besides the shop itself: the backup is taken
// first, on a read-only connection to the shop (it never writes there), and removed; then, on the copy the other
// figures use, a reader holds its snapshot as VACUUM INTO does while a sale a second goes on on the till's
// writer, and the log's growth is sampled.
void backups_peak_mb(benchmark::State& state) {
  figure(state, [&] {
    const five_year_store::Shop& shop = five_year_store::shop(kFull);
    const BenchDir dir("vorlek-scale-backup");
    constexpr std::uint64_t kLeaveFree = 10ULL << 30;
    if (fs::space(dir.path).available < size_or_zero(shop.store) + kLeaveFree)
      throw std::runtime_error("not enough free disk for a copy of the store");
    std::uint64_t copy_bytes = 0;
    double backup_ms = 0;
    {
      auto reader = db::open_connection(shop.store, bench_store::kKey, db::Access::backup);
      if (!reader) throw std::runtime_error(reader.error().message());
      const auto start = Clock::now();
      auto copy = backup::take_backup(dir.path, *reader, bench_store::kKey, backup::BackupReason::Timed,
                                      time_util::now_ms());
      backup_ms = ms_since(start);
      if (!copy) throw std::runtime_error("take_backup: " + copy.error().message());
      copy_bytes = copy->size_bytes;
      fs::remove(copy->path);
    }

    ShopTill& till = pair().full;
    const fs::path wal = till.shop().store.string() + "-wal";
    auto reader = db::open_connection(till.shop().store, bench_store::kKey, db::Access::read);
    if (!reader) throw std::runtime_error(reader.error().message());
    till.sale_ms(9'999);  // the log as a working till has it, then held
    const std::uint64_t wal_before = size_or_zero(wal);
    if (auto held = reader->execute_batch("BEGIN; SELECT count(*) FROM units;"); !held)
      throw std::runtime_error(held.error().message());
    std::uint64_t wal_peak = wal_before;
    int sales = 0;
    // The log grows by each sale's pages: a window of two minutes at most, scaled to the backup's length.
    const double window_ms = std::min(backup_ms, 120'000.0);
    const auto start = Clock::now();
    while (ms_since(start) < window_ms) {
      const auto next = Clock::now() + std::chrono::seconds(1);
      till.sale_ms(10'000 + sales);
      ++sales;
      wal_peak = std::max(wal_peak, size_or_zero(wal));
      std::this_thread::sleep_until(next);
    }
    if (auto ended = reader->execute_batch("COMMIT"); !ended) throw std::runtime_error(ended.error().message());

    const std::size_t copies = backup::keep_count(backup::BackupReason::Timed) +
                               backup::keep_count(backup::BackupReason::ShiftClose) +
                               backup::keep_count(backup::BackupReason::PreMigration) + 1;
    const auto wal_growth =
        static_cast<std::uint64_t>(static_cast<double>(wal_peak - wal_before) * backup_ms / window_ms);
    state.counters["figure_MB"] = mb(copy_bytes * copies + wal_growth);
    state.counters["copy_MB"] = mb(copy_bytes);
    state.counters["copies"] = static_cast<double>(copies);
    state.counters["wal_growth_MB"] = mb(wal_growth);
    state.counters["backup_ms"] = backup_ms;
    state.counters["sales_during"] = sales;
  });
}
BENCHMARK(backups_peak_mb)->Name("scale.backups_peak_mb")->Iterations(1)->Unit(benchmark::kMillisecond);

void sale_complete_ratio(benchmark::State& state) {
  figure(state, [&] { report(state, alternate(kSaleRuns, [](ShopTill& t, int run) { return t.sale_ms(run); })); });
}
BENCHMARK(sale_complete_ratio)->Name("scale.sale_complete_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

void find_sale_ratio(benchmark::State& state) {
  figure(state, [&] {
    report(state, alternate(kReadRuns, [](ShopTill& t, int run) {
             // Receipts spread over the whole store, as customers bring back old and new sales alike.
             const std::string number = t.shop().receipt_number((run * 7919) % t.shop().sales);
             return t.call_ms("find_sale_for_return", {{"receiptNumberOrUuid", number}}, [&](const std::string& a) {
               if (a.find(number) == std::string::npos) throw std::runtime_error("find_sale_for_return answered " + a);
             });
           }));
  });
}
BENCHMARK(find_sale_ratio)->Name("scale.find_sale_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

void recent_sales_ratio(benchmark::State& state) {
  figure(state, [&] {
    report(state, alternate(kReadRuns, [](ShopTill& t, int) {
             return t.call_ms("recent_sales", {{"query", nullptr}}, [&](const std::string& a) {
               // The open shift's newest sale heads the list.
               if (a.find(t.shop().receipt_number(t.shop().sales - 1)) == std::string::npos)
                 throw std::runtime_error("recent_sales answered " + a.substr(0, 300));
             });
           }));
  });
}
BENCHMARK(recent_sales_ratio)->Name("scale.recent_sales_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

void customer_lookup_ratio(benchmark::State& state) {
  figure(state, [&] {
    report(state, alternate(kReadRuns, [](ShopTill& t, int run) {
             const std::string phone = t.shop().customer_phone((run * 997) % 5'000);
             return t.call_ms("find_customer", {{"phone", phone}}, [&](const std::string& a) {
               if (a.find(phone) == std::string::npos) throw std::runtime_error("find_customer answered " + a);
             });
           }));
  });
}
BENCHMARK(customer_lookup_ratio)->Name("scale.customer_lookup_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

void x_report_ratio(benchmark::State& state) {
  figure(state, [&] {
    report(state, alternate(kReadRuns, [](ShopTill& t, int) {
             return t.call_ms("x_report", {{"session", json::to_value(t.session())}}, [](const std::string& a) {
               const auto r = nlohmann::json::parse(a, nullptr, false);
               if (r.is_discarded() || !r.is_object() || !r.contains("sale_count"))
                 throw std::runtime_error("x_report: " + a.substr(0, 300));
               // The sales this run completed went into the open shift too.
               if (r["sale_count"].get<int>() < kShiftSales)
                 throw std::runtime_error("x_report counted " + r["sale_count"].dump());
             });
           }));
  });
}
BENCHMARK(x_report_ratio)->Name("scale.x_report_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
