#pragma once
// The worker threads of a running core and their bodies. Each worker runs a pass, then sleeps on its own
// Wake for its interval or until an operation wakes it, and ends when the Till's stop flag is set.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/till_gate.hpp"

namespace workers {

// Linux keeps 15 characters of a thread's name.
inline constexpr const char* SYNC_THREAD = "vorlek-sync";
inline constexpr const char* PRINT_THREAD = "vorlek-print";
inline constexpr const char* IMAGES_THREAD = "vorlek-images";
inline constexpr const char* KITCHEN_THREAD = "vorlek-kitchen";
inline constexpr const char* KITCHEN_SEND_THREAD = "vorlek-kit-send";

inline constexpr std::chrono::milliseconds KITCHEN_INTERVAL{2'000};
// The request time limit of each ticket of a kitchen-send batch.
inline constexpr std::chrono::milliseconds KITCHEN_SEND_LIMIT{5'000};

// Starts a thread with the name (at most 15 characters) running the body; none when the system refuses
// another thread.
std::optional<std::thread> start_named(const char* name, std::function<void()> body);

// The sync worker's waits between cycles; tests shorten them.
struct SyncWaits {
  std::chrono::milliseconds fast{5'000};  // while fast_sync_until lies ahead
  std::chrono::milliseconds slow{60'000};
};

// The wait after a sync cycle that ended at now_ms.
std::chrono::milliseconds sync_wait(std::int64_t now_ms, std::int64_t fast_sync_until, const SyncWaits& waits);

using SyncCycle = std::function<void(till::Till&)>;

// Body of "vorlek-sync": the cycle, then a wait on sync_wake, until the till stops.
void sync_loop(std::shared_ptr<till::Till> till, SyncCycle cycle, SyncWaits waits = {});

// Body of "vorlek-kitchen": the kitchen layer's worker pass, again at once while it reports more work,
// else after a wait on kitchen_wake. Returns at once on a Till without the kitchen layer.
void kitchen_loop(std::shared_ptr<till::Till> till);

// Delivers one ticket; a failure is logged.
void kitchen_send_body(std::shared_ptr<till::Till> till, std::string ticket_uuid, std::chrono::milliseconds limit);

// Delivers the tickets in order, each within KITCHEN_SEND_LIMIT; the rest is dropped once the till stops.
void kitchen_send_batch_body(std::shared_ptr<till::Till> till, std::vector<std::string> ticket_uuids);

// Start a "vorlek-kit-send" thread with the body above, kept in the Till so that shutdown joins it. False
// when the till is stopping, has no kitchen layer, or the thread could not start.
bool start_kitchen_send(till::Till& till, std::string ticket_uuid, std::chrono::milliseconds limit);
bool start_kitchen_send_batch(till::Till& till, std::vector<std::string> ticket_uuids);

}  // namespace workers
