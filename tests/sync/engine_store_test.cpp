// Failures of the till's database handle reach the engine's caller with the handle's own code.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/database.hpp"
#include "core/errors.hpp"
#include "sync/link_state.hpp"
#include "tests/support/sync_engine_rig.hpp"

namespace {

using testing_support::SyncEngineRig;

TEST(EngineStore, APoisonedWriterLockKeepsItsCode) {
  SyncEngineRig rig;
  try {
    (void)rig.database->write([](db::Connection&) -> std::expected<void, errors::PosError> {
      // The callback leaves by exception instead of returning an error, and that is what poisons
      // the writer lock for later callers.
      throw std::runtime_error("crash inside a write");
    });
  } catch (const std::runtime_error&) {
  }
  // The exception was swallowed above so that the test gets this far: the next use of the handle
  // has to fail with the lock's own code.
  auto noted = engine::note_online(rig.engine, {});
  ASSERT_FALSE(noted.has_value());
  EXPECT_EQ(errors::PosError::from_sync_error(noted.error()).code(), "database_lock_poisoned");
}

TEST(EngineStore, AFullDiskKeepsItsCode) {
  SyncEngineRig rig;
  const std::string pages = rig.row("PRAGMA page_count");
  ASSERT_TRUE(rig.database->write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    if (auto r = conn.execute_batch("PRAGMA max_page_count = " + pages); !r)
      return std::unexpected(errors::PosError::from_db_error(r.error()));
    return {};
  }));
  // A text of 200000 digits needs new pages, which the cap refuses.
  auto failed = engine::note_online(rig.engine, {1, std::string(200000, '9'), std::nullopt});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(errors::PosError::from_sync_error(failed.error()).code(), "disk_full");
}

TEST(EngineStore, StoreFailuresKeepTheStoresError) {
  SyncEngineRig rig;
  rig.exec("DROP TABLE local_settings");
  auto noted = engine::note_online(rig.engine, {});
  ASSERT_FALSE(noted.has_value());
  const auto* db = std::get_if<engine::sync_error::Db>(&noted.error().value);
  ASSERT_NE(db, nullptr);
  // An unset handle beside an SQLite error marks a failed statement, as opposed to a failure of
  // the handle itself.
  EXPECT_FALSE(db->handle.has_value());
  EXPECT_TRUE(db->error.is<db::dberr::Sqlite>());
  EXPECT_EQ(errors::PosError::from_sync_error(noted.error()).code(), "database_error");
}

}  // namespace
