#pragma once
// A till core with an enrolled test device (branch "branch-1") and staff rows whose PINs are hashed with
// argon2id at the lowest cost, so that PIN checks stay fast. The fake back office starts on first use.
#include <argon2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/till_gate.hpp"
#include "db/device_state.hpp"
#include "db/local_settings.hpp"
#include "records/secure.hpp"
#include "tests/support/device_store.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace testing_support {

// An argon2id PHC string of the PIN at t=1, m=8 KiB, p=1.
inline std::string cheap_pin_hash(std::string_view pin, std::string_view salt = "salt-for-tests") {
  constexpr std::uint32_t kTime = 1, kMemoryKib = 8, kLanes = 1, kHashBytes = 32;
  std::string encoded(
      argon2_encodedlen(kTime, kMemoryKib, kLanes, static_cast<std::uint32_t>(salt.size()), kHashBytes, Argon2_id),
      '\0');
  const int made = argon2id_hash_encoded(kTime, kMemoryKib, kLanes, pin.data(), pin.size(), salt.data(), salt.size(),
                                         kHashBytes, encoded.data(), encoded.size());
  EXPECT_EQ(made, ARGON2_OK) << argon2_error_message(made);
  encoded.resize(encoded.find('\0'));
  return encoded;
}

struct StaffRow {
  std::string uuid;
  std::string name;
  std::string role = "cashier";
  std::vector<std::string> permissions;
  std::optional<std::string> pin;  // hashed with cheap_pin_hash
  bool is_active = true;
  std::optional<std::string> locked_branch_uuid;
  std::optional<std::string> pin_lookup;
  std::optional<std::int64_t> pin_length;
};

// An active cashier at any branch; set the other fields on the result.
inline StaffRow staff_row(std::string uuid, std::string name, std::optional<std::string> pin = std::nullopt) {
  StaffRow row;
  row.uuid = std::move(uuid);
  row.name = std::move(name);
  row.pin = std::move(pin);
  return row;
}

// Writes the staff row (replacing one of the same uuid), its PIN hashed.
inline void store_staff(db::Connection& conn, const StaffRow& s) {
  const std::optional<std::string> hash = s.pin ? std::optional(cheap_pin_hash(*s.pin)) : std::nullopt;
  auto stored = conn.execute(
      "INSERT OR REPLACE INTO staff (uuid, name, role, permissions, pin_hash, max_discount_percent, is_active, "
      "locked_branch_uuid, earns_commission, updated_seq, pin_lookup, pin_length) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, 0, 1, ?8, ?9)",
      s.uuid, s.name, s.role, nlohmann::json(s.permissions).dump(), hash, s.is_active, s.locked_branch_uuid,
      s.pin_lookup, s.pin_length);
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
}

class StaffTill : public DeviceStoreAccess, public TillEventLog {
 public:
  static constexpr const char* kBranch = "branch-1";
  static constexpr const char* kToken = "device-token-1";

  StaffTill() {
    till = test_till(dir.path());
    device_dir = dir.path() / "Front till";
    std::filesystem::create_directories(device_dir);
    auto device = open_test_device(device_dir);
    EXPECT_TRUE(device);
    secrets::DeviceSecrets saved;
    saved.database_key = test_key();
    saved.access_token = secure::String(kToken);
    EXPECT_TRUE(device->secrets->save(saved).has_value());
    {
      auto conn = connection();
      DeviceState state = till_device();
      state.enrolled_at = 1'600'000'000'000;
      EXPECT_TRUE(repo::device_state::insert(conn, state).has_value());
      // Audit mutations take the next device sequence number.
      EXPECT_TRUE(repo::device_state::raise_device_sequence(conn, 1).has_value());
    }
    EXPECT_TRUE(till->install_device(std::move(device)).has_value());
    listen_to(*till);
  }

  void add_staff(const StaffRow& s) {
    auto conn = connection();
    store_staff(conn, s);
  }

  // Rows of a key as the lockout rule reads them, written straight into the store.
  void add_attempt(std::string_view key, std::int64_t at, bool succeeded) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute("INSERT INTO pin_attempts (staff_uuid, attempted_at, succeeded) VALUES (?1, ?2, ?3)", key,
                             at, succeeded)
                    .has_value());
  }

  // The fake back office, started on first use; the device then talks to it with kToken.
  FakeBackOffice& office() {
    if (!office_) {
      office_ = std::make_unique<FakeBackOffice>();
      trust_ = std::make_unique<ScopedEnv>("VORLEK_TRUST_FILE", office_->ca_file().string());
      auto conn = connection();
      EXPECT_TRUE(conn.execute("UPDATE device_state SET api_base_url = ?1", office_->base_url()).has_value());
    }
    return *office_;
  }
  void set_online(bool online) { set_setting("sync.online", online ? "1" : "0"); }

  TempDir dir;
  std::shared_ptr<till::Till> till;

 private:
  std::unique_ptr<FakeBackOffice> office_;
  std::unique_ptr<ScopedEnv> trust_;
};

}  // namespace testing_support
