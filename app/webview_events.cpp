/*
 * Brings events from other threads to the page through jobs queued on the GLib main loop. The
 * emitter holds the shared state and not the PageEvents object, so it may outlive that object and
 * sees a later attach or detach.
 */
#include "app/webview_events.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/webview_script.hpp"

namespace app {

void post_to_main(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // One run is enough: removing the source also calls the destroy function below, which
        // frees the job.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct PageEvents::State {
  WebKitWebView* view = nullptr;  // read and written on the main thread only
};

PageEvents::PageEvents() : state_(std::make_shared<State>()) {}

commands::Emitter PageEvents::emitter() const {
  return [state = state_](std::string_view channel, std::string payload) -> std::expected<void, std::string> {
    post_to_main([state, channel = std::string(channel), payload = std::move(payload)] {
      PageEvents events;
      events.state_ = state;
      events.send(channel, payload);
    });
    // Success means queued; the view is looked up when the job runs.
    return {};
  };
}

void PageEvents::attach(WebKitWebView* view) { state_->view = view; }

void PageEvents::detach() { state_->view = nullptr; }

void PageEvents::send(std::string_view event, std::string_view payload) const {
  if (!state_->view) return;
  // The payload is pasted in as script source, so it must already be JSON text: "a" with {"b":1}
  // becomes __vorlekDispatch("a", {"b":1}); at the end.
  const std::string script = std::string(dispatch_function) + "(" + nlohmann::json(std::string(event)).dump() + ", " +
                             std::string(payload) + ");";
  webkit_web_view_evaluate_javascript(state_->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace app
