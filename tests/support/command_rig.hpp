#pragma once
// The command plugin on a temporary data folder with the workers off, as the window runs it: an enrolled and
// bootstrapped till whose device talks to a fake back office on loopback (or no device at all). Each call is
// dispatched by name and waited for; its answer reads "ok <JSON text>" or "error <rejection JSON>".
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/core_slot.hpp"
#include "commands/plugin.hpp"
#include "db/device_state.hpp"
#include "records/record_json.hpp"
#include "records/staff_session.hpp"
#include "tests/support/device_store.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/migrated_db.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"
#include "till/open_device.hpp"

namespace testing_support {

struct CommandRigOptions {
  bool enrolled = true;      // a device folder named in "current-device", its secrets and its device record
  bool bootstrapped = true;  // the first download recorded as done
  bool failed_start = false;  // instead: a device folder without saved secrets, so the core does not start
  std::string access_token = "token-current";
  // Lets a test change the start options (free-disk floor, claim wait ...).
  std::function<void(till::HostConfig&)> adjust_config = {};
  // Handlers registered beside the built ones, for a command whose core another layer fills in later.
  std::function<void(commands::Registry&)> add_handlers = {};
};

class CommandRig : public DeviceStoreAccess {
 public:
  explicit CommandRig(CommandRigOptions options = {})
      : trust_("VORLEK_TRUST_FILE", office.ca_file().string()), options_(std::move(options)) {
    device_dir = data.path() / device_name;
    if (options_.failed_start) {
      std::filesystem::create_directories(device_dir);
      std::ofstream(data.path() / "current-device") << device_name;
    } else if (options_.enrolled) {
      make_device();
    }
    start();
  }
  ~CommandRig() { stop(); }

  // The window closed, and opened again on the same data folder: a new core starts as the program's next start.
  void restart() {
    stop();
    start();
  }
  // The two halves of a restart, for a test that changes the folder while no core runs.
  void start() {
    plugin = std::make_unique<commands::Plugin>([this](std::filesystem::path dir) {
      till::HostConfig config;
      config.data_dir = std::move(dir);
      config.start_workers = false;
      config.file_logging = false;
      config.exclusive_wait_ms = 200;
      config.secret_backend = 2;
      if (options_.adjust_config) options_.adjust_config(config);
      return config;
    }, handlers());
    auto set = plugin->setup(shell());
    EXPECT_TRUE(set.has_value()) << (set ? "" : set.error());
  }

  void stop() {
    core_.reset();
    plugin.reset();
  }
  CommandRig(const CommandRig&) = delete;
  CommandRig& operator=(const CommandRig&) = delete;

  // Dispatches and waits for the answer: "ok <text>", "error <JSON>", or the transport's refusal of a name
  // without a handler ("error \"Command <name> not found\""). "" when nothing answered in time.
  std::string call(std::string command, nlohmann::json args = nlohmann::json::object(),
                   std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return dispatch(std::move(command), std::move(args), {}, wait);
  }
  // The same with the arguments as the transport receives them, as text: a key given twice stays visible
  // to the readers that read a record from its text.
  std::string call_text(std::string command, const std::string& args_text,
                        std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return dispatch(std::move(command), nlohmann::json::parse(args_text), args_text, wait);
  }
  // The answer of a call expected to succeed, parsed.
  nlohmann::json ok(std::string command, nlohmann::json args = nlohmann::json::object()) {
    const std::string answer = call(command, std::move(args));
    EXPECT_TRUE(answer.starts_with("ok ")) << command << ": " << answer;
    return answer.starts_with("ok ") ? nlohmann::json::parse(answer.substr(3)) : nlohmann::json();
  }
  // The rejection of a call expected to fail, parsed (a plain-text refusal parses as a JSON string).
  nlohmann::json error(std::string command, nlohmann::json args = nlohmann::json::object()) {
    const std::string answer = call(command, std::move(args));
    EXPECT_TRUE(answer.starts_with("error ")) << command << ": " << answer;
    return answer.starts_with("error ") ? nlohmann::json::parse(answer.substr(6)) : nlohmann::json();
  }

  // The started core; fails the test when the start failed.
  till::Till& till() {
    auto core = commands::core_from_state(*plugin->slot());
    EXPECT_TRUE(core.has_value());
    if (!core) throw std::runtime_error("the till core did not start");
    core_ = *core;
    return *core_;
  }

  // A session started now and kept live by the core, with its JSON argument form.
  nlohmann::json session(std::string staff_uuid = "staff-1", std::string role = "cashier",
                         std::set<std::string> permissions = {}, std::string staff_name = "Amina") {
    return json::to_value(session_record(std::move(staff_uuid), std::move(role), std::move(permissions),
                                         std::move(staff_name)));
  }
  auth::Session session_record(std::string staff_uuid = "staff-1", std::string role = "cashier",
                               std::set<std::string> permissions = {}, std::string staff_name = "Amina") {
    std::string session_uuid = "session-" + staff_uuid;
    return live_session(till(), std::move(session_uuid), std::move(staff_uuid), std::move(staff_name),
                        std::move(role), std::move(permissions));
  }

  // What was sent to the web views so far, as "<channel> <payload>".
  std::vector<std::string> sent() {
    std::lock_guard lock(sent_mutex_);
    return sent_;
  }

  FakeBackOffice office;
  TempDir data;
  std::string device_name = "Front till";
  std::unique_ptr<commands::Plugin> plugin;

 private:
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::string answer;
    bool answered = false;
    void set(std::string text) {
      {
        std::lock_guard lock(mutex);
        answer = std::move(text);
        answered = true;
      }
      done.notify_all();
    }
    std::string wait(std::chrono::milliseconds limit) {
      std::unique_lock lock(mutex);
      done.wait_for(lock, limit, [&] { return answered; });
      return answer;
    }
  };

  std::string dispatch(std::string command, nlohmann::json args, std::string args_text,
                       std::chrono::milliseconds wait) {
    auto state = std::make_shared<Pending>();
    commands::Invoke invoke{command, std::move(args),
                            commands::Reply(
                                command, [state](std::string text) { state->set("ok " + text); },
                                [state](nlohmann::json rejection) { state->set("error " + rejection.dump()); }),
                            std::move(args_text)};
    if (!plugin->invoke_handler(invoke)) invoke.reply.reject(commands::not_found_text(invoke.command));
    return state->wait(wait);
  }

  commands::Registry handlers() const {
    commands::Registry registry = commands::registered_commands();
    if (options_.add_handlers) options_.add_handlers(registry);
    return registry;
  }

  commands::Shell shell() {
    return {[this]() -> std::expected<std::filesystem::path, std::string> { return data.path(); },
            [this](std::string_view channel, std::string payload) -> std::expected<void, std::string> {
              std::lock_guard lock(sent_mutex_);
              sent_.push_back(std::string(channel) + " " + payload);
              return {};
            }};
  }

  void make_device() {
    std::filesystem::create_directories(device_dir);
    secrets::DeviceSecrets saved;
    saved.database_key = test_key();
    saved.access_token = secure::String(options_.access_token);
    auto store = till::open_secret_store(2, false, device_dir, device_name);
    ASSERT_TRUE(store->save(saved).has_value());
    place_migrated_db(device_dir / "till.db", test_key());
    auto conn = connection();
    DeviceState state = till_device();
    state.api_base_url = office.base_url();
    state.enrolled_at = 1'600'000'000'000;
    if (options_.bootstrapped) {
      state.bootstrap_completed_at = 1'600'000'000'000;
      state.bootstrap_snapshot_seq = 1;
    }
    ASSERT_TRUE(repo::device_state::insert(conn, state).has_value());
    ASSERT_TRUE(repo::device_state::raise_device_sequence(conn, 1).has_value());
    std::ofstream(data.path() / "current-device") << device_name;
  }

  ScopedEnv trust_;
  CommandRigOptions options_;
  std::shared_ptr<till::Till> core_;
  std::mutex sent_mutex_;  // guards sent_
  std::vector<std::string> sent_;
};

}  // namespace testing_support
