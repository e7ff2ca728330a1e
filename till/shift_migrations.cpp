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

  VORLEK_TRY(auto writer, device.db.lock_writer());
  auto migrated = migrations::run_migrations(writer.connection(), device.device_dir / "backups", key.bytes,
                                             migrations::migration_list());
  if (!migrated) {
    if (migrated.error().is<db::dberr::ShiftOpen>()) return {};  // the next shift close tries again
    return std::unexpected(errors::PosError::from_db_error(std::move(migrated.error())));
  }
  device.migration_pending.store(false);
  return {};
}

}  // namespace till
