// An enrolled till on a file system of its own that fails under it: full to the last bytes or to a few KB, out
// of inodes, read-only, shut down, with few files allowed, or with another program holding its store; before
// it starts or while it sells. Whatever the disk does, the till ends by no signal, never calls its store
// damaged nor itself not set up, answers what is wrong, and once the disk is mended every sale it answered
// as completed is in its store.
//
// VORLEK_TILL_DRIVER runs them against another build's driver (the Release one, for its figures); each test
// records what the till answered as the property "answers".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "secrets/machine_bound_store.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/commands/driver_branch.hpp"
#include "tests/commands/driver_pipe.hpp"
#include "tests/commands/driver_run.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/store_holder.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_disk_faults_test {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing_support::FileSystem;

constexpr std::uint64_t KiB = 1024;

const testing_support::BranchTill kTill{"dc-disk", "tok-disk", "5d0c6a7e-1b2c-4d3e-9f40-a1b2c3d4e5f8", "Counter 1", "T1",
                                        "NRB1-"};

// A branch with one manager (PIN 4826) and bread at 250.
void serve_branch(testing_support::FakeBackOffice& office) {
  using testing_support::FakeResponse;
  using testing_support::page;
  testing_support::serve_enrolment(office, kTill);
  office.on("GET", "/api/v1/pos/bootstrap",
            FakeResponse::json(200, R"({"snapshot_seq":4,"entities":[{"entity":"staff","count":1},)"
                                    R"({"entity":"catalogue_item","count":1}]})"));
  const Json manager = {{"uuid", "staff-1"},
                        {"name", "Wanjiru"},
                        {"role", "manager"},
                        {"permissions", {"tenant.pos.shifts.manage"}},
                        {"pin_hash", testing_support::cheap_pin_hash("4826")},
                        {"is_active", true}};
  office.on("GET", "/api/v1/pos/bootstrap/staff", FakeResponse::json(200, page("staff", {manager}).dump()));
  const Json bread = {{"uuid", "item-bread"}, {"name", "Bread"}, {"kind", "product"}, {"price_cents", 250},
                      {"is_active", true}};
  office.on("GET", "/api/v1/pos/bootstrap/catalogue_item",
            FakeResponse::json(200, page("catalogue_item", {bread}).dump()));
  office.on("GET", "/api/v1/pos/changes", FakeResponse::json(200, R"({"changes":[],"next_since":4,"has_more":false})"));
}

// Every run: the secrets in a file of the device folder, bound to the test's machine id, and no floor of
// free bytes, so that the till meets the disk's own failures.
testing_support::DriverLaunch launch(std::vector<std::string> through = {}) {
  testing_support::DriverLaunch launch{{"--secret-backend", "1", "--min-free-disk-bytes", "0"}, std::move(through)};
  if (const char* driver = std::getenv("VORLEK_TILL_DRIVER")) launch.program = driver;
  return launch;
}

// A data folder with a till enrolled and its branch downloaded, made once per process and copied onto each
// disk; the machine id its secrets are bound to stays set for the process.
struct EnrolledTill {
  testing_support::TempDir machine;
  testing_support::TempDir data;
  std::optional<testing_support::ScopedEnv> machine_id;
  std::string device;
  std::array<std::uint8_t, 32> key{};
  std::string failed;  // empty when enrolled
};

const EnrolledTill& enrolled_till() {
  static EnrolledTill* till = [] {
    auto* made = new EnrolledTill;
    std::ofstream(made->machine / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    made->machine_id.emplace("VORLEK_MACHINE_ID_FILE", (made->machine / "machine-id").string());
    testing_support::FakeBackOffice office;
    serve_branch(office);
    testing_support::ScopedEnv trust{"VORLEK_TRUST_FILE", office.ca_file().string()};
    testing_support::DriverPipe driver(made->data.path(), made->machine / "enrol.log", launch());
    int id = 0;
    auto ok = [&](const std::string& cmd, Json args) {
      const auto lines = driver.call(++id, cmd, std::move(args));
      if (lines.empty() || !lines.back().contains("ok")) {
        made->failed += cmd + ": " + driver.last_line() + "\n";
        return Json();
      }
      return lines.back()["ok"];
    };
    testing_support::enrol_and_bootstrap(ok, office.base_url());
    if (driver.finish() != 0) made->failed += "the driver did not stop cleanly\n";
    std::ifstream(made->data / "current-device") >> made->device;
    file_store::MachineBoundFileStore secrets(made->data.path() / made->device / "secrets.bin", made->device);
    auto loaded = secrets.load();
    if (loaded && *loaded)
      made->key = (*loaded)->database_key;
    else
      made->failed += "no secrets saved for " + made->device + "\n";
    return made;
  }();
  return *till;
}

// The key's 64 hex digits, as the store holder takes them: the raw-key literal without its quotes.
std::string hex(const std::array<std::uint8_t, 32>& key) {
  const secure::String literal = db::raw_key_literal(key);
  return std::string(literal.data() + 3, 64);
}

enum class Fault {
  full,             // the disk has no byte or only a few KB left
  no_inode,         // bytes enough, no inode
  read_only,        // mounted read-only
  error_read_only,  // ext4 turned itself read-only on an error of its own
  shut_down,        // every I/O fails with EIO
  few_files,        // the till may hold only a few files open
  held_by_till,     // another till runs on the same data folder
  held_by_program,  // another program holds the store open
};

// The till's ends before its next start: stopped, or killed while it sold.
enum class Stop { clean, killed };

struct Case {
  const char* name;
  FileSystem file_system;
  Fault fault;
  bool while_selling;   // the fault comes while the till sells; else after it stopped, before the next start
  Stop stop;
  std::uint64_t left;   // bytes free, for a full disk; open files allowed, for few files
};

std::uint64_t mebibytes_of(FileSystem type) {
  switch (type) {
    case FileSystem::xfs:
      return 300;
    case FileSystem::btrfs:
      return 256;
    case FileSystem::ext4_4k:
      return 32;
    default:
      return 16;
  }
}

// The failures a disk with the fault may answer. A full disk may also let a start or a sale through.
// A save that failed after some of its commit reached the log, and whose log the till could not empty into the
// store, may have been kept: the disk's failure then answers may_have_been_kept.
std::set<std::string> answers_of(Fault fault) {
  switch (fault) {
    case Fault::full:
    case Fault::no_inode:
      return {"disk_full", "may_have_been_kept"};
    case Fault::read_only:
    case Fault::error_read_only:
    case Fault::shut_down:
      return {"io", "may_have_been_kept"};
    case Fault::held_by_till:
    case Fault::held_by_program:
      return {"database_busy"};
    case Fault::few_files:
      // The engine's own error, or the file that could not be opened.
      return {"database_error", "io"};
  }
  return {};
}

bool may_work(Fault fault) { return fault == Fault::full || fault == Fault::no_inode || fault == Fault::few_files; }

// The driver at a limit of `files` open files, without the sanitized build's vptr check: the check proves an
// object readable through a pipe of its own, which a till at its limit cannot always make, and then reports a
// sound object. Its reports are the only ones a sanitized driver may go on after; every other check still ends
// the driver at its first.
std::vector<std::string> at_the_files_limit(std::uint64_t files) {
  const char* options = std::getenv("UBSAN_OPTIONS");
  return {"env", "UBSAN_OPTIONS=" + std::string(options ? options : "") + ":halt_on_error=0:print_stacktrace=0",
          "prlimit", "--nofile=" + std::to_string(files), "--"};
}

std::string line_uuid() {
  static int made = 0;
  char text[64];
  std::snprintf(text, sizeof text, "0192f0a0-0000-7000-8000-%012d", ++made);
  return text;
}

// One run of the till on the disk's data folder. Every line it writes is held to the rule: no damage and
// never "not set up"; a failure only as one of the answers expected, and success only where it may work.
class TillRun {
 public:
  // What it answered is added to `record` at the end.
  TillRun(const fs::path& data, const fs::path& log, std::string disk_root, std::string* record,
          std::vector<std::string> through = {})
      : driver_(data, log, launch(std::move(through))), log_(log), disk_root_(std::move(disk_root)), record_(record) {}
  ~TillRun() {
    if (record_ != nullptr) *record_ += log_.stem().string() + ":" + said_ + "\n";
  }
  TillRun(const TillRun&) = delete;
  TillRun& operator=(const TillRun&) = delete;

  // `names_file`: an io failure names the file, as the start's do.
  void expect(std::set<std::string> answers, bool may_work, bool names_file = false) {
    answers_ = std::move(answers);
    may_work_ = may_work;
    names_file_ = names_file;
  }

  // The answer of a command; null when the till wrote none (it ended). Failures are checked and then
  // answered as null too.
  Json call(const std::string& cmd, Json args = Json::object()) {
    if (ended_) return nullptr;
    const auto lines = driver_.call(++id_, cmd, std::move(args));
    for (const auto& line : lines) check_event(line);
    if (lines.empty() || !lines.back().contains("id")) {
      ADD_FAILURE() << cmd << ": no answer\n" << log();
      said_ += " " + cmd + ": none;";
      ended_ = true;
      return nullptr;
    }
    const Json& answer = lines.back();
    said_ += " " + cmd + ": " + brief(answer) + ";";
    if (answer.contains("ok")) {
      EXPECT_TRUE(may_work_ || answers_.empty()) << cmd << " worked on the failing disk: " << answer.dump();
      return answer["ok"];
    }
    const Json& error = answer["error"];
    const std::string code = error.is_object() ? error.value("code", "") : "";
    EXPECT_TRUE(answers_.contains(code)) << cmd << " answered " << answer.dump() << "\n" << log();
    if (code == "io" && names_file_) {
      EXPECT_NE(answer.dump().find(disk_root_), std::string::npos) << cmd << ": names no file " << answer.dump();
    }
    return nullptr;
  }

  // The start's state: enrolled and sound, or one of the disk's failures.
  bool state() {
    const Json status = call("state");
    if (status.is_null()) return false;
    EXPECT_TRUE(status.value("enrolled", false)) << status.dump();
    EXPECT_EQ(status["database"], "healthy") << status.dump();
    return status["database"] == "healthy";
  }

  // Signs in and opens a shift when none is open; answers whether the till can sell.
  bool sign_in() {
    session_ = call("sign_in", {{"staffUuid", "staff-1"}, {"pin", "4826"}});
    if (session_.is_null()) return false;
    const Json status = call("state");
    if (status.is_null()) return false;
    if (!status["open_shift_uuid"].is_null()) return true;
    return !call("open_shift", {{"session", session_}, {"openingFloatCents", 10000}}).is_null();
  }

  // A loaf in cash; the sale's uuid when it was answered as completed.
  std::optional<std::string> sell() {
    const Json cart = {{"lines",
                        {{{"line_uuid", line_uuid()},
                          {"item", {{"source", "catalogue"}, {"item_uuid", "item-bread"}}},
                          {"quantity", "1"}}}}};
    const Json sold = call("complete_sale", {{"session", session_},
                                             {"cart", cart},
                                             {"tenders", {{{"method", "cash"}, {"amount_cents", 250}, {"tendered_cents", 250}}}},
                                             {"approvals", Json::array()}});
    if (sold.is_null()) return std::nullopt;
    return sold["sale_uuid"].get<std::string>();
  }

  // Sells up to `most` sales, until the first that is not completed; answers the completed ones.
  std::vector<std::string> sell_until_refused(int most) {
    std::vector<std::string> sold;
    for (int i = 0; i < most; ++i) {
      auto sale = sell();
      if (!sale) break;
      sold.push_back(*sale);
    }
    return sold;
  }

  // Ends the run, cleanly or by kill -9; it must not have died of a signal.
  void stop(Stop how) {
    const bool kill = how == Stop::killed && !ended_;
    if (kill)
      driver_.kill_now();
    else
      driver_.finish();
    if (!kill) {
      EXPECT_EQ(driver_.signal(), 0) << "ended by " << strsignal(driver_.signal()) << "\n" << log();
      if (driver_.signal() != 0) said_ += std::string(" ended by ") + strsignal(driver_.signal()) + ";";
    }
  }

  std::string log() const { return "till's log:\n" + testing_support::whole_file(log_); }

 private:
  static std::string brief(const Json& answer) {
    if (answer.contains("error")) {
      const Json& error = answer["error"];
      if (!error.is_object()) return error.dump();
      return error.value("code", "?") + " \"" + error.value("message", "") + "\"";
    }
    const Json& ok = answer["ok"];
    if (ok.is_object() && ok.contains("database"))
      return std::string(ok.value("enrolled", false) ? "" : "not enrolled, ") + ok["database"].get<std::string>() +
             (ok["damaged_detail"].is_string() ? " \"" + ok["damaged_detail"].get<std::string>() + "\"" : "");
    return "ok";
  }

  // Damage and "not set up" in any line: an answer, or an event to the screens.
  static void check_event(const Json& line) {
    using ::testing::HasSubstr;
    using ::testing::Not;
    for (const char* never : {"\"damaged\"", "DatabaseDamaged", "database_damaged", "not_enrolled", "must_set_up_again"})
      EXPECT_THAT(line.dump(), Not(HasSubstr(never)));
  }

  testing_support::DriverPipe driver_;
  fs::path log_;
  std::string disk_root_;
  std::string* record_;
  std::set<std::string> answers_;
  bool may_work_ = true;
  bool names_file_ = false;
  std::string said_;
  Json session_;
  int id_ = 0;
  bool ended_ = false;
};

class DriverDiskFaults : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!disk.unavailable().empty())
      GTEST_SKIP() << "no " << testing_support::name_of(GetParam().file_system) << " of the test's own: " << disk.unavailable();
    const EnrolledTill& till = enrolled_till();
    ASSERT_EQ(till.failed, "");
    fs::copy(till.data.path(), data(), fs::copy_options::recursive);
    ::sync();  // set up long before: on the disk whatever fails later
    // A signal in the sanitized driver ends it as the signal, not as the sanitizer's report.
    const char* options = std::getenv("ASAN_OPTIONS");
    asan.emplace("ASAN_OPTIONS", std::string(options ? options : "") + ":handle_sigbus=0");
    ::signal(SIGPIPE, SIG_IGN);
  }

  fs::path data() const { return disk.root() / "data"; }
  fs::path store() const { return data() / enrolled_till().device / "till.db"; }

  TillRun run(const std::string& what, std::vector<std::string> through = {}) {
    return TillRun(data(), logs / (what + ".log"), disk.root().string(), &said, std::move(through));
  }

  void break_disk() {
    const Case& c = GetParam();
    switch (c.fault) {
      case Fault::full:
        return disk.fill(c.left);
      case Fault::no_inode:
        return disk.use_up_inodes();
      case Fault::read_only:
        return disk.remount(true);
      case Fault::error_read_only:
        return disk.fail_to_read_only();
      case Fault::shut_down:
        return disk.shut_down();
      case Fault::few_files:
        return;
      case Fault::held_by_till:
        holder.emplace(data(), logs / "holder.log", disk.root().string(), &said);
        ASSERT_TRUE(holder->state());
        return;
      case Fault::held_by_program:
        program.emplace("hold", store(), hex(enrolled_till().key));
        ASSERT_EQ(program->answer(), "h");
        return;
    }
  }

  void mend_disk() {
    switch (GetParam().fault) {
      case Fault::full:
      case Fault::no_inode:
        return disk.unfill();
      case Fault::read_only:
        return disk.remount(false);
      case Fault::error_read_only:
      case Fault::shut_down:
        return disk.mount_again();
      case Fault::few_files:
        return;
      case Fault::held_by_till:
        holder->stop(Stop::clean);
        holder.reset();
        return;
      case Fault::held_by_program:
        program.reset();
        return;
    }
  }

  // The sales in the store, read with the test's own connection.
  std::set<std::string> sales_in_store() {
    std::set<std::string> found;
    auto conn = db::open_connection(store(), enrolled_till().key, db::Access::read);
    EXPECT_TRUE(conn.has_value()) << conn.error().message();
    if (!conn) return found;
    auto stmt = conn->prepare("SELECT uuid FROM sales");
    EXPECT_TRUE(stmt.has_value());
    while (stmt && stmt->step().value_or(false)) found.insert(stmt->text(0));
    return found;
  }

  void TearDown() override { RecordProperty("answers", said); }

  testing_support::SmallDisk disk{mebibytes_of(GetParam().file_system), GetParam().file_system};
  std::string said;  // what the till answered, run by run
  testing_support::TempDir logs;
  std::optional<testing_support::ScopedEnv> asan;
  std::optional<TillRun> holder;
  std::optional<testing_support::StoreHolder> program;
};

TEST_P(DriverDiskFaults, NoSignalNoDamageTheDisksAnswerAndEverySaleOnceMended) {
  const Case& c = GetParam();
  const std::set<std::string> failures = answers_of(c.fault);
  std::vector<std::string> answered;
  auto keep = [&](const std::vector<std::string>& sold) { answered.insert(answered.end(), sold.begin(), sold.end()); };

  {
    SCOPED_TRACE("selling");
    TillRun till = run("selling");
    till.expect({}, true);
    ASSERT_TRUE(till.state());
    ASSERT_TRUE(till.sign_in());
    keep(till.sell_until_refused(3));
    ASSERT_EQ(answered.size(), 3u);
    if (c.while_selling) {
      ASSERT_NO_FATAL_FAILURE(break_disk());
      till.expect(failures, true);
      keep(till.sell_until_refused(12));
      till.call("state");
    }
    till.stop(c.stop);
  }
  if (!c.while_selling) {
    ASSERT_NO_FATAL_FAILURE(break_disk());
  }

  // Twice: the second start meets what the first one left.
  for (const char* start : {"failing-1", "failing-2"}) {
    SCOPED_TRACE(std::string("started on the failing disk: ") + start);
    TillRun till = c.fault == Fault::few_files ? run(start, at_the_files_limit(c.left)) : run(start);
    till.expect(failures, may_work(c.fault), true);
    till.state();
    if (till.sign_in()) keep(till.sell_until_refused(1));
    till.stop(Stop::clean);
  }

  ASSERT_NO_FATAL_FAILURE(mend_disk());
  {
    SCOPED_TRACE("started on the mended disk");
    TillRun till = run("mended");
    till.expect({}, true);
    EXPECT_TRUE(till.state());
    EXPECT_TRUE(till.sign_in());
    keep(till.sell_until_refused(1));
    till.stop(Stop::clean);
  }

  const std::set<std::string> stored = sales_in_store();
  int lost = 0;
  for (const auto& sale : answered) {
    EXPECT_TRUE(stored.contains(sale)) << "sale " << sale << " answered and lost";
    lost += stored.contains(sale) ? 0 : 1;
  }
  said += "lost " + std::to_string(lost) + " of " + std::to_string(answered.size()) + " answered sales\n";
}

// `left`: the bytes free, for a full disk; the open files allowed, for few files.
const Case kCases[] = {
    {"ext4_1k_full_stopped", FileSystem::ext4_1k, Fault::full, false, Stop::clean, 0},
    {"ext4_1k_9k_free_stopped", FileSystem::ext4_1k, Fault::full, false, Stop::clean, 9 * KiB},
    {"ext4_1k_filled_killed", FileSystem::ext4_1k, Fault::full, true, Stop::killed, 0},
    {"ext4_1k_9k_free_killed", FileSystem::ext4_1k, Fault::full, true, Stop::killed, 9 * KiB},
    {"ext4_4k_full_stopped", FileSystem::ext4_4k, Fault::full, false, Stop::clean, 0},
    {"ext4_4k_16k_free_stopped", FileSystem::ext4_4k, Fault::full, false, Stop::clean, 16 * KiB},
    {"ext4_4k_filled_killed", FileSystem::ext4_4k, Fault::full, true, Stop::killed, 0},
    {"ext4_4k_16k_free_killed", FileSystem::ext4_4k, Fault::full, true, Stop::killed, 16 * KiB},
    {"tmpfs_full_stopped", FileSystem::tmpfs, Fault::full, false, Stop::clean, 0},
    {"tmpfs_16k_free_stopped", FileSystem::tmpfs, Fault::full, false, Stop::clean, 16 * KiB},
    {"tmpfs_filled_killed", FileSystem::tmpfs, Fault::full, true, Stop::killed, 0},
    {"tmpfs_16k_free_killed", FileSystem::tmpfs, Fault::full, true, Stop::killed, 16 * KiB},
    {"xfs_full_stopped", FileSystem::xfs, Fault::full, false, Stop::clean, 0},
    {"xfs_16k_free_stopped", FileSystem::xfs, Fault::full, false, Stop::clean, 16 * KiB},
    {"xfs_64k_free_stopped", FileSystem::xfs, Fault::full, false, Stop::clean, 64 * KiB},
    {"xfs_filled_killed", FileSystem::xfs, Fault::full, true, Stop::killed, 0},
    {"xfs_40k_free_killed", FileSystem::xfs, Fault::full, true, Stop::killed, 40 * KiB},
    {"xfs_96k_free_killed", FileSystem::xfs, Fault::full, true, Stop::killed, 96 * KiB},
    {"btrfs_full_stopped", FileSystem::btrfs, Fault::full, false, Stop::clean, 0},
    {"btrfs_16k_free_stopped", FileSystem::btrfs, Fault::full, false, Stop::clean, 16 * KiB},
    {"btrfs_filled_killed", FileSystem::btrfs, Fault::full, true, Stop::killed, 0},
    {"btrfs_16k_free_killed", FileSystem::btrfs, Fault::full, true, Stop::killed, 16 * KiB},
    {"ext4_1k_no_inode_stopped", FileSystem::ext4_1k, Fault::no_inode, false, Stop::clean, 0},
    {"xfs_no_inode_stopped", FileSystem::xfs, Fault::no_inode, false, Stop::clean, 0},
    {"xfs_no_inode_killed", FileSystem::xfs, Fault::no_inode, true, Stop::killed, 0},
    {"ext4_1k_read_only", FileSystem::ext4_1k, Fault::read_only, false, Stop::clean, 0},
    {"xfs_read_only", FileSystem::xfs, Fault::read_only, false, Stop::clean, 0},
    {"ext4_4k_error_read_only_while_selling", FileSystem::ext4_4k, Fault::error_read_only, true, Stop::clean, 0},
    {"ext4_1k_shut_down_stopped", FileSystem::ext4_1k, Fault::shut_down, false, Stop::clean, 0},
    {"ext4_4k_shut_down_while_selling", FileSystem::ext4_4k, Fault::shut_down, true, Stop::clean, 0},
    {"ext4_1k_shut_down_killed", FileSystem::ext4_1k, Fault::shut_down, true, Stop::killed, 0},
    {"xfs_shut_down_while_selling", FileSystem::xfs, Fault::shut_down, true, Stop::clean, 0},
    {"files_5", FileSystem::ext4_4k, Fault::few_files, false, Stop::clean, 5},
    {"files_6", FileSystem::ext4_4k, Fault::few_files, false, Stop::clean, 6},
    {"files_7", FileSystem::ext4_4k, Fault::few_files, false, Stop::clean, 7},
    {"files_8", FileSystem::ext4_4k, Fault::few_files, false, Stop::clean, 8},
    {"files_10", FileSystem::ext4_4k, Fault::few_files, false, Stop::clean, 10},
    {"held_by_another_till", FileSystem::ext4_4k, Fault::held_by_till, false, Stop::clean, 0},
    {"held_by_another_program", FileSystem::ext4_4k, Fault::held_by_program, false, Stop::clean, 0},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Disks, DriverDiskFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace driver_disk_faults_test
