#pragma once
// A till core with an open device on a migrated database in a test folder, for core operations that take
// the device through the gate.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/till_gate.hpp"
#include "db/migrations.hpp"
#include "secrets/memory_store.hpp"
#include "tests/support/migrated_db.hpp"
#include "tests/support/test_db.hpp"

namespace testing_support {

// Opens <folder>/till.db as the till's device, with a memory secret store: a migrated copy when the file is new,
// otherwise the file as it is, brought up to the newest schema.
inline std::shared_ptr<till::OpenTill> open_test_device(const std::filesystem::path& folder) {
  const auto key = test_key();
  if (!std::filesystem::exists(folder / "till.db")) {
    place_migrated_db(folder / "till.db", key);
  } else {
    db::Connection conn = open_test_db(folder / "till.db");
    auto migrated = migrations::run_migrations(conn, folder / "backups", key, migrations::migration_list());
    EXPECT_TRUE(migrated.has_value());
  }
  auto opened = ::database::Database::open(folder / "till.db", key, 0);
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message());
  if (!opened) return nullptr;
  EXPECT_TRUE(opened->fill_reader_pool().has_value());
  return std::make_shared<till::OpenTill>(folder, std::move(*opened), folder.filename().string(), std::nullopt,
                                          std::make_unique<secrets::MemoryStore>(), nullptr, false);
}

// Runs `change(conn)` (a db::DbError result) in one write of the device's store; a failure fails the test.
template <class F>
void write_device_store(till::OpenTill& device, F change) {
  auto done = device.db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
    auto r = change(conn);
    if (!r) return std::unexpected(errors::PosError::from_db_error(r.error()));
    return {};
  });
  ASSERT_TRUE(done.has_value()) << done.error().message();
}

// A till core whose data folder is `folder`, without a device.
inline std::shared_ptr<till::Till> test_till(const std::filesystem::path& folder) {
  till::HostConfig config;
  config.data_dir = folder;
  config.start_workers = false;
  config.file_logging = false;
  config.exclusive_wait_ms = 200;
  return std::make_shared<till::Till>(std::move(config));
}

}  // namespace testing_support
