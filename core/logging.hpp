#pragma once
// The till's log: plain text files, one per UTC day, in a logs folder. Every module logs through spdlog's default
// logger; init() routes it here.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "records/poison_mutex.hpp"
#include "records/time_util.hpp"

struct zip;  // libzip's archive (zip_t)
namespace errors {
struct PosError;
}

namespace logging {

// From this size on, the day's log continues in the next numbered part.
inline constexpr std::uint64_t kPartLimitBytes = 20971520;

// Where the log files take the date and the time from; tests put in their own.
struct LogClock {
  std::function<std::string()> today = time_util::today;  // UTC "%Y-%m-%d"
  std::function<std::int64_t()> now_ms = time_util::now_ms;
};

// The log files of one logs folder: "till-<day>.log", then "till-<day>.<n>.log" once a part reaches the limit.
// Old files are removed when the log starts, on each day change and on each folder change. Never fails its caller:
// what cannot be opened is retried at the next line, what cannot be written is lost.
class LogFiles {
 public:
  explicit LogFiles(std::filesystem::path folder, LogClock clock = {}, std::uint64_t part_limit = kPartLimitBytes);
  ~LogFiles();
  LogFiles(const LogFiles&) = delete;
  LogFiles& operator=(const LogFiles&) = delete;

  // Appends the bytes to the current file; always reports all of them written.
  std::size_t write(std::string_view bytes) noexcept;
  // Continues the log in another folder, from part 0; the same folder keeps the open file.
  void move_to(const std::filesystem::path& folder) noexcept;
  // The folder in use; nullopt once the lock is poisoned.
  std::optional<std::filesystem::path> folder() noexcept;
  // Pushes the written lines to the disk.
  void flush() noexcept;
  // The folder for the crash report, read without the lock so that a crash inside a log write cannot hang the
  // report; nullptr once the lock is poisoned.
  const char* crash_folder() const noexcept;

 private:
  void open_current();
  void remove_old_files();
  void publish_folder();

  LogClock clock_;
  std::uint64_t part_limit_;
  guarded::PoisonMutex mutex_;  // guards the members below
  std::filesystem::path folder_;
  std::string day_;
  std::uint64_t part_ = 0;
  std::uint64_t size_ = 0;
  int fd_ = -1;  // -1 when the current file could not be opened
  std::list<std::string> folder_texts_;  // every folder used; kept so a crash_folder() pointer never dangles
  std::atomic<const char*> published_folder_{nullptr};
};

// Starts the process-wide log in the folder, makes spdlog's default logger write into it (INFO and above, no
// colour) and installs the crash report hook. Only the first call does anything.
void init(const std::filesystem::path& folder);

// The hub program's log folder from its environment: the first call keeps the folder for the whole process
// and starts the log there; later calls and set_device_log_folder() change nothing.
void fix_log_folder(const std::filesystem::path& folder);

// Moves the log to a device's logs folder; called when the device is opened. Nothing while fix_log_folder()
// holds the log.
void set_device_log_folder(const std::filesystem::path& folder);

// The name the default logger writes on lines that carry no source file (spdlog::info and the like).
inline constexpr std::string_view kDefaultTarget = "till";

// The target written on a line logged through spdlog's SPDLOG_INFO and the like, from the source file's path:
// "vorlek_pos_<module>::<file>" ("db/migrations.cpp" gives "vorlek_pos_db::migrations"), with the programs'
// own modules named for the program (vorlek_hub, vorlek_till).
std::string log_target(std::string_view source_file);

// The line writer behind spdlog's default logger; nothing happens before init().
std::size_t write(std::string_view bytes);

// The logs folder in use; nullopt before init() or once the log's lock is poisoned.
std::optional<std::filesystem::path> current_folder();

// Pushes the written lines to the disk.
void flush();

// Adds one entry with the given bytes to an open archive, with the archive's default options (the entry is
// written when the archive is closed). A refused entry is archive with libzip's text.
std::expected<void, errors::PosError> zip_logs(::zip* archive, std::string_view name, std::string_view bytes);

}  // namespace logging
