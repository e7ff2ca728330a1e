// Completing a 10-line sale paid in cash with change, on a store holding 100,000 items and 50,000 earlier
// sales. The first figure is the median time of one complete_sale; the second sets it against a bare
// baseline on the same store: one plain transaction writing the rows the sale wrote (header, lines,
// payment, receipt counter, outbox entry, stock, print job, stored receipt, the open sale's removal).
// Sales and baselines take turns, so that a slower spell of the disk weighs on both; the ratio is the
// median of the pairs' ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/sessions.hpp"
#include "bench_store.hpp"
#include "core/till_gate.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "db/printers.hpp"
#include "db/sales.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"
#include "selling/complete_sale.hpp"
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
constexpr int kEarlierSales = 50'000;
// rows_of_sale demands exactly this many line rows and stock items from the sale it copies.
constexpr int kLinesPerSale = 10;
// The first run only warms up and supplies the rows to copy, so the medians rest on 100 pairs.
constexpr int kRuns = 101;
constexpr const char* kShift = "0192f0a0-0000-7000-8000-00000000b001";
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000b002";

// Filled by complete_ms after its last run; complete_ratio reads the last two, which are 0 until
// then.
double complete_median_ms = 0;
double baseline_median_ms = 0;
double pair_ratio_median = 0;


// Items with their search rows and stock, staff, the device, an open shift, a receipt printer with a drawer,
// and the earlier sales with their (sent) outbox entries; all in one transaction.
void load_store(db::Connection& conn) {
  sqlite3* db = conn.raw();
  exec(db, "BEGIN IMMEDIATE");
  exec(db, "INSERT INTO units (uuid, name, symbol, allows_decimals, updated_seq) VALUES ('u-pc', 'Piece', 'pc', 0, 1)");
  {
    // Each item gets a row in three tables, 300,000 rows in all, through statements prepared once
    // and bound again in every pass.
    Stmt item(db,
              "INSERT INTO catalogue_items (uuid, kind, name, sku, barcode, price_cents, pricing_type, tax_code, "
              "stock_unit_uuid, tracks_stock, counts_as_visit, is_active, is_custom, search_text, updated_seq) "
              "VALUES (?1, 'product', ?2, ?3, ?4, ?5, 'fixed', 'A', 'u-pc', 1, 0, 1, 0, lower(?2), 1)");
    Stmt search(db, "INSERT INTO catalogue_search (item_uuid, variant_uuid, name, sku, barcode, category_name) "
                    "VALUES (?1, '', ?2, ?3, ?4, NULL)");
    Stmt stock(db, "INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
                   "VALUES (?1, '', '500.000', 1, '0.000')");
    for (int i = 0; i < kItems; ++i) {
      // Everything follows from the index: item 7 is "Item 7" with SKU7 and barcode 6161000000007,
      // so no two items share a code.
      const std::string uuid = item_uuid(i), name = "Item " + std::to_string(i), sku = "SKU" + std::to_string(i),
                        barcode = std::to_string(6161000000000LL + i);
      item.text(1, uuid);
      item.text(2, name);
      item.text(3, sku);
      item.text(4, barcode);
      item.integer(5, item_price(i));
      item.run();
      search.text(1, uuid);
      search.text(2, name);
      search.text(3, sku);
      search.text(4, barcode);
      search.run();
      stock.text(1, uuid);
      stock.run();
    }
  }
  must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                "VALUES (?1, 'Wanjiru', 'cashier', '[]', 0, 1, 1)",
                std::string(kStaff)));
  DeviceState device = bench_store::device();
  device.device_uuid = "0192f0a0-0000-7000-8000-00000000b003";
  must(repo::device_state::insert(conn, device));
  must(repo::device_state::set_bootstrap_completed(conn, device.enrolled_at));
  // The earlier sales hold receipt counters 1 to 50,000, so the next one is 50,001.
  must(repo::device_state::raise_receipt_counter_at_enrolment(conn, kEarlierSales + 1));
  // The shift holds sequence number 1 and the sales 2 to 50,001, which makes 50,002 the next free
  // number.
  must(repo::device_state::raise_device_sequence(conn, kEarlierSales + 2));
  // The shift starts an hour before the bench runs and is left open; the earlier sales are booked
  // on it as well, though their own times are fixed ones.
  must(conn.run("INSERT INTO shifts (uuid, device_seq, staff_uuid, opened_at, opening_float_cents, float_source, "
                "was_blind) VALUES (?1, 1, ?2, ?3, 500000, 'drawer', 0)",
                std::string(kShift), std::string(kStaff), time_util::now_ms() - 3'600'000));
  // complete_ms rejects a sale without a receipt job and a drawer pulse, and this printer is what
  // provides for them.
  must(repo::printers::save(conn, bench_store::counter_printer()));

  // ?6 fills three columns, so each entry was made, stored and applied at the moment of its sale.
  Stmt outbox(db,
              "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid, "
              "actor_staff_uuid, client_created_at, payload, created_at, status, applied_at) "
              "VALUES (?1, ?2, 'sale.recorded', ?3, ?4, ?5, ?6, '{}', ?6, 'applied', ?6)");
  const std::int64_t first_at = 1'700'000'000'000;
  for (int s = 0; s < kEarlierSales; ++s) {
    SaleRecord sale;
    SaleHeader& h = sale.header;
    h.uuid = ids::new_uuid();
    h.receipt_counter = s + 1;
    h.receipt_number = repo::device_state::format_receipt_number(device.receipt_prefix, h.receipt_counter);
    h.device_seq = s + 2;
    h.shift_uuid = kShift;
    h.sold_by_staff_uuid = kStaff;
    h.payment_method = pricing::PaymentMethod::Cash;
    for (int l = 0; l < 3; ++l) sale.lines.push_back(bench_store::earlier_line(h.uuid, s, l, kItems, 0));
    // The totals are summed from the lines, and the payment is made from the header, so the header
    // must be complete before cash_payment takes it.
    for (const auto& l : sale.lines) h.subtotal_cents += l.price_cents;
    h.total_cents = h.paid_cents = h.subtotal_cents;
    h.tax_cents = 0;
    h.prices_include_tax = true;
    h.priced_offline = true;
    // One sale a minute, so 50,000 sales stretch over nearly 35 days.
    h.created_at = first_at + s * 60'000LL;
    h.completed_at = h.created_at;
    sale.payments.push_back(bench_store::cash_payment(h));
    must(repo::sales::insert_sale(conn, sale));
    outbox.text(1, ids::new_uuid());
    // The entry carries its sale's own sequence number and uuid, the same link by which
    // rows_of_sale later finds the entry of a timed sale.
    outbox.integer(2, h.device_seq);
    outbox.text(3, h.uuid);
    outbox.text(4, kShift);
    outbox.text(5, kStaff);
    outbox.integer(6, h.created_at);
    outbox.run();
  }
  exec(db, "COMMIT");
  // Writes the log back into the database file and empties it, so the first timed sale doesn't
  // inherit the load's log.
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// The rows one completed sale wrote, read back column by column, to be written again under new keys.
struct CopiedRows {
  // Plain data without a destructor: the values in `rows` are freed by the SaleRows that holds the
  // table.
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<sqlite3_value*>> rows;
};

// Owner of every duplicated value. It is handed on by unique_ptr, so the values are freed once,
// and Baseline only borrows it.
struct SaleRows {
  std::vector<CopiedRows> tables;
  std::vector<std::string> stock_items;  // the lines' items, for the stock updates
  ~SaleRows() {
    for (auto& t : tables)
      for (auto& row : t.rows)
        for (sqlite3_value* v : row) sqlite3_value_free(v);
  }
};

// Appends the rows of `table` whose column `where` equals `key`. The key is bound, while both
// names become SQL text and come from the fixed calls in rows_of_sale.
void copy_rows(sqlite3* db, SaleRows& out, const std::string& table, const std::string& where,
               const std::string& key) {
  Stmt select(db, "SELECT * FROM " + table + " WHERE " + where + " = ?1");
  select.text(1, key);
  CopiedRows copied;
  copied.table = table;
  for (int i = 0; i < sqlite3_column_count(select.s); ++i) copied.columns.push_back(sqlite3_column_name(select.s, i));
  while (sqlite3_step(select.s) == SQLITE_ROW) {
    std::vector<sqlite3_value*> row;
    // A column's value lasts only until the next step, so it is duplicated; the copy keeps its
    // type, NULL included.
    for (int i = 0; i < sqlite3_column_count(select.s); ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(select.s, i)));
    copied.rows.push_back(std::move(row));
  }
  out.tables.push_back(std::move(copied));
}

// Gathers what one sale left in six tables. The order matters twice: the row counts below are
// checked by position, and the baseline inserts in this order, so the header goes in before the
// lines and payments that name it.
std::unique_ptr<SaleRows> rows_of_sale(sqlite3* db, const std::string& sale_uuid) {
  auto rows = std::make_unique<SaleRows>();
  copy_rows(db, *rows, "sales", "uuid", sale_uuid);
  copy_rows(db, *rows, "sale_lines", "sale_uuid", sale_uuid);
  copy_rows(db, *rows, "sale_payments", "sale_uuid", sale_uuid);
  copy_rows(db, *rows, "outbox", "entity_uuid", sale_uuid);
  copy_rows(db, *rows, "print_jobs", "source_uuid", sale_uuid);
  copy_rows(db, *rows, "sale_receipts", "sale_uuid", sale_uuid);
  // One entry per stock-tracking line, in line order; the warm-up run of the baseline lowers the
  // stock of these same items.
  Stmt items(db, "SELECT item_uuid FROM sale_lines WHERE sale_uuid = ?1 AND tracks_stock = 1 ORDER BY position");
  items.text(1, sale_uuid);
  while (sqlite3_step(items.s) == SQLITE_ROW)
    rows->stock_items.push_back(reinterpret_cast<const char*>(sqlite3_column_text(items.s, 0)));
  // What a completed cash sale must have written, or the comparison means nothing.
  const std::array<std::size_t, 6> expected = {1, kLinesPerSale, 1, 1, 1, 1};
  // Entry t is the count for the t-th table copied above: one header, ten lines, and one row each
  // for the rest. A table added there needs its count added here.
  for (std::size_t t = 0; t < expected.size(); ++t)
    if (rows->tables[t].rows.size() != expected[t])
      throw std::runtime_error("the sale wrote " + std::to_string(rows->tables[t].rows.size()) + " rows of " +
                               rows->tables[t].table);
  if (rows->stock_items.size() != static_cast<std::size_t>(kLinesPerSale))
    throw std::runtime_error("the sale's lines do not all track stock");
  return rows;
}

// The plain transaction: prepared statements, the copied rows with every identifier of the sale replaced.
// It runs on the till's own writer connection, so that neither side finds its page cache emptied by the
// other's writes.
class Baseline {
 public:
  // Prepares all statements once, so that a run costs only binding, stepping and committing. They
  // belong to the writer connection and must run on it.
  Baseline(database::Database& database, const SaleRows& rows) : database_(database), rows_(rows) {
    auto writer = database_.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    sqlite3* db = writer->connection().raw();
    // RETURNING gives the value after the update, hence the minus 1: a stored 50,002 becomes
    // 50,003 and 50,002 is handed out.
    receipt_counter_ = std::make_unique<Stmt>(
        db, "UPDATE receipt_counter SET next_value = next_value + 1 WHERE id = 1 RETURNING next_value - 1");
    device_seq_ = std::make_unique<Stmt>(
        db, "UPDATE device_sequence SET next_value = next_value + 1 WHERE id = 1 RETURNING next_value - 1");
    // The delta is kept as text with three decimals: '0.000' becomes '-1.000', the one piece each
    // line sells.
    stock_ = std::make_unique<Stmt>(
        db, "UPDATE stock_levels SET local_delta = printf('%.3f', CAST(local_delta AS REAL) - 1) "
            "WHERE item_uuid = ?1 AND variant_uuid = ''");
    // Run every time, even when no open sale is stored; a DELETE that matches nothing still
    // succeeds.
    open_sale_ = std::make_unique<Stmt>(db, "DELETE FROM local_settings WHERE key = 'sale.open'");
    for (const auto& t : rows.tables) {
      // Builds the INSERT with one numbered parameter per column, so columns uuid and total_cents
      // would give "(uuid, total_cents) VALUES (?1, ?2)". inserts_ keeps the order of rows.tables
      // and is indexed with it.
      std::string sql = "INSERT INTO " + t.table + " (", values;
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        sql += (i ? ", " : "") + t.columns[i];
        values += (i ? ", ?" : "?") + std::to_string(i + 1);
      }
      inserts_.push_back(std::make_unique<Stmt>(db, sql + ") VALUES (" + values + ")"));
    }
    // Every text that names something of the copied sale gets a fresh value in each run.
    for (const auto& t : rows.tables)
      for (const auto& row : t.rows)
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
          const std::string& c = t.columns[i];
          // sale_uuid need not be gathered: its text equals the header's uuid, and run_ms swaps by
          // value. Shift and staff identifiers are not gathered by these columns, so the copies
          // stay on the same shift.
          if ((c == "uuid" || c == "mutation_uuid") && sqlite3_value_type(row[i]) == SQLITE_TEXT)
            keys_.emplace(reinterpret_cast<const char*>(sqlite3_value_text(row[i])), "");
          // A fresh uuid stands in for the number, which keeps it from repeating an earlier
          // receipt's. Where several tables hold the same number, emplace keeps one entry and all
          // get the same new text.
          if (c == "receipt_number") keys_.emplace(reinterpret_cast<const char*>(sqlite3_value_text(row[i])), "");
        }
  }

  // `stock_items`: the items whose stock the run lowers, fresh ones each time as a new sale's would be.
  double run_ms(const std::vector<std::string>& stock_items) {
    // Done before the clock starts, so making identifiers is not charged to the baseline; waiting
    // for the writer is.
    for (auto& [old_key, fresh] : keys_) fresh = ids::new_uuid();
    const auto start = Clock::now();
    auto writer = database_.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    sqlite3* db = writer->connection().raw();
    exec(db, "BEGIN IMMEDIATE");
    const std::int64_t counter = receipt_counter_->run();
    const std::int64_t seq = device_seq_->run();
    for (std::size_t t = 0; t < rows_.tables.size(); ++t) {
      const CopiedRows& table = rows_.tables[t];
      Stmt& insert = *inserts_[t];
      for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
          const int at = static_cast<int>(i + 1);
          const std::string& column = table.columns[i];
          // The two running numbers are matched by name before the type is looked at, because as
          // integers they would otherwise be written again with the copied sale's values.
          if (column == "receipt_counter") {
            insert.integer(at, counter);
          } else if (column == "device_seq") {
            insert.integer(at, seq);
          } else if (sqlite3_value_type(row[i]) == SQLITE_TEXT) {
            // The lookup compares whole texts, so identifiers inside a payload or a stored receipt
            // are written as they were.
            auto found = keys_.find(reinterpret_cast<const char*>(sqlite3_value_text(row[i])));
            if (found != keys_.end())
              insert.text(at, found->second);
            else
              sqlite3_bind_value(insert.s, at, row[i]);
          } else {
            sqlite3_bind_value(insert.s, at, row[i]);
          }
        }
        insert.run();
      }
    }
    // One update per item, inside the same transaction as the rows, so a single commit covers
    // everything.
    for (const std::string& item : stock_items) {
      stock_->text(1, item);
      stock_->run();
    }
    open_sale_->run();
    exec(db, "COMMIT");
    return bench_store::ms_since(start);
  }

 private:
  database::Database& database_;
  // A reference, not a copy: the SaleRows must outlive this object, because run_ms binds straight
  // from its values.
  const SaleRows& rows_;
  std::unique_ptr<Stmt> receipt_counter_, device_seq_, stock_, open_sale_;
  std::vector<std::unique_ptr<Stmt>> inserts_;
  std::map<std::string, std::string> keys_;
};

// Once the device is installed the till holds the database, so the baseline gets it from there and
// writes through the same writer.
database::Database& database_of(till::Till& till) {
  auto opened = till.opened();
  if (!opened) throw std::runtime_error(opened.error().message());
  return (*opened)->database();
}

// The cart follows from `run` alone, so the same run always sells the same items; only the line
// uuids are new.
Cart ten_line_cart(int run) {
  Cart cart;
  for (int l = 0; l < kLinesPerSale; ++l) {
    CartLine line;
    line.line_uuid = ids::new_uuid();
    line.item.source = CartLineItem::Catalogue{item_uuid((run * 7919 + l * 9973) % kItems), std::nullopt, std::nullopt};
    line.quantity = {1000};
    cart.lines.push_back(std::move(line));
  }
  return cart;
}

// std::get throws if a line holds something other than a catalogue item; ten_line_cart makes no
// other kind.
std::vector<std::string> cart_items(const Cart& cart) {
  std::vector<std::string> items;
  for (const CartLine& line : cart.lines) items.push_back(std::get<CartLineItem::Catalogue>(line.item.source).item_uuid);
  return items;
}

// Sets up its own store and till, then for each run prices a cart, times the sale and times a
// baseline. All runs sit inside one iteration, so the counters hold the figures and not the
// library's own time.
void complete_ms(benchmark::State& state) {
  try {
    BenchDir dir("vorlek-sale-bench");
    const fs::path device_dir = dir.path / "Front till";
    fs::create_directories(device_dir);
    // Kept so that a separate read connection can open the same store after the first sale.
    const fs::path file = device_dir / "till.db";
    auto database = bench_store::open_store(device_dir, load_store);
    till::HostConfig config;
    config.data_dir = dir.path;
    config.start_workers = false;
    config.file_logging = false;
    config.min_free_disk_bytes = 0;
    auto till = std::make_shared<till::Till>(std::move(config));
    auto device = std::make_shared<till::OpenTill>(device_dir, std::move(database), "Front till", std::nullopt,
                                                   std::make_unique<secrets::MemoryStore>(), nullptr, false);
    if (auto installed = till->install_device(std::move(device)); !installed)
      throw std::runtime_error(installed.error().message());
    const auth::Session session = bench_sessions::signed_in(*till, kStaff, "Wanjiru", "cashier");

    std::vector<double> times, baselines, ratios;
    // Declared before the baseline, which refers to it, and so destroyed after it; both go before
    // the till and its database.
    std::unique_ptr<SaleRows> rows;
    std::unique_ptr<Baseline> baseline;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        const Cart cart = ten_line_cart(run);
        // Priced outside the clock, only to learn the total that the cash payment must match.
        auto quote = selling::price_cart(*till, session, cart, {});
        if (!quote) throw std::runtime_error("price_cart: " + quote.error().message());
        const std::int64_t total = quote->priced.total_cents;
        pricing::Tender cash;
        cash.method = pricing::PaymentMethod::Cash;
        cash.amount_cents = total;
        // A total of 123,456 is paid with 200,000 and an exact 200,000 with 300,000, so the cash
        // is above the total in either case and the sale gives change.
        cash.tendered_cents = (total / 100'000 + 1) * 100'000;  // the next thousand shillings up
        const auto start = Clock::now();
        auto sale = selling::complete_sale(*till, session, cart, {cash}, {});
        const double ms = bench_store::ms_since(start);
        if (!sale) throw std::runtime_error("complete_sale: " + sale.error().message());
        if (sale->change_cents <= 0) throw std::runtime_error("the sale gave no change");
        // Without the job and the pulse the sale would have done less work than this bench is
        // meant to time.
        if (!sale->print_job_uuid || !sale->drawer_opened) throw std::runtime_error("no receipt job with a drawer pulse");
        if (!baseline) {
          // The first sale's rows are the ones the baseline writes; that run only warms up both.
          auto reader = db::open_connection(file, kKey, db::Access::read);
          if (!reader) throw std::runtime_error(reader.error().message());
          // Read after the sale has returned, through a connection of its own, by the uuid the
          // sale reported.
          rows = rows_of_sale(reader->raw(), sale->sale_uuid);
          baseline = std::make_unique<Baseline>(database_of(*till), *rows);
          baseline->run_ms(rows->stock_items);
          continue;
        }
        // Adding 101 picks a cart that no timed sale uses: in run 1 the sale starts at item 7919
        // and the baseline at 102 * 7919 = 807,738, so item 7738. The cart is built before run_ms
        // starts its clock.
        const double base = baseline->run_ms(cart_items(ten_line_cart(run + kRuns)));
        // Nothing is removed between runs: the store grows by one sale and one copy each time, 202
        // by the end against the 50,000 it began with.
        times.push_back(ms);
        baselines.push_back(base);
        ratios.push_back(ms / base);
      }
    }
    // Set only when every run has passed; an exception skips these lines and is reported by the
    // catch below.
    complete_median_ms = median(times);
    baseline_median_ms = median(baselines);
    pair_ratio_median = median(ratios);
    state.counters["figure_ms"] = complete_median_ms;
    state.counters["baseline_ms"] = baseline_median_ms;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
// Comes before the ratio's registration, since that one only reports what was stored here.
BENCHMARK(complete_ms)->Name("sale.complete_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// Measured with the sales above.
void complete_ratio(benchmark::State& state) {
  // An empty pass, which the library still wants to see completed.
  for (auto _ : state) {
  }
  state.counters["baseline_ms"] = baseline_median_ms;
  state.counters["figure_x"] = pair_ratio_median;
}
BENCHMARK(complete_ratio)->Name("sale.complete_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
