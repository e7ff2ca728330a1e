// What the store benchmarks share: the test key, a temporary folder, error checks, timing and the store
// they open as a till does.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/migrations.hpp"
#include "db/sales.hpp"
#include "records/ids.hpp"
#include "records/printer_config.hpp"
#include "records/status_records.hpp"

namespace bench_store {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr std::array<std::uint8_t, 32> kKey = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5,
                                                      2, 3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6};

// A fresh folder under the system's temporary one, named `prefix` and a random tail; removed with its
// contents at the end.
struct BenchDir {
  fs::path path;
  explicit BenchDir(std::string_view prefix) {
    std::string t = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = t;
  }
  ~BenchDir() { fs::remove_all(path); }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
};

// The receipt printer of the counter, on a loopback port nothing listens on.
inline PrinterConfig counter_printer() {
  PrinterConfig printer;
  printer.id = "printer-1";
  printer.name = "Counter";
  printer.transport = "network";
  printer.address = "127.0.0.1:9";
  printer.characters_per_line = 48;
  printer.code_page = "cp858";
  printer.supports_qr = true;
  printer.drawer_pin = 2;
  printer.role = "receipt";
  printer.is_default = true;
  return printer;
}

inline void must(const std::expected<void, db::DbError>& r) {
  if (!r) throw std::runtime_error(r.error().message());
}
template <class T>
T must(std::expected<T, db::DbError> r) {
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

inline void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "sqlite";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// A statement prepared once and stepped many times.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  sqlite3* db = nullptr;
  Stmt(sqlite3* db_, const std::string& sql) : db(db_) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  void text(int i, const std::string& v) { sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  void integer(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
  // Runs to the end; the first column of the last row, if any.
  std::int64_t run() {
    std::int64_t out = 0;
    for (;;) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        out = sqlite3_column_int64(s, 0);
        continue;
      }
      if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      break;
    }
    sqlite3_reset(s);
    return out;
  }
};

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline constexpr const char* kReceiptPrefix = "NRB1-";

// The enrolled till the benchmarks run as.
inline DeviceState device() {
  DeviceState device;
  device.device_uuid = "0192f0a0-0000-7000-8000-00000000c003";
  device.device_code = "T01";
  device.device_name = "Front till";
  device.branch_uuid = "branch-1";
  device.branch_code = "NRB";
  device.tenant_uuid = "tenant-1";
  device.tenant_name = "Corner Shop";
  device.api_base_url = "https://api.example.test";
  device.role = "till";
  device.receipt_prefix = kReceiptPrefix;
  device.enrolled_at = 1'700'000'000'000;
  return device;
}

// The till stored as set up and trading offline: its back office at an address where nothing listens, so that
// every sync pass fails at once.
inline void insert_offline_device(db::Connection& conn) {
  DeviceState offline = device();
  offline.api_base_url = "https://127.0.0.1:9";
  must(repo::device_state::insert(conn, offline));
  must(repo::device_state::set_bootstrap_completed(conn, offline.enrolled_at));
}

// Creates device_dir/till.db, migrated, and runs `load` on it; the connection is closed on return.
inline fs::path make_store(const fs::path& device_dir, const std::function<void(db::Connection&)>& load) {
  const fs::path file = device_dir / "till.db";
  auto conn = db::open_connection(file, kKey, db::Access::create);
  if (!conn) throw std::runtime_error(conn.error().message());
  auto migrated = migrations::run_migrations(*conn, device_dir / "backups", kKey, migrations::migration_list());
  if (!migrated) throw std::runtime_error(migrated.error().message());
  load(*conn);
  return file;
}

// The store made as above, then opened as opening the device does: the reader pool filled and the counters
// reconciled, so that from here on every commit that takes a number keeps its mark in the file.
inline database::Database open_store(const fs::path& device_dir, const std::function<void(db::Connection&)>& load) {
  const fs::path file = make_store(device_dir, load);
  auto database = database::Database::open(file, kKey, 0);
  if (!database) throw std::runtime_error(database.error().message());
  if (auto filled = database->fill_reader_pool(); !filled) throw std::runtime_error(filled.error().message());
  if (auto marks = database->reconcile_counters(device_dir / "counters.json"); !marks)
    throw std::runtime_error(marks.error().message());
  return std::move(*database);
}

// The benchmark catalogue's item ids: "0192f0a1-0000-7000-8000-<12 digits>".
inline std::string item_uuid(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "0192f0a1-0000-7000-8000-%012d", i);
  return text;
}

inline std::int64_t item_price(int i) { return 5'000 + i % 900 * 10; }

// Item i of the benchmarks' shop: its name ("Tusker milk 0", ...) and its barcode.
inline std::string shop_item_name(int i) {
  static constexpr const char* kBrands[] = {"Tusker", "Brookside", "Kabras", "Ketepa",
                                            "Jogoo",  "Pembe",     "Elianto", "Menengai"};
  static constexpr const char* kProducts[] = {"milk", "sugar", "tea", "flour", "oil", "soap", "rice", "maize"};
  return std::string(kBrands[i % 8]) + " " + kProducts[(i / 8) % 8] + " " + std::to_string(i);
}
inline std::string shop_item_barcode(int i) { return std::to_string(6161000000000LL + i); }

// The catalogue as the first download leaves it: `count` items with their search rows and row owners, and a
// stock level of `stock` each when given.
inline void load_shop_catalogue(db::Connection& conn, int count, const char* stock = nullptr) {
  sqlite3* db = conn.raw();
  exec(db, "INSERT INTO units (uuid, name, symbol, allows_decimals, updated_seq) VALUES ('u-pc', 'Piece', 'pc', 0, 1)");
  Stmt item(db,
            "INSERT INTO catalogue_items (uuid, kind, name, sku, barcode, price_cents, pricing_type, tax_code, "
            "stock_unit_uuid, tracks_stock, counts_as_visit, is_active, is_custom, search_text, updated_seq) "
            "VALUES (?1, 'product', ?2, ?3, ?4, ?5, 'fixed', 'A', 'u-pc', 1, 1, 1, 0, lower(?2), 1)");
  Stmt owner(db, "INSERT INTO catalogue_search_owners (item_uuid) VALUES (?1)");
  Stmt search(db,
              "INSERT INTO catalogue_search (rowid, item_uuid, variant_uuid, name, sku, barcode, category_name) "
              "VALUES (last_insert_rowid(), ?1, '', ?2, ?3, ?4, NULL)");
  Stmt stock_level(db, "INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
                       "VALUES (?1, '', ?2, 1, '0.000')");
  for (int i = 0; i < count; ++i) {
    const std::string uuid = item_uuid(i), name = shop_item_name(i), sku = "SKU" + std::to_string(i),
                      barcode = shop_item_barcode(i);
    item.text(1, uuid);
    item.text(2, name);
    item.text(3, sku);
    item.text(4, barcode);
    item.integer(5, item_price(i));
    item.run();
    owner.text(1, uuid);
    owner.run();
    search.text(1, uuid);
    search.text(2, name);
    search.text(3, sku);
    search.text(4, barcode);
    search.run();
    if (stock == nullptr) continue;
    stock_level.text(1, uuid);
    stock_level.text(2, stock);
    stock_level.run();
  }
}

// A line of an earlier sale: one piece of an item picked from the sale and position, its price including
// tax at the rate given.
inline SaleLineRow earlier_line(const std::string& sale_uuid, int sale, int position, int items,
                                std::int64_t tax_rate_basis_points) {
  const int item = (sale * 37 + position * 101) % items;
  SaleLineRow l;
  l.uuid = ids::new_uuid();
  l.sale_uuid = sale_uuid;
  l.position = position;
  l.item_uuid = item_uuid(item);
  l.unit_factor_milli = 1000;
  l.unit_symbol = "pc";
  l.name = "Item " + std::to_string(item);
  l.item_kind = "product";
  l.quantity = {1000};
  l.unit_price_cents = l.price_cents = l.charged_cents = l.net_cents = item_price(item);
  l.tax_code = "A";
  l.tax_rate_basis_points = tax_rate_basis_points;
  l.taxable_cents = l.net_cents;
  l.tax_cents = l.net_cents * tax_rate_basis_points / (10'000 + tax_rate_basis_points);
  l.tracks_stock = true;
  l.stock_quantity = {1000};
  return l;
}

// The whole total of an earlier sale paid in cash, tendered exactly, when the sale was made.
inline SalePaymentRow cash_payment(const SaleHeader& h) {
  SalePaymentRow p;
  p.uuid = ids::new_uuid();
  p.sale_uuid = h.uuid;
  p.method = pricing::PaymentMethod::Cash;
  p.amount_cents = h.total_cents;
  p.tendered_cents = h.total_cents;
  p.created_at = h.created_at;
  return p;
}

}  // namespace bench_store
