#include "till/shift_migrations.hpp"

#include <array>
#include <cstdint>

#include "db/migrations.hpp"
#include "records/secure.hpp"
#include "records/try.hpp"

namespace till {

std::expected<void, errors::PosError> migrate_after_shift_close(OpenTill& device) {
  if (!device.migration_pending.load()) return {};

  // The key for the pre-migration backup, as at open; the copy is zeroed on every path.
  secure::KeyCopy key;
  {
    VORLEK_TRY_AS(const auto loaded, device.secrets->load(), errors::PosError::from_secrets_error);
    if (!loaded) return std::unexpected(errors::PosError{errors::kinds::MustSetUpAgain{"no saved secrets for this till"}});
    key.bytes = loaded->database_key;
  }

  // False while a migration waits for the shift to close: the next shift close tries again.
  auto migrated = [&]() -> std::expected<bool, errors::PosError> {
    VORLEK_TRY(auto writer, device.db.lock_writer());
    auto ran = migrations::run_migrations(writer.connection(), device.device_dir / "backups", key.bytes,
                                          migrations::migration_list());
    if (ran) return true;
    if (ran.error().is<db::dberr::ShiftOpen>()) return false;
    return std::unexpected(errors::PosError::from_db_error(std::move(ran.error())));
  }();
  if (!migrated) return std::unexpected(device.db.judged(std::move(migrated.error())));
  if (*migrated) device.migration_pending.store(false);
  return {};
}

}  // namespace till
