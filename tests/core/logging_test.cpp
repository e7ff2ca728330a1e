/*
 * Checks the dated log files, the process-wide log that spdlog writes through, and the crash
 * reports. The LogFiles tests work in a temporary folder with a clock moved by hand, so day
 * changes, part limits and file ages are exact. Tests that call logging::init do it inside
 * EXPECT_EXIT or EXPECT_DEATH: the child process owns the global log, and the parent then reads
 * the files it left behind. The parent therefore stays without a started log, which the test of
 * the log before init relies on.
 */
#include "core/logging.hpp"

#include <execinfo.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/crash_report.hpp"
#include "db/migrations.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace logging_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// 86,400,000. The 64-bit type matters to the callers: 30 * kDayMs is 2,592,000,000, more than a
// 32-bit int holds.
constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;

// The day is taken as a UTC date. Hours, minutes and seconds convert to milliseconds without loss,
// so callers can pass 12h: 5 March 2024 at 12h gives 1709640000000.
std::int64_t ms_at(year_month_day day, milliseconds time_of_day) {
  return duration_cast<milliseconds>((sys_days{day} + time_of_day).time_since_epoch()).count();
}

// A missing file reads as an empty string, the same as an empty one, so a comparison with expected
// text fails instead of throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held and creates its parent folders. The temporary stream closes at the
// end of its statement, so the text is written before a following set_age changes the file's time.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Ages are counted back from the test's clock, not from the real time. The file system clock may
// have another epoch than the system clock, hence the conversion.
void set_age(const fs::path& path, std::int64_t now_ms, std::int64_t age_ms) {
  fs::last_write_time(path, file_clock::from_sys(sys_time<milliseconds>(milliseconds(now_ms - age_ms))));
}

// Every till-* log file of a folder, in name order, run together.
std::string all_log_text(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("till-")) files.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting makes the result repeatable. It is name order and
  // not part order: a .1.log file comes before the day's plain .log because '1' sorts before 'l'.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) text += read_text(file);
  return text;
}

// Uses the error code forms of the iterator, so a folder that does not exist gives an empty list
// instead of an exception.
std::vector<fs::path> crash_files(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with("crash-")) found.push_back(it->path());
  }
  return found;
}

// A clock the test moves by hand; the log's day is the UTC date of its moment.
struct FakeClock {
  // Noon on 5 March 2024 unless a test changes it, which is why most expected file names carry
  // that date.
  std::int64_t ms = ms_at(2024y / March / 5, 12h);
  // Makes the date function throw while the millisecond function keeps working.
  bool failing = false;

  // Both functions capture this, so the FakeClock must outlive the log that holds them. The date
  // is worked out from ms, so the two cannot disagree about the day.
  logging::LogClock clock() {
    return {[this] {
              if (failing) throw std::runtime_error("clock broke");
              return time_util::utc_date(ms);
            },
            [this] { return ms; }};
  }
};

class LogFilesTest : public ::testing::Test {
 protected:
  // Tests pass a limit of 16 bytes to reach a new part with one or two short lines.
  std::unique_ptr<logging::LogFiles> start(std::uint64_t part_limit = logging::kPartLimitBytes) {
    return std::make_unique<logging::LogFiles>(logs, fake.clock(), part_limit);
  }

  testing_support::TempDir dir;
  // Declared after dir because its initialiser uses it. This is just a path: the folder appears
  // once a log or write_text creates it.
  fs::path logs = dir / "data/logs";
  FakeClock fake;
};

TEST_F(LogFilesTest, WritingPastMidnightSwitchesToTheNextDaysFileAndRemovesOldFiles) {
  fake.ms = ms_at(2024y / March / 5, 23h + 59min + 59s);
  auto files = start();
  files->write("before midnight\n");

  // Two seconds later, but on the next UTC day.
  fake.ms = ms_at(2024y / March / 6, 1s);
  // These files are put in place after the log has started, so the clean-up at the start cannot be
  // what removes one. It has to come from the first write of the new day: the 15 day old file
  // goes, the 13 day old one stays.
  write_text(logs / "till-2024-02-20.log", "old\n");
  set_age(logs / "till-2024-02-20.log", fake.ms, 15 * kDayMs);
  write_text(logs / "till-2024-02-22.log", "recent\n");
  set_age(logs / "till-2024-02-22.log", fake.ms, 13 * kDayMs);
  files->write("after midnight\n");

  EXPECT_EQ(read_text(logs / "till-2024-03-05.log"), "before midnight\n");
  EXPECT_EQ(read_text(logs / "till-2024-03-06.log"), "after midnight\n");
  EXPECT_FALSE(fs::exists(logs / "till-2024-02-20.log"));
  EXPECT_TRUE(fs::exists(logs / "till-2024-02-22.log"));
}

// The size is checked before a line is written, and a file that has reached the limit takes no
// more. With a limit of 16, a file of 15 bytes still takes "next\n" and grows to 20, while at 16
// or 17 bytes the line goes to part 1.
TEST_F(LogFilesTest, AFileReachingTheLimitSendsTheNextLineToTheNextPart) {
  struct Case {
    std::size_t first_line_bytes;
    const char* second_line_file;
  };
  const Case cases[] = {
      {15, "till-2024-03-05.log"},
      {16, "till-2024-03-05.1.log"},
      {17, "till-2024-03-05.1.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line_bytes);
    // Without this the log would resume in the files of the case before, and the byte counts would
    // be wrong.
    fs::remove_all(logs);
    auto files = start(16);
    // The newline counts towards the size, so one x fewer gives exactly first_line_bytes.
    files->write(std::string(c.first_line_bytes - 1, 'x') + "\n");
    files->write("next\n");
    EXPECT_TRUE(read_text(logs / c.second_line_file).ends_with("next\n"));
  }
}

// Each line is 17 bytes, longer than the whole limit, yet is written in one piece to a part of its
// own. Part zero has no number in its name; the next ones are .1 and .2.
TEST_F(LogFilesTest, ADayOverTheLimitContinuesInNumberedParts) {
  auto files = start(16);
  for (const char* line : {"first line of 17\n", "second line, 17b\n", "third line of 17\n"}) files->write(line);

  EXPECT_EQ(read_text(logs / "till-2024-03-05.log"), "first line of 17\n");
  EXPECT_EQ(read_text(logs / "till-2024-03-05.1.log"), "second line, 17b\n");
  EXPECT_EQ(read_text(logs / "till-2024-03-05.2.log"), "third line of 17\n");
}

// A restart does not look for the last part. Part 0 holds 20 bytes, so "one" moves on to part 1
// without a check of that part's size, though it is full as well. It then holds 24 bytes, so "two"
// goes to part 2.
TEST_F(LogFilesTest, ARestartOnTheSameDayResumesInPartZeroAndMovesOnOnePartPerWrite) {
  write_text(logs / "till-2024-03-05.log", std::string(20, 'a'));
  write_text(logs / "till-2024-03-05.1.log", std::string(20, 'b'));
  auto files = start(16);

  files->write("one\n");
  files->write("two\n");

  EXPECT_EQ(read_text(logs / "till-2024-03-05.log"), std::string(20, 'a'));
  EXPECT_EQ(read_text(logs / "till-2024-03-05.1.log"), std::string(20, 'b') + "one\n");
  EXPECT_EQ(read_text(logs / "till-2024-03-05.2.log"), "two\n");
}

// The 8 bytes already there are under the limit of 16, so the file is opened for appending and
// keeps its earlier text.
TEST_F(LogFilesTest, ARestartBelowTheLimitAppendsToTheDaysFile) {
  write_text(logs / "till-2024-03-05.log", "earlier\n");
  auto files = start(16);
  files->write("later\n");
  EXPECT_EQ(read_text(logs / "till-2024-03-05.log"), "earlier\nlater\n");
}

TEST_F(LogFilesTest, StartingRemovesTillAndCrashFilesOlderThanFourteenDays) {
  struct Case {
    const char* name;
    std::int64_t age_ms;
    bool removed;
  };
  // The start of the name picks the files and their age decides: "till-notes.txt" goes although it
  // is no log, while "old-till-" and "notes.txt" stay at 30 days. The age must be more than 14
  // days, so exactly 14 days is kept and one second more is removed.
  const Case cases[] = {
      {"till-2024-02-01.log", 15 * kDayMs, true},
      {"till-2024-02-01.3.log", 15 * kDayMs, true},
      {"crash-20240201-101010.123.txt", 15 * kDayMs, true},
      {"till-notes.txt", 14 * kDayMs + 1000, true},
      {"till-2024-02-20.log", 14 * kDayMs, false},
      {"crash-20240222-080000.000.txt", 13 * kDayMs, false},
      {"notes.txt", 30 * kDayMs, false},
      {"old-till-2024-01-01.log", 30 * kDayMs, false},
  };
  for (const Case& c : cases) {
    write_text(logs / c.name, "x\n");
    set_age(logs / c.name, fake.ms, c.age_ms);
  }

  auto files = start();

  for (const Case& c : cases) EXPECT_EQ(fs::exists(logs / c.name), !c.removed) << c.name;
}

TEST_F(LogFilesTest, MovingToAnotherFolderContinuesThereFromPartZero) {
  const fs::path device_logs = dir / "device/logs";
  // Created before the move, so its absence at the end shows that moving also cleans the new
  // folder.
  write_text(device_logs / "crash-20240101-000000.000.txt", "old\n");
  set_age(device_logs / "crash-20240101-000000.000.txt", fake.ms, 20 * kDayMs);
  auto files = start(16);
  // 17 bytes fill part 0, so the log is in part 1 when it moves. The new folder must still begin
  // with the plain .log name.
  files->write("first line of 17\n");
  files->write("in part one\n");

  files->move_to(device_logs);
  files->write("on the device\n");

  EXPECT_EQ(files->folder(), device_logs);
  // The crash folder is handed out as a C string and has to follow the move.
  EXPECT_STREQ(files->crash_folder(), device_logs.c_str());
  EXPECT_EQ(read_text(logs / "till-2024-03-05.1.log"), "in part one\n");
  EXPECT_EQ(read_text(device_logs / "till-2024-03-05.log"), "on the device\n");
  EXPECT_FALSE(fs::exists(device_logs / "crash-20240101-000000.000.txt"));
}

TEST_F(LogFilesTest, MovingToTheSameFolderKeepsTheOpenFile) {
  auto files = start();
  files->write("one\n");
  // On POSIX an open file can be unlinked and still be written to. The name would come back only
  // if the log opened it again.
  fs::remove(logs / "till-2024-03-05.log");

  // The same folder spelled with a dot step and a trailing slash, so comparing the raw path texts
  // would not be enough.
  files->move_to(dir / "data/./logs/");
  files->write("two\n");

  // Still writing to the open (now unlinked) file: nothing was reopened by name.
  EXPECT_FALSE(fs::exists(logs / "till-2024-03-05.log"));
}

TEST_F(LogFilesTest, AFileThatCannotBeOpenedIsRetriedAtTheNextLine) {
  // A plain file in the folder's place means that neither the folder nor a log file in it can be
  // created.
  write_text(logs, "a file where the folder should be");
  auto files = start();
  // The full length is returned though the line is lost, so the caller sees the line as taken and
  // has nothing to send again.
  EXPECT_EQ(files->write("lost\n"), 5u);

  fs::remove(logs);
  files->write("kept\n");

  EXPECT_EQ(read_text(logs / "till-2024-03-05.log"), "kept\n");
}

// An exception from the clock does not leave write, which still returns the line's length. From
// then on the log stays out of use even though the clock works again: "three" is dropped, the move
// creates no folder, and both folder getters report none.
TEST_F(LogFilesTest, AFailureInsideTheLogPoisonsItAndLaterLinesAndMovesAreSkipped) {
  auto files = start();
  files->write("one\n");
  fake.failing = true;
  EXPECT_EQ(files->write("two\n"), 4u);
  fake.failing = false;

  EXPECT_EQ(files->write("three\n"), 6u);
  files->move_to(dir / "device/logs");

  EXPECT_EQ(read_text(logs / "till-2024-03-05.log"), "one\n");
  EXPECT_FALSE(fs::exists(dir / "device"));
  EXPECT_EQ(files->folder(), std::nullopt);
  EXPECT_EQ(files->crash_folder(), nullptr);
}

// The process-wide log can be started only once, so these run in a child process.
class TillLogTest : public ::testing::Test {
 protected:
  // The parent reads what the child wrote, so both need the same paths. The child ends by _Exit or
  // by a signal, and neither runs destructors, so its copy of dir does not delete the folder.
  testing_support::TempDir dir;
  fs::path data_logs = dir / "data/logs";
  fs::path device_logs = dir / "device/logs";
};

TEST_F(TillLogTest, SpdlogLinesFromInfoUpLandInTheDaysFileWithoutColour) {
  EXPECT_EXIT(
      {
        logging::init(data_logs);
        spdlog::set_level(spdlog::level::trace);  // another module asking for more must not get it into the file
        spdlog::trace("trace line");
        spdlog::debug("debug line");
        spdlog::info("sale {} saved", 42);
        spdlog::warn("printer slow");
        spdlog::error("drawer open");
        spdlog::critical("disk failing");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");

  const std::string text = all_log_text(data_logs);
  // The escape character that begins terminal colour codes.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find("trace line"), std::string::npos);
  EXPECT_EQ(text.find("debug line"), std::string::npos);
  // regex_match has to cover the whole text, so an extra, missing or reordered line fails the
  // test. The level is padded to five characters, which explains the two spaces before INFO and
  // WARN, and critical is written as ERROR. The spdlog functions called here pass no source
  // location, so the target is plain "till".
  const std::regex line_form(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO till: sale 42 saved
\S+Z  WARN till: printer slow
\S+Z ERROR till: drawer open
\S+Z ERROR till: disk failing
)");
  EXPECT_TRUE(std::regex_match(text, line_form)) << text;
}

TEST_F(TillLogTest, LinesOfTheModulesNameTheirTarget) {
  EXPECT_EXIT(
      {
        logging::init(data_logs);
        db::Connection conn = testing_support::open_test_db(dir / "t.db");
        const auto ran = migrations::run_migrations(conn, dir / "backups", testing_support::test_key(),
                                                    migrations::migration_list().first(1));
        std::_Exit(ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = all_log_text(data_logs);
  EXPECT_NE(text.find(" INFO vorlek_pos_db::migrations: applied migration migration="), std::string::npos) << text;
  // The plain target would mean that a module logged without its source location.
  EXPECT_EQ(text.find(" till: "), std::string::npos) << text;
}

TEST(LogTarget, IsTheModuleAndFileOfTheSourceThatLogged) {
  // The folder directly above the file picks the module, whatever path comes before it, and the
  // file name without its extension follows. The hub and app folders map to names without the pos
  // part.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/work/src/db/migrations.cpp", "vorlek_pos_db::migrations"},
      {"../../core/events.cpp", "vorlek_pos_core::events"},
      {"kitchen/print_ticket.cpp", "vorlek_pos_kitchen::print_ticket"},
      {"/src/hub/supervisor.cpp", "vorlek_hub::supervisor"},
      {"/src/app/window.cpp", "vorlek_till::window"},
  };
  for (const auto& [file, target] : cases) EXPECT_EQ(logging::log_target(file), target) << file;
}

TEST_F(TillLogTest, OpeningADeviceMovesTheLogToItsFolderAndASecondInitChangesNothing) {
  EXPECT_EXIT(
      {
        logging::init(data_logs);
        spdlog::info("before the device");
        logging::set_device_log_folder(device_logs);
        spdlog::info("after the device");
        logging::init(dir / "elsewhere");
        spdlog::info("after a second init");
        logging::flush();
        std::_Exit(logging::current_folder() == device_logs ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  EXPECT_NE(all_log_text(data_logs).find("before the device"), std::string::npos);
  const std::string device_text = all_log_text(device_logs);
  // Earlier lines stay in the first folder; the move does not copy them.
  EXPECT_EQ(device_text.find("before the device"), std::string::npos);
  EXPECT_NE(device_text.find("after the device"), std::string::npos);
  EXPECT_NE(device_text.find("after a second init"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// Runs in the parent process, so it holds only while no test there calls logging::init. A line
// written before the start is dropped, but its 8 bytes are reported as written.
TEST(TillLogBeforeInit, WritesNothingAndHasNoFolder) {
  EXPECT_EQ(logging::current_folder(), std::nullopt);
  EXPECT_EQ(logging::write("ignored\n"), 8u);
}

TEST_F(TillLogTest, AFailingThreadLeavesOneCrashReportInTheDeviceLogsFolder) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the cases cannot capture anything.
    void (*fail)();
    const char* message;
  };
  const Case cases[] = {
      {"uncaught exception on a worker thread",
       [] { std::thread([] { throw std::runtime_error("drawer jammed"); }).join(); },
       "panic at unknown location: drawer jammed"},
      {"abort", [] { std::abort(); }, "panic at unknown location: fatal signal SIGABRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the report of the case before, which would otherwise break the count of one.
    fs::remove_all(device_logs);
    EXPECT_DEATH(
        {
          logging::init(data_logs);
          logging::set_device_log_folder(device_logs);
          c.fail();
        },
        "");

    const auto reports = crash_files(device_logs);
    // An uncaught exception reaches std::terminate, whose default handler calls abort. The failure
    // must still leave a single report.
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = read_text(reports[0]);
    EXPECT_TRUE(text.starts_with("Vorlek POS crash at ")) << text;
    EXPECT_NE(text.find("\n\n" + std::string(c.message) + "\n\n"), std::string::npos) << text;
    EXPECT_TRUE(crash_files(data_logs).empty());
  }
}

TEST(CrashReport, NamesTheFileAndHeadsItWithTheMomentInUtc) {
  // 36,000 seconds after midnight, so 10:00:00 UTC.
  const auto march5 = duration_cast<seconds>(sys_days{2024y / March / 5}.time_since_epoch()).count() + 36000;
  // One second before the year 2000, which makes an error in the day, month or year easy to see.
  const auto last_second_of_1999 = duration_cast<seconds>(sys_days{2000y / January / 1}.time_since_epoch()).count() - 1;
  struct Case {
    timespec at;
    const char* file_name;
    const char* first_line;
  };
  // The file name has three digits of the second's fraction in each case. The heading leaves out a
  // zero fraction and otherwise uses 3, 6 or 9 digits, the fewest that lose nothing: 120000000 ns
  // gives .120 and 123456000 ns gives .123456.
  const Case cases[] = {
      {{march5, 0}, "crash-20240305-100000.000.txt", "Vorlek POS crash at 2024-03-05T10:00:00+00:00"},
      {{march5, 120000000}, "crash-20240305-100000.120.txt", "Vorlek POS crash at 2024-03-05T10:00:00.120+00:00"},
      {{march5, 123456000}, "crash-20240305-100000.123.txt", "Vorlek POS crash at 2024-03-05T10:00:00.123456+00:00"},
      {{march5, 123456789}, "crash-20240305-100000.123.txt",
       "Vorlek POS crash at 2024-03-05T10:00:00.123456789+00:00"},
      {{last_second_of_1999, 999000000}, "crash-19991231-235959.999.txt",
       "Vorlek POS crash at 1999-12-31T23:59:59.999+00:00"},
  };
  void* frames[8];
  const int count = ::backtrace(frames, 8);
  const std::string message = logging::crash_message("core/till.cpp:12:5", "drawer jammed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    testing_support::TempDir dir;
    ASSERT_TRUE(logging::write_crash_report(dir.path().c_str(), message,
                                            std::span<void* const>(frames, static_cast<std::size_t>(count)), c.at));

    const std::string text = read_text(dir / c.file_name);
    const std::string head = std::string(c.first_line) + "\n\npanic at core/till.cpp:12:5: drawer jammed\n\n";
    EXPECT_TRUE(text.starts_with(head)) << text;
    // The head already ends with a blank line, so the check of the ending below would pass without
    // any frames. Text beyond the head shows that they were written.
    EXPECT_GT(text.size(), head.size() + 1) << "backtrace missing";
    EXPECT_TRUE(text.ends_with("\n\n")) << text;
  }
}

// The colon and the space stay when there is no text, so the form of the line does not change.
TEST(CrashReport, MessageWithoutTextEndsAfterTheLocation) {
  EXPECT_EQ(logging::crash_message("core/till.cpp:12:5", ""), "panic at core/till.cpp:12:5: ");
}

// The writer does not create the folder. It returns false, and the empty list of frames is
// accepted as an argument.
TEST(CrashReport, AMissingFolderIsReportedAsNotWritten) {
  testing_support::TempDir dir;
  EXPECT_FALSE(logging::write_crash_report((dir / "missing").c_str(), "panic at x:1:1: y", {}, timespec{0, 0}));
}

}  // namespace

}  // namespace logging_test
