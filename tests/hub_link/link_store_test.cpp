/*
 * Exercises the hub link's reads and writes of till state against a test database in a temporary
 * folder, so the results come from stored rows. The fixture opens a device, installs it on the
 * till and stores one revoked branch device. Tests prepare rows with raw SQL through the device's
 * database, call the hub_link functions on the till, then check the returned value or the row left
 * behind. The device starts without an enrolment; the test that needs an identity adds it midway.
 */
#include "hub_link/link_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/hub_link.hpp"
#include "db/device_state.hpp"
#include "tests/support/open_till.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/till_device.hpp"

namespace link_store_test {

class LinkStore : public ::testing::Test {
 protected:
  LinkStore() : till(testing_support::test_till(folder.path())) {
    device = testing_support::open_test_device(folder.path());
    till->install_device(device).value();
    write("INSERT INTO branch_devices (uuid, name, code, kind, branch_uuid, is_revoked, payload, updated_seq) "
          "VALUES ('till-a', 'Front till', 'T01', 'till', 'branch-1', 1, '{}', 1)");
  }

  // Runs the SQL inside the database's write callback and turns a database error into the PosError
  // that callback returns. ASSERT_TRUE leaves only this helper, so the calling test goes on after
  // a failure, which is still recorded.
  void write(const std::string& sql) {
    auto done = device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      if (auto r = conn.execute(sql); !r) return std::unexpected(errors::PosError::from_db_error(r.error()));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }
  // Stores the device state that tenant_identity depends on; until then that call answers
  // not_found.
  void enrol() {
    auto done = device->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      if (auto r = repo::device_state::insert(conn, testing_support::till_device()); !r)
        return std::unexpected(errors::PosError::from_db_error(r.error()));
      return {};
    });
    ASSERT_TRUE(done.has_value());
  }
  std::string row(const std::string& sql) {
    auto reader = device->db.reader().value();
    return testing_support::first_row(reader.connection(), sql);
  }

  // The folder must stay the first member: the constructor's initialiser list reads its path to
  // build the till, and members are built in declaration order. They are destroyed in reverse, so
  // the directory also outlives both pointers.
  testing_support::TempDir folder;
  std::shared_ptr<till::Till> till;
  std::shared_ptr<till::OpenTill> device;
};

TEST_F(LinkStore, RunsTheHubOnlyForExactlyOne) {
  // The stored text must equal "1" exactly: " 1" is not trimmed, and "11" does not pass on its
  // first digit.
  for (const auto& [stored, runs] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"11", false}}) {
    write("INSERT OR REPLACE INTO local_settings (key, value, updated_at) VALUES ('device.runs_store_hub', '" + stored +
          "', 1)");
    EXPECT_EQ(hub_link::runs_store_hub(*till).value(), runs) << stored;
  }
  // A missing key is an ordinary false, not an error.
  write("DELETE FROM local_settings WHERE key = 'device.runs_store_hub'");
  EXPECT_FALSE(hub_link::runs_store_hub(*till).value());
}

TEST_F(LinkStore, TakesTheTenantFromTheTenantSettingsWhenItIsAText) {
  EXPECT_EQ(hub_link::tenant_identity(*till).error().code(), "not_found");
  enrol();
  struct Case {
    const char* settings;
    const char* tenant;
  };
  // The enrolled device's own tenant, tenant-1, is the fallback. It applies when there is no
  // settings row, when tenant_uuid is a number or absent, and when the JSON is an array; malformed
  // settings never make the call fail.
  for (const Case c : {Case{nullptr, "tenant-1"}, Case{R"({"tenant_uuid":"tenant-9"})", "tenant-9"},
                       Case{R"({"tenant_uuid":9})", "tenant-1"}, Case{R"({"name":"x"})", "tenant-1"},
                       Case{R"(["tenant-9"])", "tenant-1"}}) {
    // Clears the preceding case's row, so the insert meets no old key and the nullptr case really
    // runs without settings.
    write("DELETE FROM settings WHERE key = 'tenant_settings'");
    if (c.settings)
      write(std::string("INSERT INTO settings (key, value, updated_seq) VALUES ('tenant_settings', '") + c.settings +
            "', 1)");
    const auto identity = hub_link::tenant_identity(*till);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->tenant_uuid, c.tenant) << (c.settings ? c.settings : "none");
  }
  const auto identity = hub_link::tenant_identity(*till).value();
  EXPECT_EQ(identity.branch_uuid, "branch-1");
  EXPECT_EQ(identity.device_uuid, "till-1");
  EXPECT_EQ(identity.device_name, "Front till");
  EXPECT_EQ(identity.app_version, till->config.app_version);
  EXPECT_EQ(identity.last_successful_sync_at, std::nullopt);
}

TEST_F(LinkStore, ReadsBranchDevicesRevokedOrNot) {
  // The fixture stores till-a with is_revoked set. The lookup still returns it and leaves the
  // decision to the caller; an unknown uuid is a success holding an empty optional.
  const auto found = hub_link::branch_device(*till, "till-a").value();
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->is_revoked);
  EXPECT_EQ(found->branch_uuid, "branch-1");
  EXPECT_EQ(hub_link::branch_device(*till, "till-b").value(), std::nullopt);
}

TEST_F(LinkStore, KeepsASeenTillsAddressWhenACallCarriesNone) {
  ASSERT_TRUE(hub_link::note_seen(*till, "till-a", "10.0.0.5", "1.0.0", 1000).has_value());
  ASSERT_TRUE(hub_link::note_seen(*till, "till-a", std::nullopt, std::nullopt, 2000).has_value());
  ASSERT_TRUE(hub_link::note_seen(*till, "till-x", std::nullopt, "2.0.0", 1500).has_value());
  const auto seen = hub_link::list_seen(*till, 0).value();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (SeenDevice{"till-a", "Front till", "T01", "10.0.0.5", "1.0.0", 1000, 2000}));
  // till-x has no branch_devices row, so it is listed without name or code; one call gives it
  // equal first and last times.
  EXPECT_EQ(seen[1], (SeenDevice{"till-x", std::nullopt, std::nullopt, std::nullopt, "2.0.0", 1500, 1500}));
  // The second argument is a lower bound on the last-seen time: 2001 is past both 2000 and 1500.
  EXPECT_TRUE(hub_link::list_seen(*till, 2001).value().empty());
}

TEST_F(LinkStore, KeepsTheLanAddressKeyButDropsTheDiscoveredOne) {
  ASSERT_TRUE(hub_link::save_lan_address(*till, "10.0.0.7:8443").has_value());
  EXPECT_EQ(row("SELECT value FROM local_settings WHERE key = 'hub.lan_address'"), "10.0.0.7:8443");
  // Backdates the row so that updated_at > 1 can only hold if clearing the address wrote a new
  // time.
  write("UPDATE local_settings SET updated_at = 1 WHERE key = 'hub.lan_address'");
  ASSERT_TRUE(hub_link::save_lan_address(*till, std::nullopt).has_value());
  EXPECT_EQ(row("SELECT value, updated_at > 1 FROM local_settings WHERE key = 'hub.lan_address'"), "|1");

  ASSERT_TRUE(hub_link::save_discovered_address(*till, "[fe80::1]:8443").has_value());
  EXPECT_EQ(row("SELECT value FROM local_settings WHERE key = 'hub.discovered_address'"), "[fe80::1]:8443");
  ASSERT_TRUE(hub_link::save_discovered_address(*till, std::nullopt).has_value());
  EXPECT_EQ(row("SELECT value FROM local_settings WHERE key = 'hub.discovered_address'"), "none");
}

TEST_F(LinkStore, RefusesWritesOnADamagedStore) {
  device->damage = "a page is broken";
  EXPECT_EQ(hub_link::save_lan_address(*till, "10.0.0.7:8443").error().code(), "database_damaged");
  // Damage is lifted before the pending migration is set, so the second refusal can have just one
  // cause.
  device->damage.reset();
  device->migration_pending = true;
  EXPECT_EQ(hub_link::note_seen(*till, "till-a", std::nullopt, std::nullopt).error().code(), "migration_pending");
}

}  // namespace link_store_test
