// What a file pays for passing till events on.
#include <utility>

#include "core/events.hpp"

void probe_sink(events::TillEvent event);

void probe_emit(events::TillEvent event, bool failed) {
  if (failed) event = events::kinds::SyncFailed{"offline"};
  probe_sink(std::move(event));
}
