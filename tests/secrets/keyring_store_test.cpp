#include "secrets/keyring_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "records/ids.hpp"
#include "tests/secrets/sample_secrets.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using secrets::KeyringStore;
using testing_support::ScopedEnv;

// No Secret Service can answer: the bus address leads nowhere and nothing may be auto-launched.
struct DeadBus {
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorlek-test-bus"};
  ScopedEnv display{"DISPLAY", ""};
};

bool is_unavailable(const file_store::SecretsError& e) { return e.is<file_store::secrets_error::Unavailable>(); }

TEST(KeyringStore, WithoutASecretServiceEveryOperationIsUnavailableAtOnce) {
  DeadBus bus;
  KeyringStore store("till-1");
  EXPECT_EQ(store.kind(), "windows_credential_manager");
  const auto start = std::chrono::steady_clock::now();

  auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(is_unavailable(loaded.error())) << loaded.error().message();
  auto saved = store.save(testing_support::sample_secrets());
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(is_unavailable(saved.error())) << saved.error().message();
  auto cleared = store.clear();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_TRUE(is_unavailable(cleared.error())) << cleared.error().message();

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(KeyringStore, RefusesRecordsLongerThanTheWindowsCredentialBlob) {
  DeadBus bus;
  KeyringStore store("till-1");
  secrets::DeviceSecrets record;
  record.hub_tls_key_pem = secure::String();
  const std::size_t base = record.to_json().size();
  // An emoji is four UTF-8 bytes but two UTF-16 units.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const struct {
    std::string pem;
    bool too_long;
  } cases[] = {
      {std::string(1280 - base, 'a'), false},
      {std::string(1281 - base, 'a'), true},
      {emoji + std::string(1278 - base, 'a'), false},
      {emoji + std::string(1279 - base, 'a'), true},
  };
  for (const auto& c : cases) {
    record.hub_tls_key_pem = secure::String(c.pem.begin(), c.pem.end());
    auto saved = store.save(record);
    ASSERT_FALSE(saved.has_value());
    const std::string m = saved.error().message();
    EXPECT_EQ(m.find("too long for the credential store") != std::string::npos, c.too_long) << m;
  }
}

// Needs a running, unlocked Secret Service; set VORLEK_TEST_SECRET_SERVICE=1 to use the session's.
TEST(KeyringStore, SavesLoadsAndClearsThroughARunningSecretService) {
  if (std::getenv("VORLEK_TEST_SECRET_SERVICE") == nullptr) GTEST_SKIP() << "VORLEK_TEST_SECRET_SERVICE is not set";
  KeyringStore store("vorlek-test-" + ids::new_uuid());
  auto empty = store.load();
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(store.save(testing_support::sample_secrets()).has_value());
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, testing_support::sample_secrets());

  ASSERT_TRUE(store.clear().has_value());
  EXPECT_FALSE(store.load()->has_value());
  EXPECT_TRUE(store.clear().has_value());
}

}  // namespace
