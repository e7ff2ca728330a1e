#pragma once
// The sync engine's error: a failure of the back-office client or of the local store, or one of the
// device states that stop a sync pass.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "db/error.hpp"
#include "sync/api_error.hpp"

namespace engine {

namespace sync_error {
struct Api {
  api::ApiError error;
};
// A failure of the till's database handle itself (a poisoned writer lock), which the store's error has no
// kind for: the handle's code and detail, passed on as they came.
struct HandleFailure {
  std::string code;
  std::string detail;
};
struct Db {
  db::DbError error;
  std::optional<HandleFailure> handle{};  // set when the failure came from the handle, not the store
};
struct NotEnrolled {};
struct DeviceRevoked {};
struct WipeInProgress {};
struct BackingOff {
  std::int64_t until_ms = 0;  // unforced passes wait until then
};
}  // namespace sync_error

struct SyncError {
  std::variant<sync_error::Api, sync_error::Db, sync_error::NotEnrolled, sync_error::DeviceRevoked,
               sync_error::WipeInProgress, sync_error::BackingOff>
      value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

}  // namespace engine
