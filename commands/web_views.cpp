/*
 * Passes till events and download progress to the screens through an emitter, and keeps a failed
 * send from reaching the code that reported it.
 */
#include "commands/web_views.hpp"

#include <exception>
#include <spdlog/spdlog.h>
#include <utility>

#include "core/events.hpp"
#include "records/bootstrap_progress.hpp"
#include "records/record_json.hpp"

namespace commands {

namespace {

void warn_event_not_sent(std::string_view error) {
  SPDLOG_WARN("could not send a till event to the screens error={}", error);
}

}  // namespace

// A send can fail by a returned error or by an exception; both end in the same warning, so nothing
// is thrown into the event hub while it holds its lock.
void emit_till_event(const Emitter& emit, events::TillEvent event) {
  try {
    if (auto sent = emit(till_event_channel, event.to_text()); !sent) warn_event_not_sent(sent.error());
  } catch (const std::exception& e) {
    warn_event_not_sent(e.what());
  }
}

void emit_bootstrap_progress(const Emitter& emit, engine::BootstrapProgress progress) {
  try {
    (void)emit(bootstrap_progress_channel, json::to_text(progress));
  } catch (const std::exception&) {
    // A lost report: the next page sends the next one.
  }
}

void register_till_event_sink(events::EventHub& hub, Emitter emit) {
  hub.subscribe([emit = std::move(emit)](events::TillEvent event) { emit_till_event(emit, std::move(event)); });
}

}  // namespace commands
