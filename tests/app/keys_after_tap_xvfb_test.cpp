// Keys typed as soon as a tap opens a field (the PIN pad after a name), in the program's own window over the pages compiled into the
// program, on a virtual display, against a till core that is set up with a cashier and a shift. The tap and the
// keys go in as the window system delivers them, so the keys take the web engine's own road to the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/gtk_shell.hpp"
#include "db/shifts.hpp"
#include "tests/app/display_test.hpp"
#include "tests/app/pointer_events.hpp"
#include "tests/auth/staff_fixture.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/shift_rows.hpp"

namespace keys_after_tap_xvfb_test {

using namespace display_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* child_flag = "VORLEK_KEYS_TEST_DISPLAY";
constexpr const char* cashier_name = "Wanjiru";
constexpr const char* cashier_pin = "1357";

// Turns the main loop for `gap`.
void turn_for(std::chrono::milliseconds gap) {
  run_until([] { return false; }, gap);
}

// The program's window on an enrolled till with a cashier (PIN 1357) holding an open shift.
class TillWindow {
 public:
  TillWindow() {
    testing_support::StaffRow cashier = testing_support::staff_row("staff-1", cashier_name, cashier_pin);
    {
      auto conn = rig.connection();
      testing_support::store_staff(conn, cashier);
      EXPECT_TRUE(repo::shifts::open(conn, testing_support::test_shift()).has_value());
    }
    rig.set_setting("setup.completed_at", "1");
    rig.exec(R"(INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', )"
             R"('{"capabilities": ["payment_method", "quantity_on_any_item"]}', 1))");
    rig.restart();
    shell = std::make_unique<app::GtkShell>(app::GtkShellOptions{app_data, [] { return app::updater::Settings{}; }});
    EXPECT_TRUE(shell->make_context().has_value());
    auto opened = shell->open(*rig.plugin);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    if (!opened) return;
    window = *opened;
    view = window->web_view();
    // The window has the keyboard's focus, as the till's only window has; no window manager gives it here.
    gtk_window_present(window->gtk_window());
    GtkWidget* top = GTK_WIDGET(window->gtk_window());
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    focus->focus_change.in = TRUE;
    gtk_widget_send_focus_change(top, focus);
    gdk_event_free(focus);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  ~TillWindow() {
    if (shell) shell->close();
    shell.reset();
    turn_for(200ms);
  }
  TillWindow(const TillWindow&) = delete;
  TillWindow& operator=(const TillWindow&) = delete;

  // Whether the page shows `selector` within a minute.
  bool shows(const std::string& selector) {
    return run_until([&] { return page_value(view, "!!document.querySelector(" + json(selector).dump() + ")") == "true"; },
                     60s);
  }

  testing_support::CommandRig rig;
  testing_support::TempDir web;
  std::function<std::expected<fs::path, std::string>()> app_data = [this]() -> std::expected<fs::path, std::string> {
    return web.path();
  };
  std::unique_ptr<app::GtkShell> shell;
  app::Window* window = nullptr;
  WebKitWebView* view = nullptr;
};

GdkWindow* view_window(WebKitWebView* view) { return gtk_widget_get_window(GTK_WIDGET(view)); }

// A press and release of the key giving `keyval`, with Shift when the keyboard needs it.
void press_key(WebKitWebView* view, guint keyval) {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  const GdkKeymapKey key = count > 0 ? keys[0] : GdkKeymapKey{0, 0, 0};
  g_free(keys);
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(view_window(view)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = key.level == 1 ? GDK_SHIFT_MASK : 0;
    event->key.hardware_keycode = static_cast<guint16>(key.keycode);
    event->key.group = static_cast<guint8>(key.group);
    const gunichar c = gdk_keyval_to_unicode(keyval);
    char text[8] = {};
    if (c >= 0x20) g_unichar_to_utf8(c, text);
    event->key.string = g_strdup(text);
    event->key.length = static_cast<gint>(std::char_traits<char>::length(text));
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// Taps the middle of the first element matching `selector`, then after `after` types `text` ('\n' is Enter),
// keys 30 ms apart, as a person types at once.
void tap_and_type(TillWindow& till, const std::string& selector, std::chrono::milliseconds after,
                  const std::string& text) {
  const auto box = json::parse(page_value(
      till.view, "(() => { const r = document.querySelector(" + json(selector).dump() +
                     ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"));
  pointer_events::click(till.view, box.at(0).get<double>(), box.at(1).get<double>());
  if (after.count() > 0) turn_for(after);
  for (const char c : text) {
    press_key(till.view, c == '\n' ? GDK_KEY_Return : gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
    turn_for(30ms);
  }
}

// Signs the cashier in by tapping the name and typing the PIN `after` the tap; whether the sale screen showed.
bool sign_in(TillWindow& till, std::chrono::milliseconds after) {
  if (!till.shows("ul[aria-label=\"Staff\"] button")) return false;
  tap_and_type(till, "ul[aria-label=\"Staff\"] button", after, cashier_pin);
  return till.shows("section[aria-label=\"Items\"]");
}

constexpr const char* pin_alert = "!!document.querySelector('.pin-pad [role=\"alert\"]')";

class KeysAfterATap : public ::testing::TestWithParam<int> {};

// Each case is typed 0, 20 and 50 ms after the tap's release.
INSTANTIATE_TEST_SUITE_P(AfterTheTap, KeysAfterATap, ::testing::Values(0, 20, 50),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

TEST_P(KeysAfterATap, ThePinTypedAfterTappingTheNameSignsIn) {
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  TillWindow till;
  ASSERT_TRUE(till.view);
  EXPECT_TRUE(sign_in(till, std::chrono::milliseconds(GetParam())))
      << page_value(till.view, "document.body.innerText.slice(0, 400)");
  EXPECT_EQ(page_value(till.view, pin_alert), "false");
}

}  // namespace keys_after_tap_xvfb_test
