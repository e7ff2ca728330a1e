// The catalogue store at the size of a large supermarket: 100,000 items with variants, barcodes and sale
// units, applied as the back office's change pages and compared with plain inserts of the same rows; a
// scanned barcode resolved against the bare indexed query; two-word searches against the bare full-text query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/apply_change.hpp"
#include "db/catalogue_search.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"
#include "db/sync_cursors.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Builds one list of change records and feeds it, page by page, to two databases: one through
// apply_change, the other through hand-written inserts. The first is kept in store() and read
// again by the lookup and search benchmarks, which set the repository's functions against plain
// SQL on the same connection. catalogue(), store() and search_series() are built on first use and
// shared, so a benchmark may trigger the work of those before it when run alone. The reported
// figures come from the code's own clock readings and leave out the generating of the data.
constexpr std::array<std::uint8_t, 32> kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6,
                                               7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
// The generated list holds 2 units, 100,000 items, 20,000 variants and 20,000 cases, so 140,002
// changes, or 281 pages, the last with 2 changes.
constexpr int kItems = 100'000;
constexpr std::size_t kPage = 500;

constexpr std::array<std::string_view, 16> kBrands = {"Tusker", "Brookside", "Kabras", "Ketepa", "Jogoo",
                                                      "Pembe",  "Elianto",   "Menengai", "Kimbo", "Royco",
                                                      "Daawat", "Soko",      "Afya",    "Dormans", "Mumias",
                                                      "Highlands"};
constexpr std::array<std::string_view, 16> kProducts = {"milk",  "sugar", "tea",     "flour",  "oil",  "soap",
                                                        "rice",  "maize", "coffee",  "juice",  "water", "bread",
                                                        "salt",  "beans", "biscuits", "lager"};
constexpr std::array<std::string_view, 6> kSizes = {"250ml", "500ml", "1kg", "2kg", "5kg", "1l"};

// mkdtemp overwrites the six X characters in place, so it needs the string's own writable buffer,
// and the path is taken from it afterwards.
struct BenchDir {
  fs::path path;
  BenchDir() {
    std::string t = (fs::temp_directory_path() / "vorlek-bench-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = t;
  }
  ~BenchDir() { fs::remove_all(path); }
};

// Creates the file and brings its schema up to date. Backups go beside the file, so each store
// should have a folder of its own. The connection is moved out explicitly because *conn is an
// lvalue, which a plain return would try to copy.
db::Connection fresh_store(const fs::path& file) {
  auto conn = db::open_connection(file, kKey, db::Access::create);
  if (!conn) throw std::runtime_error(conn.error().message());
  auto report = migrations::run_migrations(*conn, file.parent_path() / "backups", kKey, migrations::migration_list());
  if (!report) throw std::runtime_error(report.error().message());
  return std::move(*conn);
}

void must(const std::expected<void, db::DbError>& r) {
  if (!r) throw std::runtime_error(r.error().message());
}

// The three kinds of barcode start from bases a thousand million apart, while the parts added stay
// below a million, so a code belongs to one kind. Item 42 has 6161000000042, variant 1 of item 20
// has 6162000000201 and the case of item 20 has 6163000000020. The sums need the LL because they
// exceed 32 bits.
std::string item_barcode(int i) { return std::to_string(6161000000000LL + i); }
std::string variant_barcode(int i, int v) { return std::to_string(6162000000000LL + i * 10LL + v); }
std::string unit_barcode(int i) { return std::to_string(6163000000000LL + i); }

struct Catalogue {
  std::vector<repo::changes::ChangeRecord> changes;  // in page order
  std::size_t items = 0, variants = 0, item_units = 0;
};

// Every tenth item has two variants and every fifth a case of 12 with its own barcode.
Catalogue generate() {
  Catalogue c;
  // Units come first because the items and cases that follow name them; in the same way each item
  // comes before its own variants and case.
  c.changes.push_back({"unit", "u-pc", Json{{"uuid", "u-pc"}, {"name", "Piece"}, {"symbol", "pc"}}, 1});
  c.changes.push_back({"unit", "u-case", Json{{"uuid", "u-case"}, {"name", "Case"}, {"symbol", "cs"}}, 1});
  for (int i = 0; i < kItems; ++i) {
    const std::string uuid = "item-" + std::to_string(i);
    // Item 37 becomes "Pembe tea 500ml 37": brand 37 % 16 = 5, product 37 / 16 = 2, size 37 % 6 =
    // 1. Dividing before picking the product pairs each brand with each product, 256 pairs in all,
    // so a two-word search has about 390 items to match. The number at the end keeps names unique.
    const std::string name = std::string(kBrands[i % kBrands.size()]) + " " +
                             std::string(kProducts[(i / kBrands.size()) % kProducts.size()]) + " " +
                             std::string(kSizes[i % kSizes.size()]) + " " + std::to_string(i);
    c.changes.push_back({"catalogue_item", uuid,
                         Json{{"uuid", uuid},
                              {"name", name},
                              {"sku", "SKU" + std::to_string(i)},
                              {"barcode", item_barcode(i)},
                              {"price_cents", 5000 + i % 900 * 10},
                              {"tax_code", "A"},
                              {"stock_unit_uuid", "u-pc"},
                              {"tracks_stock", true}},
                         1});
    ++c.items;
    // lookup_ratio rounds its numbers down to multiples of 10 and 5 to land on items with a
    // variant or a case, so these two steps must stay in line with it.
    if (i % 10 == 0) {
      for (int v = 0; v < 2; ++v) {
        const std::string vuuid = uuid + "-v" + std::to_string(v);
        c.changes.push_back({"catalogue_variant", vuuid,
                             Json{{"uuid", vuuid},
                                  {"catalogue_item_uuid", uuid},
                                  {"name", v == 0 ? "Small" : "Large"},
                                  {"barcode", variant_barcode(i, v)},
                                  {"price_cents", 4000 + v * 2000}},
                             1});
        ++c.variants;
      }
    }
    if (i % 5 == 0) {
      const std::string iuuid = uuid + "-case";
      c.changes.push_back({"catalogue_item_unit", iuuid,
                           Json{{"uuid", iuuid},
                                {"catalogue_item_uuid", uuid},
                                {"unit_uuid", "u-case"},
                                {"factor_milli", 12000},
                                {"price_cents", 60000},
                                {"barcode", unit_barcode(i)},
                                {"can_sell", true}},
                           1});
      ++c.item_units;
    }
  }
  return c;
}

// Both stores and each page read this one list, so an index means the same change everywhere.
const Catalogue& catalogue() {
  static const Catalogue c = generate();
  return c;
}

// One change page as the sync pass applies it: one transaction, the cursor moved with it. Seconds taken.
double apply_page(db::Connection& conn, std::size_t at) {
  // Fetched before the clock starts, so that generating the list on first use is not counted as
  // applying it.
  const auto& changes = catalogue().changes;
  const auto start = Clock::now();
  // BEGIN and COMMIT lie inside the timed span, so the cost of committing a page is part of the
  // figure, as it is in PlainInserts::page.
  must(conn.run("BEGIN IMMEDIATE"));
  // min() shortens the last page: at = 140,000 stops at 140,002.
  for (std::size_t i = at; i < std::min(changes.size(), at + kPage); ++i) {
    auto r = repo::changes::apply_change(conn, changes[i]);
    if (!r) throw std::runtime_error(r.error().message());
  }
  must(repo::changes::set_cursor(conn, "changes", 1, 0));
  must(conn.run("COMMIT"));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same rows, search rows included, by prepared inserts in the same page transactions.
class PlainInserts {
 public:
  // The statements are prepared here, outside the timed pages. Values that are the same for each
  // row are written into the SQL, which leaves just the varying columns to bind.
  explicit PlainInserts(sqlite3* db) : db_(db) {
    item_ = prepare(
        "INSERT INTO catalogue_items (uuid, kind, name, sku, barcode, price_cents, pricing_type, tax_code, "
        "stock_unit_uuid, tracks_stock, counts_as_visit, is_active, is_custom, search_text, updated_seq) "
        "VALUES (?1, 'product', ?2, ?3, ?4, ?5, 'fixed', 'A', 'u-pc', 1, 0, 1, 0, lower(?2), 1)");
    variant_ = prepare(
        "INSERT INTO catalogue_variants (uuid, item_uuid, name, attributes, barcode, price_cents, is_active, "
        "updated_seq) VALUES (?1, ?2, ?3, '{}', ?4, ?5, 1, 1)");
    unit_ = prepare(
        "INSERT INTO catalogue_item_units (uuid, item_uuid, unit_uuid, factor_milli, price_cents, barcode, can_sell, "
        "is_default_sale, position, is_active, updated_seq) VALUES (?1, ?2, 'u-case', 12000, 60000, ?3, 1, 0, 0, 1, "
        "1)");
    search_ = prepare(
        "INSERT INTO catalogue_search (item_uuid, variant_uuid, name, sku, barcode, category_name) "
        "VALUES (?1, ?2, ?3, ?4, ?5, NULL)");
  }
  // Finalizes the statements, so an object of this class has to be destroyed before its connection
  // is closed.
  ~PlainInserts() {
    for (sqlite3_stmt* s : {item_, variant_, unit_, search_}) sqlite3_finalize(s);
  }
  // A copy would finalize the same statements a second time.
  PlainInserts(const PlainInserts&) = delete;
  PlainInserts& operator=(const PlainInserts&) = delete;

  // The rows of the page starting at `at`. Seconds taken.
  double page(std::size_t at) {
    // The changes are sorted by entity name; the two unit changes match no branch and are passed
    // over. Binding and reading the JSON count towards the time, just as reading the record does
    // on the apply side.
    const auto& changes = catalogue().changes;
    const auto start = Clock::now();
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (std::size_t i = at; i < std::min(changes.size(), at + kPage); ++i) {
      const auto& c = changes[i];
      const Json& d = *c.data;
      if (c.entity == "catalogue_item") {
        text(item_, 1, c.key);
        text(item_, 2, d["name"].get<std::string>());
        text(item_, 3, d["sku"].get<std::string>());
        text(item_, 4, d["barcode"].get<std::string>());
        sqlite3_bind_int64(item_, 5, d["price_cents"].get<std::int64_t>());
        step(item_);
        text(search_, 1, c.key);
        // An empty variant_uuid marks the search row of the item itself.
        text(search_, 2, "");
        text(search_, 3, d["name"].get<std::string>());
        text(search_, 4, d["sku"].get<std::string>());
        text(search_, 5, d["barcode"].get<std::string>());
        step(search_);
      } else if (c.entity == "catalogue_variant") {
        text(variant_, 1, c.key);
        text(variant_, 2, d["catalogue_item_uuid"].get<std::string>());
        text(variant_, 3, d["name"].get<std::string>());
        text(variant_, 4, d["barcode"].get<std::string>());
        sqlite3_bind_int64(variant_, 5, d["price_cents"].get<std::int64_t>());
        step(variant_);
        text(search_, 1, d["catalogue_item_uuid"].get<std::string>());
        text(search_, 2, c.key);
        text(search_, 3, d["name"].get<std::string>());
        // Variants have no sku. The search statement is shared with the items and keeps its
        // bindings after a reset, so without this null the row would take the sku of the item
        // before it.
        sqlite3_bind_null(search_, 4);
        text(search_, 5, d["barcode"].get<std::string>());
        step(search_);
      } else if (c.entity == "catalogue_item_unit") {
        // Three values are enough, as factor and price are literals in the SQL and equal those in
        // generate(). A case gets no search row.
        text(unit_, 1, c.key);
        text(unit_, 2, d["catalogue_item_uuid"].get<std::string>());
        text(unit_, 3, d["barcode"].get<std::string>());
        step(unit_);
      }
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    return s;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes. That is needed because callers pass temporaries,
  // such as the result of get<std::string>(), which are gone before the statement is stepped.
  static void text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // An INSERT without RETURNING yields no rows, so a result other than SQLITE_DONE is an error.
  // The reset is required before the next bind, which SQLite refuses on a statement still in
  // progress.
  void step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }

  // Borrowed from the connection; this class does not close it.
  sqlite3* db_;
  sqlite3_stmt* item_ = nullptr;
  sqlite3_stmt* variant_ = nullptr;
  sqlite3_stmt* unit_ = nullptr;
  sqlite3_stmt* search_ = nullptr;
};

// The applied store, shared by the lookup and search figures. Its pages are applied in turns with the same
// page by plain inserts into a store of their own, so that the machine's load falls on both alike.
struct Store {
  // Declared before conn because conn's initializer uses dir.path, and so that the connection is
  // closed before the folder is removed.
  BenchDir dir;
  db::Connection conn = fresh_store(dir.path / "till.db");
  double apply_s = 0;
  double plain_s = 0;

  // The plain store exists just for the comparison. Its locals are destroyed in reverse order,
  // statements first, then connection, then folder, and what remains of it is plain_s.
  Store() {
    BenchDir plain_dir;
    db::Connection plain = fresh_store(plain_dir.path / "plain.db");
    PlainInserts inserts(plain.raw());
    const std::size_t size = catalogue().changes.size();
    for (std::size_t at = 0; at < size; at += kPage) {
      // Each goes first every other page.
      if (at / kPage % 2 == 0) {
        // Pages with an even index (at = 0, 1000, 2000) start with the apply side and the odd ones
        // with the plain side. The order of pages is the same in both stores.
        apply_s += apply_page(conn, at);
        plain_s += inserts.page(at);
      } else {
        plain_s += inserts.page(at);
        apply_s += apply_page(conn, at);
      }
    }
  }
};

// The first call generates the catalogue and fills both stores, which is most of the work here;
// later calls return the finished object.
Store& store() {
  static Store s;
  return s;
}

// The times were summed while the store was built, so this just reads them. If plain inserts took
// 4 s and applying took 5 s, the figure is 4 / 5 = 0.8, and 1 would mean equal speed.
void apply_rate_ratio(benchmark::State& state) {
  for (auto _ : state) {
    const double apply_s = store().apply_s, plain_s = store().plain_s;
    // Rate = rows per second over the same rows, so the ratio of rates is the inverse ratio of times.
    state.counters["figure_x"] = plain_s / apply_s;
    state.counters["apply_s"] = apply_s;
    state.counters["plain_s"] = plain_s;
  }
}
BENCHMARK(apply_rate_ratio)->Name("catalogue.apply_rate_ratio")->Iterations(1)->Unit(benchmark::kSecond);

// Scans spread over item, variant and case barcodes: each resolved by the store's lookup for its kind of
// code, and by the bare indexed query that lookup rests on, prepared once.
void lookup_ratio(benchmark::State& state) {
  using repo::catalogue::CodeQuery;
  struct Scan {
    std::string code;
    CodeQuery query;
  };
  auto& conn = store().conn;
  std::vector<Scan> scans;
  for (int i = 0; i < 30'000; ++i) {
    // 7919 shares no factor with 100,000, so the 30,000 numbers are all different and scattered
    // over the catalogue. The largest product, about 238 million, fits an int.
    const int n = (i * 7919) % kItems;
    if (i % 3 == 0) scans.push_back({item_barcode(n), CodeQuery::ItemBarcode});
    // Rounds down to an item that has variants: i = 1 gives n = 7919, so variant 1 of item 7910.
    // The line below does the same for cases, where i = 2 gives 15838 and so item 15835.
    if (i % 3 == 1) scans.push_back({variant_barcode(n - n % 10, n % 2), CodeQuery::VariantBarcode});
    if (i % 3 == 2) scans.push_back({unit_barcode(n - n % 5), CodeQuery::UnitBarcode});
  }
  // The order here must match bare_index: item, variant, unit. The joins leave out variants and
  // units whose item is not active.
  const char* bare_sql[3] = {
      "SELECT uuid FROM catalogue_items WHERE barcode = ?1 AND is_active = 1 LIMIT 1",
      "SELECT v.item_uuid, v.uuid FROM catalogue_variants v JOIN catalogue_items i ON i.uuid = v.item_uuid "
      "AND i.is_active = 1 WHERE v.barcode = ?1 AND v.is_active = 1 LIMIT 1",
      "SELECT iu.item_uuid, iu.variant_uuid, iu.uuid FROM catalogue_item_units iu JOIN catalogue_items i "
      "ON i.uuid = iu.item_uuid AND i.is_active = 1 WHERE iu.barcode = ?1 AND iu.is_active = 1 AND "
      "iu.can_sell = 1 LIMIT 1"};
  auto bare_index = [](CodeQuery q) { return q == CodeQuery::ItemBarcode ? 0 : q == CodeQuery::VariantBarcode ? 1 : 2; };
  for (auto _ : state) {
    std::size_t found = 0;
    // Both passes once untimed, so both read from a warm page cache.
    for (int pass = 0; pass < 2; ++pass) {
      // Started again on each pass, so the final count covers one pass of 30,000 scans.
      found = 0;
      const auto start = Clock::now();
      for (const auto& scan : scans) {
        // Two levels to check: the outer value is empty on a database error, which throws, and the
        // inner one when no row matches, which is just not counted.
        auto m = repo::catalogue::find_code_match(conn, scan.query, scan.code);
        if (!m) throw std::runtime_error(m.error().message());
        if (*m) ++found;
      }
      // The second pass overwrites the first, so the warm figure is the one that stays. It is the
      // average per scan: 90,000 microseconds over 30,000 scans would be 3.
      state.counters["lookup_us"] = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / scans.size();
    }

    sqlite3_stmt* bare[3] = {};
    for (int q = 0; q < 3; ++q) sqlite3_prepare_v2(conn.raw(), bare_sql[q], -1, &bare[q], nullptr);
    std::size_t bare_found = 0;
    for (int pass = 0; pass < 2; ++pass) {
      bare_found = 0;
      const auto start = Clock::now();
      for (const auto& scan : scans) {
        sqlite3_stmt* s = bare[bare_index(scan.query)];
        // SQLITE_STATIC avoids a copy and is allowed because scans outlives the statements and is
        // not changed while they run.
        sqlite3_bind_text(s, 1, scan.code.data(), static_cast<int>(scan.code.size()), SQLITE_STATIC);
        // One step is enough, since each query ends in LIMIT 1; the reset then ends the read so
        // that the next code can be bound.
        if (sqlite3_step(s) == SQLITE_ROW) ++bare_found;
        sqlite3_reset(s);
      }
      state.counters["bare_us"] = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / scans.size();
    }
    for (sqlite3_stmt* s : bare) sqlite3_finalize(s);
    // A miss does less work than a hit, so the times are comparable only when both sides found all
    // the codes.
    if (found != scans.size() || bare_found != scans.size()) state.SkipWithError("a generated barcode was not found");
    // Uses the averages left by the two second passes: 6 against 4 microseconds would give 1.5.
    state.counters["figure_x"] = state.counters["lookup_us"] / state.counters["bare_us"];
  }
}
BENCHMARK(lookup_ratio)->Name("catalogue.lookup_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

// The two-word searches of the cashier's search box, each timed through the store's search and through the
// bare full-text query it rests on (the same words and limit, ordered by the index's own rank, no join),
// prepared once. Taken in turns, so the machine's load falls on both; both read from a warm page cache.
struct SearchSeries {
  std::vector<double> search_ms;
  std::vector<double> bare_ms;
};

// Runs the whole series once and keeps the sorted times, so search_ms and search_ratio describe
// the same searches.
const SearchSeries& search_series() {
  static const SearchSeries series = [] {
    constexpr std::uint32_t kLimit = 50;
    auto& conn = store().conn;
    sqlite3_stmt* bare = nullptr;
    if (sqlite3_prepare_v2(conn.raw(),
                           "SELECT rowid FROM catalogue_search WHERE catalogue_search MATCH ?1 ORDER BY rank LIMIT ?2",
                           -1, &bare, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(conn.raw()));
    SearchSeries s;
    for (int pass = 0; pass < 2; ++pass) {
      // Drops the times of the first pass, which serves to warm the cache.
      s = {};
      for (int i = 0; i < 400; ++i) {
        // A brand and the first three letters of a product: i = 1 gives "Brookside soa". Both
        // indexes repeat every 16, so the 400 searches are 16 different texts, 25 times each.
        const std::string text = std::string(kBrands[i % kBrands.size()]) + " " +
                                 std::string(kProducts[(i * 5) % kProducts.size()]).substr(0, 3);
        auto start = Clock::now();
        auto hits = repo::catalogue::search(conn, text, kLimit);
        s.search_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!hits) throw std::runtime_error(hits.error().message());

        // Built between the two timed spans, so it is not charged to the bare query. The
        // dereference relies on these two words giving a query.
        const std::string query = *repo::catalogue::full_text_query(text);
        start = Clock::now();
        // query stays alive until the end of this round, after the last step, so SQLite need not
        // copy it.
        sqlite3_bind_text(bare, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
        sqlite3_bind_int64(bare, 2, kLimit);
        std::size_t rows = 0;
        while (sqlite3_step(bare) == SQLITE_ROW) ++rows;
        sqlite3_reset(bare);
        s.bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Both sides have the same limit of 50, so a bare query with fewer rows than the search
        // would have been timed on less work.
        if (rows < hits->size()) throw std::runtime_error("the bare query found fewer rows than the search");
      }
    }
    sqlite3_finalize(bare);
    // Each list is sorted on its own so that medians can be read by index; from here on equal
    // positions no longer belong to the same search.
    std::sort(s.search_ms.begin(), s.search_ms.end());
    std::sort(s.bare_ms.begin(), s.bare_ms.end());
    return s;
  }();
  return series;
}

void search_ms(benchmark::State& state) {
  for (auto _ : state) {
    const auto& times = search_series().search_ms;
    state.counters["figure_ms"] = times[times.size() / 2];
    // With 400 times the index is 400 * 95 / 100 = 380, which leaves 19 values above it; the
    // median is taken at index 200.
    state.counters["p95_ms"] = times[times.size() * 95 / 100];
  }
}
BENCHMARK(search_ms)->Name("catalogue.search_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

void search_ratio(benchmark::State& state) {
  for (auto _ : state) {
    const auto& s = search_series();
    const double bare = s.bare_ms[s.bare_ms.size() / 2];
    state.counters["bare_ms"] = bare;
    // The ratio of the two medians, not the median of the ratios of single searches, which the
    // separate sorting no longer allows.
    state.counters["figure_x"] = s.search_ms[s.search_ms.size() / 2] / bare;
  }
}
BENCHMARK(search_ratio)->Name("catalogue.search_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
