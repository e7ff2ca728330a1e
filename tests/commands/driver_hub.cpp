/*
 * Runs a store hub inside the test driver, so that a till under test has a real server and a real
 * ticket store to talk to. The start command builds a throwaway store in a temporary folder, opens
 * a till on it and puts a fake hub server in front; the answer tells how to reach it. The other
 * commands work on that one running hub: they make it refuse, accept or hold traffic, or act on
 * its tickets directly through the store. Failures come back as an Answer with the reason,
 * including those thrown on the way.
 */
#include "tests/commands/driver_hub.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/database.hpp"
#include "core/till_gate.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "kitchen/hub_ticket_actions.hpp"
#include "kitchen/hub_ticket_store.hpp"
#include "records/hub_requests.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/status_records.hpp"
#include "secrets/memory_store.hpp"
#include "tests/support/fake_hub.hpp"
#include "tests/support/fake_hub_mode.hpp"
#include "tests/support/migrated_db.hpp"

namespace driver_hub {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The key of a throwaway store that lives as long as the driver.
constexpr std::array<std::uint8_t, 32> kHubKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                                  2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

Answer failed(std::string reason) { return {false, std::move(reason)}; }
// The text must already be JSON, which is why commands with nothing to tell pass "null".
Answer done(std::string text) { return {true, std::move(text)}; }

// Serves the ready, bump and recall actions alike: whatever the result type, it needs
// to_json_text(), and its error needs message().
template <class T, class E>
Answer ticket_answer(const std::expected<T, E>& result) {
  if (!result) return failed(result.error().message());
  return done(result->to_json_text());
}

// An absent key and a value that is not a string both give an empty text, so the caller cannot
// tell them apart and gets no error from here.
std::string text_member(const Json& args, const char* key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The hub's own store: its device record and the stations of `stations`, each shown on its screen device.
std::shared_ptr<till::Till> open_hub_store(const fs::path& folder, const Json& stations) {
  // Works in two steps: a plain connection fills the store, then the till opens it. Any failure
  // throws, and invoke() turns that into a failed answer.
  const fs::path device_dir = folder / "hub";
  fs::create_directories(device_dir);
  {
    // The inner block closes this connection before the same file is opened again as the till's
    // database.
    testing_support::place_migrated_db(device_dir / "till.db", kHubKey);
    auto conn = db::open_connection(device_dir / "till.db", kHubKey, db::Access::write);
    if (!conn) throw std::runtime_error(conn.error().message());
    DeviceState device;
    device.device_uuid = "hub-1";
    device.device_code = "H01";
    device.device_name = "Store hub";
    device.role = "hub";
    if (auto stored = repo::device_state::insert(*conn, device); !stored)
      throw std::runtime_error(stored.error().message());
    if (auto raised = repo::device_state::raise_device_sequence(*conn, 1); !raised)
      throw std::runtime_error(raised.error().message());
    // Numbers the stations in the order given, from 0, so their sort order is that of the
    // command's list.
    std::int64_t order = 0;
    for (const Json& station : stations) {
      auto stored = conn->run(
          "INSERT INTO kitchen_stations (uuid, name, printer_connection, paper_width_mm, copies, is_active, "
          "sort_order, updated_seq, ticket_output, screen_device_uuid) "
          "VALUES (?1, ?2, 'network', 80, 1, 1, ?3, 1, 'screen', ?4)",
          text_member(station, "uuid"), text_member(station, "name"), order++, text_member(station, "screenDevice"));
      if (!stored) throw std::runtime_error(stored.error().message());
    }
  }
  auto database = database::Database::open(device_dir / "till.db", kHubKey, 0);
  if (!database) throw std::runtime_error(database.error().message());
  // Done before the database is moved into the device; after the move the local one must not be
  // used.
  if (auto filled = database->fill_reader_pool(); !filled) throw std::runtime_error(filled.error().message());
  till::HostConfig config;
  config.data_dir = folder;
  // No background workers and no log file, so the hub's till does nothing besides what requests
  // and commands ask of it.
  config.start_workers = false;
  config.file_logging = false;
  config.min_free_disk_bytes = 0;
  auto hub_till = std::make_shared<till::Till>(std::move(config));
  auto device = std::make_shared<till::OpenTill>(device_dir, std::move(*database), "Store hub", std::nullopt,
                                                 std::make_unique<secrets::MemoryStore>(), nullptr, false);
  if (auto installed = hub_till->install_device(std::move(device)); !installed)
    throw std::runtime_error(installed.error().message());
  return hub_till;
}

// mkdtemp replaces the six X in place and creates the folder, so the name has to be a writable
// string, and drivers running side by side each get their own.
fs::path fresh_folder() {
  std::string name = (fs::temp_directory_path() / "vorlek-driver-hub-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("no temporary folder for the hub");
  return name;
}

}  // namespace

// Everything that exists only while the hub is on. Members are built in the order they stand: the
// folder, the store in it, the server, and last the mode, which needs both server and store.
struct DriverHub::Running {
  explicit Running(const Json& stations) : folder(fresh_folder()), store(open_hub_store(folder, stations)) {}
  // Takes things down in reverse by hand, because the folder can be deleted only once nothing uses
  // the store, and members would otherwise outlive this body. The error_code form keeps a failed
  // deletion from throwing out of a destructor.
  ~Running() {
    mode.reset();
    hub.reset();
    store.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  fs::path folder;
  std::shared_ptr<till::Till> store;
  // After the store, and gone before it: the server's threads run on the store.
  std::unique_ptr<testing_support::FakeHub> hub = std::make_unique<testing_support::FakeHub>();
  std::unique_ptr<testing_support::HubMode> mode = std::make_unique<testing_support::HubMode>(*hub, store);
};

// Both are defined below Running, so the type is complete where running_ is destroyed.
DriverHub::DriverHub() = default;
DriverHub::~DriverHub() = default;

// Keep this in step with invoke(), which has no branch for an unknown command: any name it does
// not test for is treated as fake_hub_action.
bool DriverHub::handles(const std::string& cmd) {
  return cmd == "fake_hub_start" || cmd == "fake_hub_store" || cmd == "fake_hub_action" ||
         cmd == "fake_hub_refuse" || cmd == "fake_hub_accept" || cmd == "fake_hub_hold";
}

Answer DriverHub::invoke(const std::string& cmd, const Json& args) {
  // Catches what building the hub throws and also the type errors of args.value(), such as a
  // `hold` that is not a boolean.
  try {
    if (cmd == "fake_hub_start") {
      if (running_) return failed("the hub runs already");
      // If building throws, running_ stays empty and a later start can try again. A second start
      // while the hub runs is refused above and leaves it as it is.
      running_ = std::make_unique<Running>(args.value("stations", Json::array()));
      return done(Json{{"address", running_->hub->address()},
                       {"fingerprint", running_->hub->fingerprint()},
                       {"lanSecret", running_->hub->lan_secret_base64()}}
                      .dump());
    }
    // All commands from here on use running_, so this check has to stay ahead of them.
    if (!running_) return failed("the hub is not started");
    if (cmd == "fake_hub_refuse") {
      running_->hub->refuse_connections();
      return done("null");
    }
    if (cmd == "fake_hub_accept") {
      running_->hub->accept_connections();
      return done("null");
    }
    if (cmd == "fake_hub_hold") {
      // Holds unless told otherwise; {"hold": false} lets the posts go again.
      running_->mode->hold_posts(args.value("hold", true));
      return done("null");
    }
    if (cmd == "fake_hub_store") {
      // The ticket is turned back into text so that it goes through the type's own JSON reader,
      // which refuses a bad one before the store is touched.
      auto post = HubTicketPost::from_json_text(args.value("ticket", Json::object()).dump());
      if (!post) return failed(post.error().message);
      auto stored = kitchen_screen::hub_store_ticket(*running_->store, text_member(args, "sender"), *post);
      if (!stored) return failed(stored.error().message());
      return done(stored->ticket.to_json_text());
    }
    // fake_hub_action
    const std::string action = text_member(args, "action");
    const std::string device = text_member(args, "device");
    const std::string ticket = text_member(args, "ticketUuid");
    // A command without a request is read as an empty object, and the request type decides whether
    // that will do.
    const std::string body = args.value("request", Json::object()).dump();
    if (action == "ready") {
      auto request = ReadyRequest::from_json_text(body);
      if (!request) return failed(request.error().message);
      return ticket_answer(kitchen_screen::hub_ready_action(*running_->store, device, ticket, *request));
    }
    // Bump and recall share one request type. It is read before the action's name is judged, so an
    // unknown action with an unreadable request is answered with the request's error.
    auto request = StaffRequest::from_json_text(body);
    if (!request) return failed(request.error().message);
    if (action == "bump")
      return ticket_answer(kitchen_screen::hub_bump_action(*running_->store, device, ticket, *request));
    if (action == "recall")
      return ticket_answer(kitchen_screen::hub_recall_action(*running_->store, device, ticket, *request));
    return failed("the action is ready, bump or recall");
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

}  // namespace driver_hub
