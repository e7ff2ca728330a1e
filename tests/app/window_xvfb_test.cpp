// The real window on a virtual display, drawn as the till ships it. The test runs itself again under
// xvfb-run with the web view's sandbox switched off (it may not start in a container), and with the
// suppressions of the toolkit's own leaks.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/web_process.hpp"
#include "app/window.hpp"
#include "commands/core_slot.hpp"
#include "commands/plugin.hpp"
#include "core/events.hpp"
#include "tests/app/display_test.hpp"
#include "tests/app/pointer_events.hpp"
#include "tests/support/temp_dir.hpp"

namespace window_xvfb_test {

using namespace display_test;

namespace fs = std::filesystem;
using pointer_events::click;
using nlohmann::json;

constexpr const char* child_flag = "VORLEK_WINDOW_TEST_DISPLAY";

const std::map<std::string, std::string, std::less<>> assets = {
    {"/index.html",
     "<!doctype html>\n<html lang=\"en\" data-theme=\"light\">\n<head>\n<meta charset=\"UTF-8\">\n"
     "<title>Vorlek Till</title>\n"
     "<script type=\"module\" crossorigin src=\"/assets/index-test.js\"></script>\n"
     "<script>window.inlineRan = true;</script>\n"
     "</head>\n<body><div id=\"app\"></div></body>\n</html>\n"},
    {"/assets/index-test.js",
     "const shell = window.vorlekShell;\n"
     "const seen = (window.seen = { moduleRan: true });\n"
     "import('/assets/chunk-test.js')\n"
     "  .then((chunk) => { seen.chunk = chunk.answer; }, (failure) => { seen.chunkFailure = String(failure); });\n"
     "shell.invoke('plugin:vorlek-pos|tender_progress', { totalCents: 1000, tenders: [] })\n"
     "  .then((answer) => { seen.progress = answer; }, (failure) => { seen.progressFailure = failure; });\n"
     "shell.invoke('plugin:vorlek-pos|nope', {})\n"
     "  .then((answer) => { seen.nope = answer; }, (failure) => { seen.nopeFailure = failure; });\n"
     "shell.invoke('plugin:window|close', {})\n"
     "  .then((answer) => { seen.close = answer; }, (failure) => { seen.closeFailure = failure; });\n"
     "shell.invoke('plugin:window|is_fullscreen')\n"
     "  .then((answer) => { seen.fullscreen = answer; }, (failure) => { seen.fullscreenFailure = failure; });\n"
     "shell.invoke('plugin:window|set_always_on_top', { value: false })\n"
     "  .then((answer) => { seen.onTop = answer; }, (failure) => { seen.onTopFailure = failure; });\n"
     "shell.invoke('plugin:window|set_fullscreen', { value: 'yes' })\n"
     "  .then((answer) => { seen.badFullscreen = answer; }, (failure) => { seen.badFullscreenFailure = failure; });\n"
     "shell.listen('window://focus', (event) => { (seen.focus ||= []).push(event.focused); });\n"
     "shell.listen('vorlek://till-event', (event) => { seen.event = event; })\n"
     "  .then(() => { seen.listening = true; });\n"},
    // A chunk the page imports when it needs it, as the screens' code is split.
    {"/assets/chunk-test.js", "export const answer = 42;\n"},
};

std::string script_hash(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char text[64] = {};
  EVP_EncodeBlock(text, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(text)) + "'";
}

// The page source as the program's asset table answers: exact key, else the root document.
app::PageSource test_pages() {
  return [](std::string_view path) -> std::optional<app::Page> {
    auto found = assets.find(path);
    if (found == assets.end()) found = assets.find("/index.html");
    const bool html = found->first.ends_with(".html");
    return app::Page{found->second, html ? "text/html" : "text/javascript",
                     html ? "default-src 'self'; img-src 'self' data: asset: asset://localhost; "
                            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self'; "
                            "script-src 'self' " + script_hash(assets.at("/assets/chunk-test.js")) + " " +
                            script_hash(assets.at("/assets/index-test.js"))
                          : ""};
  };
}

void write_picture(const fs::path& file, int width) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 2);
  cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
}

TEST(WindowOnDisplay, OpensFromTheAssetsAndCarriesCallsAndEventsUnderThePolicy) {
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  testing_support::TempDir data;

  commands::Plugin plugin([](fs::path dir) {
    till::HostConfig config;
    config.data_dir = std::move(dir);
    config.start_workers = false;
    config.file_logging = false;
    return config;
  });
  // As the program starts: the plugin (and the core) before the window, the events outlet before both.
  app::PageEvents events;
  commands::Shell shell{[&]() -> std::expected<fs::path, std::string> { return data.path() / "till"; },
                        events.emitter()};
  ASSERT_TRUE(plugin.setup(shell).has_value());
  const fs::path pictures = data.path() / "pictures";
  fs::create_directories(pictures);
  write_picture(pictures / "item 1.png", 3);
  write_picture(data.path() / "elsewhere.png", 5);
  bool closed = false;
  auto window = std::make_unique<app::Window>(
      app::WindowSetup{test_pages(), [&] { return std::vector<fs::path>{pictures}; }, data.path() / "web",
                       [&closed] { closed = true; }, app::WindowSettings{}},
      app::CallRouter([&plugin](commands::Invoke& invoke) { return plugin.invoke_handler(invoke); }), events);
  WebKitWebView* view = window->web_view();

  const bool answered = run_until(
      [&] {
        const auto page = seen(view);
        return page.is_object() && page.contains("listening") &&
               (page.contains("progress") || page.contains("progressFailure")) && page.contains("nopeFailure") &&
               page.contains("closeFailure") && page.contains("fullscreen") && page.contains("onTop") &&
               page.contains("badFullscreenFailure") && (page.contains("chunk") || page.contains("chunkFailure"));
      },
      std::chrono::seconds(60));
  const auto page = seen(view);
  ASSERT_TRUE(answered) << page.dump();

  EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Vorlek POS");
  EXPECT_STREQ(webkit_web_view_get_title(view), "Vorlek Till");
  // Drawn without the compositor, the rendering the web process benchmark measured.
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_TRUE(page.contains("progress")) << page.dump();
  EXPECT_TRUE(page.value("progress", json()).is_object()) << page.dump();
  EXPECT_EQ(page.value("nopeFailure", json()), "Command nope not allowed by ACL");
  EXPECT_EQ(page.value("closeFailure", json()), "Command close not allowed by ACL");
  EXPECT_TRUE(page.value("fullscreen", json()).is_boolean()) << page.dump();
  EXPECT_EQ(page.value("onTop", json("absent")), json()) << page.dump();
  EXPECT_EQ(page.value("badFullscreenFailure", json()), "invalid args `value` for command `set_fullscreen`");
  EXPECT_EQ(page.value("chunk", json()), 42) << page.dump();
  // The policy reaches the page: its inline script has no hash and does not run.
  EXPECT_EQ(page_value(view, "window.inlineRan ?? null"), "null");

  // Focus changes of the window reach the page.
  for (const bool in : {false, true}) {
    GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
    focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window->gtk_window()))));
    focus->focus_change.in = in;
    gtk_widget_send_focus_change(GTK_WIDGET(window->gtk_window()), focus);
    gdk_event_free(focus);
  }
  ASSERT_TRUE(run_until(
      [&] {
        const auto focus = seen(view).value("focus", json::array());
        return focus.size() >= 2 && focus.back() == true;
      },
      std::chrono::seconds(20)))
      << seen(view).dump();

  // Pictures load from the picture folders only.
  const std::string load =
      "for (const [name, path] of " +
      json::array({json::array({"inside", (pictures / "item 1.png").string()}),
                   json::array({"outside", (data.path() / "elsewhere.png").string()})})
          .dump() +
      ") { const img = new Image(); img.onload = () => { window.seen[name] = img.naturalWidth; };"
      " img.onerror = () => { window.seen[name] = 'failed'; }; img.src = vorlekShell.pictureAddress(path); }";
  page_value(view, "(() => { " + load + " })()");
  ASSERT_TRUE(run_until([&] { const auto now = seen(view); return now.contains("inside") && now.contains("outside"); },
                        std::chrono::seconds(20)));
  EXPECT_EQ(seen(view).at("inside"), 3);
  EXPECT_EQ(seen(view).at("outside"), "failed");

  auto core = commands::core_from_state(*plugin.slot());
  ASSERT_TRUE(core.has_value());
  (*core)->events.emit(events::TillEvent(events::kinds::DiskFull{1024}));
  ASSERT_TRUE(run_until([&] { return seen(view).contains("event"); }, std::chrono::seconds(20)));
  EXPECT_EQ(seen(view).at("event"), json({{"event", "disk_full"}, {"free_bytes", 1024}}));

  const auto shot = data.path() / "window.png";
  ASSERT_TRUE(save_snapshot(view, shot));
  EXPECT_GT(fs::file_size(shot), 1000u);
  const char* keep = std::getenv("VORLEK_WINDOW_SNAPSHOT");
  if (keep) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  window.reset();
  plugin.finish();
  EXPECT_FALSE(closed);
}

// A page that starts polls on demand, as the kitchen board polls the hub, and keeps what each one answers.
app::PageSource poll_pages() {
  return [](std::string_view path) -> std::optional<app::Page> {
    if (path == "/assets/poll-test.js")
      return app::Page{"const shell = window.vorlekShell;\n"
                       "const seen = (window.seen = { answers: {}, failures: [], settled: 0 });\n"
                       "window.poll = (round, count) => {\n"
                       "  for (let call = 0; call < count; call++)\n"
                       "    shell.invoke('plugin:vorlek-pos|kitchen_board', { round, call })\n"
                       "      .then((answer) => { seen.answers[round + '/' + call] = answer; },\n"
                       "            (failure) => { seen.failures.push(String(failure)); })\n"
                       "      .finally(() => { seen.settled++; });\n"
                       "};\n"
                       "seen.ready = true;\n",
                       "text/javascript", ""};
    return app::Page{"<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
                     "<title>Polls</title>\n<script type=\"module\" src=\"/assets/poll-test.js\"></script>\n"
                     "</head>\n<body></body>\n</html>\n",
                     "text/html", "default-src 'self'; script-src 'self'"};
  };
}

json poll_answer(int round, int call) {
  // Answers of many sizes, as boards of few and many tickets.
  const auto size = static_cast<std::size_t>(100 + 53 * call);
  return {{"round", round}, {"call", call}, {"tickets", std::string(size, static_cast<char>('a' + call % 26))}};
}

// Turns the main loop for `gap` while the page is left alone: no script runs in it.
void keep_idle(std::chrono::milliseconds gap) {
  run_until([] { return false; }, gap);
}

// Calls stay open across idle gaps longer than the web view keeps its own script context unused (10 s),
// as the kitchen board's 20 s polls do; some are answered before each gap, the rest after it, and the
// next round of polls starts right after. Under the address sanitizer the web view allocates through it;
// without its quarantine, memory the web view frees is handed out again at once, as by its own allocator,
// so a string table left pointing at freed strings shows (a crash, or answer text changed under the test).
TEST(WindowOnDisplay, AnswersPollsThatStayOpenAcrossIdleGaps) {
  const Display display = on_virtual_display(child_flag, "quarantine_size_mb=0");
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  testing_support::TempDir data;
  std::vector<commands::Reply> open;
  app::PageEvents events;
  auto window = std::make_unique<app::Window>(
      app::WindowSetup{poll_pages(), {}, data.path() / "web", {}, app::WindowSettings{}},
      app::CallRouter([&open](commands::Invoke& invoke) {
        if (invoke.command != "kitchen_board") return false;
        open.push_back(invoke.reply);
        return true;
      }),
      events);
  WebKitWebView* view = window->web_view();
  ASSERT_TRUE(run_until([&] { return page_value(view, "window.seen?.ready ?? false") == "true"; },
                        std::chrono::seconds(60)));

  constexpr int rounds = 3;
  constexpr int calls = 60;
  constexpr int early = 15;
  const auto gap = std::chrono::milliseconds(11500);
  json expected = json::object();
  const auto answer = [&](int round, int from, int to) {
    for (int call = from; call < to; ++call) {
      const json text = poll_answer(round, call);
      // Let go once answered, as a command's task does.
      const commands::Reply reply = std::move(open[static_cast<std::size_t>(round * calls + call)]);
      reply.resolve(text.dump());
      expected[std::to_string(round) + "/" + std::to_string(call)] = text;
    }
  };
  const auto page_has_all = [&] { return page_value(view, "window.seen.settled") == std::to_string(expected.size()); };
  for (int round = 0; round < rounds; ++round) {
    page_value(view, "poll(" + std::to_string(round) + ", " + std::to_string(calls) + ")");
    ASSERT_TRUE(run_until([&] { return open.size() == static_cast<std::size_t>((round + 1) * calls); },
                          std::chrono::seconds(20)))
        << open.size();
    answer(round, 0, early);
    ASSERT_TRUE(run_until(page_has_all, std::chrono::seconds(20))) << page_value(view, "window.seen.settled");
    if (round + 1 < rounds) keep_idle(gap);
    answer(round, early, calls);
    ASSERT_TRUE(run_until(page_has_all, std::chrono::seconds(20))) << page_value(view, "window.seen.settled");
  }
  const auto page = seen(view);
  EXPECT_EQ(page.value("failures", json()), json::array());
  EXPECT_EQ(page.value("answers", json()), expected);

  open.clear();
  window.reset();
  keep_idle(std::chrono::milliseconds(200));
}

// A page of one script, served under a policy that lets only the page's own files run.
app::PageSource script_page(std::string script) {
  return [script = std::move(script)](std::string_view path) -> std::optional<app::Page> {
    if (path == "/assets/page-test.js") return app::Page{script, "text/javascript", ""};
    return app::Page{"<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<title>Page</title>\n"
                     "<script type=\"module\" src=\"/assets/page-test.js\"></script>\n</head>\n"
                     "<body><input aria-label=\"Amount\"></body>\n</html>\n",
                     "text/html", "default-src 'self'; script-src 'self'"};
  };
}

// Transitions as the screens play them: one whose element leaves once it has moved, one cancelled once it
// has ended, and one that holds its last frame on an element still shown, which leaves later.
constexpr const char* animations_script = R"js(
const box = () => document.body.appendChild(document.createElement('div'));
const fade = [{ opacity: 1 }, { opacity: 0.5 }];
const leaving = box(), entering = box(), staying = box();
const left = leaving.animate(fade, { duration: 30, fill: 'forwards' });
left.onfinish = () => leaving.remove();
const entered = entering.animate(fade, { duration: 30, fill: 'forwards' });
entered.onfinish = () => entered.cancel();
const stayed = staying.animate(fade, { duration: 30, fill: 'forwards' });
window.animations = { left, entered, stayed };
window.held = () => getComputedStyle(staying).opacity;
window.leaveLater = () => {
  staying.remove();
  box().animate(fade, { duration: 30 });
};
)js";

// Each animation's state once ended, and whether it is still on a timeline.
std::string timelines(WebKitWebView* view) {
  return page_value(view, "Object.fromEntries(Object.entries(window.animations ?? {}).map(([name, a]) =>"
                          " [name, a.timeline === null ? 'off' : a.playState === 'running' ? 'running' : 'on']))");
}

// The web view keeps an animation with a timeline alive, with all its handlers reach: ended ones are taken
// off their timelines, and one holding the last frame of an element still shown keeps it.
TEST(WindowOnDisplay, TakesEndedAnimationsOffTheirTimelines) {
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  testing_support::TempDir data;
  app::PageEvents events;
  auto window = std::make_unique<app::Window>(
      app::WindowSetup{script_page(animations_script), {}, data.path() / "web", {}, app::WindowSettings{}},
      app::CallRouter([](commands::Invoke&) { return false; }), events);
  WebKitWebView* view = window->web_view();

  const json ended = {{"entered", "off"}, {"left", "off"}, {"stayed", "on"}};
  ASSERT_TRUE(run_until([&] { return json::parse(timelines(view)) == ended; }, std::chrono::seconds(30)))
      << timelines(view);
  EXPECT_EQ(page_value(view, "held()"), "\"0.5\"");
  page_value(view, "leaveLater()");
  ASSERT_TRUE(run_until([&] { return json::parse(timelines(view)).value("stayed", "") == "off"; },
                        std::chrono::seconds(30)))
      << timelines(view);
  window.reset();
}

// A page that asks the core's state as the screens do at start, and can type into its field, leave a call
// open and say it is back at sign-in.
constexpr const char* starting_script = R"js(
const shell = window.vorlekShell;
window.seen = {};
shell.invoke('plugin:vorlek-pos|state', {}).then((answer) => { window.seen.start = answer; });
// Marked typed after the page script has looked at the field and told the shell.
window.type = (text) => {
  const field = document.querySelector('input');
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  setTimeout(() => { window.seen.typed = text; }, 0);
};
window.leaveOpen = () => { shell.invoke('plugin:vorlek-pos|kitchen_board', {}).catch(() => {}); };
window.backAtSignIn = () => shell.invoke('plugin:window|back_at_sign_in', {}).then((answer) => { window.seen.back = answer; });
window.atRest = (handover) => shell.invoke('plugin:window|at_rest', { handover }).then((answer) => { window.seen.rest = answer; });
// Taps counted on a button over the top left corner.
const tap = document.createElement('button');
tap.style = 'position: fixed; left: 0; top: 0; width: 300px; height: 300px';
tap.onclick = () => { window.seen.taps = (window.seen.taps ?? 0) + 1; };
document.body.append(tap);
// Back where the page before left off a while after taking back what it handed over, as the screens are once
// their data has come.
shell.invoke('plugin:window|take_handover', {}).then((handover) => {
  window.seen.handover = handover;
  if (handover) setTimeout(() => window.atRest(null), 1000);
});
)js";

// The core's side: each start's state call answered with its count; kitchen board calls left open.
struct StartingCore {
  int starts = 0;
  std::vector<commands::Reply> open;

  app::CallRouter router() {
    return app::CallRouter([this](commands::Invoke& invoke) {
      if (invoke.command == "state") invoke.reply.resolve(std::to_string(++starts));
      else if (invoke.command == "kitchen_board") open.push_back(invoke.reply);
      else return false;
      return true;
    });
  }
};

std::unique_ptr<app::Window> starting_window(StartingCore& core, const fs::path& web, app::PageEvents& events,
                                             std::size_t renew_above = app::renewal_bytes,
                                             std::chrono::milliseconds stopped_retry = std::chrono::minutes(10)) {
  return std::make_unique<app::Window>(
      app::WindowSetup{script_page(starting_script), {}, web, {}, app::WindowSettings{}, renew_above, stopped_retry},
      core.router(), events);
}

// The page answered its start: it asked the core's state for the n-th time.
bool started(WebKitWebView* view, int n) {
  return run_until(
      [&] {
        const auto page = seen(view);
        return page.is_object() && page.value("start", json()) == n;
      },
      std::chrono::seconds(30));
}

// What the page took back at its start, once its ask has been answered (after its state call, or before).
json handed_over(WebKitWebView* view) {
  run_until([&] { return seen(view).contains("handover"); }, std::chrono::seconds(30));
  return seen(view).value("handover", json("not answered"));
}

std::vector<pid_t> web_process_ids() {
  std::vector<pid_t> ids;
  for (const auto& process : app::web_processes()) ids.push_back(process.pid);
  return ids;
}

void kill_web_processes() {
  const auto ids = web_process_ids();
  ASSERT_FALSE(ids.empty());
  for (const pid_t pid : ids) ::kill(pid, SIGKILL);
}

GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next) found = find_widget(GTK_WIDGET(child->data), match);
  g_list_free(children);
  return found;
}

bool notice_shown(app::Window& window) {
  GtkWidget* bar = find_widget(GTK_WIDGET(window.gtk_window()), [](GtkWidget* w) { return GTK_IS_INFO_BAR(w); });
  return bar && gtk_widget_get_visible(bar);
}

GtkWidget* try_again(app::Window& window) {
  return find_widget(GTK_WIDGET(window.gtk_window()), [](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && gtk_widget_is_drawable(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
           std::string_view(gtk_button_get_label(GTK_BUTTON(w))) == "Try again";
  });
}

// Killed, the web process gives way to a new one and the page starts again; text typed into its field is
// said lost. A third end within the minute stops the window loading the page until asked to try again.
TEST(WindowOnDisplay, StartsThePageAgainWhenItsWebProcessEnds) {
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  testing_support::TempDir data;
  StartingCore core;
  app::PageEvents events;
  auto window = starting_window(core, data.path() / "web", events);
  WebKitWebView* view = window->web_view();
  ASSERT_TRUE(started(view, 1)) << seen(view).dump();

  // Text in the field, and a call the core answers after the page has gone.
  page_value(view, "(leaveOpen(), type('500'), true)");
  ASSERT_TRUE(run_until([&] { return core.open.size() == 1 && seen(view).contains("typed"); }, std::chrono::seconds(20)));
  kill_web_processes();
  ASSERT_TRUE(started(view, 2)) << seen(view).dump();
  EXPECT_TRUE(notice_shown(*window));
  EXPECT_EQ(page_value(view, "document.querySelector('input').value"), "\"\"");
  std::exchange(core.open, {}).front().resolve("{\"tickets\":[]}");
  events.send("vorlek://till-event", "{}");
  gtk_info_bar_response(GTK_INFO_BAR(find_widget(GTK_WIDGET(window->gtk_window()),
                                                 [](GtkWidget* w) { return GTK_IS_INFO_BAR(w); })),
                        GTK_RESPONSE_CLOSE);
  EXPECT_FALSE(notice_shown(*window));

  // Nothing typed: nothing said.
  kill_web_processes();
  ASSERT_TRUE(started(view, 3)) << seen(view).dump();
  EXPECT_FALSE(notice_shown(*window));

  kill_web_processes();
  ASSERT_TRUE(run_until([&] { return try_again(*window) != nullptr; }, std::chrono::seconds(30)));
  keep_idle(std::chrono::milliseconds(1000));
  EXPECT_EQ(web_process_ids(), std::vector<pid_t>{});
  EXPECT_EQ(core.starts, 3);

  gtk_button_clicked(GTK_BUTTON(try_again(*window)));
  ASSERT_TRUE(started(view, 4)) << seen(view).dump();
  EXPECT_EQ(try_again(*window), nullptr);
  window.reset();
  keep_idle(std::chrono::milliseconds(200));
}

// Stopped after three ends in a minute, the window tries the page again by itself after a pause.
TEST(WindowOnDisplay, TriesTheStoppedPageAgainByItself) {
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  testing_support::TempDir data;
  StartingCore core;
  app::PageEvents events;
  auto window = starting_window(core, data.path() / "web", events, app::renewal_bytes, std::chrono::seconds(3));
  WebKitWebView* view = window->web_view();
  for (int start = 1; start <= 3; ++start) {
    ASSERT_TRUE(started(view, start)) << seen(view).dump();
    kill_web_processes();
  }
  ASSERT_TRUE(run_until([&] { return try_again(*window) != nullptr; }, std::chrono::seconds(30)));
  ASSERT_TRUE(started(view, 4)) << seen(view).dump();
  EXPECT_EQ(try_again(*window), nullptr);
  window.reset();
  keep_idle(std::chrono::milliseconds(200));
}

// When a page's web process is renewed: past the bound, with nothing typed.
struct RenewalCase {
  const char* name;
  std::size_t bound;
  const char* typed;
  bool renewed;
};
const RenewalCase renewal_cases[] = {
    {"grown past the bound", 0, "", true},
    {"holding typed text", 0, "500", false},
    {"within the bound", std::numeric_limits<std::size_t>::max(), "", false},
};

// Back at sign-in, the page starts again in a new web process when its own has grown past the bound, and not
// while it holds text typed into a field.
TEST(WindowOnDisplay, RenewsAGrownWebProcessWhenThePageIsBackAtSignIn) {
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  for (const auto& c : renewal_cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir data;
    StartingCore core;
    app::PageEvents events;
    auto window = starting_window(core, data.path() / "web", events, c.bound);
    WebKitWebView* view = window->web_view();
    ASSERT_TRUE(started(view, 1)) << seen(view).dump();
    const auto before = web_process_ids();
    page_value(view, "(window.kept = true, type(" + json(c.typed).dump() + "), true)");
    ASSERT_TRUE(run_until([&] { return seen(view).contains("typed"); }, std::chrono::seconds(20)));
    page_value(view, "(backAtSignIn(), true)");
    if (c.renewed) {
      ASSERT_TRUE(started(view, 2)) << seen(view).dump();
      EXPECT_EQ(page_value(view, "window.kept ?? false"), "false");
      EXPECT_NE(web_process_ids(), before);
    } else {
      ASSERT_TRUE(run_until([&] { return seen(view).contains("back"); }, std::chrono::seconds(20))) << seen(view).dump();
      keep_idle(std::chrono::milliseconds(1000));
      EXPECT_EQ(page_value(view, "window.kept ?? false"), "true");
      EXPECT_EQ(web_process_ids(), before);
    }
    EXPECT_FALSE(notice_shown(*window));
    window.reset();
    keep_idle(std::chrono::milliseconds(200));
  }
}

// At rest (no work on the screen), a grown web process gives way to a new one: the new page takes back what
// the old one handed over, once, and a tap pressed while no page was there reaches the new page once it is
// back. Not while text is typed, and not within the bound.
TEST(WindowOnDisplay, RenewsAGrownWebProcessAtRestWithTheHandOverAndTheTapsMeanwhile) {
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const json handover = {{"session", {{"session_uuid", "s-1"}, {"staff_uuid", "staff-1"}}}};
  for (const auto& c : renewal_cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir data;
    StartingCore core;
    app::PageEvents events;
    auto window = starting_window(core, data.path() / "web", events, c.bound);
    WebKitWebView* view = window->web_view();
    ASSERT_TRUE(started(view, 1)) << seen(view).dump();
    EXPECT_EQ(handed_over(view), json()) << seen(view).dump();
    const auto before = web_process_ids();
    page_value(view, "(type(" + json(c.typed).dump() + "), true)");
    ASSERT_TRUE(run_until([&] { return seen(view).contains("typed"); }, std::chrono::seconds(20)));
    page_value(view, "(atRest(" + handover.dump() + "), true)");
    if (c.renewed) {
      // Pressed once the old page has gone, before the new one is there.
      ASSERT_TRUE(run_until([&] { return web_process_ids() != before; }, std::chrono::seconds(20)));
      click(view, 100, 100);
      ASSERT_TRUE(started(view, 2)) << seen(view).dump();
      EXPECT_EQ(handed_over(view), handover);
      ASSERT_TRUE(run_until([&] { return seen(view).contains("taps"); }, std::chrono::seconds(20))) << seen(view).dump();
      keep_idle(std::chrono::milliseconds(500));
      EXPECT_EQ(seen(view).value("taps", 0), 1);
      // Taken once: a page loaded again after that finds nothing.
      kill_web_processes();
      ASSERT_TRUE(started(view, 3)) << seen(view).dump();
      EXPECT_EQ(handed_over(view), json());
    } else {
      ASSERT_TRUE(run_until([&] { return seen(view).contains("rest"); }, std::chrono::seconds(20))) << seen(view).dump();
      keep_idle(std::chrono::milliseconds(1000));
      EXPECT_EQ(web_process_ids(), before);
      click(view, 100, 100);
      ASSERT_TRUE(run_until([&] { return seen(view).contains("taps"); }, std::chrono::seconds(20))) << seen(view).dump();
    }
    window.reset();
    keep_idle(std::chrono::milliseconds(200));
  }
}

}  // namespace window_xvfb_test
