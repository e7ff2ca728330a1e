#pragma once
// Driving a real web view on a virtual display, for the tests and benchmarks that open one: the command that
// runs a program under xvfb-run as the till runs there, turning the main loop while waiting, and reading
// values and pictures off the page.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <expected>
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

// A script's answer as text, or the engine's error; releases both.
inline std::expected<std::string, std::string> script_answer(JSCValue* value, GError* error) {
  if (!value) {
    std::string why = error ? error->message : "no answer";
    if (error) g_error_free(error);
    return std::unexpected(why);
  }
  char* chars = jsc_value_to_string(value);
  std::string text(chars);
  g_free(chars);
  g_object_unref(value);
  return text;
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
        const auto answer = script_answer(value, error);
        out->text = answer ? *answer : "error: " + answer.error();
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

// The sanitizer options of this process with `more` added.
inline std::string sanitizer_options(const char* variable, std::string_view more) {
  const char* now = std::getenv(variable);
  return (now && *now ? std::string(now) + ":" : std::string()) + std::string(more);
}

// The shell command that runs `program_and_args` (quoted already) under xvfb-run on a 1366x768 screen, with
// `env` (env's options, then assignments, quoted already) added, the web view's sandbox switched off (it may
// not start in a container) and GL drawn in software, as on a till without a GPU.
inline std::string virtual_display_command(const fs::path& xvfb, std::string_view env, std::string_view program_and_args) {
  return "env " + std::string(env) +
         " WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 "
         "GDK_BACKEND=x11 NO_AT_BRIDGE=1 " + shell_quoted(xvfb.string()) + " -a -s " +
         shell_quoted("-screen 0 1366x768x24") + " " + std::string(program_and_args);
}

}  // namespace display_test
