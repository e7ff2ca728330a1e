#pragma once
// Keeping the till's page going in its web view. When the web process ends (a crash, the memory limit, a kill)
// the page is loaded again in a new one, where it finds the core's state as at start; a notice says so when text
// typed into a field went with it. After three ends in a minute a page says why the screen stopped instead, with
// a button to try again; the keeper tries again itself after a pause, longer after each stop in a row. A web process grown past a bound is renewed at a moment the page says nobody's work is
// on the screen: the page hands over who is signed in, the new page takes it back, and the taps and keys pressed
// meanwhile are held and given to the new page once it is back where the old one was.
// Everything here runs on the GTK main thread.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "app/webview_calls.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace app {

// The ends of the web process the keeper did not ask for: this many this close together, and it stops.
class PageEnds {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t to_stop = 3;
  static constexpr auto apart = std::chrono::minutes(1);

  // Counts an end at `now`: whether the page is to stop being loaded.
  bool stop_after(Clock::time_point now);
  std::size_t recent() const { return ends_.size(); }
  void clear() { ends_.clear(); }

 private:
  std::deque<Clock::time_point> ends_;
};

// Whether a page at rest is renewed: its web process past the bound, nothing typed, and not renewed a moment
// ago (a page that starts past the bound is not renewed over and over).
struct RenewalRule {
  using Clock = std::chrono::steady_clock;
  std::size_t above_bytes = 0;
  Clock::duration gap = std::chrono::minutes(2);

  bool due(std::size_t held_bytes, bool typed, std::optional<Clock::time_point> last_renewal, Clock::time_point now) const {
    if (typed || held_bytes <= above_bytes) return false;
    return !last_renewal || now - *last_renewal >= gap;
  }
};

// The pause before the keeper tries the stopped page again itself: `first`, doubled for each stop since the page
// last came to rest, up to `longest`.
struct StoppedRetry {
  std::chrono::milliseconds first = std::chrono::seconds(30);
  std::chrono::milliseconds longest = std::chrono::minutes(8);

  std::chrono::milliseconds after(std::size_t stops_in_a_row) const {
    auto pause = first;
    for (std::size_t n = 1; n < stops_in_a_row && pause < longest; ++n) pause *= 2;
    return std::min(pause, longest);
  }
};

class PageKeeper {
 public:
  // Keeps the page of `view`, whose user scripts report typing through `content`.
  PageKeeper(WebKitWebView* view, WebKitUserContentManager* content, RenewalRule rule, StoppedRetry retry = {});
  ~PageKeeper();
  PageKeeper(const PageKeeper&) = delete;
  PageKeeper& operator=(const PageKeeper&) = delete;

  // The web view in a stack beside the page that says why it stopped, with the notice over both.
  GtkWidget* widget() const;
  // "plugin:window|back_at_sign_in", "plugin:window|at_rest" and "plugin:window|take_handover".
  void add_commands(CallRouter& router);
  // The window and its widgets are being destroyed.
  void forget_widgets();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app
