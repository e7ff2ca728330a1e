#pragma once
// The staff till of the sign-in tests, for the PIN checks that find staff by PIN: its branch row with the
// PIN-only switch, staff whose lookup values are made under the branch key, and the same store reopened
// as damaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/pin.hpp"
#include "secrets/memory_store.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/test_db.hpp"

namespace pin_check_till {

// base64 of "branch-lookup-key"; the branch's PIN lookup key.
inline constexpr std::string_view kLookupKey = "YnJhbmNoLWxvb2t1cC1rZXk=";

struct Member {
  std::string uuid;
  std::string name;
  std::optional<std::string> pin{};  // none: no hash on the till
  std::vector<std::string> permissions{};
  bool active = true;
  std::optional<std::string> locked_branch{};
  std::optional<std::int64_t> pin_length = 6;
  bool with_lookup = true;  // the stored lookup value of the PIN under kLookupKey
};

class PinCheckTill : public ::testing::Test {
 protected:
  void SetUp() override {
    staff.exec("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq) "
               "VALUES ('branch-1', 'Westlands', 0, 1, 1)");
    auto opened = till->opened();
    ASSERT_TRUE(opened.has_value());
    device = *opened;
  }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto conn = staff.connection();
    auto done = conn.execute(sql, args...);
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  // The first row of a query as text, columns joined by "|".
  template <class... A>
  std::string row(std::string_view sql, const A&... args) {
    auto conn = staff.connection();
    return testing_support::first_row(conn, sql, args...);
  }

  template <class... A>
  std::int64_t count(std::string_view sql, const A&... args) {
    return std::stoll(row(sql, args...));
  }

  std::int64_t attempts_under(std::string_view key) {
    return count("SELECT COUNT(*) FROM pin_attempts WHERE staff_uuid = ?1", key);
  }

  void quick_sign_in(bool on, std::optional<std::string> key = std::string(kLookupKey)) {
    exec("UPDATE branches SET pos_quick_sign_in = ?1, pin_lookup_key = ?2 WHERE uuid = 'branch-1'", on ? 1 : 0,
         key);
  }

  void add(const Member& m) {
    auto member = testing_support::staff_row(m.uuid, m.name, m.pin);
    member.permissions = m.permissions;
    member.is_active = m.active;
    member.locked_branch_uuid = m.locked_branch;
    member.pin_length = m.pin_length;
    if (m.pin && m.with_lookup) member.pin_lookup = auth::pin_lookup_digest(kLookupKey, *m.pin);
    staff.add_staff(member);
  }

  // `n` attempt rows under `key`, `step` ms apart from `first`.
  void attempts(std::string_view key, int n, std::int64_t first, std::int64_t step, bool succeeded = false) {
    for (int i = 0; i < n; ++i) staff.add_attempt(key, first + i * step, succeeded);
  }

  // Puts the same store back as a device whose integrity check failed at open.
  void reopen_damaged() {
    ASSERT_TRUE(till->install_device(nullptr).has_value());
    device.reset();
    auto opened = ::database::Database::open(staff.device_dir / "till.db", testing_support::test_key(), 0);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->fill_reader_pool().has_value());
    device = std::make_shared<till::OpenTill>(staff.device_dir, std::move(*opened), "Front till",
                                              "page 7 is damaged", std::make_unique<secrets::MemoryStore>(),
                                              nullptr, false);
    ASSERT_TRUE(till->install_device(device).has_value());
  }

  // Puts in a device whose store would not open: the stand-by, as a folder whose store is missing opens.
  void reopen_on_standby() {
    ASSERT_TRUE(till->install_device(nullptr).has_value());
    device.reset();
    auto standby = ::database::Database::open_in_memory(staff.device_dir / "till.db", testing_support::test_key());
    ASSERT_TRUE(standby.has_value());
    device = std::make_shared<till::OpenTill>(staff.device_dir, std::move(*standby), "Front till",
                                              "the database file is missing", std::make_unique<secrets::MemoryStore>(),
                                              nullptr, false);
    device->on_standby = true;
    ASSERT_TRUE(till->install_device(device).has_value());
  }

  testing_support::StaffTill staff;
  std::shared_ptr<till::Till> till = staff.till;
  std::shared_ptr<till::OpenTill> device;
};

}  // namespace pin_check_till
