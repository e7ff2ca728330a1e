// Keys typed as soon as a tap opens a field (the PIN pad after a name, the Returns search, the suspend label), in
// the program's own window over the pages compiled into the program, on a virtual display, against a till core
// that is set up with a cashier and a shift. The tap and the keys go in as the window system delivers them, so the
// keys take the web engine's own road to the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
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
constexpr const char* cashier_uuid = "staff-1";
constexpr const char* cashier_name = "Wanjiru";
constexpr const char* cashier_pin = "1357";
// Long enough for a sanitized build on two loaded cores; a wait that ends sooner ends at once.
constexpr auto screen_wait = 60s;

// Turns the main loop for `gap`.
void turn_for(std::chrono::milliseconds gap) {
  run_until([] { return false; }, gap);
}

// A cart of one soap (KES 3), as the sale screen sends it.
json soap_cart() {
  return {{"lines", json::array({{{"line_uuid", "0192f0a0-0000-7000-8000-000000000001"},
                                  {"item", {{"source", "catalogue"}, {"item_uuid", "item-soap"}}},
                                  {"quantity", "1"}}})}};
}

testing_support::CommandRigOptions selling_till() {
  testing_support::CommandRigOptions options;
  options.adjust_config = [](till::HostConfig& config) { config.min_free_disk_bytes = 0; };
  return options;
}

// A till core with a cashier (PIN 1357) holding an open shift, soap for sale and returns allowed; then, once
// `open` is called, the program's window over it.
class TillWindow {
 public:
  TillWindow() {
    testing_support::StaffRow cashier = testing_support::staff_row(cashier_uuid, cashier_name, cashier_pin);
    {
      auto conn = rig.connection();
      testing_support::store_staff(conn, cashier);
      EXPECT_TRUE(repo::shifts::open(conn, testing_support::test_shift()).has_value());
    }
    rig.set_setting("setup.completed_at", "1");
    // As enrolment leaves it: the next receipt is the first.
    rig.exec("INSERT OR REPLACE INTO receipt_counter (id, next_value) VALUES (1, 1)");
    rig.exec(R"(INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES ('tenant_settings', )"
             R"('{"capabilities": ["payment_method", "quantity_on_any_item", "returns"]}', 1))");
    rig.exec("INSERT INTO catalogue_items (uuid, name, kind, price_cents, pricing_type, tracks_stock, is_active, "
             "is_custom, sort_order, age_restricted, is_deposit, deposit_item_uuid, deposit_quantity, package_items, "
             "updated_seq, counts_as_visit, search_text) VALUES "
             "('item-soap', 'Soap', 'product', 300, 'fixed', 0, 1, 0, 0, 0, 0, NULL, 1, '[]', 1, 0, 'soap')");
    rig.restart();
  }
  ~TillWindow() {
    if (shell) shell->close();
    shell.reset();
    turn_for(200ms);
  }
  TillWindow(const TillWindow&) = delete;
  TillWindow& operator=(const TillWindow&) = delete;

  // Opens the window on the core as it is now; whether it opened.
  bool open() {
    shell = std::make_unique<app::GtkShell>(app::GtkShellOptions{app_data, [] { return app::updater::Settings{}; }});
    EXPECT_TRUE(shell->make_context().has_value());
    auto opened = shell->open(*rig.plugin);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    if (!opened) return false;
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
    return true;
  }

  // The page's value of `expression`, parsed.
  json value(const std::string& expression) {
    const std::string text = page_value(view, expression);
    try {
      return json::parse(text);
    } catch (const json::exception&) {
      return json(text);
    }
  }
  // Whether the page's `condition` (a script expression) holds within `limit`.
  bool holds(const std::string& condition, std::chrono::milliseconds limit = screen_wait) {
    return run_until([&] { return value("!!(" + condition + ")") == json(true); }, limit);
  }
  // The start of the page's text, for a failure's message.
  std::string shown() { return page_value(view, "document.body.innerText.slice(0, 600)"); }

  testing_support::CommandRig rig{selling_till()};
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

// A script expression for the first element matching `selector` whose text is `text` (any text when empty).
std::string element(const std::string& selector, const std::string& text = "") {
  return "[...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => " +
         (text.empty() ? std::string("true") : "e.textContent.trim() === " + json(text).dump()) + ")";
}

// Taps the middle of `target` (a script expression for an element) once it shows and is enabled; whether it did.
bool tap(TillWindow& till, const std::string& target) {
  if (!till.holds("(" + target + ") && !(" + target + ").disabled")) return false;
  const auto box = till.value("(() => { const r = (" + target +
                              ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
  if (!box.is_array() || box.size() != 2) return false;
  pointer_events::click(till.view, box.at(0).get<double>(), box.at(1).get<double>());
  return true;
}

// Taps `target`, then after `after` types `text` ('\n' is Enter), keys 30 ms apart, as a person types at once.
bool tap_and_type(TillWindow& till, const std::string& target, std::chrono::milliseconds after,
                  const std::string& text) {
  if (!tap(till, target)) return false;
  if (after.count() > 0) turn_for(after);
  for (const char c : text) {
    press_key(till.view, c == '\n' ? GDK_KEY_Return : gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
    turn_for(30ms);
  }
  return true;
}

const std::string staff_name = element("ul[aria-label=\"Staff\"] button");
const std::string items = "document.querySelector('section[aria-label=\"Items\"]')";
const std::string pin_alert = "document.querySelector('.pin-pad [role=\"alert\"]')";

// Signs the cashier in by taps alone (the name, then the PIN pad's keys); whether the sale screen showed.
bool sign_in_by_taps(TillWindow& till) {
  if (!tap(till, staff_name)) return false;
  for (const char digit : std::string(cashier_pin))
    if (!tap(till, element(".pin-pad .keys button", std::string(1, digit)))) return false;
  return till.holds(items);
}

// One field opened by a tap: what the core holds first, what is tapped, what is typed and how it must arrive.
struct Case {
  std::string name;
  // Sets the core up before the window opens; answers the text to type after the tap.
  std::function<std::string(TillWindow&)> prepare;
  // Brings the page to the tap (signed in, a line in the cart); whether it got there.
  std::function<bool(TillWindow&)> reach;
  std::string target;  // a script expression for what is tapped
  // Whether `typed` arrived whole, once the page has acted on it.
  std::function<::testing::AssertionResult(TillWindow&, const std::string& typed)> arrived;
};

::testing::AssertionResult failed(TillWindow& till, const std::string& what) {
  return ::testing::AssertionFailure() << what << "; the page shows: " << till.shown();
}

const std::string returns_search = "document.querySelector('[role=\"dialog\"] form.search input')";
const std::string return_found = "document.querySelector('.return-detail .sale-head h3')";
const std::string return_error = "document.querySelector('.return-detail [role=\"alert\"]')";
const std::string suspend_dialog =
    "[...document.querySelectorAll('[role=\"dialog\"]')].some((d) => d.textContent.includes('Suspend this'))";

const std::vector<Case> cases = {
    {"Pin",
     [](TillWindow&) { return std::string(cashier_pin); },
     [](TillWindow&) { return true; },
     staff_name,
     [](TillWindow& till, const std::string&) {
       if (!till.holds(items)) return failed(till, "the sale screen did not show");
       if (till.value("!!" + pin_alert) != json(false)) return failed(till, "the PIN pad refused the PIN");
       return ::testing::AssertionSuccess();
     }},
    // The receipt number of a sale completed in the cashier's shift, with Enter.
    {"ReturnsSearch",
     [](TillWindow& till) {
       const json session = till.rig.session(cashier_uuid, "cashier", {}, cashier_name);
       const json sold = till.rig.ok("complete_sale", {{"session", session},
                                                        {"cart", soap_cart()},
                                                        {"tenders", json::array({{{"method", "cash"}, {"amount_cents", 300}}})},
                                                        {"approvals", json::array()}});
       const std::string receipt = sold.is_object() ? sold.value("receipt_number", std::string()) : std::string();
       return receipt.empty() ? receipt : receipt + "\n";
     },
     sign_in_by_taps,
     element(".cart-buttons button", "Returns"),
     [](TillWindow& till, const std::string& typed) {
       const std::string receipt = typed.substr(0, typed.size() - 1);
       if (!till.holds(return_found + " || " + return_error)) return failed(till, "the search found nothing");
       const json search = till.value(returns_search + "?.value");
       if (search != json(receipt)) return failed(till, "the search holds " + search.dump());
       if (till.value("!!" + return_error) != json(false)) return failed(till, "the search was refused");
       const json found = till.value(return_found + ".textContent.trim()");
       if (found != json(receipt)) return failed(till, "the search found " + found.dump());
       return ::testing::AssertionSuccess();
     }},
    // A label and Enter, on the sale kept with a line before sign-in.
    {"SuspendLabel",
     [](TillWindow& till) {
       const json session = till.rig.session(cashier_uuid, "cashier", {}, cashier_name);
       till.rig.ok("save_open_sale", {{"session", session}, {"sale", {{"version", 1}, {"cart", soap_cart()}}}});
       return std::string("Table 4\n");
     },
     [](TillWindow& till) { return sign_in_by_taps(till) && till.holds(element(".cart .lines .line")); },
     element(".cart button", "Suspend"),
     [](TillWindow& till, const std::string& typed) {
       const std::string label = typed.substr(0, typed.size() - 1);
       // The Enter typed closes the dialog, maybe before it was ever looked at: the core's parked sale tells.
       json parked;
       run_until([&] { return (parked = till.rig.ok("parked_sales")).is_array() && !parked.empty(); }, screen_wait);
       if (!parked.is_array() || parked.empty()) return failed(till, "nothing was suspended");
       if (!till.holds("!(" + suspend_dialog + ")")) return failed(till, "the suspend dialog stayed open");
       std::vector<std::string> labels;
       for (const json& sale : parked) labels.push_back(sale.value("label", std::string()));
       if (labels != std::vector<std::string>{label}) return failed(till, "suspended as " + json(labels).dump());
       return ::testing::AssertionSuccess();
     }},
};

class KeysAfterATap : public ::testing::TestWithParam<std::tuple<Case, int>> {};

// Each case is typed 0, 20 and 50 ms after the tap's release.
INSTANTIATE_TEST_SUITE_P(AfterTheTap, KeysAfterATap, ::testing::Combine(::testing::ValuesIn(cases),
                                                                        ::testing::Values(0, 20, 50)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::to_string(std::get<1>(info.param)) + "ms";
                         });

TEST_P(KeysAfterATap, ArriveWholeInTheFieldTheTapOpens) {
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;
  const auto& [typing, after] = GetParam();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  TillWindow till;
  const std::string typed = typing.prepare(till);
  ASSERT_FALSE(typed.empty());
  ASSERT_TRUE(till.open());
  ASSERT_TRUE(typing.reach(till)) << till.shown();
  ASSERT_TRUE(tap_and_type(till, typing.target, std::chrono::milliseconds(after), typed)) << till.shown();
  EXPECT_TRUE(typing.arrived(till, typed));
}

}  // namespace keys_after_tap_xvfb_test
