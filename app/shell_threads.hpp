#pragma once
// The shell's two background threads: one writes the count of records not yet sent for the uninstaller,
// the other keeps the till's link to the store hub. Both reach the core only through the plugin's slot.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/store_hub.hpp"
#include "commands/core_slot.hpp"

namespace app {

// The slot as the plugin's setup left it; null before that.
using SlotSource = std::function<const commands::CoreSlot*()>;

struct Intervals {
  std::chrono::milliseconds unsynced_count{30'000};
  std::chrono::milliseconds store_hub{15'000};
};

// Writes the count's digits to "unsynced-count.txt" in the folder (made when missing) through
// "unsynced-count.txt.tmp", so a reader sees the old count or the new one.
std::expected<void, std::string> write_unsynced_count(const std::filesystem::path& folder, std::int64_t count);

// Why this process cannot write the count into the machine folder (nor make the folder), naming the
// folder; none when it can. A till user outside the folder's group is the usual cause.
std::optional<std::string> machine_folder_refusal(const std::filesystem::path& machine_folder);

// One pass of each thread.
void unsynced_count_pass(const SlotSource& slot, const std::filesystem::path& machine_folder);
void store_hub_pass(const SlotSource& slot, StoreHub* store_hub, InTillHub& hub);

// Runs both threads until destroyed; the first pass of each runs at once, the interval is a sleep after it.
class ShellThreads {
 public:
  ShellThreads(SlotSource slot, StoreHub* store_hub, std::filesystem::path machine_folder, Intervals intervals = {});
  ~ShellThreads();
  ShellThreads(const ShellThreads&) = delete;
  ShellThreads& operator=(const ShellThreads&) = delete;

 private:
  void stop();
  void unsynced_count_loop();
  void store_hub_loop();
  // Sleeps for the interval; false once stopping.
  bool pause(std::chrono::milliseconds interval);

  SlotSource slot_;
  StoreHub* store_hub_;
  std::filesystem::path machine_folder_;
  Intervals intervals_;
  std::mutex mutex_;  // guards stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace app
