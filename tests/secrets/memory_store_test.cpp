#include "secrets/memory_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/secrets/sample_secrets.hpp"

namespace secrets {
// Fails a thread inside the store's critical section, as a failed copy would.
struct MemoryStoreTestAccess {
  static void fail_inside_lock(MemoryStore& store) {
    auto guard = store.mutex_.lock();
    throw std::runtime_error("failed while holding the lock");
  }
};
}  // namespace secrets

namespace {

using secrets::MemoryStore;
using testing_support::sample_secrets;

TEST(MemoryStore, KeepsACopyUntilCleared) {
  MemoryStore store;
  EXPECT_EQ(store.kind(), "memory");
  auto empty = store.load();
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  secrets::DeviceSecrets record = sample_secrets();
  ASSERT_TRUE(store.save(record).has_value());
  record.access_token.reset();
  auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, sample_secrets());

  secrets::DeviceSecrets other;
  other.database_key.fill(7);
  ASSERT_TRUE(store.save(other).has_value());
  EXPECT_EQ(**store.load(), other);

  ASSERT_TRUE(store.clear().has_value());
  EXPECT_FALSE(store.load()->has_value());
  EXPECT_TRUE(store.clear().has_value());
}

TEST(MemoryStore, AFailureInsideTheLockMakesEveryOperationUnavailable) {
  MemoryStore store;
  ASSERT_TRUE(store.save(sample_secrets()).has_value());
  EXPECT_THROW(secrets::MemoryStoreTestAccess::fail_inside_lock(store), std::runtime_error);

  const std::string expected = "the secret store is not available: poisoned";
  auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), expected);
  auto saved = store.save(sample_secrets());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), expected);
  auto cleared = store.clear();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().message(), expected);
}

}  // namespace
