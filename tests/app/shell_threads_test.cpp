/*
 * Checks the two jobs the shell repeats in the background: writing the number of unsynced changes
 * to the data folder and the machine folder, and looking after the store hub. Most tests call a
 * single pass directly on the test's own thread, which makes the result exact, and one runs the
 * real threads to check when they begin and that they repeat. Each pass asks a slot source for the
 * core, here the command rig's plugin. The results are read from the files, the calls recorded by
 * a scripted hub and the captured log.
 */
#include "app/shell_threads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/command_rig.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "till/device_status.hpp"

namespace shell_threads_test {

namespace fs = std::filesystem;
using testing_support::CommandRig;
using testing_support::CommandRigOptions;
using testing_support::LogCapture;
using testing_support::TempDir;

// A missing file gives nullopt and an empty one gives "", so a test can tell them apart. Binary
// mode keeps line ends as they were written.
std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Goes on one character after each match, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Records each call and answers as scripted.
class RecordingStoreHub final : public app::StoreHub {
 public:
  // Decides whether a start puts a hub into the till; left false, the start succeeds but reports
  // that no hub runs here.
  bool runs_hub = false;
  std::optional<std::string> start_failure;
  std::optional<std::string> find_failure;

  std::expected<bool, std::string> start_in_till_hub(till::Till&, app::InTillHub& hub) override {
    // The shell's threads call this while the test reads the record, hence the lock in each
    // method.
    std::lock_guard lock(mutex_);
    calls_.push_back("start");
    if (start_failure) return std::unexpected(*start_failure);
    // The server is kept by the caller between passes, so a second start finds it and makes no
    // other.
    if (runs_hub && !hub.server) hub.server = std::make_unique<app::RunningHub>();
    return hub.server != nullptr;
  }
  std::expected<void, std::string> find_hub(till::Till&) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("find");
    if (find_failure) return std::unexpected(*find_failure);
    return {};
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, which the test can compare while further calls are being
    // recorded.
    return calls_;
  }

 private:
  std::mutex mutex_;  // guards calls_
  std::vector<std::string> calls_;
};

// Adds pending sales, each numbered one above the highest device_seq so far, from 1 in an empty
// outbox. The ids start at m-0 on each call, so a second call on the same rig would repeat them.
void queue_outbox_rows(CommandRig& rig, int rows) {
  for (int i = 0; i < rows; ++i)
    rig.exec("INSERT INTO outbox (mutation_uuid, device_seq, kind, entity_uuid, actor_staff_uuid, client_created_at, "
             "payload, created_at, status) VALUES ('m-" + std::to_string(i) +
             "', (SELECT COALESCE(MAX(device_seq), 0) + 1 FROM outbox), 'sale.create', 'e', 'staff-1', 1000, '{}', "
             "1000, 'pending')");
}

class UnsyncedCount : public ::testing::Test {
 protected:
  // The source holds a reference to the rig, which has to outlive it, and asks for the slot anew
  // each time.
  app::SlotSource slot_of(CommandRig& rig) {
    return [&rig] { return rig.plugin->slot(); };
  }
  // Two levels below the temporary folder and not made in advance, so a pass has to create both.
  fs::path machine() const { return machine_dir.path() / "Vorlek" / "Till"; }

  TempDir machine_dir;
};

TEST_F(UnsyncedCount, BothFilesGetTheCountAsDigitsOnly) {
  CommandRig rig;
  queue_outbox_rows(rig, 3);
  // A temporary file left by an interrupted write is simply replaced.
  fs::create_directories(machine());
  std::ofstream(machine() / "unsynced-count.txt.tmp") << "99\n";

  app::unsynced_count_pass(slot_of(rig), machine());

  for (const fs::path& folder : {rig.data.path(), machine()}) {
    // Compared whole: a line end or any other character beside the digit would fail.
    EXPECT_EQ(read_text(folder / "unsynced-count.txt"), "3") << folder;
    EXPECT_FALSE(fs::exists(folder / "unsynced-count.txt.tmp")) << folder;
  }
}

TEST_F(UnsyncedCount, AnUnreadableStatusKeepsTheLastKnownCount) {
  CommandRig rig;
  queue_outbox_rows(rig, 2);
  app::unsynced_count_pass(slot_of(rig), machine());
  ASSERT_EQ(read_text(machine() / "unsynced-count.txt"), "2");

  rig.exec("DELETE FROM device_state");
  // Makes sure that the status really cannot be read before the pass is tried. A pass that wrote 0
  // or removed the files here would tell the uninstaller that nothing is waiting to be synced.
  ASSERT_FALSE(till::state(rig.till()).has_value());
  app::unsynced_count_pass(slot_of(rig), machine());

  EXPECT_EQ(read_text(rig.data.path() / "unsynced-count.txt"), "2");
  EXPECT_EQ(read_text(machine() / "unsynced-count.txt"), "2");
}

TEST_F(UnsyncedCount, ACoreThatDidNotStartWritesNoFile) {
  CommandRig rig(CommandRigOptions{.failed_start = true});
  // Begins after the rig is built, so that whatever the failed start itself logged does not count
  // against the pass.
  LogCapture log;
  app::unsynced_count_pass(slot_of(rig), machine());
  EXPECT_FALSE(fs::exists(rig.data.path() / "unsynced-count.txt"));
  EXPECT_FALSE(fs::exists(machine()));
  EXPECT_EQ(log.text(), "");
}

TEST_F(UnsyncedCount, AnUnwritableMachineFolderStillGetsTheDataFolderCopyAndOneWarningEachPass) {
  CommandRig rig;
  // A plain file in the place of a parent folder stops the folder from being made even for root,
  // which a read-only mode would not.
  std::ofstream(machine_dir.path() / "Vorlek") << "a file where the folder should be";
  LogCapture log;

  app::unsynced_count_pass(slot_of(rig), machine());
  app::unsynced_count_pass(slot_of(rig), machine());

  EXPECT_EQ(read_text(rig.data.path() / "unsynced-count.txt"), "0");
  // Two passes give two records: a failure is reported again each time, not only at first.
  EXPECT_EQ(occurrences(log.text(), "[vorlek_till_lib] [warning] could not write the unsynced count for the "
                                    "uninstaller error="),
            2u)
      << log.text();
}

TEST_F(UnsyncedCount, TheMachineFolderIsRefusedOnlyWhereItCannotBeWrittenNorMade) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;  // given the machine folder's parent, "Vorlek"
    bool refused;
    bool only_without_root;  // root writes any folder whatever its mode
  };
  const Case cases[] = {
      {"existing folder", [](const fs::path& vorlek) { fs::create_directories(vorlek / "Till"); }, false, false},
      {"missing, made on the first pass", [](const fs::path&) {}, false, false},
      {"a file where a folder above it should be",
       [](const fs::path& vorlek) { std::ofstream(vorlek) << "not a folder"; }, true, false},
      {"existing, read-only for this user",
       [](const fs::path& vorlek) {
         fs::create_directories(vorlek / "Till");
         // Without the write permission the folder can still be listed and entered, but no file
         // can be made in it.
         fs::permissions(vorlek / "Till", fs::perms::owner_read | fs::perms::owner_exec);
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.only_without_root && ::geteuid() == 0) continue;
    TempDir dir;
    c.arrange(dir.path() / "Vorlek");
    const auto refusal = app::machine_folder_refusal(dir.path() / "Vorlek" / "Till");
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      // The refusal has to name the folder and the group concerned, so that whoever reads it knows
      // what to change.
      EXPECT_TRUE(refusal->starts_with("cannot write " + (dir.path() / "Vorlek" / "Till").string() + ", "));
      EXPECT_NE(refusal->find("the group vorlek-till"), std::string::npos) << *refusal;
    }
    std::error_code ignored;
    // Gives the write permission back so that the temporary folder can be removed. The error is
    // ignored because not each case leaves a folder here.
    fs::permissions(dir.path() / "Vorlek" / "Till", fs::perms::owner_all, ignored);
  }
}

TEST(ShellThreads, NothingRunsBeforeTheSlotExistsAndThePassesRetry) {
  CommandRig rig;
  TempDir machine_dir;
  RecordingStoreHub hub;
  std::atomic<bool> stored{false};
  {
    // The source gives null until stored is set, as while the core is still being set up. The flag
    // is atomic because the test sets it while the threads are running, and the inner block ends
    // the threads before the things they refer to.
    app::ShellThreads threads([&] { return stored ? rig.plugin->slot() : nullptr; }, &hub,
                              machine_dir.path() / "Till", app::Intervals{std::chrono::milliseconds(10),
                                                                          std::chrono::milliseconds(10)});
    // Ten intervals, enough for a pass that did not wait for the slot to leave a file or a call.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(rig.data.path() / "unsynced-count.txt"));
    EXPECT_FALSE(fs::exists(machine_dir.path() / "Till"));
    EXPECT_TRUE(hub.calls().empty());

    stored = true;
    EXPECT_TRUE(testing_support::eventually([&] {
      // With no hub in this till a pass makes two calls, start and find, so four calls mean that
      // at least a second pass has run.
      return fs::exists(machine_dir.path() / "Till" / "unsynced-count.txt") && hub.calls().size() >= 4;
    }));
  }
}

TEST(StoreHubPass, CallsTheHubOnlyAsTheTillsStateAllows) {
  struct Case {
    const char* name;
    CommandRigOptions rig;
    bool runs_hub;
    std::optional<std::string> start_failure;
    std::optional<std::string> find_failure;
    std::vector<std::string> calls;
    std::string logged;  // "" for no record
  };
  // A till that is not enrolled, not bootstrapped or failed to start makes no call at all.
  // Otherwise start comes first, and find follows unless a hub now runs here; a failed start does
  // not stop the search. The failed start is logged as a warning, the failed search only as
  // information.
  const Case cases[] = {
      {"not enrolled", {.enrolled = false}, false, {}, {}, {}, ""},
      {"not bootstrapped", {.bootstrapped = false}, false, {}, {}, {}, ""},
      {"failed start", {.failed_start = true}, false, {}, {}, {}, ""},
      {"hub runs in this till", {}, true, {}, {}, {"start"}, ""},
      {"no hub here", {}, false, {}, {}, {"start", "find"}, ""},
      {"hub did not start",
       {},
       false,
       "port 8443 is taken",
       {},
       {"start", "find"},
       "[vorlek_till_lib] [warning] the store hub on this till did not start error=port 8443 is taken"},
      {"hub not found",
       {},
       false,
       {},
       "no answer from 10.0.0.9:8443",
       {"start", "find"},
       "[vorlek_till_lib] [info] looking for the store hub on the shop network error=no answer from 10.0.0.9:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig(c.rig);
    RecordingStoreHub hub;
    hub.runs_hub = c.runs_hub;
    hub.start_failure = c.start_failure;
    hub.find_failure = c.find_failure;
    // New for each case, so a server started in one does not spare the next its search.
    app::InTillHub in_till;
    LogCapture log;
    app::store_hub_pass([&rig] { return rig.plugin->slot(); }, &hub, in_till);
    EXPECT_EQ(hub.calls(), c.calls);
    if (c.logged.empty()) {
      // Looks only for the shell's own logger name, so records from other parts of the program are
      // allowed.
      EXPECT_EQ(log.text().find("vorlek_till_lib"), std::string::npos) << log.text();
    } else {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
  }
}

TEST(StoreHubPass, AHubStartedInOnePassKeepsRunningWithoutASearch) {
  CommandRig rig;
  RecordingStoreHub hub;
  hub.runs_hub = true;
  app::InTillHub in_till;
  // The values an untouched hub setup starts with; the passes below run with them.
  EXPECT_EQ(in_till.port, 8443);
  EXPECT_TRUE(in_till.announce);
  EXPECT_FALSE(in_till.lan_host.has_value());
  for (int pass = 0; pass < 2; ++pass) app::store_hub_pass([&rig] { return rig.plugin->slot(); }, &hub, in_till);
  // The second pass calls start again although the server is there, which lets the hub look after
  // it, and still makes no search.
  EXPECT_EQ(hub.calls(), (std::vector<std::string>{"start", "start"}));
  EXPECT_NE(in_till.server, nullptr);
}

}  // namespace shell_threads_test
