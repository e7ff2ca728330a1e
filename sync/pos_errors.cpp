// How the back-office client's and the sync engine's errors become till errors. Defined here, with the
// errors they convert, so that the till core needs no header of this layer.
#include <utility>
#include <variant>

#include "core/errors.hpp"
#include "sync/api_error.hpp"
#include "sync/sync_error.hpp"

namespace errors {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

PosError server(std::string code, const api::ApiError& error) {
  return kinds::Server{std::move(code), error.message()};
}

}  // namespace

PosError PosError::from_api_error(api::ApiError error) {
  namespace e = api::api_error;
  return std::visit(
      Overload{
          // Why the server could not be reached is not kept.
          [](const e::Network&) -> PosError { return kinds::Offline{}; },
          [](const e::Timeout&) -> PosError { return kinds::Offline{}; },
          // A refused token reads as a revoked till; neither asks to sign in again.
          [](const e::Unauthenticated&) -> PosError { return kinds::DeviceRevoked{}; },
          [](const e::DeviceRevoked&) -> PosError { return kinds::DeviceRevoked{}; },
          [](const e::WipeRequired&) -> PosError { return kinds::WipeInProgress{}; },
          [&](const auto& other) { return server(std::string(other.code), error); },
      },
      error.value);
}

PosError PosError::from_sync_error(engine::SyncError error) {
  namespace e = engine::sync_error;
  return std::visit(
      Overload{
          [](e::Api& a) { return from_api_error(std::move(a.error)); },
          [](e::Db& d) -> PosError {
            if (d.handle) return kinds::Database{std::move(d.handle->code), std::move(d.handle->detail)};
            return from_db_error(std::move(d.error));
          },
          [](e::NotEnrolled&) -> PosError { return kinds::NotEnrolled{}; },
          [](e::DeviceRevoked&) -> PosError { return kinds::DeviceRevoked{}; },
          [](e::WipeInProgress&) -> PosError { return kinds::WipeInProgress{}; },
          [](e::BackingOff& b) -> PosError { return kinds::SyncBackingOff{b.until_ms}; },
      },
      error.value);
}

}  // namespace errors
