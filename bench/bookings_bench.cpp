// The bookings screen's two lists, which it reloads after every change, on a store holding 400 reservations
// over today and tomorrow (two tables each, 100 with a set menu, 100 with a birthday treat, half of those
// used), 150 waitlist entries of today (100 seated on bills) and 2,000 changes waiting to be sent, a tenth
// of them about the reservations. The figures are the median times of the reservations view and of the
// waitlist view.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_store.hpp"
#include "bookings/reservation_views.hpp"
#include "bookings/waitlist_views.hpp"
#include "core/settings.hpp"
#include "core/till_gate.hpp"
#include "db/device_state.hpp"
#include "records/ids.hpp"
#include "records/packages.hpp"
#include "records/time_util.hpp"
#include "secrets/memory_store.hpp"

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::exec;
using bench_store::median;
using bench_store::must;
using bench_store::Stmt;

// Times two view functions in one process against a database of generated rows. load_store writes
// the rows through a connection that bench_store opens, migrates and closes; Rig then has the file
// reopened as a device and installs it in a Till. Both benchmarks reach that Till through rig(),
// so the first to run pays for building it and the second reads the same rows. Rows refer to one
// another by ids computed from an index, so the counts below also decide which reservation, table,
// grant and waitlist entry belong together.
constexpr int kReservations = 400;
constexpr int kTables = 60;
constexpr int kPackages = 100;
constexpr int kGrants = 100;
constexpr int kEntries = 150;
// Seated entry e names reservation e, so this must stay at or below kReservations for each named
// reservation to exist.
constexpr int kSeatedEntries = 100;
constexpr int kOutbox = 2'000;
// An odd count has a true middle: of 101 sorted times median() takes index 50, with 50 on either
// side.
constexpr int kRuns = 101;
constexpr const char* kStaff = "0192f0a0-0000-7000-8000-00000000e002";

// Joins an 8-character prefix and the index padded to 12 digits into a 36-character id:
// ("0192f0b1", 7) gives 0192f0b1-0000-7000-8000-000000000007. With its terminator that fills 37 of
// the 48 bytes; snprintf would cut a longer text short.
std::string numbered(const char* prefix, int n) {
  char text[48];
  std::snprintf(text, sizeof text, "%s-0000-7000-8000-%012d", prefix, n);
  return text;
}
// Each kind of row has its own prefix, so equal indexes in different tables give different ids,
// and one block of load_store can name another block's row without looking it up.
std::string reservation_uuid(int n) { return numbered("0192f0b1", n); }
std::string table_uuid(int n) { return numbered("0192f0b2", n); }
std::string grant_uuid(int n) { return numbered("0192f0b3", n); }
std::string entry_uuid(int n) { return numbered("0192f0b4", n); }
std::string sale_uuid(int n) { return numbered("0192f0b5", n); }

// The branch's zone is the settings' default; the dates are those of the clock when the store is made.
void load_store(db::Connection& conn) {
  sqlite3* db = conn.raw();
  const std::int64_t now = time_util::now_ms();
  const settings::Settings settings;
  const std::string today = reservation_ops::format_local_date(settings, now);
  // 86,400,000 ms is 24 hours.
  const std::string tomorrow = reservation_ops::format_local_date(settings, now + 86'400'000);
  // The inserts share one transaction; without it each row would be committed on its own.
  exec(db, "BEGIN IMMEDIATE");
  exec(db,
       "INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', "
       "'{\"capabilities\": [\"tables\", \"payment_method\"], \"restaurant\": {}}', 1);"
       "INSERT INTO floor_plans (uuid, name, width, height, sort_order, is_active, updated_seq) "
       "VALUES ('plan-1', 'Main hall', 800, 600, 0, 1, 1);");
  DeviceState device = bench_store::device();
  device.device_uuid = "0192f0a0-0000-7000-8000-00000000e004";
  must(repo::device_state::insert(conn, device));
  must(repo::device_state::set_bootstrap_completed(conn, device.enrolled_at));
  // The outbox rows below take device_seq 1 to 2,000, so the device's sequence is raised to 2,001,
  // past the last of them.
  must(repo::device_state::raise_device_sequence(conn, kOutbox + 1));
  {
    // The braces around each block finalize its statement before the COMMIT at the end.
    Stmt table(db,
               "INSERT INTO dining_tables (uuid, floor_plan_uuid, name, seats, shape, x, y, width, height, is_active, "
               "updated_seq) VALUES (?1, 'plan-1', ?2, 4, 'square', 0, 0, 80, 80, 1, 1)");
    for (int t = 0; t < kTables; ++t) {
      table.text(1, table_uuid(t));
      table.text(2, "T" + std::to_string(t + 1));
      table.run();
    }
  }
  {
    Stmt grant(db,
               "INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, valid_from, "
               "valid_to, updated_seq, used_on_sale_uuid, used_at) VALUES (?1, ?2, 'percent_off', 'Birthday "
               "dessert', 10, ?3, ?4, 1, ?5, ?6)");
    for (int g = 0; g < kGrants; ++g) {
      grant.text(1, grant_uuid(g));
      // Customer g here is the customer of reservation g below, so a birthday reservation and its
      // grant agree on the guest.
      grant.text(2, numbered("0192f0b6", g));
      grant.text(3, today);
      grant.text(4, tomorrow);
      if (g % 2 == 0) {
        grant.text(5, sale_uuid(g));
        grant.integer(6, now);
      } else {
        // Stmt::run resets the statement but SQLite keeps its bindings, so the nulls have to be
        // bound: without them grant 1 would repeat the sale and time of grant 0. The same holds
        // for the null bindings in the blocks below.
        sqlite3_bind_null(grant.s, 5);
        sqlite3_bind_null(grant.s, 6);
      }
      grant.run();
    }
  }
  {
    Stmt reservation(
        db,
        "INSERT INTO reservations (uuid, reference, status, source, local_date, local_time, starts_at, party_size, "
        "arrived_count, guest_name, customer_uuid, phone, occasion, occasion_label, birthday, allergies, "
        "special_requests, table_uuids, deposit_paid_cents, deposit_due_cents, birthday_grant_uuid, package, "
        "updated_seq, local_status, local_arrived_count, local_changed_at) VALUES (?1, ?2, ?3, 'phone', ?4, ?5, "
        "?6, 4, ?7, ?8, ?9, '+254700000000', ?10, ?11, ?12, 'Peanuts', 'Window seat', ?13, 200000, 200000, ?14, "
        "?15, 1, ?16, ?17, ?18)");
    const char* statuses[] = {"confirmed", "reconfirmed", "partially_arrived", "arrived", "seated", "requested"};
    for (int r = 0; r < kReservations; ++r) {
      const bool first_day = r < kReservations / 2;
      char clock[8];
      // Times run from 12:00 to 21:45 in quarter hours: r = 27 gives hour 12 + 7 and minute 3 *
      // 15, so "19:45".
      std::snprintf(clock, sizeof clock, "%02d:%02d", 12 + r % 10, r % 4 * 15);
      reservation.text(1, reservation_uuid(r));
      reservation.text(2, "R-" + std::to_string(1000 + r));
      reservation.text(3, statuses[r % 6]);
      reservation.text(4, first_day ? today : tomorrow);
      reservation.text(5, clock);
      reservation.integer(6, now + r * 60'000LL);
      // Index 2 of statuses is "partially_arrived", hence 2 of the party of 4.
      reservation.integer(7, r % 6 == 2 ? 2 : 0);
      reservation.text(8, "Guest " + std::to_string(r));
      reservation.text(9, numbered("0192f0b6", r % kGrants));
      // Reservations 0 to 99 carry a grant, one each, and all fall on the first day.
      const bool birthday = r < kGrants;
      if (birthday) {
        reservation.text(10, "birthday");
        reservation.text(11, "Birthday");
      } else {
        sqlite3_bind_null(reservation.s, 10);
        sqlite3_bind_null(reservation.s, 11);
      }
      reservation.integer(12, birthday);
      // Two strings in braces make a JSON array, not an object. The offset of 7 keeps the two
      // tables different, wrapping at 60: r = 55 gets tables 55 and 2.
      reservation.text(13, nlohmann::json{table_uuid(r % kTables), table_uuid((r + 7) % kTables)}.dump());
      if (birthday)
        reservation.text(14, grant_uuid(r));
      else
        sqlite3_bind_null(reservation.s, 14);
      // Picks r = 1, 5, 9 and so on up to 397, which is 100 reservations; the 25 of them below 100
      // have a birthday grant as well.
      if (r % 4 == 1) {
        // The amounts agree with each other: 250,000 times 4 is 1,000,000, and 4 is the party size
        // in the insert.
        ReservationPackage package{std::nullopt, "Set menu", 250000, 4, 1000000, now + 3'600'000, false, false, {}};
        for (int l = 0; l < 3; ++l) {
          package.lines.push_back(PackageLine{"line-" + std::to_string(l), numbered("0192f0a1", l), std::nullopt,
                                              "Course " + std::to_string(l), 1, 80000, 0, std::nullopt});
        }
        reservation.text(15, package.to_json_text());
      } else {
        sqlite3_bind_null(reservation.s, 15);
      }
      // A tenth were changed on this till and wait to be sent.
      if (r % 10 == 0) {
        // The local columns sit beside the stored status and count, which stay as bound above; 4
        // is the whole party.
        reservation.text(16, "arrived");
        reservation.integer(17, 4);
        reservation.integer(18, now);
      } else {
        sqlite3_bind_null(reservation.s, 16);
        sqlite3_bind_null(reservation.s, 17);
        sqlite3_bind_null(reservation.s, 18);
      }
      reservation.run();
    }
  }
  {
    Stmt entry(db,
               "INSERT INTO waitlist_entries (uuid, status, source, guest_name, phone, party_size, "
               "quoted_wait_minutes, notes, notify_count, added_at, notified_at, seated_at, reservation_uuid, "
               "sale_uuid, updated_seq) VALUES (?1, ?2, 'till', ?3, '+254711000000', 3, 20, 'By the door', ?4, ?5, "
               "?6, ?7, ?8, ?9, 1)");
    for (int e = 0; e < kEntries; ++e) {
      const bool seated = e < kSeatedEntries;
      // Entries are one second apart, oldest first: entry 0 was added 150 seconds ago and entry
      // 149 one second ago. The 500 and 900 ms added below therefore still lie in the past.
      const std::int64_t added = now - (kEntries - e) * 1'000LL;
      entry.text(1, entry_uuid(e));
      // The 50 entries that are not seated split evenly: odd ones are notified, with a count of 1
      // and a time, and even ones are waiting with neither.
      entry.text(2, seated ? "seated" : (e % 2 ? "notified" : "waiting"));
      entry.text(3, "Party " + std::to_string(e));
      entry.integer(4, seated || e % 2 == 0 ? 0 : 1);
      entry.integer(5, added);
      if (!seated && e % 2) {
        entry.integer(6, added + 500);
      } else {
        sqlite3_bind_null(entry.s, 6);
      }
      if (seated) {
        entry.integer(7, added + 900);
        entry.text(8, reservation_uuid(e));
        // Just an id: this function inserts no sales rows.
        entry.text(9, sale_uuid(e));
      } else {
        sqlite3_bind_null(entry.s, 7);
        sqlite3_bind_null(entry.s, 8);
        sqlite3_bind_null(entry.s, 9);
      }
      entry.run();
    }
  }
  {
    Stmt outbox(db,
                "INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, depends_on_entity_uuid, "
                "actor_staff_uuid, client_created_at, payload, created_at, status) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?7, 'pending')");
    for (int i = 0; i < kOutbox; ++i) {
      const bool about_booking = i % 10 == 0;
      // Dividing by 10 first gives consecutive reservations: i = 30 is about reservation 3. The
      // 200 booking changes thus touch reservations 0 to 199 once each.
      const std::string entity = about_booking ? reservation_uuid(i / 10 % kReservations) : ids::new_uuid();
      // The other 1,800 changes are spread over 45 sales, 40 each, because multiples of 10 are
      // taken by the bookings.
      const std::string sale = sale_uuid(i % 50);
      outbox.text(1, ids::new_uuid());
      outbox.integer(2, i + 1);
      outbox.text(3, about_booking ? "reservation.arrived" : "tab.lines_added");
      outbox.text(4, entity);
      if (about_booking)
        sqlite3_bind_null(outbox.s, 5);
      else
        outbox.text(5, sale);
      outbox.text(6, kStaff);
      // Bound to ?7, which the insert uses for both client_created_at and created_at. Times rise
      // with device_seq, from 2,000 seconds ago to one second ago.
      outbox.integer(7, now - (kOutbox - i) * 1000LL);
      outbox.text(8, about_booking ? nlohmann::json{{"arrived_count", nullptr}, {"reservation_uuid", entity}}.dump()
                                   : nlohmann::json{{"lines", nlohmann::json::array()}, {"sale_uuid", sale}}.dump());
      outbox.run();
    }
  }
  exec(db, "COMMIT");
  // In WAL mode this copies the log into the database file and empties it. A checkpoint cannot run
  // inside a write transaction of its own connection, so it follows the COMMIT.
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// Members are destroyed in reverse order, so the Till is released before BenchDir deletes the
// folder its database lies in.
struct Rig {
  BenchDir dir{"vorlek-bookings-bench"};
  std::shared_ptr<till::Till> till;

  Rig() {
    const fs::path device_dir = dir.path / "Front till";
    fs::create_directories(device_dir);
    // open_store runs load_store on a first connection, closes it and opens the file again, so the
    // views read through a Database and not through the connection that wrote the rows.
    auto database = bench_store::open_store(device_dir, load_store);
    till::HostConfig config;
    config.data_dir = dir.path;
    config.start_workers = false;
    config.file_logging = false;
    config.min_free_disk_bytes = 0;
    till = std::make_shared<till::Till>(std::move(config));
    auto device = std::make_shared<till::OpenTill>(device_dir, std::move(database), "Front till", std::nullopt,
                                                   std::make_unique<secrets::MemoryStore>(), nullptr, false);
    if (auto installed = till->install_device(std::move(device)); !installed)
      throw std::runtime_error(installed.error().message());
  }
};

// Built on first use and kept until the program ends. If the constructor throws, the static stays
// unbuilt and the next call tries again.
Rig& rig() {
  static Rig made;
  return made;
}

// The loop body runs once and does its own timing, so figure_ms is the median of 101 calls. rig()
// is called before the loop and each time is taken before the result is checked, which keeps setup
// and checks out of the figure. A throw ends in SkipWithError, and figure_ms is then not set.
void reservations_view_ms(benchmark::State& state) {
  try {
    Rig& r = rig();
    std::vector<double> times;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto view = reservation_ops::reservations_view(*r.till);
        times.push_back(bench_store::ms_since(start));
        if (!view) throw std::runtime_error("reservations_view: " + view.error().message());
        // Made just before a day's end, the store's "today" may have become yesterday.
        if (view->reservations.size() != kReservations && view->reservations.size() != kReservations / 2)
          throw std::runtime_error("the view does not list the day's reservations");
      }
    }
    state.counters["figure_ms"] = median(times);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
// The unit applies to the time the library reports for the whole loop; figure_ms is in
// milliseconds because ms_since returns them.
BENCHMARK(reservations_view_ms)
    ->Name("bookings.reservations_view_ms")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void waitlist_view_ms(benchmark::State& state) {
  try {
    Rig& r = rig();
    std::vector<double> times;
    for (auto _ : state) {
      for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto view = waitlist_ops::waitlist_view(*r.till);
        times.push_back(bench_store::ms_since(start));
        if (!view) throw std::runtime_error("waitlist_view: " + view.error().message());
        // An empty list would give a quick but meaningless time, so it counts as a failure.
        if (view->entries.empty()) throw std::runtime_error("the view lists no entries");
      }
    }
    state.counters["figure_ms"] = median(times);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(waitlist_view_ms)->Name("bookings.waitlist_view_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
