// The program's own window shell on a virtual display, over the pages compiled into the program. The test
// runs itself again under xvfb-run, as the window test does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/gtk_shell.hpp"
#include "commands/core_slot.hpp"
#include "commands/plugin.hpp"
#include "core/events.hpp"
#include "tests/app/display_test.hpp"
#include "tests/support/temp_dir.hpp"

namespace gtk_shell_xvfb_test {

using namespace display_test;

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* child_flag = "VORLEK_SHELL_TEST_DISPLAY";


// Calls each key from the page and keeps the answer (or the refusal) under its name in window.seen.
constexpr const char* page_calls = R"js((() => {
  const seen = (window.seen = {});
  const calls = {
    progress: ['plugin:vorlek-pos|tender_progress', { totalCents: 1000, tenders: [] }],
    close: ['plugin:window|close', {}],
    check: ['plugin:updater|check', { headers: { 'X-Vorlek-Channel': 'stable' }, timeout: 30000 }],
    badCheck: ['plugin:updater|check', { timeout: 'soon' }],
    download: ['plugin:updater|download', {}],
    badExit: ['plugin:process|exit', { code: 'x' }],
  };
  for (const [name, [key, args]] of Object.entries(calls))
    vorlekShell.invoke(key, args).then((answer) => { seen[name] = { ok: answer ?? null }; },
                                       (failure) => { seen[name] = { failed: failure }; });
})())js";


// The till's plugin on a fresh data folder, without workers.
commands::Plugin make_plugin() {
  return commands::Plugin([](fs::path dir) {
    till::HostConfig config;
    config.data_dir = std::move(dir);
    config.start_workers = false;
    config.file_logging = false;
    return config;
  });
}

TEST(GtkShellOnDisplay, OpensTheEmbeddedPagesAndAnswersTillProcessAndUpdaterCalls) {
  if (!std::getenv(child_flag) && !find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  testing_support::TempDir data;
  const auto app_data = [&]() -> std::expected<fs::path, std::string> { return data.path() / "Local" / "ke.vorlek.till"; };

  auto plugin = make_plugin();
  // A build without an update server.
  auto shell = std::make_unique<app::GtkShell>(
      app::GtkShellOptions{app_data, [] { return app::updater::Settings{}; }});
  ASSERT_TRUE(shell->make_context().has_value());
  ASSERT_TRUE(plugin.setup(commands::Shell{app_data, shell->emitter()}).has_value());
  auto window = shell->open(plugin);
  ASSERT_TRUE(window.has_value()) << window.error();
  WebKitWebView* view = (*window)->web_view();

  ASSERT_TRUE(run_until(
      [&] {
        const char* title = webkit_web_view_get_title(view);
        return title && std::string(title) == "Vorlek Till" && page_value(view, "typeof window.vorlekShell") == "\"object\"";
      },
      std::chrono::seconds(60)));
  EXPECT_STREQ(gtk_window_get_title((*window)->gtk_window()), "Vorlek POS");

  page_value(view, page_calls);
  const bool answered = run_until(
      [&] {
        const auto page = seen(view);
        return page.is_object() && page.size() == 6;
      },
      std::chrono::seconds(60));
  const auto page = seen(view);
  ASSERT_TRUE(answered) << page.dump();
  EXPECT_TRUE(page.at("progress").value("ok", json()).is_object()) << page.dump();
  EXPECT_EQ(page.at("close"), json({{"failed", "Command close not allowed by ACL"}}));
  EXPECT_EQ(page.at("check"), json({{"failed", "this build has no update server"}}));
  EXPECT_EQ(page.at("badCheck"),
            json({{"failed", "invalid args `timeout` for command `check`: a positive number of milliseconds is "
                             "expected"}}));
  EXPECT_EQ(page.at("download"), json({{"failed", "there is no update to download"}}));
  EXPECT_EQ(page.at("badExit"), json({{"failed", "invalid args `code` for command `exit`: an integer is expected"}}));
  EXPECT_EQ(shell->ending().kind, app::GtkShell::Ending::Kind::closed);

  // A till event from the core's event hub reaches the page through the shell's outlet.
  page_value(view, "(() => { vorlekShell.listen('vorlek://till-event', (event) => { window.seen.event = event; })"
                   ".then(() => { window.seen.listening = true; }); })()");
  ASSERT_TRUE(run_until([&] { return seen(view).contains("listening"); }, std::chrono::seconds(20)));
  auto core = commands::core_from_state(*plugin.slot());
  ASSERT_TRUE(core.has_value());
  (*core)->events.emit(events::TillEvent(events::kinds::DiskFull{2048}));
  ASSERT_TRUE(run_until([&] { return seen(view).contains("event"); }, std::chrono::seconds(20)));
  EXPECT_EQ(seen(view).at("event"), json({{"event", "disk_full"}, {"free_bytes", 2048}}));

  const auto shot = data.path() / "shell.png";
  ASSERT_TRUE(save_snapshot(view, shot));
  EXPECT_GT(fs::file_size(shot), 1000u);
  if (const char* keep = std::getenv("VORLEK_WINDOW_SNAPSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  // Asking to exit ends the loop with the code, after the page has its answer.
  page_value(view, "(() => { vorlekShell.invoke('plugin:process|exit', { code: 7 })"
                   ".then((answer) => { window.seen.exit = answer ?? null; }); })()");
  ASSERT_TRUE(run_until([&] { return seen(view).contains("exit"); }, std::chrono::seconds(20)));
  EXPECT_EQ(shell->ending().kind, app::GtkShell::Ending::Kind::exit);
  EXPECT_EQ(shell->ending().code, 7);

  shell->close();
  shell.reset();
  plugin.finish();
}

TEST(GtkShellOnDisplay, RunsTheLoopWithTheWindowMadeBeforeReadyUntilThePageAsksToExit) {
  if (!std::getenv(child_flag) && !find_program("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  const Display display = on_virtual_display(child_flag);
  if (display == Display::NoXvfb) GTEST_SKIP() << "xvfb-run is not installed";
  if (display == Display::RanElsewhere) return;
  testing_support::TempDir data;
  const auto app_data = [&]() -> std::expected<fs::path, std::string> { return data.path() / "Local" / "ke.vorlek.till"; };
  auto plugin = make_plugin();
  app::GtkShell shell(app::GtkShellOptions{app_data, [] { return app::updater::Settings{}; }});
  ASSERT_TRUE(shell.make_context().has_value());
  ASSERT_TRUE(plugin.setup(commands::Shell{app_data, shell.emitter()}).has_value());

  struct Watch {
    WebKitWebView* view = nullptr;
    bool window_before_ready = false;
    bool asked = false;
  } watch;
  // However the page fares, the loop ends within a minute.
  const guint limit = g_timeout_add_seconds(
      60, [](gpointer raw) -> gboolean { static_cast<app::GtkShell*>(raw)->close(); return G_SOURCE_REMOVE; }, &shell);
  auto ran = shell.run_event_loop(plugin, [&] {
    const app::Window* window = shell.window();
    watch.window_before_ready = window != nullptr && window->gtk_window() != nullptr;
    if (window) watch.view = window->web_view();
    // Once the page is up, it asks to exit with 3.
    g_timeout_add(
        50,
        [](gpointer raw) -> gboolean {
          auto* w = static_cast<Watch*>(raw);
          const char* title = w->view ? webkit_web_view_get_title(w->view) : nullptr;
          if (!title || std::string(title) != "Vorlek Till") return G_SOURCE_CONTINUE;
          webkit_web_view_evaluate_javascript(w->view, "vorlekShell.invoke('plugin:process|exit', { code: 3 })", -1,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
          w->asked = true;
          return G_SOURCE_REMOVE;
        },
        &watch);
  });
  if (GSource* left = g_main_context_find_source_by_id(nullptr, limit)) g_source_destroy(left);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_TRUE(watch.window_before_ready);
  EXPECT_TRUE(watch.asked);
  EXPECT_EQ(shell.ending().kind, app::GtkShell::Ending::Kind::exit);
  EXPECT_EQ(shell.ending().code, 3);
  plugin.finish();
}

}  // namespace gtk_shell_xvfb_test
