/*
 * Judges readiness from one read of the device record, so the answer holds only for that moment.
 */
#include "core/device_row.hpp"

#include "core/db_errors.hpp"
#include "db/device_state.hpp"
#include "records/try.hpp"

namespace selling {

std::expected<void, errors::PosError> device_row(till::OpenTill& device) {
  return device.db.read([](db::Connection& conn) -> std::expected<void, errors::PosError> {
    VORLEK_TRY_AS(const DeviceState state, repo::device_state::require(conn), errors::from_db);
    // Tested first, so a device both unfinished and marked for wiping answers NotBootstrapped, not
    // WipeInProgress.
    if (!state.bootstrap_completed_at) return std::unexpected(errors::PosError{errors::kinds::NotBootstrapped{}});
    if (state.wipe_requested_at) return std::unexpected(errors::PosError{errors::kinds::WipeInProgress{}});
    return {};
  });
}

}  // namespace selling
