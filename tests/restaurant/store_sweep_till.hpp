#pragma once
// The till the store sweep works on: a data folder made once per process, a till started on a copy of it as the
// program starts one, and what a start finds in the store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/backup.hpp"
#include "records/time_util.hpp"
#include "selling/complete_sale.hpp"
#include "selling/print_worker.hpp"
#include "tests/support/bill_till.hpp"
#include "tests/support/live_staff.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"
#include "till/open_device.hpp"
#include "till/start.hpp"

namespace store_sweep {

namespace fs = std::filesystem;

inline constexpr const char* kDevice = "Front till";
inline constexpr const char* kBill = "0192f0a0-0000-7000-8000-00000000b111";
// Which store is in place: the backup was taken while this setting said "backup"; the live store says "live".
inline constexpr const char* kStoreMark = "sweep.store";

inline till::HostConfig host_config(const fs::path& data) {
  till::HostConfig config;
  config.data_dir = data;
  config.start_workers = false;
  config.file_logging = false;
  config.exclusive_wait_ms = 200;
  config.secret_backend = 1;       // secrets.bin in the device folder, bound to the machine id
  config.min_free_disk_bytes = 0;  // the disk's own refusals, not the floor's
  return config;
}

inline std::string told(const errors::PosError& error) { return error.code() + ": " + error.message(); }

inline void copy_folder(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::directory_iterator(from))
    fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
}

inline Cart bread(const std::string& line_uuid) {
  Cart cart;
  cart.lines = {testing_support::SaleTill::line(line_uuid, "item-bread")};
  return cart;
}

inline pricing::Tender cash(std::int64_t cents) {
  return pricing::Tender::make(pricing::PaymentMethod::Cash, cents, {});
}

// The data folder of an enrolled restaurant till after a little work: an open shift, two sales, an open bill and a
// timed backup taken after the first sale, copied while the till ran (its last commits still in the log, for the
// next checkpoint to take).
struct Template {
  testing_support::TempDir machine;
  std::optional<testing_support::ScopedEnv> machine_id;  // the secrets are bound to it for the whole process
  testing_support::TempDir data;
};

inline const Template& the_till() {
  // The sweep's folders live in memory where the machine has it: the faults are the sweep's own, and a flush
  // there costs nothing.
  static std::optional<testing_support::ScopedEnv> in_memory;
  if (!in_memory && ::access("/dev/shm", W_OK) == 0) in_memory.emplace("TMPDIR", "/dev/shm");
  static const std::unique_ptr<Template> made = [] {
    auto t = std::make_unique<Template>();
    std::ofstream(t->machine / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    t->machine_id.emplace("VORLEK_MACHINE_ID_FILE", (t->machine / "machine-id").string());
    const fs::path device_dir = t->data / kDevice;
    {
      testing_support::BillTill bill;
      bill.store_bill(kBill);
      bill.store_line(testing_support::BillTill::dish("0192f0a0-0000-7000-8000-00000000d111", kBill, 0, 1200));
      bill.exec("UPDATE tabs SET server_version = 1");
      bill.set_setting(kStoreMark, "backup");
      auto sold = selling::complete_sale(*bill.till, bill.session, bread("0192f0a0-0000-7000-8000-0000000000a1"),
                                         {cash(250)}, {});
      EXPECT_TRUE(sold.has_value()) << told(sold.error());
      {
        auto conn = bill.connection();
        auto copy = backup::take_backup(bill.device_dir / "backups", conn, testing_support::test_key(),
                                        backup::BackupReason::Timed, time_util::now_ms());
        EXPECT_TRUE(copy.has_value()) << copy.error().message();
      }
      bill.set_setting(kStoreMark, "live");
      sold = selling::complete_sale(*bill.till, bill.session, bread("0192f0a0-0000-7000-8000-0000000000a2"),
                                    {cash(250)}, {});
      EXPECT_TRUE(sold.has_value()) << told(sold.error());
      fs::create_directories(device_dir);
      copy_folder(bill.device_dir, device_dir);
    }
    secrets::DeviceSecrets saved;
    saved.database_key = testing_support::test_key();
    saved.access_token = secure::String("device-token-1");
    EXPECT_TRUE(till::open_secret_store(1, false, device_dir, kDevice)->save(saved).has_value());
    std::ofstream(t->data / "current-device") << kDevice;
    return t;
  }();
  return *made;
}

// A till on a copy of the template's folder, started as the program starts it, without its worker threads.
class TillRun {
 public:
  TillRun() : data_(dir_.path()) { copy_folder(from_.data.path(), data_); }

  const fs::path& data() const { return data_; }

  // The start's failure; none when it started.
  std::optional<errors::PosError> start() {
    auto started = workers::start(host_config(data_), nullptr, std::make_shared<printing_ops::PrintLayer>());
    if (!started) return std::move(started.error());
    handle_.emplace(std::move(*started));
    (*handle_)->events.subscribe([heard = heard_](events::TillEvent event) { heard->push_back(event.to_text()); });
    return std::nullopt;
  }
  bool started() const { return handle_.has_value(); }
  till::Till& till() { return **handle_; }
  // The till goes with its handle, and its store closes as the program's does when it ends.
  void stop() { handle_.reset(); }

  // The events the till emitted since the last call.
  std::vector<std::string> heard() { return std::exchange(*heard_, {}); }

  auth::Session cashier() {
    return testing_support::live_session(till(), "session-staff-1", "staff-1", "Wanjiru", "cashier");
  }

 private:
  const Template& from_ = the_till();  // first: it chooses where the folders go
  testing_support::TempDir dir_;
  fs::path data_;
  std::optional<workers::TillHandle> handle_;
  std::shared_ptr<std::vector<std::string>> heard_ = std::make_shared<std::vector<std::string>>();
};

// What the store holds: the number of rows of every table, which store is in place (kStoreMark) and the sales'
// receipt numbers.
struct Picture {
  std::vector<std::pair<std::string, std::int64_t>> rows;
  std::string store;
  std::string receipts;  // in order, " "-separated

  bool operator==(const Picture&) const = default;
};

inline std::string difference(const Picture& found, const Picture& expected) {
  std::string out;
  if (found.store != expected.store) out += "the " + found.store + " store in place of the " + expected.store + "; ";
  if (found.receipts != expected.receipts) out += "receipts " + found.receipts + " (not " + expected.receipts + "); ";
  std::map<std::string, std::int64_t> wanted(expected.rows.begin(), expected.rows.end());
  for (const auto& [table, n] : found.rows) {
    const std::int64_t was = wanted.contains(table) ? wanted[table] : -1;
    if (n != was) out += table + " " + std::to_string(n) + " rows (not " + std::to_string(was) + "), ";
  }
  if (out.ends_with(", ") || out.ends_with("; ")) out.resize(out.size() - 2);
  return out.empty() ? "the same" : out;
}

inline std::expected<Picture, std::string> picture(till::Till& till) {
  auto device = till.opened_ready();
  if (!device) return std::unexpected("no device to read: " + told(device.error()));
  using errors::PosError;
  auto read = (*device)->db.read([](db::Connection& conn) -> std::expected<Picture, PosError> {
    Picture p;
    {
      auto tables = conn.prepare(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
      if (!tables) return std::unexpected(PosError::from_db_error(tables.error()));
      for (;;) {
        auto more = tables->step();
        if (!more) return std::unexpected(PosError::from_db_error(more.error()));
        if (!*more) break;
        p.rows.emplace_back(tables->text(0), 0);
      }
    }
    std::string sql = "SELECT (SELECT value FROM local_settings WHERE key = '" + std::string(kStoreMark) +
                      "'), (SELECT group_concat(receipt_number, ' ') FROM (SELECT receipt_number FROM sales ORDER BY "
                      "receipt_number))";
    for (const auto& [table, n] : p.rows) sql += ", (SELECT count(*) FROM \"" + table + "\")";
    auto counts = conn.prepare(sql);
    if (!counts) return std::unexpected(PosError::from_db_error(counts.error()));
    auto stepped = counts->step();
    if (!stepped) return std::unexpected(PosError::from_db_error(stepped.error()));
    if (!*stepped) return std::unexpected(PosError{errors::kinds::Database{"database_error", "no counts"}});
    p.store = counts->text(0);
    p.receipts = counts->text(1);
    for (std::size_t i = 0; i < p.rows.size(); ++i) p.rows[i].second = counts->integer(static_cast<int>(i) + 2);
    return p;
  });
  if (!read) return std::unexpected("the store could not be read: " + told(read.error()));
  return *read;
}

// A start without the fault on a data folder: what it finds, or what is wrong with the start.
inline std::expected<Picture, std::string> start_and_read(const fs::path& data) {
  auto started = workers::start(host_config(data), nullptr, std::make_shared<printing_ops::PrintLayer>());
  if (!started) return std::unexpected("the start without the fault failed: " + told(started.error()));
  auto device = (*started)->opened_even_damaged();
  if (device && (*device)->damage)
    return std::unexpected("the start without the fault found damage: " + *(*device)->damage);
  return picture(**started);
}

}  // namespace store_sweep
