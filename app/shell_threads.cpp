/*
 * Keeps two loops running beside the window, each doing a pass and then sleeping until its
 * interval ends or the object is stopped. A pass asks the slot source for the core afresh and
 * quietly does nothing while there is none, so the threads may start before the core is ready.
 * Failures inside a pass are logged at most, and the next pass is the retry. The loops share only
 * the stop flag, its mutex and the condition variable.
 */
#include "app/shell_threads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "app/shell_log.hpp"
#include "platform/files.hpp"
#include "till/device_status.hpp"

namespace app {

namespace fs = std::filesystem;

std::expected<void, std::string> write_unsynced_count(const fs::path& folder, std::int64_t count) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("could not create " + folder.string() + ": " + ec.message());
  // Only the digits are written, with no line end: a count of 12 becomes the two bytes "12".
  const std::string digits = std::to_string(count);
  const fs::path temporary = folder / "unsynced-count.txt.tmp";
  const auto* data = reinterpret_cast<const std::uint8_t*>(digits.data());
  if (auto written = platform::files::write_file_flushed(temporary, {data, digits.size()}); !written)
    return std::unexpected("could not write " + temporary.string() + ": " + written.error().message());
  // The temporary file is in the same folder and already flushed, so the rename replaces the old
  // count with a complete one.
  if (auto renamed = platform::files::rename_over(temporary, folder / "unsynced-count.txt"); !renamed)
    return std::unexpected("could not rename " + temporary.string() + ": " + renamed.error().message());
  return {};
}

std::optional<std::string> machine_folder_refusal(const fs::path& machine_folder) {
  // The folder, or the nearest folder above it that exists, where the missing ones would be made.
  fs::path existing = machine_folder;
  // With an error code, exists reports a failed lookup as false instead of throwing, so the loop
  // climbs past it. It stops at the root, which has no relative part.
  std::error_code ec;
  while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
  // Making an entry in a folder needs both write and search permission. AT_EACCESS tests the
  // effective user, the one the later writes run as.
  if (::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
  return "cannot write " + machine_folder.string() + ", where removing the package reads the count of records "
         "not yet sent: add this user to the group vorlek-till, then log out and in again";
}

void unsynced_count_pass(const SlotSource& slot, const fs::path& machine_folder) {
  const commands::CoreSlot* held = slot();
  if (!held) return;
  auto core = commands::core_from_state(*held);
  if (!core) return;
  // An unknown count writes nothing: the files keep the last known one, so the uninstaller never reads
  // "nothing unsent" when the count could not be had.
  auto status = till::state(**core);
  // A negative depth stands for unknown, while zero is a real count and is written.
  if (!status || status->outbox_depth < 0) return;
  for (const fs::path& folder : {(*core)->config.data_dir, machine_folder}) {
    // A failure in one folder is logged and the other folder is still tried.
    if (auto written = write_unsynced_count(folder, status->outbox_depth); !written)
      shell_log()->warn("could not write the unsynced count for the uninstaller error={}", written.error());
  }
}

void store_hub_pass(const SlotSource& slot, StoreHub* store_hub, InTillHub& hub) {
  const commands::CoreSlot* held = slot();
  if (!held) return;
  auto core = commands::core_from_state(*held);
  if (!core) return;
  auto status = till::state(**core);
  if (!status || !status->enrolled || !status->bootstrapped) return;
  if (!store_hub) return;
  if (auto started = store_hub->start_in_till_hub(**core, hub); !started)
    shell_log()->warn("the store hub on this till did not start error={}", started.error());
  // A hub running in this till makes the search needless. After a failed start with no server
  // held, the search still goes ahead.
  if (hub.server) return;
  if (auto found = store_hub->find_hub(**core); !found)
    shell_log()->info("looking for the store hub on the shop network error={}", found.error());
}

ShellThreads::ShellThreads(SlotSource slot, StoreHub* store_hub, fs::path machine_folder, Intervals intervals)
    : slot_(std::move(slot)),
      store_hub_(store_hub),
      machine_folder_(std::move(machine_folder)),
      intervals_(intervals) {
  // The destructor does not run when a constructor throws, so if the second thread cannot be made
  // the first must be joined here; destroying a joinable std::thread would terminate the program.
  try {
    threads_.emplace_back([this] { unsynced_count_loop(); });
    threads_.emplace_back([this] { store_hub_loop(); });
  } catch (...) {
    stop();
    throw;
  }
}

void ShellThreads::stop() {
  {
    // Setting the flag under the mutex keeps a thread in pause from testing it, missing the
    // notification and then sleeping the whole interval.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
  // Emptying the list makes a second stop harmless.
  threads_.clear();
}

ShellThreads::~ShellThreads() { stop(); }

bool ShellThreads::pause(std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  // The predicate form ignores spurious wake-ups and returns at once when stopping is already set.
  // It yields the flag's value, hence the negation.
  return !wake_.wait_for(lock, interval, [this] { return stopping_; });
}

void ShellThreads::unsynced_count_loop() {
  do {
    unsynced_count_pass(slot_, machine_folder_);
  } while (pause(intervals_.unsynced_count));
}

void ShellThreads::store_hub_loop() {
  // Local to the loop so that a running server outlasts single passes; it is destroyed on this
  // thread when the loop ends, before the join in stop returns.
  InTillHub hub;
  do {
    store_hub_pass(slot_, store_hub_, hub);
  } while (pause(intervals_.store_hub));
}

}  // namespace app
