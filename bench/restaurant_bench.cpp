// Restaurant bills on a store holding 100,000 items, 30 open bills of 20 lines and 200 changes waiting to be
// sent. The first figure is the median time of one add_to_tab putting a dish with two options on a 40-line
// bill, its answer included; the second sets it against a plain transaction writing the rows the call wrote
// (the three lines, the bill's row and its outbox entry). Calls and baselines take turns, and the lines and
// outbox entries of each are removed again untimed, so every call finds the same bill; the ratio is the
// median of the pairs' ratios. The third is the median time of the restaurant view over those bills.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "bench_store.hpp"
#include "core/till_gate.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/tab_lines.hpp"
#include "db/tabs.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "restaurant/add_to_tab.hpp"
#include "restaurant/restaurant_view.hpp"
#include "secrets/memory_store.hpp"
#include "signed_in.hpp"

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::exec;
using bench_store::item_price;
using bench_store::item_uuid;
using bench_store::kKey;
using bench_store::median;
using bench_store::must;
using bench_store::Stmt;

constexpr int kItems = 100'000;
constexpr int kBills = 30;
constexpr int kLinesPerBill = 20;
// Positions 0 to 39 are the target bill's own lines. Baseline and take_back know a call's lines by
// position 40 and up, so load_store must give that bill exactly this many.
constexpr int kTargetLines = 40;
// The waiting entries take device_seq 1 to 200, and take_back deletes whatever lies above this
// number.
constexpr int kPending = 200;
// In add_to_tab_ms the first run only warms up, which leaves 100 pairs to take the medians from;
// view_ms counts all 101.
constexpr int kRuns = 101;
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000e002";
// load_store spells the same identifier out in the UPDATE that gives the dish its option group, so
// the two must change together.
constexpr const char* kDish = "0192f0a1-0000-7000-8000-000000000000";  // item 0, which has the options

// add_to_tab_ms fills the first three after its last run and add_to_tab_ratio reads two of them
// later; they are 0 until then.
double add_median_ms = 0;
double baseline_median_ms = 0;
double pair_ratio_median = 0;
double view_median_ms = 0;

// The number is padded to twelve digits, so bill 30 ends in 000000000030. The text is 36
// characters long and fits the buffer with its terminator.
std::string bill_uuid(int b) {
  char text[40];
  std::snprintf(text, sizeof text, "0192f0a2-0000-7000-8000-%012d", b);
  return text;
}

// The bill the dish goes on: the one after the 30 others.
const std::string& target_bill() {
  // Bills count from 0 to 29, so index 30 is the extra one. Being static, the string outlives the
  // call and the reference stays good.
  static const std::string uuid = bill_uuid(kBills);
  return uuid;
}

// A line of bill `b`, its item chosen by arithmetic so that every run of the bench loads the same
// items and prices; only the line's own uuid differs.
TabLine bill_line(const std::string& sale, int b, int position) {
  // Adding 1 after the remainder keeps item 0, the dish with options, off the loaded bills. Bill
  // 2, position 3 gives 106 + 291 = 397, so item 398.
  const int item = 1 + (b * 53 + position * 97) % (kItems - 1);
  TabLine l;
  l.uuid = ids::new_uuid();
  l.sale_uuid = sale;
  l.position = position;
  l.item_uuid = item_uuid(item);
  l.name = "Item " + std::to_string(item);
  l.quantity = pricing::Quantity{1000};
  l.unit_price_cents = l.charged_cents = item_price(item);
  l.added_by_staff_uuid = kStaff;
  l.added_at = 1'700'000'000'000;
  // Positions 0, 3, 6 and so on count as sent, 100 seconds after they were added: 7 of 20 lines on
  // an ordinary bill, 14 of 40 on the target.
  if (position % 3 == 0) l.sent_at = 1'700'000'100'000;
  return l;
}

// Items, a dish with a group of two options, the waiter, the device, a floor with a table per bill, the bills
// with their lines and the changes waiting; all in one transaction.
void load_store(db::Connection& conn) {
  sqlite3* db = conn.raw();
  exec(db, "BEGIN IMMEDIATE");
  {
    // Prepared once and bound again for each item; ?2 serves twice, as the name and, in lower
    // case, as the search text.
    Stmt item(db,
              "INSERT INTO catalogue_items (uuid, kind, name, price_cents, pricing_type, tax_code, tracks_stock, "
              "counts_as_visit, is_active, is_custom, search_text, updated_seq) "
              "VALUES (?1, 'product', ?2, ?3, 'fixed', 'A', 0, 0, 1, 0, lower(?2), 1)");
    for (int i = 0; i < kItems; ++i) {
      item.text(1, item_uuid(i));
      item.text(2, "Item " + std::to_string(i));
      item.integer(3, item_price(i));
      item.run();
    }
  }
  // The group takes from none to two options, which leaves room for both that add_to_tab_ms picks.
  // The option identifiers here are the ones it names.
  exec(db,
       "UPDATE catalogue_items SET modifier_groups = '[\"grp-sides\"]' WHERE uuid = "
       "'0192f0a1-0000-7000-8000-000000000000';"
       "INSERT INTO modifier_groups (uuid, name, min_select, max_select, is_active, updated_seq) "
       "VALUES ('grp-sides', 'Sides', 0, 2, 1, 1);"
       "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, sort_order) VALUES "
       "('mod-chips', 'grp-sides', 'Chips', 150, '1', 0), ('mod-salad', 'grp-sides', 'Salad', 120, '1', 1);"
       "INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', "
       "'{\"capabilities\": [\"tables\", \"payment_method\", \"quantity_on_any_item\"], \"restaurant\": {}}', 1);"
       "INSERT INTO floor_plans (uuid, name, width, height, sort_order, is_active, updated_seq) "
       "VALUES ('plan-1', 'Main hall', 800, 600, 0, 1, 1);");
  must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                "VALUES (?1, 'Achieng Otieno', 'waiter', '[]', 0, 1, 1)",
                std::string(kStaff)));
  DeviceState device = bench_store::device();
  device.device_uuid = "0192f0a0-0000-7000-8000-00000000e003";
  must(repo::device_state::insert(conn, device));
  must(repo::device_state::set_bootstrap_completed(conn, device.enrolled_at));
  // Numbers 1 to 200 belong to the waiting entries written below, so the sequence goes on from
  // 201. take_back relies on this to tell new entries from these.
  must(repo::device_state::raise_device_sequence(conn, kPending + 1));

  // The bound is inclusive: 31 bills on 31 tables, the last being the target. Together they hold
  // 30 * 20 + 40 = 640 lines.
  for (int b = 0; b <= kBills; ++b) {
    const std::string table = "table-" + std::to_string(b);
    must(conn.run("INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, "
                  "is_active, updated_seq) VALUES (?1, 'plan-1', ?2, 4, 'square', 0, 0, 80, 80, 1, 1)",
                  table, "T" + std::to_string(b + 1)));
    repo::restaurant::Tab tab;
    tab.sale_uuid = bill_uuid(b);
    tab.receipt_number = "NRB1-" + std::to_string(100 + b);
    tab.receipt_counter = 100 + b;
    tab.order_type = "dine_in";
    tab.dining_table_uuid = table;
    tab.covers = 4;
    tab.waiter_staff_uuid = kStaff;
    tab.opened_by_staff_uuid = kStaff;
    // Bills open a minute apart, so bill 30 opens 1,800,000 ms after bill 0.
    tab.opened_at = 1'700'000'000'000 + b * 60'000LL;
    tab.tab_version = 1;
    tab.status = "open";
    must(repo::restaurant::insert_tab(conn, tab));
    const int lines = b == kBills ? kTargetLines : kLinesPerBill;
    for (int p = 0; p < lines; ++p) must(repo::restaurant::insert_tab_line(conn, bill_line(tab.sale_uuid, b, p)));
  }

  Stmt outbox(db,
              "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid, "
              "actor_staff_uuid, client_created_at, payload, created_at, status) "
              "VALUES (?1, ?2, 'tab.lines_added', ?3, ?4, ?5, ?6, ?7, ?6, 'pending')");
  for (int i = 0; i < kPending; ++i) {
    // The entries go round all 31 bills in turn: entries 0 and 31 both belong to bill 0, and the
    // target bill gets six of the 200.
    const std::string sale = bill_uuid(i % (kBills + 1));
    outbox.text(1, ids::new_uuid());
    outbox.integer(2, i + 1);
    outbox.text(3, ids::new_uuid());
    outbox.text(4, sale);
    outbox.text(5, kStaff);
    outbox.integer(6, 1'700'000'000'000 + i * 1000LL);
    outbox.text(7, nlohmann::json{{"sale_uuid", sale}, {"lines", nlohmann::json::array()}}.dump());
    outbox.run();
  }
  exec(db, "COMMIT");
  // Moves the load's pages from the write-ahead log into the database file and empties the log, so
  // the timed writes don't start behind a log full of the load.
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// The rows of one table that a call wrote, read back column by column, to be written again under new keys.
struct CopiedRows {
  std::string table;
  std::vector<std::string> columns;
  // Each value is a copy made by sqlite3_value_dup and owned by this struct, so it outlives the
  // statement it was read from.
  std::vector<std::vector<sqlite3_value*>> rows;
  CopiedRows() = default;
  // Two copies would free the same values twice. A move leaves the source's vector empty, so its
  // destructor has nothing to free.
  CopiedRows(const CopiedRows&) = delete;
  CopiedRows(CopiedRows&&) = default;
  ~CopiedRows() {
    for (auto& row : rows)
      for (sqlite3_value* v : row) sqlite3_value_free(v);
  }
};

// Table and condition become part of the SQL text, so callers pass only names and keys made in
// this file. Columns are found at run time, so a column added to the table is copied too.
CopiedRows copy_rows(sqlite3* db, const std::string& table, const std::string& where) {
  Stmt select(db, "SELECT * FROM " + table + " WHERE " + where);
  CopiedRows copied;
  copied.table = table;
  for (int i = 0; i < sqlite3_column_count(select.s); ++i) copied.columns.push_back(sqlite3_column_name(select.s, i));
  while (sqlite3_step(select.s) == SQLITE_ROW) {
    std::vector<sqlite3_value*> row;
    // A column's value is good only until the next step of the statement, hence the duplicate,
    // which also keeps its storage type.
    for (int i = 0; i < sqlite3_column_count(select.s); ++i)
      row.push_back(sqlite3_value_dup(sqlite3_column_value(select.s, i)));
    copied.rows.push_back(std::move(row));
  }
  return copied;
}

// The plain transaction on the till's own writer: the three lines and the outbox entry under fresh keys,
// and the bill's row updated as a change updates it.
class Baseline {
 public:
  // Must be built after a call and before take_back, because it reads the rows that call left.
  // `reader` is used here only; the statements are prepared on the writer connection and run on
  // it.
  Baseline(database::Database& database, sqlite3* reader) : database_(database) {
    tables_.push_back(copy_rows(reader, "tab_lines", "sale_uuid = '" + target_bill() + "' AND position >= " +
                                                         std::to_string(kTargetLines)));
    // The call's entry holds the highest sequence number, so the 200 waiting ones are not picked.
    tables_.push_back(copy_rows(reader, "outbox", "device_seq = (SELECT MAX(device_seq) FROM outbox)"));
    // The dish and its two options are a line each. Any other count would set the call against a
    // different amount of writing.
    if (tables_[0].rows.size() != 3 || tables_[1].rows.size() != 1)
      throw std::runtime_error("the call did not write three lines and one outbox entry");
    auto writer = database_.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    sqlite3* db = writer->connection().raw();
    // RETURNING sees the row after the update, so 1 is taken off again: with 201 stored, the row
    // becomes 202 and the statement yields 201.
    device_seq_ = std::make_unique<Stmt>(
        db, "UPDATE device_sequence SET next_value = next_value + 1 WHERE id = 1 RETURNING next_value - 1");
    // Setting tab_version to itself writes the row while leaving the bill's version as it was.
    tab_ = std::make_unique<Stmt>(db,
                                  "UPDATE tabs SET tab_version = tab_version, edited_at = ?2, edited_via = 'till', "
                                  "edited_by_name = 'Achieng Otieno' WHERE sale_uuid = ?1");
    // One INSERT per table with numbered parameters in column order: columns uuid and position
    // would give "(uuid, position) VALUES (?1, ?2)". inserts_ therefore runs parallel to tables_.
    for (const auto& t : tables_) {
      std::string sql = "INSERT INTO " + t.table + " (", values;
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        sql += (i ? ", " : "") + t.columns[i];
        values += (i ? ", ?" : "?") + std::to_string(i + 1);
        const std::string& c = t.columns[i];
        // Old identifiers are gathered by value, not by place. run_ms swaps a matching text in
        // whatever column it stands, so copied rows that refer to one another still do so under
        // the fresh keys.
        if (c == "uuid" || c == "mutation_uuid" || c == "entity_uuid")
          for (const auto& row : t.rows)
            keys_.emplace(reinterpret_cast<const char*>(sqlite3_value_text(row[i])), "");
      }
      inserts_.push_back(std::make_unique<Stmt>(db, sql + ") VALUES (" + values + ")"));
    }
  }

  double run_ms() {
    // The new identifiers are made before the clock starts; waiting for the writer and the commit
    // are inside the measured time.
    for (auto& [old_key, fresh] : keys_) fresh = ids::new_uuid();
    const auto start = Clock::now();
    auto writer = database_.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    sqlite3* db = writer->connection().raw();
    exec(db, "BEGIN IMMEDIATE");
    const std::int64_t seq = device_seq_->run();
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      const CopiedRows& table = tables_[t];
      Stmt& insert = *inserts_[t];
      for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
          const int at = static_cast<int>(i + 1);
          // Tested by name before the type, since a sequence number is a plain integer that would
          // otherwise be copied. The new number also lies above 200, where take_back finds the
          // entry.
          if (table.columns[i] == "device_seq") {
            insert.integer(at, seq);
          } else if (sqlite3_value_type(row[i]) == SQLITE_TEXT) {
            // Only a whole text equal to an old key is swapped. A payload that merely contains one
            // is bound unchanged.
            auto found = keys_.find(reinterpret_cast<const char*>(sqlite3_value_text(row[i])));
            if (found != keys_.end())
              insert.text(at, found->second);
            else
              sqlite3_bind_value(insert.s, at, row[i]);
          } else {
            // NULLs, numbers and blobs go back with the type they were read with.
            sqlite3_bind_value(insert.s, at, row[i]);
          }
        }
        insert.run();
      }
    }
    tab_->text(1, target_bill());
    tab_->integer(2, time_util::now_ms());
    tab_->run();
    exec(db, "COMMIT");
    return bench_store::ms_since(start);
  }

 private:
  database::Database& database_;
  std::vector<CopiedRows> tables_;
  std::unique_ptr<Stmt> device_seq_, tab_;
  std::vector<std::unique_ptr<Stmt>> inserts_;
  std::map<std::string, std::string> keys_;
};

// Untimed: the target bill back at its 40 lines and the outbox at its 200 waiting changes.
void take_back(database::Database& database) {
  auto writer = database.lock_writer();
  if (!writer) throw std::runtime_error(writer.error().message());
  sqlite3* db = writer->connection().raw();
  // Deletes by range, not by key, so it serves after a call and after a baseline alike. The bill's
  // row and the device sequence are not wound back; later entries just get higher numbers.
  exec(db, ("DELETE FROM tab_lines WHERE sale_uuid = '" + target_bill() + "' AND position >= " +
            std::to_string(kTargetLines) + "; DELETE FROM outbox WHERE device_seq > " + std::to_string(kPending))
               .c_str());
}

// The loaded store and its signed-in waiter, built once for add_to_tab_ms and view_ms. `dir` is
// declared first and so destroyed last, after the till whose store lies in it.
struct Rig {
  BenchDir dir{"vorlek-restaurant-bench"};
  fs::path file;
  std::shared_ptr<till::Till> till;
  auth::Session session;

  Rig() {
    const fs::path device_dir = dir.path / "Front till";
    fs::create_directories(device_dir);
    file = device_dir / "till.db";
    auto database = bench_store::open_store(device_dir, load_store);
    till::HostConfig config;
    config.data_dir = dir.path;
    config.start_workers = false;
    config.file_logging = false;
    config.min_free_disk_bytes = 0;
    till = std::make_shared<till::Till>(std::move(config));
    // The database moves into the device here; from then on it is reached through the till, as
    // database() does.
    auto device = std::make_shared<till::OpenTill>(device_dir, std::move(database), "Front till", std::nullopt,
                                                   std::make_unique<secrets::MemoryStore>(), nullptr, false);
    if (auto installed = till->install_device(std::move(device)); !installed)
      throw std::runtime_error(installed.error().message());
    session = bench_sessions::signed_in(*till, kStaff, "Achieng Otieno", "waiter");
  }

  database::Database& database() {
    auto opened = till->opened();
    if (!opened) throw std::runtime_error(opened.error().message());
    return (*opened)->database();
  }
};

Rig& rig() {
  // Built on first use by whichever benchmark comes first. If the constructor throws, that
  // benchmark's catch reports it and the next call tries to build it again.
  static Rig made;
  return made;
}

// All 101 runs happen inside the single iteration, so the library's own time covers checks and
// clean-up as well; the real figures are the counters.
void add_to_tab_ms(benchmark::State& state) {
  try {
    Rig& r = rig();
    restaurant_ops::NewDish dish;
    dish.item_uuid = kDish;
    dish.options = {{"mod-chips", 1}, {"mod-salad", 1}};
    std::vector<double> times, baselines, ratios;
    std::unique_ptr<Baseline> baseline;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto view = restaurant_ops::add_to_tab(*r.till, r.session, target_bill(), {dish}, false);
        const double ms = bench_store::ms_since(start);
        if (!view) throw std::runtime_error("add_to_tab: " + view.error().message());
        // 41 lines are the 40 and the dish, whose options show under it and not as lines of their
        // own. The count also proves that the run before was taken back.
        if (view->lines.size() != kTargetLines + 1 || view->lines.back().options.size() != 2)
          throw std::runtime_error("the answer does not show the dish with its two options");
        if (!baseline) {
          // The first call's rows are the ones the baseline writes; that run only warms up both.
          auto reader = db::open_connection(r.file, kKey, db::Access::read);
          if (!reader) throw std::runtime_error(reader.error().message());
          baseline = std::make_unique<Baseline>(r.database(), reader->raw());
          // Only now may the call's rows go, as the baseline has copied them.
          take_back(r.database());
          baseline->run_ms();
          take_back(r.database());
          continue;
        }
        // Taken back before the baseline too, so that it also writes to a bill of 40 lines.
        take_back(r.database());
        const double base = baseline->run_ms();
        take_back(r.database());
        times.push_back(ms);
        baselines.push_back(base);
        // Kept per pair: with 2, 6 and 4 ms against 1, 3 and 4 ms the ratios are 2, 2 and 1,
        // median 2, while the medians 4 and 3 would give 1.33.
        ratios.push_back(ms / base);
      }
    }
    add_median_ms = median(times);
    baseline_median_ms = median(baselines);
    pair_ratio_median = median(ratios);
    state.counters["figure_ms"] = add_median_ms;
    state.counters["baseline_ms"] = baseline_median_ms;
  } catch (const std::exception& e) {
    // A failed run ends up here before the medians are set, so no partial figure is stored.
    state.SkipWithError(e.what());
  }
}
// Registered ahead of the ratio, which has nothing of its own to measure and needs the figures
// stored by this one.
BENCHMARK(add_to_tab_ms)->Name("restaurant.add_to_tab_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// Measured with the calls above.
void add_to_tab_ratio(benchmark::State& state) {
  // The library expects the loop to be run through, even with no work in it.
  for (auto _ : state) {
  }
  state.counters["baseline_ms"] = baseline_median_ms;
  state.counters["figure_x"] = pair_ratio_median;
}
BENCHMARK(add_to_tab_ratio)->Name("restaurant.add_to_tab_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

void view_ms(benchmark::State& state) {
  try {
    Rig& r = rig();
    std::vector<double> times;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto view = restaurant_ops::restaurant_view(*r.till);
        times.push_back(bench_store::ms_since(start));
        if (!view) throw std::runtime_error("restaurant_view: " + view.error().message());
        std::size_t on_tables = 0;
        // Tables are counted over all floor plans: 31 are expected, one per bill with the target's
        // included. The check comes after the clock has stopped.
        for (const auto& plan : view->floor_plans) on_tables += plan.tables.size();
        if (on_tables != kBills + 1) throw std::runtime_error("the view does not show every table");
      }
    }
    view_median_ms = median(times);
    state.counters["figure_ms"] = view_median_ms;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(view_ms)->Name("restaurant.view_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
