// The till on the shop after five years of trading (a million sales): its cold start, an open with a key that
// opens nothing and a start on a page spoilt on the disk, a sale while the timed backup copies the store, the sync
// push waiting behind that backup, a sale while a sync pass pushes 5,000 queued records, ten sales tried after a
// page they read was spoilt under the till, and the close of the open shift with its backup. Everything that
// writes works on one copy of the shop, made at the first figure and removed after the last; a spoilt page is
// mended once its figure is taken.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "bench_store.hpp"
#include "bookings/restaurant_layer.hpp"
#include "core/database.hpp"
#include "core/db_errors.hpp"
#include "core/error_kinds.hpp"
#include "core/events.hpp"
#include "core/host.hpp"
#include "db/backup.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "db/outbox.hpp"
#include "db/rows.hpp"
#include "db/staff.hpp"
#include "five_year_store.hpp"
#include "records/cash_count.hpp"
#include "records/ids.hpp"
#include "records/server_clock.hpp"
#include "records/time_util.hpp"
#include "selling/catalogue_commands.hpp"
#include "selling/complete_sale.hpp"
#include "selling/print_worker.hpp"
#include "selling/shift_ops.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/sync_engine_rig.hpp"
#include "till/open_device.hpp"
#include "till/start.hpp"
#include "till/sync_cycle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::median;

constexpr int kShopSales = 1'000'000;
constexpr int kStartRuns = 1;  // each run reads the whole store twice: minutes on the million-sale shop
constexpr int kQuietSales = 40;
constexpr int kLinesPerSale = 5;
constexpr int kQueuedRecords = 5'000;
constexpr auto kSaleGap = 250ms;       // between two sales of the series: a busy counter
constexpr std::uint8_t kSecretBackend = 2;  // the process-wide memory store the shop keeps its secrets in
constexpr const char* kMutations = "/api/v1/pos/mutations";

constexpr std::uint64_t kDiskMargin = 5ULL << 30;  // left to the machine's other users beyond a full copy

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::uint64_t size_or_zero(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The process's resident memory now, and its peak since the last reset_peak, in MB (VmRSS, VmHWM).
double status_mb(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What a step took and how far it raised the process's resident peak above what it held when it began.
struct Cost {
  double ms = 0;
  double peak_mb = 0;
};

template <class F>
Cost cost_of(F step) {
  reset_peak();
  const double before = status_mb("VmRSS:");
  const auto start = Clock::now();
  step();
  return Cost{bench_store::ms_since(start), status_mb("VmHWM:") - before};
}

// Refuses a step that writes a whole copy of `store` when the disk would keep less than the margin.
void room_for_copy_of(const fs::path& store, const fs::path& into, const char* what) {
  const auto free = host::free_disk_bytes(into);
  const std::uint64_t needed = size_or_zero(store) + kDiskMargin;
  if (free && *free < needed)
    throw std::runtime_error(std::string("not enough free disk for ") + what + ": " + std::to_string(*free >> 20) +
                             " MiB free, " + std::to_string(needed >> 20) + " MiB needed");
}

template <class T>
T must(std::expected<T, errors::PosError> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message());
  return std::move(*r);
}
void must(const std::expected<void, errors::PosError>& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message());
}

till::HostConfig host_config(const fs::path& data_dir, bool start_workers) {
  till::HostConfig config;
  config.data_dir = data_dir;
  config.secret_backend = kSecretBackend;
  config.start_workers = start_workers;
  return config;
}

workers::TillHandle start_till(const fs::path& data_dir, bool start_workers) {
  return must(workers::start(host_config(data_dir, start_workers), std::make_shared<reservation_ops::RestaurantLayer>(),
                             std::make_shared<printing_ops::PrintLayer>()),
              "start");
}

std::array<std::uint8_t, 32> key_of(const five_year_store::Shop& shop) {
  auto store = till::open_secret_store(kSecretBackend, false, shop.data_dir / shop.device_name, shop.device_name);
  auto loaded = store->load();
  if (!loaded || !*loaded) throw std::runtime_error("the shop's secrets do not load");
  return (*loaded)->database_key;
}

// The copy every writing figure works on, and the till running on it once the start is measured.
struct Working {
  BenchDir dir{"vorlek-scale-start"};
  five_year_store::Shop shop;
  std::array<std::uint8_t, 32> key{};
  // Before the till, whose events set them, so that they outlive it.
  std::mutex backup_failure_mutex;  // guards backup_failure
  std::string backup_failure;       // what the last timed backup that failed said
  std::optional<workers::TillHandle> till;
  std::optional<auth::Session> session;
  std::vector<std::string> item_uuids;  // the items the sales pick from
  int sales_made = 0;

  Working() : shop(copy_of(five_year_store::shop(kShopSales), dir.path)), key(key_of(shop)) {}

  static five_year_store::Shop copy_of(const five_year_store::Shop& shop, const fs::path& into) {
    room_for_copy_of(shop.store, into, "the copy of the shop");
    return five_year_store::copy_of(shop, into);
  }

  fs::path device_dir() const { return shop.data_dir / shop.device_name; }
  till::Till& core() { return **till; }

  // The till as the program runs it, without its workers: the figures below drive the sync cycle themselves.
  void open_till() {
    till.emplace(start_till(shop.data_dir, false));
    core().events.subscribe([this](events::TillEvent event) {
      if (const auto* failed = event.get<events::kinds::BackupFailed>()) {
        std::lock_guard lock(backup_failure_mutex);
        backup_failure = failed->detail;
      }
    });
    auto device = must(core().opened(), "opened");
    auto member = device->db.read([&](db::Connection& conn) -> std::expected<StaffMember, errors::PosError> {
      auto found = repo::people::staff_by_uuid(conn, shop.staff_uuid);
      if (!found) return std::unexpected(errors::from_db(found.error()));
      if (!*found) return std::unexpected(errors::PosError{errors::kinds::NoOpenShift{}});
      return **found;
    });
    session = must(auth_ops::open_session(core(), must(std::move(member), "staff"), time_util::now_ms()), "session");
    for (int i = 0; i < 64; ++i) {
      const auto found = must(catalogue_ops::lookup_code(core(), shop.item_barcode((i * 1'543) % shop.items)), "scan");
      const auto* item = std::get_if<catalogue_ops::code_lookups::Item>(&found.match);
      if (!item) throw std::runtime_error("a scanned code was not an item");
      item_uuids.push_back(item->item_uuid);
    }
  }

  // One sale of five lines paid in cash with change; its time from the call to the answer.
  double sale_ms() {
    Cart cart;
    for (int l = 0; l < kLinesPerSale; ++l) {
      CartLine line;
      line.line_uuid = ids::new_uuid();
      const std::string& item = item_uuids[static_cast<std::size_t>(sales_made * 7 + l * 13) % item_uuids.size()];
      line.item.source = CartLineItem::Catalogue{item, std::nullopt, std::nullopt};
      line.quantity = {1000};
      cart.lines.push_back(std::move(line));
    }
    ++sales_made;
    const auto quote = must(selling::price_cart(core(), *session, cart, {}), "price_cart");
    pricing::Tender cash;
    cash.method = pricing::PaymentMethod::Cash;
    cash.amount_cents = quote.priced.total_cents;
    cash.tendered_cents = (quote.priced.total_cents / 100'000 + 1) * 100'000;
    const auto start = Clock::now();
    auto sale = selling::complete_sale(core(), *session, cart, {cash}, {});
    const double ms = bench_store::ms_since(start);
    must(sale, "complete_sale");
    return ms;
  }

  std::vector<double> quiet_sales() {
    std::vector<double> times;
    for (int i = 0; i < kQuietSales; ++i) {
      times.push_back(sale_ms());
      std::this_thread::sleep_for(kSaleGap);
    }
    return times;
  }

  struct Timed {
    double ms;
    Clock::time_point ended;
  };

  // Sales one after another, `kSaleGap` apart, until `done` is ready; `each` runs after every sale.
  template <class F, class Each>
  std::vector<Timed> sales_until(std::future<F>& done, Each each) {
    std::vector<Timed> sales;
    while (done.wait_for(0s) != std::future_status::ready) {
      const double ms = sale_ms();
      sales.push_back({ms, Clock::now()});
      each();
      done.wait_for(kSaleGap);
    }
    return sales;
  }

  void write(const std::function<std::expected<void, db::DbError>(db::Connection&)>& body, const char* what) {
    auto device = must(core().opened(), "opened");
    must(device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
           if (auto r = body(conn); !r) return std::unexpected(errors::from_db(r.error()));
           return {};
         }),
         what);
  }

  // The one integer a query over the till's store answers.
  template <class... A>
  std::int64_t count(std::string_view sql, const A&... args) {
    auto device = must(core().opened(), "opened");
    return must(device->db.read([&](db::Connection& conn) -> std::expected<std::int64_t, errors::PosError> {
                  auto row = repo::query_one_row(
                      conn, sql, [](const db::Statement& s) { return db::read_column<std::int64_t>(s, 0); }, args...);
                  if (!row) return std::unexpected(errors::from_db(row.error()));
                  return row->value_or(0);
                }),
                "count");
  }

  // As the till's own checkpoints run: on the writer, outside any transaction (a write's reads at its start
  // would hold the log).
  void checkpoint() {
    auto device = must(core().opened(), "opened");
    auto writer = must(device->db.lock_writer(), "writer");
    if (auto done = writer.connection().execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !done)
      throw std::runtime_error("checkpoint: " + done.error().message());
  }
};

// A measurement made once for the figures that share it; a failure is kept too, so that it is not run again.
template <class T>
struct Once {
  T value;
  std::string error;
};

template <class T>
const T& value_of(const Once<T>& kept) {
  if (!kept.error.empty()) throw std::runtime_error(kept.error);
  return kept.value;
}

template <class T, class F>
Once<T> attempt(F measure) {
  try {
    return Once<T>{measure(), {}};
  } catch (const std::exception& e) {
    return Once<T>{T{}, e.what()};
  }
}

std::optional<Working>& working_slot() {
  static std::optional<Working> slot;
  return slot;
}

Working& working() {
  auto& slot = working_slot();
  if (!slot) slot.emplace();
  return *slot;
}

// ---- the cold start

struct StartSeries {
  double start_ms = 0;
  double open_ms = 0;        // the writer opened, keyed and its key proved
  double check_ms = 0;       // "PRAGMA quick_check" on it
  double migrations_ms = 0;  // the migration runner finding nothing to do
  double rest_ms = 0;        // the start less the three, run by run
};

// The start's own steps on the store, one after another as the start runs them.
StartSeries start_steps(Working& w) {
  StartSeries s;
  auto start = Clock::now();
  auto database = must(database::Database::open(w.shop.store, w.key, 0), "open");
  s.open_ms = bench_store::ms_since(start);
  auto writer = must(database.lock_writer(), "writer");
  start = Clock::now();
  auto check = db::run_check_pragma(writer.connection(), "PRAGMA quick_check");
  s.check_ms = bench_store::ms_since(start);
  if (!check || !check->sound) throw std::runtime_error("quick_check failed");
  start = Clock::now();
  auto migrated = migrations::run_migrations(writer.connection(), w.device_dir() / "backups", w.key,
                                             migrations::migration_list());
  s.migrations_ms = bench_store::ms_since(start);
  if (!migrated) throw std::runtime_error("migrations: " + migrated.error().message());
  if (!migrated->applied.empty()) throw std::runtime_error("the shop's store is not at the newest schema");
  return s;
}

// The start with the program's layers and workers, up to the answer of the first scan.
double start_until_scan_ms(Working& w, int run) {
  const std::string code = w.shop.item_barcode((run * 7'919) % w.shop.items);
  const auto start = Clock::now();
  auto handle = start_till(w.shop.data_dir, true);
  const auto found = catalogue_ops::lookup_code(*handle, code);
  const double ms = bench_store::ms_since(start);
  if (!found) throw std::runtime_error("lookup_code: " + found.error().message());
  if (!std::holds_alternative<catalogue_ops::code_lookups::Item>(found->match))
    throw std::runtime_error("the scanned code was not found");
  return ms;
}

const StartSeries& start_series() {
  static const Once<StartSeries> measured = attempt<StartSeries>([] {
    Working& w = working();
    std::vector<double> starts, opens, checks, runs, rests;
    for (int run = 1; run <= kStartRuns; ++run) {
      const StartSeries steps = start_steps(w);
      opens.push_back(steps.open_ms);
      checks.push_back(steps.check_ms);
      runs.push_back(steps.migrations_ms);
      starts.push_back(start_until_scan_ms(w, run));
      rests.push_back(starts.back() - steps.open_ms - steps.check_ms - steps.migrations_ms);
    }
    return StartSeries{median(starts), median(opens), median(checks), median(runs), median(rests)};
  });
  return value_of(measured);
}

void cold_start_ms(benchmark::State& state) {
  try {
    for (auto _ : state) {
      const StartSeries& s = start_series();
      state.counters["figure_ms"] = s.start_ms;
      state.counters["open_and_key_ms"] = s.open_ms;
      state.counters["quick_check_ms"] = s.check_ms;
      state.counters["migrations_ms"] = s.migrations_ms;
      state.counters["rest_ms"] = s.rest_ms;
      state.counters["store_mb"] = mb(size_or_zero(working().shop.store));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(cold_start_ms)->Name("scale.cold_start_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a store the till cannot use as it is: a key that opens nothing, a page spoilt on the disk

constexpr std::int64_t kPageSize = 4096;

// Overwrites part of page `page` of the store and gives back what was there.
std::string spoil_page(const fs::path& store, std::int64_t page) {
  std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
  std::string was(200, '\0');
  file.seekg((page - 1) * kPageSize + 700);
  file.read(was.data(), static_cast<std::streamsize>(was.size()));
  file.seekp((page - 1) * kPageSize + 700);
  file << std::string(was.size(), '\x5a');
  return was;
}
void mend_page(const fs::path& store, std::int64_t page, const std::string& was) {
  std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * kPageSize + 700);
  file.write(was.data(), static_cast<std::streamsize>(was.size()));
}

// The store opened with a key that opens none of its pages: the open reads it a second time before it answers.
void refused_key_open_ms(benchmark::State& state) {
  try {
    for (auto _ : state) {
      Working& w = working();
      auto other = w.key;
      other[0] ^= 0xff;
      std::optional<errors::PosError> answer;
      const Cost open = cost_of([&] {
        auto opened = database::Database::open(w.shop.store, other, 0);
        if (!opened) answer = opened.error();
      });
      if (!answer || answer->code() != "must_set_up_again")
        throw std::runtime_error("the other key was not refused: " + (answer ? answer->message() : "opened"));
      state.counters["figure_ms"] = open.ms;
      state.counters["peak_mb"] = open.peak_mb;
      state.counters["store_mb"] = mb(size_or_zero(w.shop.store));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(refused_key_open_ms)->Name("scale.refused_key_open_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// The start on a store with one page spoilt: its check finds it, a second reading proves it, it opens damaged.
void spoilt_page_start_ms(benchmark::State& state) {
  try {
    for (auto _ : state) {
      Working& w = working();
      if (w.till) throw std::runtime_error("the till already runs on the copy");
      // The root of the sales table, which the check reads.
      std::int64_t page = 0;
      {
        auto conn = db::open_connection(w.shop.store, w.key, db::Access::read);
        if (!conn) throw std::runtime_error("open: " + conn.error().message());
        auto found = repo::query_one_row(
            *conn, "SELECT rootpage FROM sqlite_master WHERE name = 'sales'",
            [](const db::Statement& st) { return db::read_column<std::int64_t>(st, 0); });
        if (!found || !*found) throw std::runtime_error("the sales table has no root page");
        page = **found;
      }
      const std::string was = spoil_page(w.shop.store, page);
      std::optional<std::string> damage;
      const Cost start = cost_of([&] {
        auto handle = start_till(w.shop.data_dir, false);
        auto device = handle->opened_even_damaged();
        if (device) damage = (*device)->damage;
      });
      mend_page(w.shop.store, page, was);
      if (!damage) throw std::runtime_error("the spoilt page did not open damaged");
      state.counters["figure_ms"] = start.ms;
      state.counters["peak_mb"] = start.peak_mb;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(spoilt_page_start_ms)->Name("scale.spoilt_page_start_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the back office the sync figures push to

// On loopback, applying every pushed mutation; notes when each push arrives.
struct Office {
  testing_support::FakeBackOffice office;
  std::mutex mutex;  // guards pushes
  std::vector<Clock::time_point> pushes;

  explicit Office(const DeviceState& device) {
    ::setenv("VORLEK_TRUST_FILE", office.ca_file().string().c_str(), 1);
    office.on("POST", kMutations, [this](const testing_support::RecordedRequest& request) {
      {
        std::lock_guard lock(mutex);
        pushes.push_back(Clock::now());
      }
      return testing_support::apply_all(request);
    });
    office.on("GET", "/api/v1/pos/changes",
              testing_support::FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})"));
    const nlohmann::json own{{"uuid", device.device_uuid},
                             {"name", device.device_name},
                             {"code", device.device_code},
                             {"kind", "till"},
                             {"branch_uuid", device.branch_uuid},
                             {"receipt_prefix", device.receipt_prefix},
                             {"settings", nullptr},
                             {"wipe_requested", false}};
    office.on("POST", "/api/v1/pos/device/heartbeat",
              testing_support::FakeResponse::json(200, nlohmann::json{{"device", own}}.dump()));
    office.on("GET", "/api/v1/pos/tabs/open", testing_support::FakeResponse::json(200, R"({"data":[]})"));
  }

  std::optional<Clock::time_point> first_push_after(Clock::time_point t) {
    std::lock_guard lock(mutex);
    for (const auto& p : pushes)
      if (p >= t) return p;
    return std::nullopt;
  }
};

// The device pointed at the office, with a token for it and no back-off left from earlier passes.
std::unique_ptr<Office> office_for(Working& w) {
  auto device = must(w.core().opened(), "opened");
  auto saved = device->secrets->load();
  if (!saved || !*saved) throw std::runtime_error("the shop's secrets do not load");
  secrets::DeviceSecrets secrets = **saved;
  if (!secrets.access_token) {
    secrets.access_token = secure::String("bench-token");
    if (!device->secrets->save(secrets)) throw std::runtime_error("the token was not saved");
  }
  auto state = device->db.read([](db::Connection& conn) -> std::expected<DeviceState, errors::PosError> {
    auto row = repo::device_state::require(conn);
    if (!row) return std::unexpected(errors::from_db(row.error()));
    return *row;
  });
  auto office = std::make_unique<Office>(must(std::move(state), "device state"));
  const std::string url = office->office.base_url();
  w.write(
      [&](db::Connection& conn) -> std::expected<void, db::DbError> {
        if (auto r = conn.run("UPDATE device_state SET api_base_url = ?1, revoked_at = NULL", url); !r) return r;
        return conn.run("DELETE FROM local_settings WHERE key = 'sync.next_attempt_at'");
      },
      "back office address");
  return office;
}

// ---- the timed backup: sales and the push waiting behind it

struct BackupRun {
  double quiet_ms = 0;
  double during_ms = 0;
  int sales_during = 0;
  double push_ms = 0;  // the cycle's start to the first push: the backup, then the pass up to its push
  double push_quiet_ms = 0;  // the same without a backup due
  std::uint64_t wal_growth = 0;  // the log's peak size during the backup, over its size before
  std::uint64_t copy_bytes = 0;
};

fs::path timed_folder(Working& w) { return w.device_dir() / "backups" / "timed"; }

// One turn of the sync worker on its own thread, as "vorlek-sync" runs it; the time it started.
std::future<void> cycle_in_background(Working& w, Clock::time_point& started) {
  std::promise<void> ready;
  auto go = ready.get_future();
  auto cycle = std::async(std::launch::async, [&w, &started, ready = std::move(ready)]() mutable {
    started = Clock::now();
    ready.set_value();
    workers::sync_cycle(w.core());
  });
  go.wait();
  return cycle;
}

const BackupRun& backup_run() {
  static const Once<BackupRun> measured = attempt<BackupRun>([] {
    Working& w = working();
    if (!w.till) w.open_till();
    auto office = office_for(w);
    BackupRun run;
    std::vector<double> quiet = w.quiet_sales();

    // The backup due: the cycle copies the store, checks the copy, then pushes what was queued. A sale queued
    // before the cycle starts is the push the backup holds up.
    std::error_code ec;
    fs::remove_all(timed_folder(w), ec);
    room_for_copy_of(w.shop.store, w.device_dir(), "the timed backup");
    w.checkpoint();
    const fs::path wal = fs::path(w.shop.store.string() + "-wal");
    const std::uint64_t wal_before = size_or_zero(wal);
    std::uint64_t wal_peak = wal_before;
    w.sale_ms();
    Clock::time_point started;
    auto cycle = cycle_in_background(w, started);
    const auto sales = w.sales_until(cycle, [&] { wal_peak = std::max(wal_peak, size_or_zero(wal)); });
    cycle.get();
    const auto push = office->first_push_after(started);
    if (!push) throw std::runtime_error("the cycle with the backup pushed nothing");
    run.push_ms = std::chrono::duration<double, std::milli>(*push - started).count();
    auto listed = backup::list_backups(w.device_dir() / "backups", backup::BackupReason::Timed);
    if (!listed || listed->size() != 1) {
      std::lock_guard lock(w.backup_failure_mutex);
      throw std::runtime_error("the cycle took no timed backup" +
                               (w.backup_failure.empty() ? std::string() : ": " + w.backup_failure));
    }
    run.copy_bytes = listed->front().size_bytes;
    // Sales that ended after the push had the backup behind them.
    std::vector<double> during;
    for (const auto& sale : sales)
      if (sale.ended <= *push) during.push_back(sale.ms);

    // The same cycle again, the backup fresh: straight to the pass.
    w.sale_ms();
    cycle_in_background(w, started).get();
    const auto quiet_push = office->first_push_after(started);
    if (!quiet_push) throw std::runtime_error("the quiet cycle pushed nothing");
    run.push_quiet_ms = std::chrono::duration<double, std::milli>(*quiet_push - started).count();

    const std::vector<double> after = w.quiet_sales();
    quiet.insert(quiet.end(), after.begin(), after.end());
    if (during.empty()) throw std::runtime_error("no sale completed during the backup");
    run.quiet_ms = median(quiet);
    run.during_ms = median(during);
    run.sales_during = static_cast<int>(during.size());
    run.wal_growth = wal_peak - wal_before;
    return run;
  });
  return value_of(measured);
}

void sale_during_backup_ratio(benchmark::State& state) {
  try {
    for (auto _ : state) {
      const BackupRun& r = backup_run();
      state.counters["figure_x"] = r.during_ms / r.quiet_ms;
      state.counters["quiet_ms"] = r.quiet_ms;
      state.counters["during_ms"] = r.during_ms;
      state.counters["sales_during"] = r.sales_during;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(sale_during_backup_ratio)->Name("scale.sale_during_backup_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

void push_during_backup_ms(benchmark::State& state) {
  try {
    for (auto _ : state) {
      const BackupRun& r = backup_run();
      state.counters["figure_ms"] = r.push_ms;
      state.counters["quiet_ms"] = r.push_quiet_ms;
      state.counters["copy_mb"] = mb(r.copy_bytes);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(push_during_backup_ms)->Name("scale.push_during_backup_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

void backup_wal_growth_mb(benchmark::State& state) {
  try {
    for (auto _ : state) {
      const BackupRun& r = backup_run();
      state.counters["figure_MB"] = mb(r.wal_growth);
      state.counters["sales_during"] = r.sales_during;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(backup_wal_growth_mb)->Name("scale.backup_wal_growth_mb")->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a sync pass pushing 5,000 queued records

struct SyncRun {
  double quiet_ms = 0;
  double during_ms = 0;
  int sales_during = 0;
  double pass_ms = 0;
};

// Sale records as the till queues them, waiting for the back office.
void queue_records(Working& w) {
  w.write(
      [&](db::Connection& conn) -> std::expected<void, db::DbError> {
        for (int i = 0; i < kQueuedRecords; ++i) {
          repo::outbox::NewMutation m;
          m.mutation_uuid = ids::new_uuid();
          m.kind = "sale.complete";
          m.entity_uuid = ids::new_uuid();
          m.actor_staff_uuid = w.shop.staff_uuid;
          m.client_created_at = m.created_at = time_util::now_ms();
          nlohmann::json lines = nlohmann::json::array();
          for (int l = 0; l < kLinesPerSale; ++l)
            lines.push_back({{"line_uuid", ids::new_uuid()}, {"item_uuid", w.item_uuids[(i + l) % w.item_uuids.size()]},
                             {"quantity", "1.000"}, {"unit_price_cents", 15'000 + l}});
          m.payload = {{"sale_uuid", m.entity_uuid}, {"total_cents", 75'010}, {"lines", lines},
                       {"payments", {{{"method", "cash"}, {"amount_cents", 75'010}}}}};
          if (auto r = repo::outbox::enqueue(conn, m, true); !r) return std::unexpected(r.error());
        }
        return {};
      },
      "queue");
}

const SyncRun& sync_run() {
  static const Once<SyncRun> measured = attempt<SyncRun>([] {
    backup_run();  // the office is set up and a fresh timed backup keeps the cycle to its pass
    Working& w = working();
    auto office = office_for(w);
    SyncRun run;
    std::vector<double> quiet = w.quiet_sales();
    queue_records(w);
    w.checkpoint();
    // The pass must send what was queued before it; the sales made during it queue their own for the next.
    const std::int64_t last_queued = w.count("SELECT COALESCE(max(device_seq), 0) FROM outbox");
    Clock::time_point started;
    auto cycle = cycle_in_background(w, started);
    std::vector<double> during;
    for (const auto& sale : w.sales_until(cycle, [] {})) during.push_back(sale.ms);
    cycle.get();
    run.pass_ms = bench_store::ms_since(started);
    const std::int64_t left =
        w.count("SELECT count(*) FROM outbox WHERE device_seq <= ?1 AND status NOT IN ('applied', 'duplicate')",
                last_queued);
    if (left != 0)
      throw std::runtime_error("the pass left " + std::to_string(left) + " of the queued records unsent");
    const std::vector<double> after = w.quiet_sales();
    quiet.insert(quiet.end(), after.begin(), after.end());
    if (during.empty()) throw std::runtime_error("no sale completed during the pass");
    run.quiet_ms = median(quiet);
    run.during_ms = median(during);
    run.sales_during = static_cast<int>(during.size());
    return run;
  });
  return value_of(measured);
}

void sale_during_sync_ratio(benchmark::State& state) {
  try {
    for (auto _ : state) {
      const SyncRun& r = sync_run();
      state.counters["figure_x"] = r.during_ms / r.quiet_ms;
      state.counters["quiet_ms"] = r.quiet_ms;
      state.counters["during_ms"] = r.during_ms;
      state.counters["sales_during"] = r.sales_during;
      state.counters["pass_ms"] = r.pass_ms;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(sale_during_sync_ratio)->Name("scale.sale_during_sync_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- ten sales tried on the running till after a page they read was spoilt under it

constexpr int kSpoiltSales = 10;

struct SpoiltSales {
  double first_ms = 0;
  double rest_ms = 0;  // the other nine, each
  double peak_mb = 0;
};

// Every page the store's connections keep is let go, so that the next read of one comes from the file.
void drop_cached_pages(Working& w) {
  auto device = must(w.core().opened(), "opened");
  {
    auto writer = must(device->db.lock_writer(), "writer");
    if (!writer.connection().execute_batch("PRAGMA shrink_memory")) throw std::runtime_error("shrink_memory");
  }
  std::vector<database::ReaderGuard> readers;
  while (auto reader = device->db.idle_reader()) readers.push_back(std::move(*reader));
  for (auto& reader : readers)
    if (!reader.connection().execute_batch("PRAGMA shrink_memory")) throw std::runtime_error("shrink_memory");
}

const SpoiltSales& spoilt_sales() {
  static const Once<SpoiltSales> measured = attempt<SpoiltSales>([] {
    Working& w = working();
    if (!w.till) w.open_till();
    std::vector<std::pair<Cart, pricing::Tender>> sales;
    for (int i = 0; i < kSpoiltSales; ++i) {
      Cart cart;
      CartLine line;
      line.line_uuid = ids::new_uuid();
      line.item.source = CartLineItem::Catalogue{w.item_uuids[static_cast<std::size_t>(i) % w.item_uuids.size()],
                                                 std::nullopt, std::nullopt};
      line.quantity = {1000};
      cart.lines.push_back(std::move(line));
      const auto quote = must(selling::price_cart(w.core(), *w.session, cart, {}), "price_cart");
      pricing::Tender cash;
      cash.method = pricing::PaymentMethod::Cash;
      cash.amount_cents = quote.priced.total_cents;
      cash.tendered_cents = quote.priced.total_cents;
      sales.emplace_back(std::move(cart), cash);
    }
    // Every sale takes the next receipt number from this page.
    const std::int64_t page = w.count("SELECT rootpage FROM sqlite_master WHERE name = 'receipt_counter'");
    w.checkpoint();
    const std::string was = spoil_page(w.shop.store, page);
    drop_cached_pages(w);
    SpoiltSales run;
    std::vector<double> times;
    std::string answers;
    const Cost all = cost_of([&] {
      for (const auto& [cart, cash] : sales) {
        const auto start = Clock::now();
        auto sale = selling::complete_sale(w.core(), *w.session, cart, {cash}, {});
        times.push_back(bench_store::ms_since(start));
        answers += (sale ? std::string("done") : sale.error().code()) + " ";
      }
    });
    mend_page(w.shop.store, page, was);
    drop_cached_pages(w);
    if (answers.find("done") != std::string::npos) throw std::runtime_error("a sale went through: " + answers);
    run.first_ms = times.front();
    run.rest_ms = (std::accumulate(times.begin() + 1, times.end(), 0.0)) / (kSpoiltSales - 1);
    run.peak_mb = all.peak_mb;
    return run;
  });
  return value_of(measured);
}

void spoilt_page_sales_ms(benchmark::State& state) {
  try {
    for (auto _ : state) {
      const SpoiltSales& r = spoilt_sales();
      state.counters["figure_ms"] = r.first_ms + r.rest_ms * (kSpoiltSales - 1);
      state.counters["first_ms"] = r.first_ms;
      state.counters["each_later_ms"] = r.rest_ms;
      state.counters["peak_mb"] = r.peak_mb;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(spoilt_page_sales_ms)->Name("scale.spoilt_page_sales_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the close of the open shift, its backup included; last, as it closes the shift

void close_shift_ms(benchmark::State& state) {
  try {
    for (auto _ : state) {
      Working& w = working();
      if (!w.till) w.open_till();
      // The timed copy has been measured: the close's copy takes its place on the disk.
      std::error_code ec;
      fs::remove_all(timed_folder(w), ec);
      room_for_copy_of(w.shop.store, w.device_dir(), "the shift-close backup");
      CashCount count;
      count.counted_cash_cents = 0;
      count.note = "counted at the close";
      const auto start = Clock::now();
      auto report = shift_ops::close_shift(w.core(), *w.session, count);
      const double ms = bench_store::ms_since(start);
      if (!report) throw std::runtime_error("close_shift: " + report.error().message());
      if (report->kind != "close") throw std::runtime_error("the close answered no Z report");
      auto listed = backup::list_backups(w.device_dir() / "backups", backup::BackupReason::ShiftClose);
      if (!listed || listed->empty()) throw std::runtime_error("the close took no backup");
      state.counters["figure_ms"] = ms;
      state.counters["copy_mb"] = mb(listed->front().size_bytes);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  working_slot().reset();  // the copy and its backups go now
}
BENCHMARK(close_shift_ms)->Name("scale.close_shift_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
