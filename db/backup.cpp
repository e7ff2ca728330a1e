#include "db/backup.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "db/second_reading.hpp"
#include "platform/files.hpp"
#include "records/try.hpp"

namespace backup {
namespace {

constexpr std::array kAllReasons{BackupReason::Timed, BackupReason::ShiftClose, BackupReason::PreMigration};
constexpr std::string_view kPrefix = "till-";
constexpr std::string_view kSuffix = ".db";
constexpr std::size_t kStampLength = 15;
constexpr std::size_t kShortestName = 23;  // "till-" + stamp + ".db"
constexpr std::array<std::string_view, 2> kSideSuffixes{"-wal", "-shm"};
// A copy is written and checked as "till-" + stamp [+ "-" + n] + ".copying", which no listing takes, and
// renamed to its backup name once it passed.
constexpr std::string_view kCopyingSuffix = ".copying";
constexpr std::array<std::string_view, 3> kCopySideSuffixes{"-journal", "-wal", "-shm"};

db::DbError io_error(std::error_code ec) { return db::DbError::io(platform::IoError::from_code(ec)); }

// The store's own target name, through the default logger's sinks.
std::shared_ptr<spdlog::logger> store_logger() { return spdlog::default_logger()->clone("vorlek_pos_db::backup"); }

// Reads a stamp back to whole-second milliseconds; anything not spelled exactly as format_stamp writes is refused.
std::optional<std::int64_t> parse_stamp(std::string_view text) {
  if (text.size() != kStampLength || text[8] != '-') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const auto year = number(0, 4), month = number(4, 2), day = number(6, 2);
  const auto hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  const std::int64_t ms = static_cast<std::int64_t>(::timegm(&tm)) * 1000;
  // timegm rolls 31 April over into May; such a name is not a stamp.
  if (format_stamp(ms) != text) return std::nullopt;
  return ms;
}

// What follows "till-" + stamp [+ "-" + n] in a name of the till's own; nullopt for any other name.
std::optional<std::string_view> after_stamp(std::string_view name) {
  if (!name.starts_with(kPrefix) || name.size() < kPrefix.size() + kStampLength) return std::nullopt;
  if (!parse_stamp(name.substr(kPrefix.size(), kStampLength))) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size() + kStampLength);
  if (rest.starts_with('-')) {
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  return rest;
}

// Whether `rest` is `stem` followed by nothing or one of the side-file suffixes.
bool stem_or_side_file(std::string_view rest, std::string_view stem) {
  if (!rest.starts_with(stem)) return false;
  rest.remove_prefix(stem.size());
  return rest.empty() || std::ranges::find(kCopySideSuffixes, rest) != kCopySideSuffixes.end();
}

// Newest first; equal times by path bytes, larger first.
void sort_newest_first(std::vector<BackupFile>& files) {
  std::ranges::sort(files, [](const BackupFile& a, const BackupFile& b) {
    if (a.taken_at_ms != b.taken_at_ms) return a.taken_at_ms > b.taken_at_ms;
    return a.path.native() > b.path.native();
  });
}

// Whether anything (even a dangling link) has this name; "not found" is no error.
bool exists_no_follow(const fs::path& p, std::error_code& ec) {
  const fs::file_status s = fs::symlink_status(p, ec);
  if (!fs::status_known(s)) return false;
  ec.clear();
  return fs::exists(s);
}


std::expected<std::int64_t, db::DbError> pragma_number(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::int64_t{0};
  return stmt->integer(0);
}

// Pages in use times the page size: what VACUUM INTO writes, give or take the last page.
std::expected<std::uint64_t, db::DbError> copy_size_estimate(db::Connection& live) {
  auto number = [&](std::string_view sql) { return pragma_number(live, sql); };
  auto pages = number("PRAGMA page_count");
  if (!pages) return std::unexpected(pages.error());
  auto free_pages = number("PRAGMA freelist_count");
  if (!free_pages) return std::unexpected(free_pages.error());
  auto page_size = number("PRAGMA page_size");
  if (!page_size) return std::unexpected(page_size.error());
  const std::int64_t used = std::max<std::int64_t>(*pages - *free_pages, 0);
  return static_cast<std::uint64_t>(used) * static_cast<std::uint64_t>(std::max<std::int64_t>(*page_size, 0));
}

// Watches a VACUUM INTO through the connection's progress handler, which it removes again when it goes.
class CopyWatch {
 public:
  CopyWatch(db::Connection& conn, const CopyLimits& limits, fs::path folder)
      : conn_(conn), limits_(limits), folder_(std::move(folder)) {
    if (limits_.keep_going || watches_disk())
      sqlite3_progress_handler(conn_.raw(), kEverySteps, &CopyWatch::on_progress, this);
  }
  ~CopyWatch() { sqlite3_progress_handler(conn_.raw(), 0, nullptr, nullptr); }
  CopyWatch(const CopyWatch&) = delete;
  CopyWatch& operator=(const CopyWatch&) = delete;

  // Why the copy was interrupted; empty when it was not.
  const std::string& stopped_because() const { return why_; }

 private:
  static constexpr int kEverySteps = 4096;
  static constexpr auto kDiskEvery = std::chrono::milliseconds(500);

  bool watches_disk() const { return limits_.floor_bytes > 0 && limits_.free_disk_bytes; }

  static int on_progress(void* self) { return static_cast<CopyWatch*>(self)->stop_now() ? 1 : 0; }

  bool stop_now() {
    if (limits_.keep_going && !limits_.keep_going()) {
      why_ = "the backup was stopped";
      return true;
    }
    if (!watches_disk()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_disk_check_) return false;
    next_disk_check_ = now + kDiskEvery;
    const auto free = limits_.free_disk_bytes(folder_);
    if (free && *free < limits_.floor_bytes) {
      why_ = "the disk fell to " + std::to_string(*free) + " free bytes, below the floor of " +
             std::to_string(limits_.floor_bytes);
      return true;
    }
    return false;
  }

  db::Connection& conn_;
  const CopyLimits& limits_;
  fs::path folder_;
  std::chrono::steady_clock::time_point next_disk_check_{};
  std::string why_;
};

// What the check of a copy by its file alone says of it.
struct Judgement {
  enum class Verdict { Sound, Unsound, Unknown } verdict = Verdict::Unknown;
  std::string detail;  // what was found when unsound, the failure when unknown
};

// Only what the copy's file holds decides, read twice the same way: pages that do not verify against the key or a
// structure the check finds unsound. A reading that could not judge (no memory, too many open files, an I/O error,
// a read that gave fewer bytes than the file holds) or two readings that differ say nothing of the copy.
Judgement judge_copy_alone(const fs::path& path, db::DatabaseKey key) {
  using enum Judgement::Verdict;
  const auto read = [&] { return db::read_file(path, key, db::Reading::copy, "PRAGMA integrity_check"); };
  const auto first = read();
  if (!first) return {Unknown, first.error().message()};
  if (first->kind == db::Finding::Kind::sound) return {Sound, {}};
  const auto second = read();
  if (!second) return {Unknown, second.error().message()};
  if (second->kind != first->kind) return {Unknown, "the copy read differently a second time: " + first->detail};
  return {Unsound, first->detail};
}

// Whether SQLite would take this journal for one to roll back: it exists and does not start with a zero byte
// (an empty or zeroed journal is ignored).
std::expected<bool, platform::IoError> journal_is_hot(const fs::path& journal) {
  const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(platform::IoError::from_errno(errno));
  }
  unsigned char first = 0;
  ssize_t n = 0;
  do {
    n = ::pread(fd, &first, 1, 0);
  } while (n < 0 && errno == EINTR);
  const int read_errno = errno;
  ::close(fd);
  if (n < 0) return std::unexpected(platform::IoError::from_errno(read_errno));
  return n == 1 && first != 0;
}

// Opens the copy read-only with the key and judges "PRAGMA integrity_check"; the connection is closed on return.
// A check the limits stop answers why in `stopped`. A key it refuses or pages it finds unsound count once a
// second reading of the copy's file finds them too.
std::expected<db::CheckResult, db::DbError> check_copy(const fs::path& path, db::DatabaseKey key,
                                                     const CopyLimits& limits = {}, std::string* stopped = nullptr) {
  constexpr std::string_view kCheck = "PRAGMA integrity_check";
  const auto again = [&](db::DbError error) {
    if (!db::claims_of_file(error)) return error;
    return db::read_claim_again(std::move(error), path, key, db::Reading::copy, kCheck);
  };
  std::expected<db::CheckResult, db::DbError> checked;
  {
    auto conn = db::open_connection(path, key, db::Access::copy);
    if (!conn) return std::unexpected(again(std::move(conn.error())));
    CopyWatch watch(*conn, limits, path.parent_path());
    checked = db::run_check_pragma(*conn, kCheck);
    if (stopped) *stopped = watch.stopped_because();
    if (!watch.stopped_because().empty()) return checked;
  }
  if (!checked) return std::unexpected(again(std::move(checked.error())));
  if (!checked->sound) return db::read_finding_again(std::move(*checked), path, key, db::Reading::copy, kCheck);
  return checked;
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += suffix;
  return out;
}

// The copies this process is writing, which no clearing of leftovers may take.
struct CopiesRunning {
  std::mutex mutex;  // guards paths
  std::set<fs::path> paths;
};

CopiesRunning& copies_running() {
  static CopiesRunning running;
  return running;
}

fs::path backup_name(const fs::path& folder, const std::string& stamp, std::uint64_t n, std::string_view suffix) {
  return folder / ("till-" + stamp + (n == 0 ? std::string() : "-" + std::to_string(n)) + std::string(suffix));
}

// A name that nothing, not even a side file of an earlier copy, has.
bool name_free(const fs::path& p, std::error_code& ec) {
  for (std::string_view suffix : {std::string_view{}, kCopySideSuffixes[0], kCopySideSuffixes[1], kCopySideSuffixes[2]}) {
    if (exists_no_follow(with_suffix(p, suffix), ec) || ec) return false;
  }
  return true;
}

// The temporary name of one copy, held from its choice until the copy is renamed or removed.
class CopyInProgress {
 public:
  // Claims the first n whose backup name and temporary name are both free.
  static std::expected<CopyInProgress, db::DbError> claim(const fs::path& folder, const std::string& stamp) {
    auto& running = copies_running();
    const std::lock_guard lock(running.mutex);
    for (std::uint64_t n = 0;; ++n) {
      std::error_code ec;
      const fs::path temp = backup_name(folder, stamp, n, kCopyingSuffix);
      const bool free = !running.paths.contains(temp) && name_free(backup_name(folder, stamp, n, kSuffix), ec) &&
                        name_free(temp, ec);
      if (ec) return std::unexpected(io_error(ec));
      if (!free) continue;
      running.paths.insert(temp);
      return CopyInProgress(temp, n);
    }
  }
  CopyInProgress(CopyInProgress&& other) noexcept
      : temp_(std::exchange(other.temp_, fs::path())), n_(other.n_) {}
  CopyInProgress& operator=(CopyInProgress&&) = delete;
  ~CopyInProgress() {
    if (temp_.empty()) return;
    auto& running = copies_running();
    const std::lock_guard lock(running.mutex);
    running.paths.erase(temp_);
  }

  const fs::path& temp() const { return temp_; }
  std::uint64_t n() const { return n_; }

 private:
  CopyInProgress(fs::path temp, std::uint64_t n) : temp_(std::move(temp)), n_(n) {}
  fs::path temp_;
  std::uint64_t n_ = 0;
};

// The copy under its temporary name and what SQLite wrote beside it.
void remove_unfinished_copy(const fs::path& temp) {
  remove_failed_backup(temp);
  for (std::string_view suffix : kCopySideSuffixes) remove_failed_backup(with_suffix(temp, suffix));
}

// Deletes what killed or failed copies left in one reason folder: temporary names no copy of this process is
// writing, with their side files, and rollback journals whose copy is gone. Nothing else is touched.
void clear_unfinished_copies(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<fs::path> doomed;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto rest = after_stamp(name);
    if (!rest) continue;
    if (stem_or_side_file(*rest, kCopyingSuffix)) {
      const fs::path temp = folder / name.substr(0, name.size() - rest->size() + kCopyingSuffix.size());
      auto& running = copies_running();
      const std::lock_guard lock(running.mutex);
      if (!running.paths.contains(temp)) doomed.push_back(it->path());
    } else if (*rest == ".db-journal") {
      std::error_code missing;
      const fs::path copy = folder / name.substr(0, name.size() - kCopySideSuffixes[0].size());
      if (!exists_no_follow(copy, missing) && !missing) doomed.push_back(it->path());
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    store_logger()->warn("could not read a backup folder folder={} error={}", folder.string(), ec.message());
  for (const fs::path& p : doomed) {
    store_logger()->info("removing what an unfinished backup left path={}", p.string());
    remove_failed_backup(p);
  }
}

// How often a restore copies a backup that changed while it was copied.
constexpr int kCopyTries = 3;

std::string live_name(const fs::path& live) { return live.has_filename() ? live.filename().string() : "till.db"; }

// A restore in progress is named by its record beside the live file: the name the live store is kept under, then
// the name of the copy that is to replace it, a line each. Written and flushed before anything of the live store
// changes, removed once the restore is done or undone.
fs::path restore_record(const fs::path& live) { return with_suffix(live, ".restore"); }
fs::path restore_record_temp(const fs::path& live) { return with_suffix(live, ".restore.tmp"); }

// The copy of the restore that keeps the live store as `damaged`: "<live>.restoring" and the damaged name's stamp,
// so that no two restores write one copy.
fs::path restoring_copy(const fs::path& live, const fs::path& damaged) {
  const std::string prefix = live_name(live) + ".damaged";
  const std::string name = damaged.filename().string();
  return live.parent_path() / (live_name(live) + ".restoring" + name.substr(std::min(prefix.size(), name.size())));
}
// The one copy of every restore of an earlier version, whose record of one line names no copy.
fs::path unnamed_restoring_copy(const fs::path& live) {
  return live.parent_path() / fs::path(live_name(live)).replace_extension("db.restoring");
}

// The first damaged name whose file, side files and restore copy are all free: base, base-1, base-2 ...
std::expected<fs::path, db::DbError> free_damaged_name(const fs::path& live, const fs::path& base) {
  for (std::uint64_t n = 0;; ++n) {
    fs::path candidate = n == 0 ? base : with_suffix(base, "-" + std::to_string(n));
    bool taken = false;
    for (const fs::path& name : {candidate, with_suffix(candidate, kSideSuffixes[0]),
                                 with_suffix(candidate, kSideSuffixes[1]), restoring_copy(live, candidate)}) {
      std::error_code ec;
      taken = exists_no_follow(name, ec);
      if (ec) return std::unexpected(io_error(ec));
      if (taken) break;
    }
    if (!taken) return candidate;
  }
}

// The log first: a store is never put back without it.
constexpr std::array<std::string_view, 3> kRestoredNames{"-wal", "-shm", ""};

// The live file keeps its name throughout: a second name keeps it under the damaged one. A file system without
// hard links moves it instead, and the record covers the moment its name is free.
std::expected<void, db::DbError> keep_aside(const RestoreSteps& steps, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  steps.link(from, to, ec);
  if (ec == std::errc::operation_not_permitted || ec == std::errc::not_supported ||
      ec == std::errc::cross_device_link || ec == std::errc::too_many_links) {
    ec.clear();
    steps.rename(from, to, ec);
  }
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

std::expected<void, db::DbError> flushed(const RestoreSteps& steps, const fs::path& folder) {
  auto done = steps.flush_folder(folder);
  if (!done) return std::unexpected(db::DbError::io(done.error()));
  return {};
}

struct RestoreRecord {
  fs::path damaged;  // where the live store is kept
  fs::path copy;     // the copy that is to take the live name
};

std::expected<void, db::DbError> write_record(const RestoreSteps& steps, const fs::path& live,
                                              const RestoreRecord& record) {
  const std::string text = record.damaged.filename().string() + "\n" + record.copy.filename().string() + "\n";
  const fs::path temp = restore_record_temp(live);
  if (auto written = platform::files::write_new_file_flushed(
          temp, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      !written)
    return std::unexpected(db::DbError::io(written.error()));
  std::error_code ec;
  steps.rename(temp, restore_record(live), ec);
  if (ec) return std::unexpected(io_error(ec));
  return flushed(steps, live.parent_path());
}

// The damaged name a restore gives the live file: "<live>.damaged-" + stamp, and "-" + n when that was taken.
bool damaged_name_of(const fs::path& live, std::string_view name) {
  const std::string prefix = live_name(live) + ".damaged-";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  if (name.size() < kStampLength || !parse_stamp(name.substr(0, kStampLength))) return false;
  name.remove_prefix(kStampLength);
  if (name.empty()) return true;
  constexpr std::size_t kMostDigits = 19;
  if (name.front() != '-' || name.size() < 2 || name.size() > kMostDigits + 1) return false;
  return std::ranges::all_of(name.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

// What a record says, in the live file's folder; none for text no restore of this folder wrote. Each line names a
// file beside the live one in the form the restore gives it: the damaged name, then the copy of that restore. A
// record of one line names only the damaged file: its copy is the one name an earlier version gave every copy.
std::optional<RestoreRecord> read_record(const fs::path& live, std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::size_t end = text.find('\n');
  const std::string_view damaged = text.substr(0, end);
  if (!damaged_name_of(live, damaged)) return std::nullopt;
  const fs::path folder = live.parent_path();
  if (end == std::string_view::npos) return RestoreRecord{folder / damaged, unnamed_restoring_copy(live)};
  const fs::path copy = restoring_copy(live, folder / damaged);
  if (text.substr(end + 1) != copy.filename().string()) return std::nullopt;
  return RestoreRecord{folder / damaged, copy};
}

// Why the record cannot be read as one of this folder's, or its text when it can.
struct RecordText {
  std::optional<std::string> text;
  std::string why_not;  // when there is no text
};

// The largest record a restore writes is two names of under a hundred bytes each.
constexpr off_t kLargestRecord = 1024;

// The record's bytes, read without following a link at its name; a record that is no regular file, or longer than
// any record a restore writes, gives no text. A failure of the disk is an error, and so is a read that gives other
// than the bytes the file holds: a record is never set aside for what the disk would not give.
std::expected<RecordText, db::DbError> read_record_text(const fs::path& record) {
  const int fd = platform::files::open_file(record, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return RecordText{std::nullopt, "it is a symbolic link"};
    return std::unexpected(db::DbError::io(platform::IoError::from_errno(err)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(db::DbError::io(platform::IoError::from_errno(errno)));
  if (S_ISDIR(st.st_mode)) return RecordText{std::nullopt, "it is a directory"};
  if (!S_ISREG(st.st_mode)) return RecordText{std::nullopt, "it is not a regular file"};
  if (st.st_size > kLargestRecord)
    return RecordText{std::nullopt, "it holds " + std::to_string(st.st_size) + " bytes, more than any record"};
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(db::DbError::io(platform::IoError::from_errno(errno)));
    if (n == 0 || (got += static_cast<std::size_t>(n)) == text.size()) break;
  }
  // A read that gave other than the size the file has says nothing of the record: the disk's failure.
  if (got != static_cast<std::size_t>(st.st_size))
    return std::unexpected(db::DbError::io(platform::IoError{
        std::make_error_code(std::errc::io_error), "reading " + record.string() + " gave " + std::to_string(got) +
                                                       " bytes of the " + std::to_string(st.st_size) + " it holds"}));
  text.resize(got);
  return RecordText{std::move(text), {}};
}

// Moves a record that is none of this folder's out of the way under a name that says so, beside it, never to be
// read again: "<live>.restore.unread-" + stamp, and "-" + n when that is taken.
std::expected<fs::path, db::DbError> set_record_aside(const RestoreSteps& steps, const fs::path& live,
                                                      const fs::path& record) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string stamp = format_stamp(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const fs::path base = with_suffix(live, ".restore.unread-" + stamp);
  for (std::uint64_t n = 0;; ++n) {
    const fs::path aside = n == 0 ? base : with_suffix(base, "-" + std::to_string(n));
    auto renamed = platform::files::rename_no_replace(record, aside);
    if (!renamed && renamed.error().code == std::errc::file_exists) continue;
    if (!renamed) return std::unexpected(db::DbError::io(renamed.error()));
    if (auto done = steps.flush_folder(live.parent_path()); !done)
      store_logger()->warn("could not flush the folder after setting a record aside folder={} error={}",
                           live.parent_path().string(), done.error().message());
    return aside;
  }
}

// A file by its device and inode: what a name holds, whatever names it has.
using FileId = std::pair<dev_t, ino_t>;
std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Whether the name holds a regular file itself, not a link to one.
bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the two names hold one file; false when either is not there.
bool same_file(const fs::path& a, const fs::path& b) {
  const auto first = file_id(a);
  return first && first == file_id(b);
}

// Gives the live name back what a restore moved of it: its log, index and file under the damaged names, each where
// the live name has none, and drops the damaged names the live files still have. Only beside the store they were
// taken from: the live name holds it (a second name keeps it as damaged) or nothing. Beside any other file a log
// would be replayed into a store it is not of, so everything stays under the damaged names.
std::expected<void, db::DbError> give_back(const RestoreSteps& steps, const fs::path& live_path,
                                           const fs::path& damaged, const std::function<void(const fs::path&)>& tidy) {
  std::error_code ec;
  const bool live_there = exists_no_follow(live_path, ec);
  if (ec) return std::unexpected(io_error(ec));
  const bool kept_there = exists_no_follow(damaged, ec);
  if (ec) return std::unexpected(io_error(ec));
  if (live_there && kept_there && !same_file(live_path, damaged)) {
    store_logger()->warn("the live name holds another file than the one a restore set aside, which stays where it is "
                         "path={} kept={}",
                         live_path.string(), damaged.string());
    return {};
  }
  for (std::string_view suffix : kRestoredNames) {
    const fs::path live = with_suffix(live_path, suffix);
    const fs::path aside = with_suffix(damaged, suffix);
    const bool aside_there = exists_no_follow(aside, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (!aside_there) continue;
    const bool live_file_there = exists_no_follow(live, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (!live_file_there && !regular_file(aside)) {
      // A link would take the store's files out of the folder, and anything else holds no store: it stays.
      store_logger()->warn("a name a restore set aside holds no regular file and stays where it is path={}",
                           aside.string());
    } else if (!live_file_there) {
      steps.rename(aside, live, ec);
      if (ec) return std::unexpected(io_error(ec));
    } else if (same_file(aside, live)) {
      tidy(aside);
    }
  }
  return {};
}

// Every restore copy in the folder, the record's own and those of restores stopped before their record.
std::vector<fs::path> restoring_copies(const fs::path& live) {
  std::vector<fs::path> out;
  const fs::path folder = live.parent_path();
  const std::string prefix = live_name(live) + ".restoring";
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix)) out.push_back(folder / name);
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    store_logger()->warn("could not read the folder of a restore folder={} error={}",
                         folder.empty() ? "." : folder.string(), ec.message());
  return out;
}

}  // namespace

std::expected<void, db::DbError> settle_restore(const fs::path& live_path, const RestoreSteps& steps) {
  const fs::path folder = live_path.parent_path();
  const fs::path record_path = restore_record(live_path);
  const std::string folder_text = folder.empty() ? "." : folder.string();
  std::error_code ec;
  // What is left only to be tidied is logged: it is no store, and the record still names it.
  auto tidy = [&](const fs::path& path) {
    std::error_code failed;
    const bool present = exists_no_follow(path, failed);
    if (!failed && present) steps.remove(path, failed);
    if (failed)
      store_logger()->warn("could not remove what a restore left path={} error={}", path.string(), failed.message());
  };
  auto tidy_copies = [&] {
    for (const fs::path& copy : restoring_copies(live_path)) tidy(copy);
  };
  tidy(restore_record_temp(live_path));
  const bool recorded = exists_no_follow(record_path, ec);
  if (ec) return std::unexpected(io_error(ec));
  // No record: copies left by restores stopped before it.
  if (!recorded) {
    tidy_copies();
    return {};
  }
  VORLEK_TRY(const RecordText read, read_record_text(record_path));
  const auto record = read.text ? read_record(live_path, *read.text) : std::nullopt;
  if (!record) {
    // Not a record of this folder: it says nothing of any store here, and the folder is settled as with none.
    const std::string why = read.text ? "it names no files of a restore of this folder" : read.why_not;
    VORLEK_TRY(const fs::path aside, set_record_aside(steps, live_path, record_path));
    store_logger()->warn("set aside a restore record that is none of this folder's, unread from now on record={} "
                         "kept_as={} reason={}",
                         record_path.string(), aside.string(), why);
    tidy_copies();
    return {};
  }

  // Only the record's own copy says how far its restore got. Still under its own name, and not the live file
  // (a rename that took effect and kept the old name too), it never took the live name: the live store gets back
  // what was moved. Gone, it took the live name, or an undoing got that far: nothing is moved.
  const bool copy_left = exists_no_follow(record->copy, ec);
  if (ec) return std::unexpected(io_error(ec));
  if (copy_left && !same_file(record->copy, live_path)) VORLEK_TRY_VOID(give_back(steps, live_path, record->damaged, tidy));
  // Until the folder holds the outcome on disk, the record stays to settle it again.
  if (auto done = steps.flush_folder(folder); !done) {
    store_logger()->warn("could not flush the folder of a restore folder={} error={}", folder_text,
                         done.error().message());
    return {};
  }
  tidy_copies();
  tidy(record_path);
  if (auto done = steps.flush_folder(folder); !done)
    store_logger()->warn("could not flush the folder of a restore folder={} error={}", folder_text,
                         done.error().message());
  return {};
}

namespace {

// A restore's moves, after the record: each live file kept under its damaged name too, the live log and index
// then given up (the record covers the moment the store is without them), and the copy renamed over the live
// file, which replaces it in one step.
std::expected<void, db::DbError> put_copy_in_place(const RestoreSteps& steps, const fs::path& live_path,
                                                   const RestoreRecord& record) {
  std::error_code ec;
  for (std::string_view suffix : kRestoredNames) {
    const fs::path live = with_suffix(live_path, suffix);
    const bool present = exists_no_follow(live, ec);
    if (ec) return std::unexpected(io_error(ec));
    // Whatever holds the name (a folder, a link, a pipe ...) is kept under the damaged name as it is.
    if (!present) continue;
    VORLEK_TRY_VOID(keep_aside(steps, live, with_suffix(record.damaged, suffix)));
  }
  VORLEK_TRY_VOID(flushed(steps, live_path.parent_path()));
  for (std::string_view suffix : kSideSuffixes) {
    const fs::path side = with_suffix(live_path, suffix);
    const bool present = exists_no_follow(side, ec);
    if (!ec && present) steps.remove(side, ec);
    if (ec) return std::unexpected(io_error(ec));
  }
  steps.rename(record.copy, live_path, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

}  // namespace

std::string_view reason_text(BackupReason reason) {
  switch (reason) {
    case BackupReason::Timed:
      return "timed";
    case BackupReason::ShiftClose:
      return "shift-close";
    case BackupReason::PreMigration:
      return "pre-migration";
  }
  return "timed";
}

std::size_t keep_count(BackupReason reason) {
  switch (reason) {
    case BackupReason::Timed:
      return 12;
    case BackupReason::ShiftClose:
      return 7;
    case BackupReason::PreMigration:
      return 3;
  }
  return 12;
}

std::string format_stamp(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  if (ms % 1000 < 0) --seconds;  // round towards the past, also before 1970
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(buf, n);
}

std::expected<BackupFile, db::DbError> take_backup(const fs::path& backups_folder, db::Connection& live,
                                                   db::DatabaseKey key, BackupReason reason, std::int64_t now_ms,
                                                   const CopyLimits& limits) {
  const fs::path folder = backups_folder / reason_text(reason);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(ec));

  // What killed or failed copies left goes first: it would count against the new copy's room.
  clear_unfinished_copies(folder);
  // The older copies go only after the new one passed its check, so the new one must fit beside them.
  if (limits.floor_bytes > 0 && limits.free_disk_bytes) {
    auto needed = copy_size_estimate(live);
    if (!needed) return std::unexpected(needed.error());
    const auto free = limits.free_disk_bytes(folder);
    if (free && (*free < limits.floor_bytes || *free - limits.floor_bytes < *needed))
      return std::unexpected(db::DbError{db::dberr::BackupFailed{
          "not enough free disk for a backup: " + std::to_string(*free) + " bytes free, the copy needs about " +
          std::to_string(*needed) + " and " + std::to_string(limits.floor_bytes) + " must stay free"}});
  }

  const std::string stamp = format_stamp(now_ms);
  auto claimed = CopyInProgress::claim(folder, stamp);
  if (!claimed) return std::unexpected(claimed.error());
  const fs::path& temp = claimed->temp();
  // The name the copy is meant to get, for messages; a copy of the same second may take it first.
  fs::path path = backup_name(folder, stamp, claimed->n(), kSuffix);

  {
    // A connection that changes nothing of the store (the backup's own) writes the copy alone while it makes it:
    // the engine counts the copy's writes as changes too.
    auto only_reads = pragma_number(live, "PRAGMA query_only");
    if (!only_reads) return std::unexpected(only_reads.error());
    if (*only_reads != 0) VORLEK_TRY_VOID(live.execute_batch("PRAGMA query_only = 0"));
    CopyWatch watch(live, limits, folder);
    auto copied = live.run("VACUUM INTO ?1", temp.string());
    if (*only_reads != 0) {
      auto kept = live.execute_batch("PRAGMA query_only = 1");
      if (copied && !kept) copied = std::unexpected(std::move(kept.error()));
    }
    if (!copied) {
      remove_unfinished_copy(temp);
      if (!watch.stopped_because().empty())
        return std::unexpected(db::DbError{db::dberr::BackupFailed{watch.stopped_because() + ": " + path.string()}});
      return std::unexpected(copied.error());
    }
  }

  std::string stopped;
  auto check = check_copy(temp, key, limits, &stopped);
  if (!stopped.empty()) {
    remove_unfinished_copy(temp);
    return std::unexpected(db::DbError{db::dberr::BackupFailed{stopped + ": " + path.string()}});
  }
  if (!check) {
    remove_unfinished_copy(temp);
    return std::unexpected(
        db::DbError{db::dberr::BackupFailed{"could not verify " + path.string() + ": " + check.error().message()}});
  }
  if (!check->sound) {
    remove_unfinished_copy(temp);
    return std::unexpected(
        db::DbError{db::dberr::BackupFailed{"integrity check failed on " + path.string() + ": " + check->detail}});
  }

  // Flushed before it is named, so that a backup's name never stands for less than the whole copy.
  if (auto flushed = platform::files::flush_file(temp); !flushed) {
    remove_unfinished_copy(temp);
    return std::unexpected(db::DbError::io(flushed.error()));
  }
  for (std::uint64_t n = claimed->n();; ++n) {
    path = backup_name(folder, stamp, n, kSuffix);
    const bool free = name_free(path, ec);
    if (ec) {
      remove_unfinished_copy(temp);
      return std::unexpected(io_error(ec));
    }
    if (!free) continue;
    auto renamed = platform::files::rename_no_replace(temp, path);
    if (renamed) break;
    if (renamed.error().code == std::errc::file_exists) continue;  // taken since it was looked at
    remove_unfinished_copy(temp);
    return std::unexpected(db::DbError::io(renamed.error()));
  }
  // The copy is whole and named; a name lost to a power cut leaves no backup, never a broken one.
  if (auto flushed = platform::files::flush_folder(folder); !flushed)
    store_logger()->warn("could not flush the folder after a backup folder={} error={}", folder.string(),
                         flushed.error().message());

  auto listed = list_backups(backups_folder, reason);
  if (!listed) return std::unexpected(listed.error());
  for (std::size_t i = keep_count(reason); i < listed->size(); ++i) {
    fs::remove((*listed)[i].path, ec);
    if (ec) return std::unexpected(io_error(ec));
  }

  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(io_error(ec));
  return BackupFile{path, size, now_ms, reason};
}

void clear_unfinished_backups(const fs::path& backups_folder, db::DatabaseKey key) {
  for (BackupReason reason : kAllReasons) {
    clear_unfinished_copies(backups_folder / reason_text(reason));
    auto listed = list_backups(backups_folder, reason);
    if (!listed) {
      store_logger()->warn("could not list backups reason={} error={}", reason_text(reason), listed.error().message());
      continue;
    }
    for (const BackupFile& copy : *listed) {
      std::error_code ec;
      if (!fs::is_regular_file(fs::symlink_status(copy.path, ec))) continue;
      const fs::path journal = with_suffix(copy.path, kCopySideSuffixes[0]);
      // Killed before it wrote a page: the file is empty, and holds nothing to check.
      if (copy.size_bytes == 0) {
        store_logger()->warn("removing a part-written backup path={} detail=empty", copy.path.string());
        remove_failed_backup(copy.path);
        if (exists_no_follow(journal, ec)) remove_failed_backup(journal);
        continue;
      }
      // A copy killed once it wrote pages has its journal beside it, hot; so has a whole one killed before its
      // journal went, and any copy can have a journal of something else beside it. The copy is judged by its
      // file alone, and no journal is rolled into it. A copy goes before its journal: a kill in between leaves
      // an orphan journal, which the next clearing takes.
      auto hot = journal_is_hot(journal);
      if (!hot) {
        store_logger()->warn("could not read the journal beside a backup path={} error={}", journal.string(),
                             hot.error().message());
        continue;
      }
      if (!*hot) continue;
      const Judgement judged = judge_copy_alone(copy.path, key);
      switch (judged.verdict) {
        case Judgement::Verdict::Sound:
          store_logger()->info("removing a journal left beside a sound backup path={}", journal.string());
          remove_failed_backup(journal);
          break;
        case Judgement::Verdict::Unsound:
          store_logger()->warn("removing a part-written backup path={} detail={}", copy.path.string(), judged.detail);
          remove_failed_backup(copy.path);
          remove_failed_backup(journal);
          break;
        case Judgement::Verdict::Unknown:
          store_logger()->warn("could not check a backup with a journal beside it, both stay path={} error={}",
                               copy.path.string(), judged.detail);
          break;
      }
    }
  }
}

std::expected<std::vector<BackupFile>, db::DbError> list_backups(const fs::path& backups_folder,
                                                                 BackupReason reason) {
  const fs::path folder = backups_folder / reason_text(reason);
  std::vector<BackupFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return std::unexpected(io_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec));
    const std::string name = it->path().filename().string();
    if (name.size() < kShortestName || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    const auto taken_at = parse_stamp(std::string_view(name).substr(kPrefix.size(), kStampLength));
    if (!taken_at) continue;
    // Only a regular file is a copy: a link would have a restore read, and copy into place, a file from anywhere.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(io_error(ec));
    if (!fs::is_regular_file(status)) continue;
    const std::uint64_t size = it->file_size(ec);
    if (ec) return std::unexpected(io_error(ec));
    out.push_back(BackupFile{it->path(), size, *taken_at, reason});
  }
  if (ec) return std::unexpected(io_error(ec));
  sort_newest_first(out);
  return out;
}

std::expected<std::vector<BackupFile>, db::DbError> list_all_backups(const fs::path& backups_folder) {
  std::vector<BackupFile> all;
  for (BackupReason reason : kAllReasons) {
    auto listed = list_backups(backups_folder, reason);
    if (!listed) return std::unexpected(listed.error());
    std::ranges::move(*listed, std::back_inserter(all));
  }
  sort_newest_first(all);
  return all;
}

std::expected<std::optional<std::int64_t>, db::DbError> latest_backup_time(const fs::path& backups_folder,
                                                                          BackupReason reason) {
  auto listed = list_backups(backups_folder, reason);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{listed->front().taken_at_ms};
}

std::expected<BackupFile, db::DbError> verify_backup(const fs::path& backups_folder, db::DatabaseKey key) {
  auto all = list_all_backups(backups_folder);
  if (!all) return std::unexpected(all.error());
  for (BackupFile& copy : *all) {
    auto check = check_copy(copy.path, key);
    if (check && check->sound) return std::move(copy);
  }
  return std::unexpected(db::DbError{db::dberr::NoGoodBackup{}});
}

std::expected<std::optional<BackupFile>, db::DbError> backup_the_key_opens(const fs::path& backups_folder,
                                                                           db::DatabaseKey key) {
  VORLEK_TRY(auto all, list_all_backups(backups_folder));
  std::optional<db::DbError> unread;
  for (BackupFile& copy : all) {
    auto opens = db::key_opens(copy.path, key);
    if (opens && *opens) return std::optional<BackupFile>(std::move(copy));
    if (!opens && !unread) unread = std::move(opens.error());
  }
  if (unread) return std::unexpected(std::move(*unread));
  return std::optional<BackupFile>{};
}

std::expected<RestoreOutcome, RestoreFailure> restore_backup(const fs::path& live_path, const fs::path& backups_folder,
                                                             db::DatabaseKey key, std::int64_t now_ms,
                                                             const RestoreSteps& steps) {
  auto failed = [](db::DbError error, std::optional<fs::path> set_aside = std::nullopt) {
    return std::unexpected(RestoreFailure{std::move(error), std::move(set_aside), std::nullopt});
  };
  const fs::path folder = live_path.parent_path();
  // One restore's record at a time: an earlier one is settled first, and while it stays nothing is replaced.
  if (auto settled = settle_restore(live_path, steps); !settled) return failed(std::move(settled.error()));
  {
    std::error_code ec;
    const bool earlier = exists_no_follow(restore_record(live_path), ec);
    if (ec) return failed(io_error(ec));
    if (earlier)
      return failed(db::DbError{db::dberr::BackupFailed{"an earlier restore is not settled: its record " +
                                                        restore_record(live_path).string() +
                                                        " stays until its folder can be flushed"}});
  }
  auto damaged = free_damaged_name(live_path, folder / (live_name(live_path) + ".damaged-" + format_stamp(now_ms)));
  if (!damaged) return failed(damaged.error());
  const RestoreRecord record{*damaged, restoring_copy(live_path, *damaged)};

  // The complete, flushed copy is in place before anything of the live database moves. A backup that changed
  // while it was copied is chosen and checked again: the copy is of no one moment.
  std::expected<BackupFile, db::DbError> chosen = std::unexpected(db::DbError{db::dberr::NoGoodBackup{}});
  for (int tries = 0;; ++tries) {
    chosen = verify_backup(backups_folder, key);
    if (!chosen) return failed(chosen.error());
    auto copied = steps.copy(chosen->path, record.copy);
    if (copied) break;
    std::error_code ignored;
    fs::remove(record.copy, ignored);
    if (copied.error().code != platform::files::source_changed()) return failed(db::DbError::io(copied.error()));
    if (tries + 1 == kCopyTries)
      return failed(
          db::DbError{db::dberr::BackupFailed{"the backup " + chosen->path.string() + " kept changing while it was copied"}});
  }
  const std::optional<FileId> copy_id = file_id(record.copy);
  auto drop_copy = [&] {
    std::error_code ignored;
    fs::remove(record.copy, ignored);
  };
  if (auto recorded = write_record(steps, live_path, record); !recorded) {
    std::error_code ignored;
    fs::remove(restore_record_temp(live_path), ignored);
    fs::remove(restore_record(live_path), ignored);
    drop_copy();
    return failed(std::move(recorded.error()));
  }
  if (auto placed = put_copy_in_place(steps, live_path, record); !placed) {
    // A call can take effect and still answer an error (a network or FUSE file system whose reply was lost): what
    // holds the live name says whether the copy took it.
    if (copy_id && file_id(live_path) == copy_id) {
      if (auto done = settle_restore(live_path, steps); !done)
        store_logger()->warn("could not settle a restore folder={} error={}", folder.empty() ? "." : folder.string(),
                             done.error().message());
      return std::unexpected(
          RestoreFailure{std::move(placed.error()), std::nullopt, RestoreOutcome{std::move(*chosen), *damaged}});
    }
    // Undone, the live store is as it was; otherwise the record stays for the next open to settle.
    auto undone = settle_restore(live_path, steps);
    if (!undone)
      store_logger()->error("could not undo a failed restore record={} error={}", restore_record(live_path).string(),
                            undone.error().message());
    return failed(std::move(placed.error()), undone ? std::nullopt : std::optional<fs::path>(*damaged));
  }

  // The restored file is in place; only its name may not yet be on the disk (the record then stays).
  if (auto done = settle_restore(live_path, steps); !done)
    store_logger()->warn("could not settle a restore folder={} error={}", folder.empty() ? "." : folder.string(),
                         done.error().message());
  return RestoreOutcome{std::move(*chosen), std::move(*damaged)};
}

void remove_failed_backup(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (!ec) return;
  store_logger()->warn("could not remove a failed backup path={} error={}", path.string(), ec.message());
}

}  // namespace backup
