// A cold start of the till on a store of 100,000 items and 50,000 earlier sales: from the start of the core
// (workers included, as the till program starts it) to the first scanned code answering, against opening
// the same store with its key check and the integrity check the start runs, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bench_store.hpp"
#include "bookings/restaurant_layer.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/outbox.hpp"
#include "db/sales.hpp"
#include "enrolled_till.hpp"
#include "records/ids.hpp"
#include "selling/catalogue_commands.hpp"
#include "selling/print_worker.hpp"
#include "till/open_device.hpp"
#include "till/start.hpp"

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::kKey;
using bench_store::median;
using bench_store::must;

constexpr int kItems = 100'000;
constexpr int kSales = 50'000;
constexpr int kUnsent = 40;  // the last sales' mutations are still waiting for the back office
constexpr int kRuns = 9;
constexpr const char* kShift = "0192f0a0-0000-7000-8000-00000000e001";
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000e002";
constexpr const char* kDeviceName = "Front till";
constexpr const char* kPrefix = bench_store::kReceiptPrefix;
constexpr std::int64_t kFirstSaleAt = 1'700'000'000'000;

using bench_store::shop_item_barcode;

// Three lines and one cash payment per sale, one sale a minute, each with its outbox mutation.
SaleRecord earlier_sale(int s) {
  const auto line = [s](const std::string& uuid, int l) {
    return bench_store::earlier_line(uuid, s, l, kItems, 1600);
  };
  return bench_store::three_line_cash_sale(s, kPrefix, kShift, kStaff, kFirstSaleAt, line);
}

void load_sales(db::Connection& conn) {
  for (int s = 0; s < kSales; ++s) {
    const SaleRecord sale = earlier_sale(s);
    must(repo::sales::insert_sale(conn, sale));
    repo::outbox::NewMutation m;
    m.mutation_uuid = ids::new_uuid();
    m.kind = "sale.complete";
    m.entity_uuid = sale.header.uuid;
    m.actor_staff_uuid = kStaff;
    m.client_created_at = m.created_at = sale.header.created_at;
    m.payload = nlohmann::json{{"sale_uuid", sale.header.uuid}, {"receipt_number", sale.header.receipt_number},
                               {"total_cents", sale.header.total_cents}};
    must(repo::outbox::insert(conn, m, sale.header.device_seq));
  }
  must(conn.run("UPDATE outbox SET status = 'applied', applied_at = created_at + 5000 WHERE device_seq < ?1",
                std::int64_t{kSales + 2 - kUnsent}));
  must(conn.run("UPDATE receipt_counter SET next_value = ?1 WHERE id = 1", std::int64_t{kSales + 1}));
  must(conn.run("UPDATE device_sequence SET next_value = ?1 WHERE id = 1", std::int64_t{kSales + 2}));
}

// The enrolled device as the till finds it after a day of trading: its secrets, the store with the device
// record, the staff, the closed shift, the catalogue and the sales, and the data folder's pointer to it.
void make_device(const fs::path& data_dir) {
  const fs::path device_dir = data_dir / kDeviceName;
  fs::create_directories(device_dir);
  bench_store::save_device_secrets(device_dir, kDeviceName, kKey);

  bench_store::make_store(device_dir, [](db::Connection& conn) {
    must(conn.execute_batch("BEGIN IMMEDIATE"));
    bench_store::insert_offline_device(conn);
    must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                  "VALUES (?1, 'Wanjiru', 'cashier', '[]', 0, 1, 1)",
                  std::string(kStaff)));
    must(conn.run("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
                  "closed_at, was_blind) VALUES (?1, 1, ?2, ?3, 500000, 'drawer', ?4, 0)",
                  std::string(kShift), std::string(kStaff), kFirstSaleAt, kFirstSaleAt + kSales * 60'000LL));
    bench_store::load_shop_catalogue(conn, kItems);
    load_sales(conn);
    must(conn.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
  });
  std::ofstream(data_dir / "current-device") << kDeviceName;
}

// The device folder, made once per run of the benchmark program.
const fs::path& data_dir() {
  static BenchDir dir("vorlek-till-bench");
  static const bool made = (make_device(dir.path), true);
  (void)made;
  return dir.path;
}

till::HostConfig host_config() {
  till::HostConfig config;
  config.data_dir = data_dir();
  config.app_version = "0.4.0";
  config.platform = "linux";
  config.secret_backend = 2;  // the bench's stand-in for the machine's secret store
  return config;
}

// The floor: the writable connection keyed and proved, and the integrity check the start runs.
double open_and_check_ms(const fs::path& file) {
  const auto start = Clock::now();
  auto conn = db::open_connection(file, kKey, db::Access::write);
  if (!conn) throw std::runtime_error(conn.error().message());
  auto check = db::run_check_pragma(*conn, "PRAGMA quick_check");
  if (!check || !check->sound) throw std::runtime_error("quick_check failed");
  return bench_store::ms_since(start);
}

// The start with the program's layers and workers, up to the answer of the first scan.
double start_until_scan_ms(int run) {
  const std::string code = shop_item_barcode((run * 7919) % kItems);
  const auto start = Clock::now();
  auto handle = workers::start(host_config(), std::make_shared<reservation_ops::RestaurantLayer>(),
                               std::make_shared<printing_ops::PrintLayer>());
  if (!handle) throw std::runtime_error(handle.error().message());
  auto found = catalogue_ops::lookup_code(**handle, code);
  const double ms = bench_store::ms_since(start);
  if (!found) throw std::runtime_error(found.error().message());
  if (!std::holds_alternative<catalogue_ops::code_lookups::Item>(found->match))
    throw std::runtime_error("the scanned code was not found");
  return ms;
}

// Both figures come from one series: floor and start taken in turns, so that the machine's load falls on both.
struct Series {
  double floor_ms = 0;
  double start_ms = 0;
};

const Series& series() {
  static const Series measured = [] {
    const fs::path file = data_dir() / kDeviceName / "till.db";
    // Once each untimed, so that both read a file the system has cached and the start has settled it.
    open_and_check_ms(file);
    start_until_scan_ms(0);
    std::vector<double> floors, starts;
    for (int run = 1; run <= kRuns; ++run) {
      floors.push_back(open_and_check_ms(file));
      starts.push_back(start_until_scan_ms(run));
    }
    return Series{median(floors), median(starts)};
  }();
  return measured;
}

void cold_start_ms(benchmark::State& state) {
  try {
    for (auto _ : state) {
      state.counters["figure_ms"] = series().start_ms;
      state.counters["open_and_check_ms"] = series().floor_ms;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(cold_start_ms)->Name("till.cold_start_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

void cold_start_ratio(benchmark::State& state) {
  try {
    for (auto _ : state) state.counters["figure_x"] = series().start_ms / series().floor_ms;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(cold_start_ratio)->Name("till.cold_start_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
