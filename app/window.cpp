/*
 * Builds the GTK window around a WebKit view and connects the page with the rest of the program.
 * Impl holds the state, and its address is the data pointer of the callbacks. A page's call enters
 * on_message, is parsed and goes to the router, and the answer returns through a PageAnswer on the
 * main thread. The scheme handlers serve pages and pictures, and window signals update the state
 * or become page events. The constructor makes the parts in the order they need each other and
 * loads the first page last; the destructor cuts the signals before it releases the objects.
 */
#include "app/window.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "app/page_keeper.hpp"
#include "app/webview_script.hpp"
#include "records/bounded_json.hpp"

namespace app {
namespace {

using nlohmann::json;

// The page's side of one call: the answer goes back on the main thread, whatever thread gives it. It goes as
// the text of the reply's error message, which the page script reads as the answer, and never as a script
// value: WebKit copies a reply value through a script context of its own, which it drops after 10 s unused
// and then makes anew. A value made in the context of a call older than that was copied from one script VM
// into the string table of another, and freeing the first VM left that table pointing at freed strings.
class PageAnswer {
 public:
  // Takes a reference of its own, because the answer may come long after the signal handler has
  // returned.
  explicit PageAnswer(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  // The last owner may let go on another thread, so the reference is given back on the main loop.
  // The job captures the pointer, not `this`, which is gone by then.
  ~PageAnswer() {
    post_to_main([reply = reply_] { webkit_script_message_reply_unref(reply); });
  }
  // A copy would give back the same reference twice.
  PageAnswer(const PageAnswer&) = delete;
  PageAnswer& operator=(const PageAnswer&) = delete;

  // The queued job shares ownership, so the reply outlives the sending even when the command has
  // already dropped its Reply.
  static void send(const std::shared_ptr<PageAnswer>& self, std::string envelope) {
    post_to_main([self, envelope = std::move(envelope)] {
      webkit_script_message_reply_return_error_message(self->reply_, envelope.c_str());
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
};

// Gives empty text for a property that is missing or not a string. Both the value and the
// characters are the caller's to release, hence the two frees.
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  if (value) g_object_unref(value);
  return text;
}

std::string_view scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon);
}

void finish_with(WebKitURISchemeRequest* request, Page page) {
  // The body moves to the heap and the GBytes deletes it with its last reference, so WebKit can go
  // on reading the stream after this function returns and the bytes are not copied again.
  auto* bytes = new std::string(std::move(page.bytes));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!page.policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop the references made here; the request and the response keep the ones they need.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// None when the key is missing, the value is not a boolean (the text "true" is not one) or `args`
// is not an object, for which find gives end().
std::optional<bool> bool_arg(const json& args, const char* key) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

}  // namespace

// Callbacks and commands keep this object's address, so it must stay in place; the Window holds it
// by pointer for that.
struct Window::Impl {
  WindowSetup setup;
  CallRouter router;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  PageEvents events;
  // Set from the window's state events, so it follows changes made by the window manager as well
  // as those asked for by the page.
  bool fullscreen = false;
  std::unique_ptr<PageKeeper> keeper;

  Impl(WindowSetup s, CallRouter r, PageEvents e) : setup(std::move(s)), router(std::move(r)), events(std::move(e)) {}

  // False once the view is gone or before it has an address.
  bool shows_own_pages() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && scheme_of(uri) == page_scheme;
  }

  void add_window_commands() {
    router.add("plugin:window|minimize", [this](const json&, commands::Reply reply) {
      gtk_window_iconify(GTK_WINDOW(window));
      // A resolved answer is JSON text, placed in the envelope as it stands: here the page gets
      // {"ok":null}.
      reply.resolve("null");
    });
    router.add("plugin:window|set_fullscreen", [this](const json& args, commands::Reply reply) {
      const auto value = bool_arg(args, "value");
      if (!value) return reply.reject("invalid args `value` for command `set_fullscreen`");
      if (*value)
        gtk_window_fullscreen(GTK_WINDOW(window));
      else
        gtk_window_unfullscreen(GTK_WINDOW(window));
      reply.resolve("null");
    });
    router.add("plugin:window|set_always_on_top", [this](const json& args, commands::Reply reply) {
      const auto value = bool_arg(args, "value");
      if (!value) return reply.reject("invalid args `value` for command `set_always_on_top`");
      gtk_window_set_keep_above(GTK_WINDOW(window), *value);
      reply.resolve("null");
    });
    router.add("plugin:window|is_fullscreen",
               [this](const json&, commands::Reply reply) { reply.resolve(fullscreen ? "true" : "false"); });
    keeper->add_commands(router);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const bool object = jsc_value_is_object(message);
    const std::string key = object ? string_property(message, "key") : std::string();
    const std::string args_text = object ? string_property(message, "args") : std::string();
    // Shared by both lambdas below, so the reply is released when the last copy of either has
    // gone.
    auto answer = std::make_shared<PageAnswer>(reply);
    // The success text is joined in unquoted and must be valid JSON, while a rejection is
    // serialised here: the text "not found" becomes {"error":"not found"}.
    commands::Reply answers(
        key, [answer](std::string text) { PageAnswer::send(answer, "{\"ok\":" + text + "}"); },
        [answer](json rejection) { PageAnswer::send(answer, json{{"error", std::move(rejection)}}.dump()); });
    json args = json::object();
    // Empty text leaves the empty object in place; text that does not parse is answered here and
    // does not reach the router.
    if (!args_text.empty()) {
      auto parsed = ::json::parse_value(args_text);
      if (!parsed) {
        answers.reject("the arguments are not JSON: " + parsed.error().message);
        return TRUE;
      }
      args = std::move(*parsed);
    }
    // Asked anew at each call, so the grant check judges the page shown now and not the one first
    // loaded.
    const Caller caller{main_window_label, self->shows_own_pages()};
    self->router.call(caller, key, std::move(args), args_text, std::move(answers));
    return TRUE;
  }

  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto page = self->setup.pages ? self->setup.pages(path ? path : "") : std::nullopt;
    if (!page) return finish_not_found(request, "not found");
    finish_with(request, std::move(*page));
  }

  static void on_picture_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* self = static_cast<Impl*>(data);
    // The folders are asked for at each request, so a changed list counts from the next picture
    // on; without a callback the list is empty and pictures are refused.
    const auto folders = self->setup.picture_folders ? self->setup.picture_folders()
                                                     : std::vector<std::filesystem::path>{};
    auto page = serve_picture(webkit_uri_scheme_request_get_path(request), folders);
    if (!page) {
      spdlog::debug("picture refused: {}", page.error());
      return finish_not_found(request, page.error());
    }
    finish_with(request, std::move(*page));
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Links and scripts that ask for a new window get none; TRUE tells WebKit that the decision
    // has been made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Compares the scheme alone: another page under "vorlek:" may load, while "https:" and
      // "about:blank" are refused.
      if (!uri || scheme_of(uri) != page_scheme) {
        SPDLOG_WARN("navigation refused: {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    // Moves within our own pages and decisions of other types are left to WebKit's default.
    return FALSE;
  }

  // Serves both focus signals; `in` tells them apart. FALSE lets GTK's own handling go on.
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    static_cast<Impl*>(data)->events.send(focus_event, event->in ? R"({"focused":true})" : R"({"focused":false})");
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<Impl*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  // Runs when GTK destroys the window while this object still lives. The widget pointers are
  // cleared first, so the `closed` callback finds no window or view, events are dropped from here
  // on and the destructor skips what is gone.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->keeper) self->keeper->forget_widgets();
    self->window = nullptr;
    self->view = nullptr;
    self->events.detach();
    if (self->setup.closed) self->setup.closed();
  }
};

Window::Window(WindowSetup setup, CallRouter router, PageEvents events)
    : impl_(std::make_unique<Impl>(std::move(setup), std::move(router), std::move(events))) {
  auto& m = *impl_;

  // With no folder set, an ephemeral manager keeps the web data in memory; otherwise data and
  // cache get a sub-folder each.
  WebKitWebsiteDataManager* data =
      m.setup.web_data_folder.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", (m.setup.web_data_folder / "data").c_str(),
                                            "base-cache-directory", (m.setup.web_data_folder / "cache").c_str(),
                                            nullptr);
  m.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m.context);
  // Custom schemes start without these rights: "secure" lets WebKit treat their content as a
  // secure origin, "CORS enabled" lets cross-origin requests be made to them.
  for (const auto scheme : {page_scheme, picture_scheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(m.context, std::string(page_scheme).c_str(), &Impl::on_page_request,
                                         impl_.get(), nullptr);
  webkit_web_context_register_uri_scheme(m.context, std::string(picture_scheme).c_str(),
                                         &Impl::on_picture_request, impl_.get(), nullptr);

  m.content = webkit_user_content_manager_new();
  // Injected at document start, so `vorlekShell` exists before the page's own scripts run, and in
  // the top frame alone, so sub-frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(std::string(page_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m.content, script);
  webkit_user_script_unref(script);
  const std::string handler(message_handler_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(m.content, handler.c_str(), nullptr);
  // The part after "::" narrows the signal to this handler's name, the one the page script posts
  // its calls to.
  g_signal_connect(m.content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&Impl::on_message), impl_.get());

  // The context and the content manager can be set just at construction, so both must be ready
  // before the view is made.
  m.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m.context, "user-content-manager",
                                        m.content, nullptr));
  // No compositing: on a till without a GPU the compositor paints through software GL, which holds about
  // twice the memory of the page drawn without it, grows with every bill and answers taps no faster.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(m.view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  m.events.attach(m.view);
  g_signal_connect(m.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), impl_.get());
  // Must come before add_window_commands, which calls the keeper, and before the window takes the
  // keeper's widget as its child.
  m.keeper = std::make_unique<PageKeeper>(m.view, m.content, RenewalRule{m.setup.renew_above_bytes},
                                          StoppedRetry{m.setup.stopped_retry});
  m.add_window_commands();

  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(m.window);
  const WindowSettings& settings = m.setup.window;
  gtk_window_set_title(window, std::string(settings.title).c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  // GDK_HINT_MIN_SIZE makes GTK read the two minimum fields and ignore the rest.
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (settings.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorated);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_container_add(GTK_CONTAINER(m.window), m.keeper->widget());
  g_signal_connect(m.window, "focus-in-event", G_CALLBACK(&Impl::on_focus), impl_.get());
  g_signal_connect(m.window, "focus-out-event", G_CALLBACK(&Impl::on_focus), impl_.get());
  g_signal_connect(m.window, "window-state-event", G_CALLBACK(&Impl::on_state), impl_.get());
  g_signal_connect(m.window, "destroy", G_CALLBACK(&Impl::on_destroy), impl_.get());
  // Asked for before the window is shown, so it need not appear at its default size first.
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (settings.maximised) gtk_window_maximize(window);
  if (settings.visible) gtk_widget_show_all(m.window);
  // Comes last, when the schemes, the script, the message handler and the signals are in place; an
  // earlier load could reach a page with no shell to call.
  webkit_web_view_load_uri(m.view, std::string(start_address).c_str());
}

Window::~Window() {
  auto& m = *impl_;
  // The keeper goes first, while the widgets it was given still exist.
  m.keeper.reset();
  if (m.view) g_signal_handlers_disconnect_by_data(m.view, impl_.get());
  if (m.window) {
    // Also cuts the "destroy" signal, so on_destroy does not run and `closed` is not called when
    // the program itself drops the Window.
    g_signal_handlers_disconnect_by_data(m.window, impl_.get());
    gtk_widget_destroy(m.window);
  }
  // Emitters share this state and may outlive the window; with no view, events still in the queue
  // are dropped.
  m.events.detach();
  if (m.content) {
    // The content manager and the context carry references from the constructor, given back here
    // once the window is gone.
    g_signal_handlers_disconnect_by_data(m.content, impl_.get());
    g_object_unref(m.content);
  }
  if (m.context) g_object_unref(m.context);
}

// Null once the window has been destroyed, so callers must check.
GtkWindow* Window::gtk_window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }

WebKitWebView* Window::web_view() const { return impl_->view; }

}  // namespace app
