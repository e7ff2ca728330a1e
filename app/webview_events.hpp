#pragma once
// Events for the page: any thread hands one over through the emitter, and the main loop delivers it by
// calling the page's dispatcher. Made before the window, which attaches its web view when it exists;
// events with no web view attached are dropped.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/web_views.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace app {

// Runs `job` later on the GTK main loop, which owns every window and web view object; from any thread,
// never waits.
void post_to_main(std::function<void()> job);

class PageEvents {
 public:
  PageEvents();

  // From any thread: queues the event on the main loop and returns.
  commands::Emitter emitter() const;

  // Main thread only.
  void attach(WebKitWebView* view);
  void detach();
  void send(std::string_view event, std::string_view payload) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace app
