#pragma once
// The till's one window, "main": a GTK window holding the web view that shows the till's own pages.
// Everything here runs on the GTK main thread, except the emitter, which any thread may call.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/context.hpp"
#include "app/webview_calls.hpp"
#include "app/webview_events.hpp"
#include "app/webview_pages.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace app {

inline constexpr std::string_view window_title = "Vorlek POS";
// The event the page hears when the window gains or loses the focus: {"focused": true/false}.
inline constexpr std::string_view focus_event = "window://focus";

// The web process's anonymous memory past which the page gets a new one at a moment nobody's work is on the
// screen: well above the 90 MB or so it settles at after its first bills, and far enough short of the 200 MB it
// may take at most for the growth of one bill's screens (up to 25 MB over what it holds at rest).
inline constexpr std::size_t renewal_bytes = std::size_t{140} << 20;

struct WindowSetup {
  PageSource pages;
  // The folders whose files the page may load as pictures, asked at each request.
  std::function<std::vector<std::filesystem::path>()> picture_folders;
  // Where the web view keeps the page's local storage and its caches.
  std::filesystem::path web_data_folder;
  // Called once when the window has been closed.
  std::function<void()> closed;
  // Title and sizes.
  WindowSettings window;
  // When the page tells the window nobody's work is on the screen (back at sign-in, an empty sale, the kitchen
  // board) and its web process holds more than this, the page is loaded anew in a new web process.
  std::size_t renew_above_bytes = renewal_bytes;
  // After the page stopped: the pause before the window tries it again itself.
  std::chrono::milliseconds stopped_retry = std::chrono::seconds(30);
};

// The page in it is kept going by a PageKeeper (app/page_keeper.hpp): loaded again when its web process ends,
// renewed when that process has grown.
class Window {
 public:
  // After gtk_init. Adds the window commands to `router`, which answers every call of the page from then
  // on, attaches the web view to `events`, then shows the window in full screen and loads the start page.
  Window(WindowSetup setup, CallRouter router, PageEvents events);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace app
