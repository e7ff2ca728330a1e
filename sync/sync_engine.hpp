#pragma once
// The sync engine as its operations see it: built by the caller for one device token, with the store, the
// back-office client, a clock, the till's hooks and an event sink. The engine knows nothing of the till.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "records/record_json.hpp"
#include "sync/sync_event.hpp"
#include "sync/sync_hooks.hpp"

namespace database {
class Database;
}
namespace api {
class ApiClient;
}

namespace engine {

struct SyncEngine {
  std::string app_version;
  std::optional<std::string> os_version;
  std::uint32_t push_batch_size = 50;  // 0 counts as 1, above 100 as 100
  database::Database& database;
  const api::ApiClient& client;
  std::function<std::int64_t()> clock;  // ms since 1970
  hooks::SyncHooks& hooks;
  std::function<void(SyncEvent)> events;

  std::int64_t now() const { return clock(); }
  void emit(SyncEvent event) const {
    if (events) events(std::move(event));
  }
};

struct PushSummary {
  std::uint64_t sent = 0;        // mutations posted, whatever came back
  std::uint64_t applied = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t rejected = 0;
  std::uint64_t held = 0;
  std::uint64_t retrying = 0;    // back to pending for a later try
  std::uint64_t waiting = 0;     // waiting for a record the back office does not have yet
  bool operator==(const PushSummary&) const = default;
};

struct PullSummary {
  std::uint64_t pages = 0;
  std::uint64_t changes = 0;
  std::int64_t cursor = 0;  // stored by the last page applied; 0 when none was
  bool catalogue_changed = false;
  bool operator==(const PullSummary&) const = default;
};

struct SyncSummary {
  PushSummary push;
  std::int64_t pending = 0;  // unsynced mutations after the pass
  PullSummary pull;
  bool operator==(const SyncSummary&) const = default;
};

}  // namespace engine

template <>
struct json::Table<engine::PushSummary> {
  using R = engine::PushSummary;
  static constexpr std::string_view name = "struct PushSummary";
  static constexpr auto fields = std::tuple{
      json::field("sent", &R::sent),       json::field("applied", &R::applied),
      json::field("duplicates", &R::duplicates), json::field("rejected", &R::rejected),
      json::field("held", &R::held),       json::field("retrying", &R::retrying),
      json::field("waiting", &R::waiting),
  };
};

template <>
struct json::Table<engine::PullSummary> {
  using R = engine::PullSummary;
  static constexpr std::string_view name = "struct PullSummary";
  static constexpr auto fields = std::tuple{
      json::field("pages", &R::pages),
      json::field("changes", &R::changes),
      json::field("catalogue_changed", &R::catalogue_changed),
      json::field("cursor", &R::cursor),
  };
};

template <>
struct json::Table<engine::SyncSummary> {
  using R = engine::SyncSummary;
  static constexpr std::string_view name = "struct SyncSummary";
  static constexpr auto fields = std::tuple{
      json::field("push", &R::push),
      json::field("pull", &R::pull),
      json::field("pending", &R::pending),
  };
};
