#pragma once
// Helpers of the tests that open a real web view: they run themselves again under xvfb-run, turn the main
// loop while they wait, and read values and pictures off the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace display_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the main loop until `done` holds or the time is up.
template <typename Done>
inline bool run_until(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// The page's value of a script expression, as JSON text.
inline std::string page_value(WebKitWebView* view, const std::string& expression) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  const std::string script = "JSON.stringify(" + expression + ") ?? 'undefined'";
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value) {
          char* chars = jsc_value_to_string(value);
          out->text = chars;
          g_free(chars);
          g_object_unref(value);
        } else {
          out->text = std::string("error: ") + (error ? error->message : "");
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      &result);
  run_until([&] { return result.done; }, std::chrono::seconds(10));
  return result.text;
}

inline json seen(WebKitWebView* view) {
  const auto text = page_value(view, "window.seen ?? null");
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    return json(text);
  }
}

inline bool save_snapshot(WebKitWebView* view, const fs::path& file) {
  struct Result {
    bool done = false;
    bool saved = false;
    std::string file;
  } result{false, false, file.string()};
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
        if (surface) {
          out->saved = cairo_surface_write_to_png(surface, out->file.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        out->done = true;
      },
      &result);
  run_until([&] { return result.done; }, std::chrono::seconds(20));
  return result.saved;
}

inline std::optional<fs::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

inline std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

enum class Display { Here, RanElsewhere, NoXvfb };

// The sanitizer options of this process with `more` added.
inline std::string sanitizer_options(const char* variable, std::string_view more) {
  const char* now = std::getenv(variable);
  return (now && *now ? std::string(now) + ":" : std::string()) + std::string(more);
}

// Outside the virtual display: runs the current test again on one, with the web view's sandbox and GPU path
// switched off (they may not start in a container) and the toolkit's own leaks and type-check misses
// suppressed; answers RanElsewhere (a failed run is reported) or NoXvfb. On it (`child_flag` set): answers Here.
// `asan_options` are added to the address sanitizer's options there.
inline Display on_virtual_display(const char* child_flag, std::string_view asan_options = {}) {
  if (std::getenv(child_flag)) return Display::Here;
  const auto xvfb = find_program("xvfb-run");
  if (!xvfb) return Display::NoXvfb;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string folder(VORLEK_APP_TEST_DIR);
  const std::string asan = asan_options.empty() ? std::string() : sanitizer_options("ASAN_OPTIONS", asan_options);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command =
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + std::string(child_flag) +
      "=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 "
      "WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11 NO_AT_BRIDGE=1 "
      "LSAN_OPTIONS=" + shell_quoted("suppressions=" + folder + "/lsan.supp:print_suppressions=0") + " " +
      "UBSAN_OPTIONS=" + shell_quoted(sanitizer_options("UBSAN_OPTIONS", "suppressions=" + folder + "/ubsan.supp")) +
      " " + (asan.empty() ? std::string() : "ASAN_OPTIONS=" + shell_quoted(asan) + " ") +
      shell_quoted(xvfb->string()) + " -a -s " + shell_quoted("-screen 0 1366x768x24") + " " + shell_quoted(self) +
      " --gtest_filter=" + shell_quoted(std::string(test->test_suite_name()) + "." + test->name());
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return Display::RanElsewhere;
}

}  // namespace display_test
