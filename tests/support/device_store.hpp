#pragma once
// For fixtures around an opened test device: the test's own connections on the device's store, and a log of
// the till events the core emits.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/till_gate.hpp"
#include "db/local_settings.hpp"
#include "tests/support/test_db.hpp"

namespace testing_support {

struct DeviceStoreAccess {
  std::filesystem::path device_dir;

  // A connection of the test's own on the device's store.
  db::Connection connection() { return open_test_db(device_dir / "till.db"); }

  void exec(const std::string& sql) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute_batch(sql).has_value()) << sql;
  }
  // The first row of a query, columns joined by "|"; "none" when there is none.
  std::string row(const std::string& sql) {
    auto conn = connection();
    return first_row(conn, sql);
  }
  std::optional<std::string> setting(std::string_view key) {
    auto conn = connection();
    auto value = repo::local_settings::get(conn, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  void set_setting(std::string_view key, std::string_view value) {
    auto conn = connection();
    ASSERT_TRUE(repo::local_settings::set(conn, key, value, 1).has_value());
  }
};

// Subscribes to a till's events and keeps them in order. Stays where it was made (the sink points at it).
class TillEventLog {
 public:
  TillEventLog() = default;
  TillEventLog(const TillEventLog&) = delete;
  TillEventLog& operator=(const TillEventLog&) = delete;

  void listen_to(till::Till& till) {
    till.events.subscribe([this](events::TillEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    });
  }
  std::vector<events::TillEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> event_kinds() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.emplace_back(e.kind());
    return out;
  }

 private:
  std::mutex mutex_;  // guards events_
  std::vector<events::TillEvent> events_;
};

}  // namespace testing_support
