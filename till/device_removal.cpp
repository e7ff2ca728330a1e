#include "till/device_removal.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/disk_failure.hpp"
#include "records/try.hpp"
#include "till/open_device.hpp"

namespace screen_ops {

namespace {

errors::PosError io_error(const std::filesystem::path& path, const std::error_code& ec) {
  return errors::file_failure(platform::IoError::from_code(ec), path);
}

}  // namespace

std::expected<void, errors::PosError> remove_current_device_data(till::Till& till, till::DeviceClaim claim) {
  VORLEK_TRY(till::ClosedDevice closed, till::close_claimed(std::move(claim), till));
  if (closed.secrets) {
    if (auto cleared = closed.secrets->clear(); !cleared)
      return std::unexpected(errors::PosError::from_secrets_error(std::move(cleared.error())));
  }
  std::error_code ec;
  const auto current = till.config.data_dir / "current-device";
  std::filesystem::remove(current, ec);  // an already missing file is no failure
  if (ec) return std::unexpected(io_error(current, ec));
  std::filesystem::remove_all(closed.device_dir, ec);
  if (ec) return std::unexpected(io_error(closed.device_dir, ec));
  {
    auto sessions = till.sessions.mutex.lock();
    if (!sessions) return std::unexpected(till::lock_poisoned_error());
    till.sessions.value.clear();
  }
  // An approval given on this device must not be usable on the next one; the two maps are never held together.
  auto approvals = till.approvals.mutex.lock();
  if (!approvals) return std::unexpected(till::lock_poisoned_error());
  till.approvals.value.clear();
  return {};
}

}  // namespace screen_ops
