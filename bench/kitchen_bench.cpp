// Sending a bill to the kitchen on a store holding 100,000 items and 200 changes waiting to be sent. The first
// figure is the median time of one send_tab of 20 dishes with an option each, routed to three stations: one
// printing on this till to a listener on 127.0.0.1, two shown only on kitchen screens; its answer included. The
// second sets it against a plain transaction writing the rows the call wrote (the three tickets, the two screen
// queue rows, the outbox entries, the sent marks of the 40 lines, the bill's version and the ticket counters).
// Calls and baselines take turns and their rows are taken back untimed, so every call finds the same unsent
// bill; the ratio is the median of the pairs' ratios.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/sessions.hpp"
#include "bench_store.hpp"
#include "bookings/restaurant_layer.hpp"
#include "core/till_gate.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/tab_lines.hpp"
#include "db/tabs.hpp"
#include "kitchen/send_tab.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"
#include "signed_in.hpp"
#include "till/start.hpp"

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
constexpr int kDishes = 20;
constexpr int kPending = 200;
constexpr int kRuns = 101;
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000e002";
constexpr const char* kBill = "0192f0a2-0000-7000-8000-000000000001";
const char* const kStations[] = {"Grill", "Bar", "Pastry"};

double send_median_ms = 0;
double pair_ratio_median = 0;
double baseline_median_ms = 0;

// A network printer on 127.0.0.1 that takes every document and drops it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("the listener cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      char buffer[8192];
      while (::recv(conn, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(conn);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// Items (the first 20 routed to the stations in turn, each with one option), the stations, the waiter, the
// device, the bill with its 20 unsent dishes and their options, and the changes waiting; one transaction.
void load_store(db::Connection& conn, const std::string& printer_address) {
  sqlite3* db = conn.raw();
  exec(db, "BEGIN IMMEDIATE");
  {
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
  for (int i = 0; i < kDishes; ++i)
    must(conn.run("UPDATE catalogue_items SET kitchen_station_name = ?2, modifier_groups = '[\"grp-sides\"]' "
                  "WHERE uuid = ?1",
                  item_uuid(i), std::string(kStations[i % 3])));
  exec(db,
       "INSERT INTO modifier_groups (uuid, name, min_select, max_select, is_active, updated_seq) "
       "VALUES ('grp-sides', 'Sides', 0, 1, 1, 1);"
       "INSERT INTO modifiers (uuid, group_uuid, name, price_cents, quantity_per_parent, sort_order) VALUES "
       "('mod-sauce', 'grp-sides', 'Extra sauce', 50, '1', 0);"
       "INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', "
       "'{\"capabilities\": [\"tables\", \"payment_method\", \"quantity_on_any_item\"], \"restaurant\": {}}', 1);"
       "INSERT INTO floor_plans (uuid, name, width, height, sort_order, is_active, updated_seq) "
       "VALUES ('plan-1', 'Main hall', 800, 600, 0, 1, 1);"
       "INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active, "
       "updated_seq) VALUES ('table-1', 'plan-1', 'T1', 4, 'square', 0, 0, 80, 80, 1, 1);");
  must(conn.run("INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, paper_width_mm, "
                "copies, print_from_device_uuid, is_active, sort_order, updated_seq, ticket_output) VALUES "
                "('st-grill', 'Grill', 'network', ?1, 80, 1, NULL, 1, 0, 1, 'print'), "
                "('st-bar', 'Bar', 'network', NULL, 80, 1, NULL, 1, 1, 1, 'screen'), "
                "('st-pastry', 'Pastry', 'network', NULL, 80, 1, NULL, 1, 2, 1, 'screen')",
                printer_address));
  must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                "VALUES (?1, 'Achieng Otieno', 'waiter', '[]', 0, 1, 1)",
                std::string(kStaff)));
  DeviceState device = bench_store::device();
  device.device_uuid = "0192f0a0-0000-7000-8000-00000000e003";
  must(repo::device_state::insert(conn, device));
  must(repo::device_state::set_bootstrap_completed(conn, device.enrolled_at));
  must(repo::device_state::raise_device_sequence(conn, kPending + 1));

  repo::restaurant::Tab tab;
  tab.sale_uuid = kBill;
  tab.receipt_number = "NRB1-100";
  tab.receipt_counter = 100;
  tab.order_type = "dine_in";
  tab.dining_table_uuid = "table-1";
  tab.covers = 4;
  tab.waiter_staff_uuid = kStaff;
  tab.opened_by_staff_uuid = kStaff;
  tab.opened_at = 1'700'000'000'000;
  tab.tab_version = 1;
  tab.status = "open";
  must(repo::restaurant::insert_tab(conn, tab));
  for (int d = 0; d < kDishes; ++d) {
    TabLine dish;
    dish.uuid = ids::new_uuid();
    dish.sale_uuid = kBill;
    dish.position = 2 * d;
    dish.item_uuid = item_uuid(d);
    dish.name = "Item " + std::to_string(d);
    dish.quantity = pricing::Quantity{1000};
    dish.unit_price_cents = dish.charged_cents = item_price(d);
    dish.seat = 1 + d % 4;
    dish.added_by_staff_uuid = kStaff;
    dish.added_at = 1'700'000'000'000;
    must(repo::restaurant::insert_tab_line(conn, dish));
    TabLine option = dish;
    option.uuid = ids::new_uuid();
    option.position = 2 * d + 1;
    option.parent_line_uuid = dish.uuid;
    option.item_uuid.reset();
    option.modifier_uuid = "mod-sauce";
    option.name = "Extra sauce";
    option.unit_price_cents = option.charged_cents = 50;
    must(repo::restaurant::insert_tab_line(conn, option));
  }

  Stmt outbox(db,
              "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid, "
              "actor_staff_uuid, client_created_at, payload, created_at, status) "
              "VALUES (?1, ?2, 'tab.lines_added', ?3, ?4, ?5, ?6, ?7, ?6, 'pending')");
  for (int i = 0; i < kPending; ++i) {
    outbox.text(1, ids::new_uuid());
    outbox.integer(2, i + 1);
    outbox.text(3, ids::new_uuid());
    outbox.text(4, kBill);
    outbox.text(5, kStaff);
    outbox.integer(6, 1'700'000'000'000 + i * 1000LL);
    outbox.text(7, nlohmann::json{{"sale_uuid", kBill}, {"lines", nlohmann::json::array()}}.dump());
    outbox.run();
  }
  exec(db, "COMMIT");
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// The rows of one table that a call wrote, read back column by column, to be written again under new keys.
struct CopiedRows {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<sqlite3_value*>> rows;
  CopiedRows() = default;
  CopiedRows(const CopiedRows&) = delete;
  CopiedRows(CopiedRows&&) = default;
  ~CopiedRows() {
    for (auto& row : rows)
      for (sqlite3_value* v : row) sqlite3_value_free(v);
  }
};

CopiedRows copy_rows(sqlite3* db, const std::string& table, const std::string& where) {
  Stmt select(db, "SELECT * FROM " + table + " WHERE " + where);
  CopiedRows copied;
  copied.table = table;
  for (int i = 0; i < sqlite3_column_count(select.s); ++i) copied.columns.push_back(sqlite3_column_name(select.s, i));
  while (sqlite3_step(select.s) == SQLITE_ROW) {
    std::vector<sqlite3_value*> row;
    for (int i = 0; i < sqlite3_column_count(select.s); ++i)
      row.push_back(sqlite3_value_dup(sqlite3_column_value(select.s, i)));
    copied.rows.push_back(std::move(row));
  }
  return copied;
}

const std::string kBillTickets = std::string("(SELECT uuid FROM tab_tickets WHERE sale_uuid = '") + kBill + "')";

// The plain transaction on the till's own writer: the call's tickets, screen queue rows and outbox entries
// under fresh keys, the 40 lines marked sent, the bill's version and the station counters raised.
class Baseline {
 public:
  Baseline(database::Database& database, sqlite3* reader) : database_(database) {
    tables_.push_back(copy_rows(reader, "tab_tickets", std::string("sale_uuid = '") + kBill + "'"));
    tables_.push_back(copy_rows(reader, "ticket_screen_states", "ticket_uuid IN " + kBillTickets));
    tables_.push_back(copy_rows(reader, "outbox", "device_seq > " + std::to_string(kPending)));
    if (tables_[0].rows.size() != 3 || tables_[1].rows.size() != 2 || tables_[2].rows.empty())
      throw std::runtime_error("the call did not write three tickets, two screen rows and its outbox entries");
    auto writer = database_.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    sqlite3* db = writer->connection().raw();
    device_seq_ = std::make_unique<Stmt>(
        db, "UPDATE device_sequence SET next_value = next_value + 1 WHERE id = 1 RETURNING next_value - 1");
    updates_ = std::make_unique<Stmt>(db, "UPDATE tab_lines SET sent_at = ?2 WHERE sale_uuid = ?1");
    tab_ = std::make_unique<Stmt>(db, "UPDATE tabs SET tab_version = tab_version + 1 WHERE sale_uuid = ?1");
    counters_ = std::make_unique<Stmt>(db, "UPDATE kitchen_ticket_numbers SET last_number = last_number + 1");
    for (const auto& t : tables_) {
      std::string sql = "INSERT INTO " + t.table + " (", values;
      for (std::size_t i = 0; i < t.columns.size(); ++i) {
        sql += (i ? ", " : "") + t.columns[i];
        values += (i ? ", ?" : "?") + std::to_string(i + 1);
        const std::string& c = t.columns[i];
        if (c == "uuid" || c == "mutation_uuid" || c == "entity_uuid" || c == "ticket_uuid")
          for (const auto& row : t.rows)
            keys_.emplace(reinterpret_cast<const char*>(sqlite3_value_text(row[i])), "");
      }
      inserts_.push_back(std::make_unique<Stmt>(db, sql + ") VALUES (" + values + ")"));
    }
  }

  double run_ms() {
    for (auto& [old_key, fresh] : keys_) fresh = ids::new_uuid();
    const auto start = Clock::now();
    auto writer = database_.lock_writer();
    if (!writer) throw std::runtime_error(writer.error().message());
    sqlite3* db = writer->connection().raw();
    exec(db, "BEGIN IMMEDIATE");
    for (std::size_t t = 0; t < tables_.size(); ++t) {
      const CopiedRows& table = tables_[t];
      Stmt& insert = *inserts_[t];
      for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
          const int at = static_cast<int>(i + 1);
          if (table.columns[i] == "device_seq") {
            insert.integer(at, device_seq_->run());
          } else if (sqlite3_value_type(row[i]) == SQLITE_TEXT) {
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
    updates_->text(1, kBill);
    updates_->integer(2, time_util::now_ms());
    updates_->run();
    tab_->text(1, kBill);
    tab_->run();
    counters_->run();
    exec(db, "COMMIT");
    return bench_store::ms_since(start);
  }

 private:
  database::Database& database_;
  std::vector<CopiedRows> tables_;
  std::unique_ptr<Stmt> device_seq_, updates_, tab_, counters_;
  std::vector<std::unique_ptr<Stmt>> inserts_;
  std::map<std::string, std::string> keys_;
};

// Untimed: the bill's dishes unsent again, its tickets gone and the outbox back at its 200 waiting changes.
void take_back(database::Database& database) {
  auto writer = database.lock_writer();
  if (!writer) throw std::runtime_error(writer.error().message());
  sqlite3* db = writer->connection().raw();
  exec(db, ("UPDATE tab_lines SET sent_at = NULL WHERE sale_uuid = '" + std::string(kBill) +
            "'; DELETE FROM ticket_screen_states WHERE ticket_uuid IN " + kBillTickets +
            "; DELETE FROM tab_tickets WHERE sale_uuid = '" + kBill +
            "'; DELETE FROM outbox WHERE device_seq > " + std::to_string(kPending))
               .c_str());
}

struct Rig {
  BenchDir dir{"vorlek-kitchen-bench"};
  Listener printer;
  fs::path file;
  std::shared_ptr<till::Till> till;
  auth::Session session;

  Rig() {
    const fs::path device_dir = dir.path / "Front till";
    fs::create_directories(device_dir);
    file = device_dir / "till.db";
    auto database =
        bench_store::open_store(device_dir, [&](db::Connection& conn) { load_store(conn, printer.address()); });
    till::HostConfig config;
    config.data_dir = dir.path;
    config.start_workers = false;
    config.file_logging = false;
    config.min_free_disk_bytes = 0;
    till = std::make_shared<till::Till>(std::move(config), std::make_shared<reservation_ops::RestaurantLayer>());
    auto device = std::make_shared<till::OpenTill>(device_dir, std::move(database), "Front till", std::nullopt,
                                                   std::make_unique<secrets::MemoryStore>(), nullptr, false);
    if (auto installed = till->install_device(std::move(device)); !installed)
      throw std::runtime_error(installed.error().message());
    session = bench_sessions::signed_in(*till, kStaff, "Achieng Otieno", "waiter");
  }
  ~Rig() { workers::shutdown(*till); }

  database::Database& database() {
    auto opened = till->opened();
    if (!opened) throw std::runtime_error(opened.error().message());
    return (*opened)->database();
  }
};

void check_answer(const std::expected<SendTabResult, errors::PosError>& sent) {
  if (!sent) throw std::runtime_error("send_tab: " + sent.error().message());
  if (sent->tickets.size() != 3 || !sent->no_station.empty())
    throw std::runtime_error("the answer does not show one ticket per station");
  std::size_t lines = 0;
  for (const TabTicket& ticket : sent->tickets) {
    lines += ticket.lines.size();
    if (ticket.station_name == "Grill" && !ticket.printed_at)
      throw std::runtime_error("the grill ticket did not print: " + ticket.print_error.value_or("?"));
  }
  if (lines != kDishes) throw std::runtime_error("the tickets do not carry the 20 dishes");
}

void send_tab_ms(benchmark::State& state) {
  try {
    Rig r;
    std::vector<double> times, baselines, ratios;
    std::unique_ptr<Baseline> baseline;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto sent = kitchen_ops::send_tab(*r.till, r.session, kBill, std::nullopt);
        const double ms = bench_store::ms_since(start);
        check_answer(sent);
        if (!baseline) {
          // The first call's rows are the ones the baseline writes; that run only warms up both.
          auto reader = db::open_connection(r.file, kKey, db::Access::read);
          if (!reader) throw std::runtime_error(reader.error().message());
          baseline = std::make_unique<Baseline>(r.database(), reader->raw());
          take_back(r.database());
          baseline->run_ms();
          take_back(r.database());
          continue;
        }
        take_back(r.database());
        const double base = baseline->run_ms();
        take_back(r.database());
        times.push_back(ms);
        baselines.push_back(base);
        ratios.push_back(ms / base);
      }
    }
    send_median_ms = median(times);
    baseline_median_ms = median(baselines);
    pair_ratio_median = median(ratios);
    state.counters["figure_ms"] = send_median_ms;
    state.counters["baseline_ms"] = baseline_median_ms;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(send_tab_ms)->Name("kitchen.send_tab_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

// Measured with the calls above.
void send_tab_ratio(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.counters["baseline_ms"] = baseline_median_ms;
  state.counters["figure_x"] = pair_ratio_median;
}
BENCHMARK(send_tab_ratio)->Name("kitchen.send_tab_ratio")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
