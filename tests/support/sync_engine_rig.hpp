#pragma once
// The sync engine on a real store and the fake back office: a migrated database with an enrolled device,
// the till's handle on it, a client of the fake, hooks that record every call and can be told to fail,
// the events handed out, and a clock the test sets.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/outbox.hpp"
#include "sync/api_client.hpp"
#include "sync/sync_engine.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

class RecordingHooks : public hooks::SyncHooks {
 public:
  struct Call {
    std::string slot;  // "result", "token", "refused", "held"
    std::string mutation_uuid;
    std::string code;  // refusal or hold code; the access token for "token"
    std::optional<nlohmann::json> result;
    bool operator==(const Call&) const = default;
  };

  std::vector<Call> calls;
  std::optional<std::string> fail_slot;  // this slot answers a failure (and records nothing)
  // When set, "result" writes this SQL on the engine's transaction, to show it commits or rolls back with it.
  std::optional<std::string> result_sql;

  std::expected<void, db::DbError> after_mutation_result(db::Connection& transaction,
                                                         const repo::outbox::OutboxEntry& entry,
                                                         const std::optional<nlohmann::json>& result) override;
  std::expected<void, db::DbError> token_refreshed(const api::DeviceToken& token) override;
  std::expected<void, db::DbError> after_mutation_refused(db::Connection& transaction,
                                                          const repo::outbox::OutboxEntry& entry,
                                                          std::string_view error_code) override;
  std::expected<void, db::DbError> after_mutation_held(db::Connection& transaction,
                                                       const repo::outbox::OutboxEntry& entry,
                                                       std::string_view code) override;

 private:
  std::expected<void, db::DbError> failure(std::string_view slot) const;
};

// Throws on any failure of its set-up, so that benchmarks can use it too.
class SyncEngineRig {
 public:
  explicit SyncEngineRig(bool bootstrapped = true);
  ~SyncEngineRig();

  // A 'pending' outbox mutation with the next device sequence; answers its uuid.
  std::string queue(std::string kind, std::string entity, nlohmann::json payload = nlohmann::json::object(),
                    std::optional<std::string> depends_on = std::nullopt);
  // One column of the outbox row, "NULL" for none.
  std::string outbox(std::string_view mutation_uuid, std::string_view column);
  std::optional<std::string> setting(std::string_view key);
  void set_setting(std::string_view key, std::string_view value);
  // SQL on the test's own connection; throws on failure.
  void exec(const std::string& sql);
  // The first row of a query, columns joined by "|".
  std::string row(const std::string& sql);

  // The events handed out so far, by kind name ("started", "mutation_held" ...), in order.
  std::vector<std::string> event_names() const;
  template <class T>
  std::vector<T> events_of() const {
    std::vector<T> out;
    for (const auto& e : events)
      if (const T* t = e.get<T>()) out.push_back(*t);
    return out;
  }

  TempDir dir;
  std::filesystem::path path;
  db::Connection conn;
  std::unique_ptr<database::Database> database;
  FakeBackOffice office;
  api::ApiClient client;
  RecordingHooks hooks;
  std::vector<engine::SyncEvent> events;
  std::int64_t now = 1'700'000'000'000;
  engine::SyncEngine engine;
};

// The answer of POST "/pos/mutations" that applies every mutation of the request.
FakeResponse apply_all(const RecordedRequest& request);
// The uuids of the mutations a request carried, in order.
std::vector<std::string> pushed_uuids(const RecordedRequest& request);

}  // namespace testing_support
