/*
 * Builds a till on a temporary folder and connects it to an in-process fake back office. The
 * constructor prepares the device store, its secrets and its state row, and then hands the device
 * to the till. A test next chooses the accepted tokens with accept, adds work with queue and runs
 * the sync code itself, since no workers are started. Afterwards it reads the recorded requests,
 * the emitted events and the saved secrets to see what happened.
 */
#pragma once
// A till core with an enrolled device on a real store, talking to the fake back office: the device's tokens
// in a memory secret store, the till events it emits, and the back office's routes answering only the
// tokens the test accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/till_gate.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "db/outbox.hpp"
#include "records/ids.hpp"
#include "tests/support/device_store.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/later_ops_double.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/test_mutation.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

inline constexpr const char* kChanges = "/api/v1/pos/changes";
inline constexpr const char* kHeartbeat = "/api/v1/pos/device/heartbeat";
// accept registers no answer for this path, so a test that sends mutations adds its own.
inline constexpr const char* kMutations = "/api/v1/pos/mutations";
inline constexpr const char* kBootstrap = "/api/v1/pos/bootstrap";
inline constexpr const char* kBootstrapCustomers = "/api/v1/pos/bootstrap/customer";
inline constexpr const char* kWipeConfirmed = "/api/v1/pos/device/wipe-confirmed";
inline constexpr const char* kOpenTabs = "/api/v1/pos/tabs/open";

// The access tokens put into the device's secrets; a slot left at nullopt is not saved.
struct Tokens {
  std::optional<std::string> pending;
  std::optional<std::string> current;
  std::optional<std::string> previous;
};

// The bare device object. A heartbeat answer wraps it as {"device": ...}, and a test can parse it
// and change a field, such as wipe_requested, before wrapping it.
inline std::string own_device_json() {
  return nlohmann::json{{"uuid", "till-1"},         {"tenant_id", 1},          {"name", "Front till"},
                        {"code", "T01"},            {"kind", "till"},          {"branch_uuid", "branch-1"},
                        {"receipt_prefix", "NRB"},  {"settings", nullptr},     {"wipe_requested", false},
                        {"next_receipt_counter", nullptr}, {"last_device_seq", nullptr},
                        {"branch_lan_secret", nullptr}, {"tls_fingerprint", nullptr}, {"runs_store_hub", false},
                        {"hub_address", nullptr}, {"updated_at", nullptr}}
      .dump();
}

class SyncTill : public DeviceStoreAccess, public TillEventLog {
 public:
  // By default the first download counts as finished and the device holds just a current token.
  // Passing false for bootstrapped gives a till that still has its first download ahead.
  explicit SyncTill(bool bootstrapped = true, Tokens tokens = {std::nullopt, "token-current", std::nullopt},
                    std::shared_ptr<LaterOpsDouble> later_ops = std::make_shared<LaterOpsDouble>())
      : trust_("VORLEK_TRUST_FILE", office.ca_file().string()), later(std::move(later_ops)) {
    // A double that brings its own rebuild_answer keeps it; any other gets one that succeeds.
    if (later && !later->rebuild_answer)
      later->rebuild_answer = [](till::Till&, till::OpenTill&) -> std::expected<void, errors::PosError> { return {}; };
    till::HostConfig config;
    config.data_dir = dir.path();
    // No background threads, so the requests a test counts come from the calls it makes itself.
    config.start_workers = false;
    config.file_logging = false;
    config.exclusive_wait_ms = 200;
    till = std::make_shared<till::Till>(std::move(config), later);
    // Listening begins before the device is installed, so events raised during installation are
    // logged too.
    listen_to(*till);

    device_dir = dir / "Front till";
    std::filesystem::create_directories(device_dir);
    auto device = open_test_device(device_dir);
    secrets::DeviceSecrets saved;
    saved.database_key = test_key();
    if (tokens.pending) saved.pending_access_token = secure::String(*tokens.pending);
    if (tokens.current) saved.access_token = secure::String(*tokens.current);
    if (tokens.previous) saved.previous_access_token = secure::String(*tokens.previous);
    // Checks in here are EXPECT, because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor. A failed check therefore does not stop the rest of the set-up.
    EXPECT_TRUE(device->secrets->save(saved).has_value());
    DeviceState state = till_device();
    state.api_base_url = office.base_url();
    state.enrolled_at = 1'600'000'000'000;
    if (bootstrapped) {
      state.bootstrap_completed_at = 1'600'000'000'000;
      state.bootstrap_snapshot_seq = 1;
    }
    {
      // The connection goes out of scope at the end of this block, before the till takes over the
      // device.
      auto conn = connection();
      EXPECT_TRUE(repo::device_state::insert(conn, state).has_value());
      EXPECT_TRUE(repo::device_state::raise_device_sequence(conn, 1).has_value());
    }
    // The till owns the device from here on; reach it through till->opened().
    EXPECT_TRUE(till->install_device(std::move(device)).has_value());
    // Names the folder of the device in use, relative to the data folder. The temporary stream is
    // flushed and closed at the end of the statement.
    std::ofstream(dir / "current-device") << "Front till";
  }

  // An outbox mutation (ready) or a deferred one; answers its uuid.
  std::string queue(bool ready = true) {
    // A new uuid for each call keeps the queued entries apart as separate mutations.
    const auto m = test_mutation("device.audit", ids::new_uuid(), nlohmann::json::object(), std::nullopt,
                                 1'700'000'000'000);
    auto conn = connection();
    EXPECT_TRUE(repo::outbox::enqueue(conn, m, ready).has_value());
    return m.mutation_uuid;
  }

  // Needs an open device: the result of opened() is dereferenced even after a failed check. If
  // nothing can be loaded, the test is marked failed and empty secrets come back.
  secrets::DeviceSecrets saved_secrets() {
    auto device = till->opened();
    EXPECT_TRUE(device.has_value());
    auto loaded = (*device)->secrets->load();
    EXPECT_TRUE(loaded && *loaded);
    return loaded && *loaded ? **loaded : secrets::DeviceSecrets{};
  }

  // Needs a till built with a double; with a null later_ops there is nothing to ask.
  int tabs_rebuilt() { return later->rebuilds(); }

  // The routes of a pass with nothing to pull, answering 401 to any token not accepted.
  void accept(std::set<std::string> tokens) {
    // The handlers outlive this call, so they hold copies of the token set and of the answer. With
    // {"token-current"}, the header "Bearer token-current" gets the answer, while a missing header
    // is read as empty text and gets 401.
    auto guard = [tokens](FakeResponse ok) {
      return [tokens, ok](const RecordedRequest& r) {
        const auto auth = r.header("Authorization").value_or("");
        for (const auto& t : tokens)
          if (auth == "Bearer " + t) return ok;
        return FakeResponse::json(401, R"({"error":"unauthenticated"})");
      };
    };
    // An empty page with has_more false ends the pull after one request.
    office.on("GET", kChanges, guard(FakeResponse::json(200, R"({"changes":[],"next_since":0,"has_more":false})")));
    office.on("POST", kHeartbeat, guard(FakeResponse::json(200, R"({"device":)" + own_device_json() + "}")));
    office.on("GET", kOpenTabs, guard(FakeResponse::json(200, R"({"data":[{"uuid":"bill-1"}]})")));
    office.on("POST", kWipeConfirmed, guard(FakeResponse::json(200, "{}")));
    // The count of 2 matches the two customer records served by the next route.
    office.on("GET", kBootstrap,
              guard(FakeResponse::json(200, R"({"snapshot_seq":5,"entities":[{"entity":"customer","count":2}]})")));
    office.on("GET", kBootstrapCustomers,
              guard(FakeResponse::json(200, R"({"entity":"customer","records":[)"
                                            R"({"uuid":"cust-1","phone":"0710000001","name":"Guest"},)"
                                            R"({"uuid":"cust-2","phone":"0710000002","name":"Guest"}],"has_more":false})")));
  }

  // The bearer tokens of the requests to a path, in order.
  std::vector<std::string> tokens_sent(std::string_view path) const {
    std::vector<std::string> out;
    for (const auto& r : office.requests_to(path)) {
      const std::string auth = r.header("Authorization").value_or("");
      // "Bearer " is 7 characters long, so "Bearer token-current" gives "token-current". A request
      // without a bearer token still takes a place in the list, as "(none)".
      out.push_back(auth.starts_with("Bearer ") ? auth.substr(7) : "(none)");
    }
    return out;
  }

  TempDir dir;
  FakeBackOffice office;

 private:
  // Takes the fake office's certificate file, so it has to be declared after office: members are
  // constructed in order of declaration.
  ScopedEnv trust_;

 public:
  std::shared_ptr<LaterOpsDouble> later;
  // Declared last, so this reference is dropped first, while the fake office and the folder still
  // exist.
  std::shared_ptr<till::Till> till;
};

}  // namespace testing_support
