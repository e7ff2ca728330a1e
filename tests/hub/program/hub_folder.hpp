#pragma once
// A hub data folder in an isolated machine (program data, user folders, log folder) with the fake back
// office trusted, and an in-process core on the folder to set up the device before the program runs and to
// read back what it stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/till_gate.hpp"
#include "db/local_settings.hpp"
#include "hub/program_main.hpp"
#include "secrets/device_secrets.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/temp_dir.hpp"
#include "till/enrolment.hpp"

namespace hub_program_test {

namespace fs = std::filesystem;

inline constexpr const char* HUB_UUID = "0c5d3e2f-1a2b-4c3d-8e4f-5a6b7c8d9e0f";

struct Tokens {
  std::optional<std::string> pending;
  std::optional<std::string> current = "token-current";
  std::optional<std::string> previous;
};

class HubFolder {
 public:
  HubFolder()
      : data(folders.root() / "hub-data"),
        logs(folders.root() / "hub-logs"),
        trust_("VORLEK_TRUST_FILE", office.ca_file().string()),
        log_dir_("VORLEK_HUB_LOG_DIR", logs.string()) {}

  // A core on the folder, opened as the program opens it (without workers or file logging).
  std::shared_ptr<till::Till> core() {
    if (!core_) {
      auto config = hub_main::host_config(data, false);
      config.file_logging = false;
      auto started = workers::start(std::move(config));
      EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message());
      if (started) core_.emplace(std::move(*started));
    }
    return core_ ? core_->shared() : nullptr;
  }
  // Lets go of the core, so that only the program holds the database.
  void release() { core_.reset(); }

  // This machine enrolled as the branch's hub, its tokens saved, the first download done or not.
  void enrol(Tokens tokens = {}, bool bootstrapped = true) {
    auto core = this->core();
    ASSERT_TRUE(core);
    till::EnrolledDevice device;
    device.device_uuid = HUB_UUID;
    device.device_code = "H01";
    device.device_name = "Back office hub";
    device.branch_uuid = "branch-1";
    device.receipt_prefix = "NRB1-H";
    device.tenant_uuid = "tenant-1";
    device.tenant_name = "Mama Mboga Ltd";
    device.api_base_url = office.base_url();
    device.access_token = secure::String(tokens.current.value_or("token-unused"));
    device.token_expires_at = 4'000'000'000'000;
    auto installed = till::install_enrolled_device(*core, device);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    auto opened = core->opened();
    ASSERT_TRUE(opened.has_value());
    auto saved = (*opened)->secrets->load();
    ASSERT_TRUE(saved && *saved);
    secrets::DeviceSecrets record = **saved;
    record.pending_access_token.reset();
    record.previous_access_token.reset();
    if (tokens.pending) record.pending_access_token = secure::String(*tokens.pending);
    if (!tokens.current) record.access_token.reset();
    if (tokens.previous) record.previous_access_token = secure::String(*tokens.previous);
    ASSERT_TRUE((*opened)->secrets->save(record).has_value());
    if (bootstrapped) sql("UPDATE device_state SET bootstrap_completed_at = 1700000000000, bootstrap_snapshot_seq = 1");
  }

  void sql(const std::string& statement) {
    auto opened = core()->opened();
    ASSERT_TRUE(opened.has_value());
    auto done = (*opened)->db.write([&](db::Connection& conn) -> std::expected<void, errors::PosError> {
      auto r = conn.execute(statement);
      if (!r) return std::unexpected(errors::PosError::from_db_error(std::move(r.error())));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  std::optional<std::string> setting(const std::string& key) {
    auto opened = core()->opened();
    if (!opened) return std::nullopt;
    auto reader = (*opened)->db.reader();
    if (!reader) return std::nullopt;
    auto value = repo::local_settings::get(reader->connection(), key);
    return value ? *value : std::nullopt;
  }

  secrets::DeviceSecrets secrets() {
    auto opened = core()->opened();
    if (!opened) return {};
    auto saved = (*opened)->secrets->load();
    return saved && *saved ? **saved : secrets::DeviceSecrets{};
  }

  // Everything written in the log folder.
  std::string log_text() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) {
      std::ifstream file(entry.path());
      std::stringstream content;
      content << file.rdbuf();
      text += content.str();
    }
    return text;
  }

  testing_support::IsolatedFolders folders;
  fs::path data;
  fs::path logs;
  testing_support::FakeBackOffice office;

 private:
  testing_support::ScopedEnv trust_;
  testing_support::ScopedEnv log_dir_;
  std::optional<workers::TillHandle> core_;
};

}  // namespace hub_program_test
