// Finding a sale brought back by its receipt number, on a store holding 50,000 earlier sales: the median
// time of one "find_sale_for_return" call through the command plugin, from the dispatch to the answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "commands/plugin.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "db/sales.hpp"
#include "enrolled_till.hpp"
#include "quiet_plugin.hpp"
#include "records/ids.hpp"
#include "till/open_device.hpp"

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::kKey;
using bench_store::median;
using bench_store::must;

constexpr int kEarlierSales = 50'000;
constexpr int kRuns = 201;
constexpr const char* kShift = "0192f0a0-0000-7000-8000-00000000d001";
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000d002";
constexpr const char* kDeviceName = "Front till";
constexpr const char* kPrefix = "NRB1-";

// Three lines and one cash payment per sale, one sale a minute.
SaleRecord earlier_sale(int s) {
  const auto line = [s](const std::string& uuid, int l) {
    SaleLineRow line;
    line.uuid = ids::new_uuid();
    line.sale_uuid = uuid;
    line.position = l;
    line.item_uuid = "item-" + std::to_string((s * 37 + l * 101) % 5000);
    line.unit_factor_milli = 1000;
    line.name = "Item " + std::to_string(l);
    line.item_kind = "product";
    line.quantity = {1000};
    line.unit_price_cents = line.price_cents = line.charged_cents = line.net_cents = 5'000 + l * 10;
    line.tracks_stock = true;
    line.stock_quantity = {1000};
    return line;
  };
  return bench_store::three_line_cash_sale(s, kPrefix, kShift, kStaff, 1'700'000'000'000, line);
}

// The device's secrets, its migrated store with the device record, a shift and the earlier sales, and the
// data folder's pointer to it: what an enrolled till finds at start.
void make_device(const fs::path& data_dir) {
  const fs::path device_dir = data_dir / kDeviceName;
  fs::create_directories(device_dir);
  bench_store::save_device_secrets(device_dir, kDeviceName, kKey);

  bench_store::make_store(device_dir, [](db::Connection& conn) {
    must(conn.execute_batch("BEGIN IMMEDIATE"));
    DeviceState device = bench_store::device();
    device.device_uuid = "0192f0a0-0000-7000-8000-00000000d003";
    device.api_base_url = "https://127.0.0.1:9";
    must(repo::device_state::insert(conn, device));
    must(repo::device_state::set_bootstrap_completed(conn, device.enrolled_at));
    must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                  "VALUES (?1, 'Wanjiru', 'cashier', '[]', 0, 1, 1)",
                  std::string(kStaff)));
    must(conn.run("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
                  "was_blind) VALUES (?1, 1, ?2, 1700000000000, 500000, 'drawer', 0)",
                  std::string(kShift), std::string(kStaff)));
    for (int s = 0; s < kEarlierSales; ++s) must(repo::sales::insert_sale(conn, earlier_sale(s)));
    must(conn.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
  });
  std::ofstream(data_dir / "current-device") << kDeviceName;
}

// One call through the plugin's dispatcher; the time until its answer, in ms.
double find_ms(commands::Plugin& plugin, const std::string& receipt_number) {
  auto answered = std::make_shared<std::promise<std::string>>();
  auto answer = answered->get_future();
  const auto start = Clock::now();
  commands::Invoke invoke{
      "find_sale_for_return", nlohmann::json{{"receiptNumberOrUuid", receipt_number}},
      commands::Reply(
          "find_sale_for_return", [answered](std::string text) { answered->set_value(std::move(text)); },
          [answered](nlohmann::json rejection) { answered->set_value("error " + rejection.dump()); })};
  if (!plugin.invoke_handler(invoke)) throw std::runtime_error("find_sale_for_return has no handler");
  const std::string text = answer.get();
  const double ms = bench_store::ms_since(start);
  if (text.starts_with("error ") || text.find(receipt_number) == std::string::npos)
    throw std::runtime_error("find_sale_for_return answered " + text);
  return ms;
}

void find_sale_ms(benchmark::State& state) {
  try {
    BenchDir dir("vorlek-returns-bench");
    make_device(dir.path);
    commands::Plugin plugin(bench_plugin::quiet_host(bench_plugin::kMemorySecrets));
    bench_plugin::set_up(plugin, dir.path);

    std::vector<double> times;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        // Receipts spread over the whole store, as customers bring back old and new sales alike.
        const int counter = 1 + (run * 7919) % kEarlierSales;
        const double ms = find_ms(plugin, repo::device_state::format_receipt_number(kPrefix, counter));
        if (run > 0) times.push_back(ms);  // the first warms the caches
      }
    }
    plugin.finish();
    state.counters["figure_ms"] = median(times);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(find_sale_ms)->Name("returns.find_sale_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
