#pragma once
// Till events and first-download progress to the screens. The window (or the headless driver) gives the
// plugin an emitter that sends one JSON text on a named channel to every web view.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace events {
struct TillEvent;
class EventHub;
}
namespace engine {
struct BootstrapProgress;
}

namespace commands {

inline constexpr std::string_view till_event_channel = "vorlek://till-event";
inline constexpr std::string_view bootstrap_progress_channel = "vorlek://bootstrap-progress";

// Sends `payload` (compact JSON text) on `channel` to every web view; the error text when it cannot.
// It must not wait for a window or a pipe: it hands the text on to a queue and returns, since till
// events are sent while the event hub's lock is held.
using Emitter = std::function<std::expected<void, std::string>(std::string_view channel, std::string payload)>;

// Sends the event on the till-event channel: "event" first, then the kind's members in their order.
// A failure leaves a warning in the log and nothing else.
void emit_till_event(const Emitter& emit, events::TillEvent event);

// Sends the six counts on the bootstrap-progress channel; a failure is ignored.
void emit_bootstrap_progress(const Emitter& emit, engine::BootstrapProgress progress);

// Registers the sink that sends every till event of the hub to the screens, for the life of the hub.
void register_till_event_sink(events::EventHub& hub, Emitter emit);

}  // namespace commands
