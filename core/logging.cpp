/*
 * Writes the log lines of the whole process into daily files and adds entries to zip archives.
 * init() makes spdlog's default logger use a LineSink, which formats each line and passes it
 * through write() to the one LogFiles object; that object picks the file by day, part and folder
 * under its lock. Lines sent before init() are not kept by this code. The crash hook takes a
 * different path: it reads the folder through atomics, without the lock.
 */
#include "core/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <zip.h>

#include <cstdlib>
#include <cstring>

#include "core/crash_report.hpp"
#include "core/errors.hpp"

namespace logging {
namespace {

namespace fs = std::filesystem;

// 14 days, or 1209600000 ms, counted from a file's last write and not from the day in its name.
constexpr std::int64_t kKeepMs = std::int64_t{14} * 24 * 60 * 60 * 1000;

// For the day 2024-03-05, part 0 is "till-2024-03-05.log" and part 2 is "till-2024-03-05.2.log".
std::string file_name(const std::string& day, std::uint64_t part) {
  if (part == 0) return "till-" + day + ".log";
  return "till-" + day + "." + std::to_string(part) + ".log";
}

// The bytes that reached the file.
std::size_t write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write() may take only some of the bytes, so each round goes on where the last one stopped; a
    // call interrupted by a signal is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that wrote nothing and gave no error would be tried again for ever.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return written;
}

std::int64_t file_time_ms(fs::file_time_type time) {
  using namespace std::chrono;
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is compared with clock_.now_ms().
  return duration_cast<milliseconds>(file_clock::to_sys(time).time_since_epoch()).count();
}

// "logs" and "logs/" and "logs/." name one folder.
fs::path same_path_form(const fs::path& folder) {
  // Compares by text only: links are not followed and the folder need not exist. A root folder
  // such as "/" has no filename either, but its parent is itself, so it stays as it is.
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
  return normal;
}

// The level as INFO, WARN, ERROR, right-aligned so that messages line up.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      case spdlog::level::info: text = " INFO"; break;
      case spdlog::level::warn: text = " WARN"; break;
      // Both spdlog's err and critical end up here.
      default: text = "ERROR"; break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The logger's name, or for the default logger's lines that carry their source file, the target of that file.
class TargetFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    // Only lines of the default logger are renamed by source file; a logger with its own name
    // keeps that name.
    if (name == kDefaultTarget && msg.source.filename != nullptr) {
      const std::string target = log_target(msg.source.filename);
      dest.append(target.data(), target.data() + target.size());
    } else {
      dest.append(name.data(), name.data() + name.size());
    }
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<TargetFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  spdlog::pattern_formatter::custom_flags flags;
  flags['*'] = std::make_unique<LevelFlag>();
  flags['&'] = std::make_unique<TargetFlag>();
  // Gives lines such as "2024-03-05T14:07:09.123456Z  INFO till: text"; the time is UTC, like the
  // day in the file name.
  return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %* %&: %v",
                                                     spdlog::pattern_time_type::utc, "\n", std::move(flags));
}

// spdlog's sink for the log files. The line form is fixed, so pattern changes made elsewhere are ignored.
class LineSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    // A formatter keeps per-call state; one per thread leaves the log mutex as the only lock.
    thread_local const std::unique_ptr<spdlog::formatter> formatter = make_line_formatter();
    spdlog::memory_buf_t line;
    formatter->format(msg, line);
    logging::write(std::string_view(line.data(), line.size()));
  }
  void flush() override { logging::flush(); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// Created once by init() and never destroyed: the crash hook may read it while the process ends.
std::atomic<LogFiles*> g_files{nullptr};

// Set once by fix_log_folder().
std::atomic<bool> g_folder_fixed{false};

const char* global_crash_folder() noexcept {
  // Runs inside the crash hook, so it does no more than atomic loads: no lock and no allocation.
  const LogFiles* files = g_files.load();
  return files != nullptr ? files->crash_folder() : nullptr;
}

}  // namespace

LogFiles::LogFiles(fs::path folder, LogClock clock, std::uint64_t part_limit)
    : clock_(std::move(clock)), part_limit_(part_limit) {
  try {
    auto guard = mutex_.lock();
    folder_ = std::move(folder);
    // Published before the file is opened, so a crash report has its folder even when the log file
    // cannot be opened.
    publish_folder();
    day_ = clock_.today();
    open_current();
    remove_old_files();
  } catch (...) {
    // The lock is poisoned: the log stays silent rather than failing the start-up.
  }
}

LogFiles::~LogFiles() {
  if (fd_ >= 0) ::close(fd_);
}

// The limit is checked before the line is written, so lines are never split and a part may end
// slightly above it: at 20971519 bytes a line of 100 still goes into the same file, and the next
// line opens the next part.
std::size_t LogFiles::write(std::string_view bytes) noexcept {
  try {
    auto guard = mutex_.lock();
    if (!guard) return bytes.size();
    const std::string today = clock_.today();
    // Any other day counts, not just a later one: if the clock is set back, the log returns to the
    // file of that earlier day.
    if (today != day_) {
      day_ = today;
      part_ = 0;
      open_current();
      remove_old_files();
    } else if (size_ >= part_limit_) {
      ++part_;
      open_current();
    } else if (fd_ < 0) {
      // An earlier open failed; this tries the same day and part again.
      open_current();
    }
    if (fd_ >= 0) size_ += write_all(fd_, bytes);
  } catch (...) {
    // The lock is poisoned; the line is lost.
  }
  return bytes.size();
}

void LogFiles::move_to(const fs::path& folder) noexcept {
  try {
    auto guard = mutex_.lock();
    if (!guard || same_path_form(folder) == same_path_form(folder_)) return;
    folder_ = folder;
    publish_folder();
    // day_ stays as it is; if the day has changed meanwhile, the next write() switches the file.
    part_ = 0;
    open_current();
    remove_old_files();
  } catch (...) {
  }
}

std::optional<fs::path> LogFiles::folder() noexcept {
  try {
    auto guard = mutex_.lock();
    if (!guard) return std::nullopt;
    return folder_;
  } catch (...) {
    return std::nullopt;
  }
}

void LogFiles::flush() noexcept {
  try {
    auto guard = mutex_.lock();
    if (guard && fd_ >= 0) ::fsync(fd_);
  } catch (...) {
  }
}

const char* LogFiles::crash_folder() const noexcept {
  // Asks for the poisoned state without taking the lock, which the crashing thread may itself be
  // holding.
  if (mutex_.poisoned()) return nullptr;
  return published_folder_.load();
}

void LogFiles::open_current() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Stays 0 when the open below fails, so the next line retries this part instead of moving on to
  // another.
  size_ = 0;
  std::error_code ignored;
  fs::create_directories(folder_, ignored);
  const fs::path path = folder_ / file_name(day_, part_);
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  struct stat info{};
  // The file may already hold lines from an earlier run; counting them keeps the part limit true
  // after a restart.
  if (::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
}

void LogFiles::remove_old_files() {
  const std::int64_t cutoff = clock_.now_ms() - kKeepMs;
  std::error_code ec;
  // Looks at this folder only, not at subfolders. An error while listing ends the clean-up; the
  // next day or folder change tries again.
  for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("till-") && !name.starts_with("crash-")) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const auto written = it->last_write_time(entry_ec);
    // A file whose time cannot be read is kept, as is one written exactly at the cutoff.
    if (entry_ec || file_time_ms(written) >= cutoff) continue;
    fs::remove(it->path(), entry_ec);
  }
}

void LogFiles::publish_folder() {
  // A list never moves its elements when it grows, so pointers handed out for earlier folders stay
  // valid; a vector could move the short texts.
  folder_texts_.push_back(folder_.string());
  published_folder_.store(folder_texts_.back().c_str());
}

std::string log_target(std::string_view source_file) {
  const fs::path path(source_file);
  const std::string module = path.parent_path().filename().string();
  std::string crate;
  if (module == "hub")
    crate = "vorlek_hub";
  else if (module == "app")
    crate = "vorlek_till";
  else
    crate = "vorlek_pos_" + module;
  return crate + "::" + path.stem().string();
}

void init(const fs::path& folder) {
  static std::once_flag once;
  std::call_once(once, [&folder] {
    // Stored before the logger is installed, so the first line through the sink already has a file
    // to go to.
    g_files.store(new LogFiles(folder));
    auto sink = std::make_shared<LineSink>();
    sink->set_level(spdlog::level::info);
    auto logger = std::make_shared<spdlog::logger>(std::string(kDefaultTarget), std::move(sink));
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(std::move(logger));
    install_crash_hook(global_crash_folder);
  });
}

void fix_log_folder(const fs::path& folder) {
  static std::once_flag once;
  std::call_once(once, [&folder] {
    // Set before the log starts, so that a device opened at the same moment cannot move it away.
    g_folder_fixed.store(true);
    init(folder);
  });
}

void set_device_log_folder(const fs::path& folder) {
  if (g_folder_fixed.load()) return;
  if (LogFiles* files = g_files.load()) files->move_to(folder);
}

std::size_t write(std::string_view bytes) {
  if (LogFiles* files = g_files.load()) return files->write(bytes);
  return bytes.size();
}

std::optional<fs::path> current_folder() {
  if (LogFiles* files = g_files.load()) return files->folder();
  return std::nullopt;
}

void flush() {
  if (LogFiles* files = g_files.load()) files->flush();
}

std::expected<void, errors::PosError> zip_logs(::zip* archive, std::string_view name, std::string_view bytes) {
  auto refused = [&] {
    return std::unexpected(errors::PosError(errors::kinds::Archive{zip_strerror(archive)}));
  };
  // libzip reads the bytes when the archive is closed, so it gets its own copy to free.
  void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
  // An empty entry still asks malloc for one byte, because malloc(0) may return null and would be
  // taken for lack of memory here.
  if (copy == nullptr) return std::unexpected(errors::PosError(errors::kinds::Archive{"out of memory"}));
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  // The final 1 hands the copy to libzip, which frees it together with the source. If no source is
  // made, the copy is still ours to free.
  zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
  if (source == nullptr) {
    std::free(copy);
    return refused();
  }
  const std::string entry(name);
  // On success the archive owns the source; on failure it does not, so the source is freed here,
  // and the copy with it. An entry that already has this name is replaced.
  if (zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(source);
    return refused();
  }
  return {};
}

}  // namespace logging
