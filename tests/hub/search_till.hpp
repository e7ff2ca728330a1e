#pragma once
// A till core on a real store for the hub search and the in-till hub: device "till-1" of branch "branch-1"
// (tenant "tenant-1") with its secrets (the branch secret 00..1f), read and changed through the core's own
// connections.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "secrets/device_secrets.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

class SearchTill {
 public:
  explicit SearchTill(const std::string& device_uuid = "till-1", bool with_secrets = true)
      : till(test_till(folder.path())) {
    std::filesystem::create_directories(folder.path() / "device");
    device = open_test_device(folder.path() / "device");
    EXPECT_TRUE(till->install_device(device).has_value());
    DeviceState state = till_device();
    state.device_uuid = device_uuid;
    write([&](db::Connection& conn) { return repo::device_state::insert(conn, state); });
    if (with_secrets) {
      secrets::DeviceSecrets record;
      record.database_key[0] = 1;
      std::vector<std::uint8_t> key(32);
      for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
      record.lan_secret = secure::Bytes(key.begin(), key.end());
      EXPECT_TRUE(device->secrets->save(record).has_value());
    }
  }

  template <class F>
  void write(F change) {
    write_device_store(*device, change);
  }
  void exec(const std::string& sql) {
    write([&](db::Connection& conn) { return conn.execute(sql); });
  }

  std::optional<std::string> setting(const std::string& key) {
    auto value = device->db.read([&](db::Connection& conn) -> std::expected<std::optional<std::string>, errors::PosError> {
      auto got = repo::local_settings::get(conn, key);
      if (!got) return std::unexpected(errors::PosError::from_db_error(got.error()));
      return *got;
    });
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  void set_setting(const std::string& key, const std::optional<std::string>& value) {
    write([&](db::Connection& conn) {
      return value ? repo::local_settings::set(conn, key, *value, 1) : repo::local_settings::remove(conn, key);
    });
  }

  // The branch's record of a device, as the back office sends it.
  void branch_device(const std::string& uuid, const std::string& payload = "{}") {
    write([&](db::Connection& conn) {
      return conn.execute(
          "INSERT OR REPLACE INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, "
          "updated_seq) VALUES (?1, ?1, 'T', 'till', 'branch-1', 0, ?2, 1)",
          uuid, payload);
    });
  }

  std::string row_payload(const std::string& uuid) {
    auto value = device->db.read([&](db::Connection& conn) -> std::expected<std::string, errors::PosError> {
      return first_row(conn, "SELECT payload FROM branch_devices WHERE uuid = ?1", uuid);
    });
    EXPECT_TRUE(value.has_value());
    return value.value_or("none");
  }

  TempDir folder;
  std::shared_ptr<till::Till> till;
  std::shared_ptr<till::OpenTill> device;
};

}  // namespace testing_support
