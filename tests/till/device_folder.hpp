#pragma once
// A data folder with one device folder in it, as enrolment leaves it: secrets in the process-wide memory
// store and, when a test asks for it, a migrated "till.db" under the test key.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/till_gate.hpp"
#include "db/migrations.hpp"
#include "tests/support/migrated_db.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "till/open_device.hpp"

namespace testing_support {

class DeviceFolder {
 public:
  DeviceFolder() : data_(std::in_place), root_(data_->path()) {}
  // In a folder of the test's own (on a small disk), which the test clears.
  explicit DeviceFolder(std::filesystem::path data_dir) : root_(std::move(data_dir)) {
    std::filesystem::create_directories(root_);
  }

  std::filesystem::path dir() const { return root_ / name; }
  const std::filesystem::path& data_dir() const { return root_; }

  // A core on the data folder with memory secrets and a short claim wait.
  std::shared_ptr<till::Till> make_till(std::shared_ptr<till::LaterOps> later_ops = nullptr,
                                        std::shared_ptr<till::PrintOps> print_ops = nullptr) const {
    till::HostConfig config;
    config.data_dir = root_;
    config.start_workers = false;
    config.file_logging = false;
    config.exclusive_wait_ms = 200;
    config.secret_backend = 2;
    return std::make_shared<till::Till>(std::move(config), std::move(later_ops), std::move(print_ops));
  }

  // Saves secrets holding the test key of `seed` as the database key.
  void save_secrets(std::uint8_t seed = 7) const {
    secrets::DeviceSecrets saved;
    saved.database_key = test_key(seed);
    auto store = till::open_secret_store(2, false, dir(), name);
    ASSERT_TRUE(store->save(saved).has_value());
  }

  // Opens (creating) till.db under the test key.
  db::Connection database() const {
    std::filesystem::create_directories(dir());
    return open_test_db(dir() / "till.db");
  }

  // Applies the first `count` migrations (all by default).
  static void migrate(db::Connection& conn, const std::filesystem::path& backups, std::size_t count = 1000) {
    auto all = migrations::migration_list();
    auto list = all.first(std::min(count, all.size()));
    auto r = migrations::run_migrations(conn, backups, test_key(), list);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // Secrets and a fully migrated database.
  void make_device() const {
    save_secrets();
    place_migrated_db(dir() / "till.db", test_key());
  }

  std::string name = "dev-1";

 private:
  std::optional<TempDir> data_;
  std::filesystem::path root_;
};

// Collects the events the core emits.
inline std::shared_ptr<std::vector<events::TillEvent>> collect_events(till::Till& till) {
  auto seen = std::make_shared<std::vector<events::TillEvent>>();
  till.events.subscribe([seen](events::TillEvent e) { seen->push_back(std::move(e)); });
  return seen;
}

}  // namespace testing_support
