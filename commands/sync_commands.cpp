/*
 * Starts a sync pass, wakes the sync worker or counts the records still waiting, each without
 * arguments.
 */
#include "commands/sync_commands.hpp"

#include <cstdint>
#include <string>

#include "auth/status_views.hpp"
#include "core/till_gate.hpp"
#include "till/sync_glue.hpp"

namespace commands {

void sync_now(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return sync_glue::sync_now(till); },
                              [](const engine::SyncSummary& summary) { return json::to_text(summary); });
}

void request_sync(Call call) {
  // The return type is spelled out because `return {}` alone gives the compiler nothing to deduce.
  std::move(call).run_on_core([](till::Till& till) -> std::expected<void, errors::PosError> {
    till.sync_wake.notify();
    return {};
  });
}

void unsynced_record_count(Call call) {
  // The decimal digits are already a valid JSON number, so 12 is answered as 12 without quotes.
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::unsynced_record_count(till); },
                              [](std::int64_t count) { return std::to_string(count); });
}

}  // namespace commands
