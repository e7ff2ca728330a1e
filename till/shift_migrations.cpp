#include "till/shift_migrations.hpp"

#include <array>
#include <cstdint>

#include "db/migrations.hpp"
#include "records/secure.hpp"

namespace till {

std::expected<void, errors::PosError> migrate_after_shift_close(OpenTill& device) {
  if (!device.migration_pending.load()) return {};

  // The key for the pre-migration backup, as at open; the copy is zeroed on every path.
  struct Key {
    std::array<std::uint8_t, 32> bytes{};
    ~Key() { secure::wipe(bytes.data(), bytes.size()); }
  } key;
  {
    auto loaded = device.secrets->load();
    if (!loaded) return std::unexpected(errors::PosError::from_secrets_error(std::move(loaded.error())));
    if (!*loaded) return std::unexpected(errors::PosError{errors::kinds::MustSetUpAgain{"no saved secrets for this till"}});
    key.bytes = (*loaded)->database_key;
  }

  auto writer = device.db.lock_writer();
  if (!writer) return std::unexpected(std::move(writer.error()));
  auto migrated = migrations::run_migrations(writer->connection(), device.device_dir / "backups", key.bytes,
                                             migrations::migration_list());
  if (!migrated) {
    if (migrated.error().is<db::dberr::ShiftOpen>()) return {};  // the next shift close tries again
    return std::unexpected(errors::PosError::from_db_error(std::move(migrated.error())));
  }
  device.migration_pending.store(false);
  return {};
}

}  // namespace till
