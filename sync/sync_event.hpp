#pragma once
// What the sync engine tells its owner, handed to the engine's event sink after the commit of the change
// it reports. The till turns each into the till event of the same name.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "records/bootstrap_progress.hpp"

namespace engine {

namespace sync_event {
struct Started {
  bool operator==(const Started&) const = default;
};
struct Finished {
  std::uint64_t pushed = 0;  // applied and duplicates
  std::uint64_t pulled = 0;  // changes applied
  std::uint64_t rejected = 0;
  std::int64_t pending = 0;  // unsynced mutations left
  bool operator==(const Finished&) const = default;
};
struct MutationRejected {
  std::string mutation_uuid;
  std::string kind;
  std::string error_code;
  std::string message;
  bool operator==(const MutationRejected&) const = default;
};
struct MutationHeld {
  std::string mutation_uuid;
  std::string kind;
  std::string reason;
  bool operator==(const MutationHeld&) const = default;
};
struct DeviceRevoked {
  bool operator==(const DeviceRevoked&) const = default;
};
struct TokenRejected {
  bool operator==(const TokenRejected&) const = default;
};
struct WipeRequested {
  bool operator==(const WipeRequested&) const = default;
};
struct ClockWrong {
  std::int64_t offset_ms = 0;  // server time minus the till's
  bool operator==(const ClockWrong&) const = default;
};
struct CatalogueChanged {
  bool operator==(const CatalogueChanged&) const = default;
};
struct ServerWarned {
  std::string mutation_uuid;
  std::string kind;
  std::vector<std::string> warnings;
  bool operator==(const ServerWarned&) const = default;
};
struct UpdateAvailable {
  std::string min_app_version;
  bool operator==(const UpdateAvailable&) const = default;
};
struct ResyncStarted {
  bool operator==(const ResyncStarted&) const = default;
};
struct Progress {
  BootstrapProgress progress;
  bool operator==(const Progress&) const = default;
};
}  // namespace sync_event

struct SyncEvent {
  std::variant<sync_event::Started, sync_event::Finished, sync_event::MutationRejected, sync_event::MutationHeld,
               sync_event::DeviceRevoked, sync_event::TokenRejected, sync_event::WipeRequested,
               sync_event::ClockWrong, sync_event::CatalogueChanged, sync_event::ServerWarned,
               sync_event::UpdateAvailable, sync_event::ResyncStarted, sync_event::Progress>
      value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const SyncEvent&) const = default;
};

}  // namespace engine
