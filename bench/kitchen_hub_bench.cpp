// A kitchen screen marking a ticket ready through the store hub: the median time of one kitchen_ready from
// the screen till to the fake hub in hub mode on 127.0.0.1, with a new pinned client and TLS handshake per
// call, the hub's action transaction on its own store and the decoded answer. Calls take turns marking
// every dish ready and not ready, so each one changes the ticket.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/sessions.hpp"
#include "bench_store.hpp"
#include "core/till_gate.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/staff.hpp"
#include "kitchen/hub_ticket_store.hpp"
#include "kitchen/screen_actions.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/time_util.hpp"
#include "secrets/device_secrets.hpp"
#include "secrets/memory_store.hpp"
#include "tests/support/fake_hub.hpp"
#include "tests/support/fake_hub_mode.hpp"
#include "till/start.hpp"

namespace kitchen_hub_bench {

namespace {

namespace fs = std::filesystem;
using bench_store::BenchDir;
using bench_store::Clock;
using bench_store::median;
using bench_store::must;

// Counts the timed calls. The loop makes one more, run 0, whose time is dropped, so the hub gets
// 102 calls in all.
constexpr int kRuns = 101;
// Keep this at ten or fewer: grill_ticket() appends the dish number as the last digit of a line's
// uuid, and a second digit would make that uuid too long.
constexpr int kDishes = 6;
constexpr const char* kScreenTill = "0192f0a0-0000-7000-8000-00000000e101";
constexpr const char* kWaitersTill = "0192f0a0-0000-7000-8000-00000000e102";
constexpr const char* kHub = "0192f0a0-0000-7000-8000-00000000e103";
constexpr const char* kCook = "0192f0a0-0000-7000-8000-00000000e104";
constexpr const char* kTicket = "0192f0a3-0000-7000-8000-000000000001";

// What both stores hold: the grill's station shown on the screen till, the business with tables, the cook and
// the store's own device.
void load_branch(db::Connection& conn, const char* device_uuid) {
  // The station's screen is bound to kScreenTill in both stores, whatever device_uuid is, so the
  // hub and the screen till agree on which device shows the grill.
  must(conn.run("INSERT INTO kitchen_stations (uuid, name, printer_connection, printer_address, paper_width_mm, "
                "copies, print_from_device_uuid, is_active, sort_order, updated_seq, ticket_output, "
                "screen_device_uuid) VALUES ('st-grill', 'Grill', 'network', NULL, 80, 1, NULL, 1, 0, 1, "
                "'screen', ?1)",
                std::string(kScreenTill)));
  must(conn.run("INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', "
                "'{\"capabilities\": [\"tables\"], \"restaurant\": {}}', 1)"));
  must(conn.run("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, updated_seq) "
                "VALUES (?1, 'Wanjiru Kamau', 'waiter', '[]', 0, 1, 1)",
                std::string(kCook)));
  // Only the uuid differs between the two stores' devices; the other fields stay as
  // bench_store::device() gives them.
  DeviceState device = bench_store::device();
  device.device_uuid = device_uuid;
  must(repo::device_state::insert(conn, device));
  must(repo::device_state::set_bootstrap_completed(conn, device.enrolled_at));
  must(repo::device_state::raise_device_sequence(conn, 1));
}

// Builds one till with its device already installed, which Rig relies on when it asks the screen
// for its opened device. The name is also the directory under data_dir, so two tills in one run
// need different names or they would share a store directory.
std::shared_ptr<till::Till> open_till(const fs::path& data_dir, const std::string& name, const char* device_uuid) {
  const fs::path device_dir = data_dir / name;
  fs::create_directories(device_dir);
  auto database = bench_store::open_store(device_dir, [&](db::Connection& conn) { load_branch(conn, device_uuid); });
  till::HostConfig config;
  config.data_dir = data_dir;
  config.start_workers = false;
  config.file_logging = false;
  config.min_free_disk_bytes = 0;
  auto till = std::make_shared<till::Till>(std::move(config));
  // An enrolled device's saved secrets; the branch's LAN secret joins them on the first request.
  auto secrets = std::make_unique<secrets::MemoryStore>();
  secrets::DeviceSecrets saved;
  saved.database_key = bench_store::kKey;
  // Saved before the OpenTill is built, because the store is moved into it and this pointer is
  // empty afterwards.
  if (auto kept = secrets->save(saved); !kept) throw std::runtime_error("the device's secrets were not saved");
  auto device = std::make_shared<till::OpenTill>(device_dir, std::move(database), name, std::nullopt,
                                                 std::move(secrets), nullptr, false);
  if (auto installed = till->install_device(std::move(device)); !installed)
    throw std::runtime_error(installed.error().message());
  return till;
}

HubTicketPost grill_ticket() {
  HubTicketPost post;
  post.uuid = kTicket;
  post.sale_uuid = "0192f0a2-0000-7000-8000-000000000001";
  post.station_uuid = "st-grill";
  post.station_name = "Grill";
  post.kind = "order";
  post.ticket_number = 12;
  post.place = "Table T1";
  post.covers = 4;
  post.waiter_name = "Achieng Otieno";
  post.sent_at = time_util::now_ms();
  // Seats go round the four covers: dishes 0 to 5 sit at seats 1, 2, 3, 4, 1, 2.
  for (int d = 0; d < kDishes; ++d) {
    TicketLine line;
    line.line_uuid = "0192f0a4-0000-7000-8000-00000000000" + std::to_string(d);
    line.name = "Dish " + std::to_string(d);
    line.quantity = "1";
    line.modifiers_text = "Extra sauce";
    line.seat = 1 + d % 4;
    post.lines.push_back(std::move(line));
  }
  return post;
}

// Members are built in the order they are declared and destroyed in reverse, so the order matters:
// the directory comes first and outlives the stores inside it, and the hub mode comes after the
// fake hub and the hub till it is given.
struct Rig {
  BenchDir dir{"vorlek-kitchen-hub-bench"};
  std::shared_ptr<till::Till> hub_till = open_till(dir.path, "Store hub", kHub);
  std::shared_ptr<till::Till> screen = open_till(dir.path, "Pass screen", kScreenTill);
  auth::Session session;
  // Last, so that its server threads end before the tills they run on.
  testing_support::FakeHub hub;
  testing_support::HubMode mode{hub, hub_till};

  Rig() {
    auto device = screen->opened();
    if (!device) throw std::runtime_error(device.error().message());
    hub.link(**device);
    // The ticket goes straight into the hub till's store, with kWaitersTill as the sending device;
    // that till exists here only as a uuid. The screen's own store is not given the ticket, so the
    // timed calls work on the hub's copy.
    auto stored = kitchen_screen::hub_store_ticket(*hub_till, kWaitersTill, grill_ticket());
    if (!stored) throw std::runtime_error("the hub did not store the ticket: " + stored.error().message());
    // Same uuid, name and role as the staff row load_branch() put in both stores, so the session
    // opened on the screen names a person the hub's store holds too.
    StaffMember cook;
    cook.uuid = kCook;
    cook.name = "Wanjiru Kamau";
    cook.role = "waiter";
    cook.is_active = true;
    auto opened = auth_ops::open_session(*screen, cook, time_util::now_ms());
    if (!opened) throw std::runtime_error(opened.error().message());
    session = *opened;
  }
  // This body runs before any member is destroyed, so the workers of both tills are shut down
  // while the tills, the fake hub and its mode still exist.
  ~Rig() {
    workers::shutdown(*screen);
    workers::shutdown(*hub_till);
  }
};

// Guards against timing a call that did nothing: with ready true all six dishes and the ticket
// itself must carry a ready time, with ready false none of them may. A mismatch throws, which ends
// the benchmark without a figure.
void check_answer(const std::expected<HubTicket, errors::PosError>& answer, bool ready) {
  if (!answer) throw std::runtime_error("kitchen_ready: " + answer.error().message());
  if (answer->uuid != kTicket || answer->lines.size() != kDishes)
    throw std::runtime_error("the answer is not the grill ticket");
  for (const HubTicketLine& line : answer->lines)
    if (line.ready_at.has_value() != ready) throw std::runtime_error("the hub did not mark every dish");
  if (answer->ready_at.has_value() != ready) throw std::runtime_error("the ticket's ready time is wrong");
}

// The rig is built inside the try, so a failed setup is reported like a failed call: as a skipped
// benchmark, which the reporter in main.cpp lists as a figure not taken and turns into exit code
// 1.
void ready_action_ms(benchmark::State& state) {
  try {
    Rig r;
    std::vector<double> times;
    for (auto _ : state) {
      // The first call only warms up both sides.
      for (int run = 0; run <= kRuns; ++run) {
        // Even runs mark ready and odd runs undo it. Of the timed runs 1 to 101, 51 mark not ready
        // and 50 mark ready, so the median covers both directions.
        const bool ready = run % 2 == 0;
        const auto start = Clock::now();
        auto answer = kitchen_screen::kitchen_ready(*r.screen, r.session, kTicket, std::nullopt, ready);
        // Read before the answer is checked, so the check is not part of the time.
        const double ms = bench_store::ms_since(start);
        check_answer(answer, ready);
        if (run > 0) times.push_back(ms);
      }
    }
    // The figure_ prefix makes the reporter print this median; the library's own time would cover
    // all 102 calls and the checks.
    state.counters["figure_ms"] = median(times);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
// One iteration, since the function repeats the call itself; left to choose, the library could run
// the function several times and build a new rig for each.
BENCHMARK(ready_action_ms)->Name("kitchen.ready_action_ms")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace kitchen_hub_bench
