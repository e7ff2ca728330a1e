/*
 * Builds the support bundle: recent logs, summary.json and environment.json go into a zip held in
 * memory, which is written to disk in one go at the end. The bundle file is opened first, so a
 * destination that cannot be written fails before the database is checked. The summary comes from
 * one callback on the database reader, plus a second reading of the file when the check finds
 * damage; a device on the stand-by database gets a fixed summary instead. Small owner classes
 * release the descriptor and the libzip handles on every early return.
 */
#include "till/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/disk_failure.hpp"
#include "core/host.hpp"
#include "core/logging.hpp"
#include "core/shared_reads.hpp"
#include "db/backup.hpp"
#include "db/connection.hpp"
#include "db/device_state.hpp"
#include "db/outbox.hpp"
#include "db/printers.hpp"
#include "db/second_reading.hpp"
#include "platform/io_error.hpp"
#include "records/printer_config.hpp"
#include "records/status_records.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "records/utf8_text.hpp"

namespace maintenance {

namespace {

namespace fs = std::filesystem;
using errors::PosError;
using nlohmann::json;

// Seven days: 7 * 86400 seconds.
constexpr auto kLogAge = std::chrono::seconds(604800);

using errors::from_db;
PosError io_errno(int err, const fs::path& file) {
  return errors::file_failure(platform::IoError::from_errno(err), file);
}

// A file descriptor that closes itself.
class Fd {
 public:
  // Takes the result of open as it is, including a negative one; the caller tests get() and the
  // destructor skips it.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, answering the close's error.
  int close() {
    // The member is emptied before the close, so the destructor cannot close the same number
    // again, by which time it might belong to another open file. This holds even when the close
    // fails.
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// An archive built in memory; its bytes are written to the bundle file when it is finished.
class MemoryArchive {
 public:
  // The archive goes first because it still uses the source; the free then drops the reference
  // this class holds. After a failed open only the source may be left, and after finish has closed
  // the archive likewise.
  ~MemoryArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
    if (source_ != nullptr) zip_source_free(source_);
  }

  std::expected<void, PosError> open() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_ != nullptr) {
      archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
      // A successful zip_open_from_source hands the source over to the archive, and zip_close
      // would free it with the archive. The extra reference keeps the finished bytes readable in
      // finish.
      if (archive_ != nullptr) zip_source_keep(source_);  // outlives the archive's close
    }
    // Covers both failures, since archive_ also stays null when the source could not be created.
    // The message is taken before zip_error_fini, which releases the text it comes from.
    if (archive_ == nullptr) {
      PosError failed(errors::kinds::Archive{zip_error_strerror(&error)});
      zip_error_fini(&error);
      return std::unexpected(std::move(failed));
    }
    zip_error_fini(&error);
    return {};
  }

  zip_t* archive() { return archive_; }

  // Writes the central directory and answers the whole archive.
  std::expected<std::string, PosError> finish() {
    // A failed zip_close leaves the archive allocated, so archive_ keeps its value for the error
    // text and for the destructor to discard. A successful one frees it, hence the null that
    // follows.
    if (zip_close(archive_) != 0) return std::unexpected(zip_error(archive_));
    archive_ = nullptr;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size is known only after the close, and the source has to be opened before it can be
    // read.
    if (zip_source_stat(source_, &stat) != 0 || zip_source_open(source_) != 0)
      return std::unexpected(PosError(errors::kinds::Archive{zip_error_strerror(zip_source_error(source_))}));
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(source_, bytes.data(), stat.size);
    zip_source_close(source_);
    // A short read is a failure too: 900 bytes read out of 1000 would otherwise leave 100 zero
    // bytes at the end of the zip.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
      return std::unexpected(PosError(errors::kinds::Archive{zip_error_strerror(zip_source_error(source_))}));
    return bytes;
  }

 private:
  zip_source_t* source_ = nullptr;
  zip_t* archive_ = nullptr;
};

std::expected<void, PosError> write_all(int fd, const fs::path& file, std::string_view bytes) {
  while (!bytes.empty()) {
    // One write may take fewer bytes than asked. If 4096 of 10000 are taken, the view shrinks to
    // the remaining 5904 and the loop goes on.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return std::unexpected(io_errno(errno, file));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The whole file, opened without following a link.
std::expected<std::string, PosError> read_log(const fs::path& path) {
  // add_logs has already skipped links, but the entry can change between that look and this open;
  // O_NOFOLLOW makes the open fail if it is a link by then.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(io_errno(errno, path));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_errno(errno, path));
    }
    // Zero bytes mean the end of the file, so a log still being written is taken up to the end met
    // here.
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Regular files of the logs folder written in the last seven days, in listing order. A folder that cannot be
// listed gives none.
std::expected<void, PosError> add_logs(zip_t* archive, const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return {};
  const auto cutoff = fs::file_time_type::clock::now() - kLogAge;
  // The error_code overload keeps a failing listing from throwing; the listing ends there and the
  // logs added so far stay in the bundle.
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return {};
    const fs::directory_entry& entry = *entries;
    std::error_code status_ec;
    // symlink_status looks at the entry itself, so a link to a regular file is skipped along with
    // folders.
    const fs::file_status status = entry.symlink_status(status_ec);
    if (status_ec || !fs::is_regular_file(status)) continue;
    const auto written = entry.last_write_time(status_ec);
    if (status_ec || written < cutoff) continue;
    // From here on the entry counts: unlike the entries skipped above, a chosen log that cannot be
    // read ends the whole bundle with its error.
    VORLEK_TRY(std::string bytes, read_log(entry.path()));
    // File names need not be UTF-8, so the name is converted before it becomes an entry name.
    VORLEK_TRY_VOID(logging::zip_logs(archive, "logs/" + utf8::lossy(entry.path().filename().string()), bytes));
  }
  return {};
}

// Collects the database part as plain values inside the read callback and settles the integrity
// result after it. Any query that fails fails the summary; damage found by the check does not, but
// is reported under "integrity_check".
std::expected<json, PosError> summary(::database::Database& database, const fs::path& store, std::int64_t now) {
  constexpr std::string_view kCheck = "PRAGMA integrity_check";
  struct Read {
    json out;
    db::CheckResult check;
  };
  // A failure on the reader is judged once it is let go, and so is what the check found.
  VORLEK_TRY(Read read, database.read([&](db::Connection& conn) -> std::expected<Read, PosError> {
    VORLEK_TRY_AS(auto state, repo::device_state::load(conn), from_db);
    VORLEK_TRY_AS(auto statuses, repo::outbox::counts_by_status(conn), from_db);
    VORLEK_TRY_AS(auto oldest, repo::outbox::oldest_unsent(conn), from_db);
    VORLEK_TRY_AS(auto rejections, repo::outbox::recent_rejections(conn, 20), from_db);
    VORLEK_TRY_AS(auto printers, repo::printers::list(conn), from_db);
    VORLEK_TRY_AS(auto check, db::run_check_pragma(conn, kCheck), from_db);
    VORLEK_TRY_AS(auto schema, ::database::schema_version(conn), from_db);
    VORLEK_TRY_AS(auto deferred, repo::outbox::deferred(conn), from_db);

    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (const auto& entry : statuses) counts.emplace_back(std::string(entry.status.as_str()), entry.count);
    json refused = json::array();
    // Of each rejection only the code and the kind go out; a rejection without a code keeps its
    // key with null.
    for (const auto& rejection : rejections)
      refused.push_back({{"error_code", rejection.last_error_code ? json(*rejection.last_error_code) : json(nullptr)},
                         {"kind", rejection.kind}});
    json out = json::object();
    out["deferred_count"] = static_cast<std::int64_t>(deferred.size());
    out["device_state"] = DeviceState::to_value(state);
    // The age is the distance to the time passed in: now 9000 and created_at 4000 give 5000. An
    // outbox with nothing unsent gives null.
    out["oldest_unsynced"] =
        oldest ? json{{"age_ms", now - oldest->created_at}, {"kind", oldest->kind}} : json(nullptr);
    out["outbox_counts"] = pair_list_to_value(counts);
    out["printers"] = PrinterConfig::to_value(printers);
    out["recent_rejections"] = std::move(refused);
    out["schema_version"] = schema;
    return Read{std::move(out), std::move(check)};
  }));
  // Damage is reported once a second reading finds it too.
  if (!read.check.sound) {
    // The second result replaces the first, so a finding that does not repeat ends as a sound
    // database.
    VORLEK_TRY_AS(read.check,
                  db::read_finding_again(std::move(read.check), store, database.key(), db::Reading::live, kCheck),
                  from_db);
  }
  DatabaseHealth health;
  if (!read.check.sound) health.state = health::Damaged{read.check.detail};
  read.out["integrity_check"] = health.to_value();
  return std::move(read.out);
}

// RFC 3339 in UTC with "+00:00" and as many fraction digits (0, 3, 6 or 9) as the time needs.
std::string generated_at(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t fraction = ns % 1'000'000'000;
  // Division rounds towards zero, so a time before 1970 leaves a negative fraction. For -1 ns, 0
  // and -1 become second -1 and fraction 999999999, which prints as 23:59:59.999999999 on the last
  // day of 1969.
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string text = stamp;
  if (fraction != 0) {
    char digits_text[16];
    // The leading zeros carry the place value: 5000 ns has to read 000005000.
    std::snprintf(digits_text, sizeof digits_text, "%09lld", static_cast<long long>(fraction));
    const std::string digits = digits_text;
    std::size_t keep = 9;
    while (keep > 3 && digits.compare(keep - 3, 3, "000") == 0) keep -= 3;
    // Whole groups of three zeros have been cut from the end: 120000000 gives ".120" and 000005000
    // gives ".000005". Since the fraction is not zero, stopping at three digits never leaves
    // "000".
    text += '.' + digits.substr(0, keep);
  }
  return text + "+00:00";
}

// A device on the stand-by database has none of its tables to read: the summary says why instead.
json standby_summary(const std::string& damage) {
  // Has the same keys as summary, so a reader of summary.json finds one shape in both cases.
  DatabaseHealth health{health::Damaged{damage}};
  json out = json::object();
  out["deferred_count"] = nullptr;
  out["device_state"] = nullptr;
  out["integrity_check"] = health.to_value();
  out["oldest_unsynced"] = nullptr;
  out["outbox_counts"] = json::array();
  out["printers"] = json::array();
  out["recent_rejections"] = json::array();
  out["schema_version"] = nullptr;
  return out;
}

json environment(const till::Till& till, const till::OpenTill& device, std::chrono::system_clock::time_point now) {
  // Facts the host cannot supply become null, so the key stays and the bundle does not fail over
  // them.
  auto optional = [](const auto& value) { return value ? json(*value) : json(nullptr); };
  const host::MemoryStatus memory = host::memory_status();
  json out = json::object();
  out["app_version"] = till.config.app_version;
  out["available_memory_bytes"] = memory.available_bytes;
  out["free_disk_bytes"] = optional(host::free_disk_bytes(device.device_dir));
  out["generated_at"] = generated_at(now);
  out["kernel_version"] = optional(host::kernel_version());
  out["os_version"] = optional(host::os_product_name());
  // Names the kind of secret store in use; none of the stored secrets is read.
  out["secret_backend"] = device.secrets ? std::string(device.secrets->kind()) : std::string();
  out["total_memory_bytes"] = memory.total_bytes;
  return out;
}

}  // namespace

// The text belongs to the archive, so this has to run before the archive is discarded.
PosError zip_error(::zip* archive) { return PosError(errors::kinds::Archive{zip_strerror(archive)}); }

std::expected<fs::path, PosError> diagnostics_bundle(till::Till& till, const fs::path& destination) {
  // Also a device whose database file would not open: support needs its logs most then.
  VORLEK_TRY(auto device, till.opened_even_damaged());

  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(errors::file_failure(platform::IoError::from_code(ec), destination));

  const std::int64_t started_ms = time_util::now_ms();
  const fs::path path =
      destination / ("vorlek-till-diagnostics-" + backup::format_stamp(started_ms) + ".zip");
  // Never through a link planted under the bundle's name.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  // From this point a failure leaves the file behind, and it stays empty until the finished
  // archive is written.
  if (file.get() < 0) return std::unexpected(io_errno(errno, path));
  MemoryArchive archive;
  VORLEK_TRY_VOID(archive.open());

  VORLEK_TRY_VOID(add_logs(archive.archive(), device->device_dir / "logs"));
  json summary_value;
  // The test is on_standby and not damage: a damaged device that still has its own database goes
  // through the full summary.
  if (device->on_standby) {
    summary_value = standby_summary(device->damage.value_or(""));
  } else {
    VORLEK_TRY(summary_value, summary(device->db, device->device_dir / "till.db", time_util::now_ms()));
  }
  const json environment_value = environment(till, *device, std::chrono::system_clock::now());
  // Stored texts are not checked for UTF-8 when written; a broken sequence must not cost the bundle.
  auto pretty = [](const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); };
  VORLEK_TRY_VOID(logging::zip_logs(archive.archive(), "summary.json", pretty(summary_value)));
  VORLEK_TRY_VOID(logging::zip_logs(archive.archive(), "environment.json", pretty(environment_value)));

  VORLEK_TRY(std::string bytes, archive.finish());
  VORLEK_TRY_VOID(write_all(file.get(), path, bytes));
  // Closed by hand because a write error may show up only at the close, and the destructor would
  // drop it.
  if (const int err = file.close(); err != 0) return std::unexpected(io_errno(err, path));
  return path;
}

}  // namespace maintenance
