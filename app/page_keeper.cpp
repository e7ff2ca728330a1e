#include "app/page_keeper.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/shell_log.hpp"
#include "app/web_process.hpp"
#include "app/webview_pages.hpp"
#include "app/webview_script.hpp"

namespace app {
namespace {

using nlohmann::json;

constexpr guint notice_seconds = 20;
// Taps and keys held for the new page are given to it once it says it is at rest, or this long after it loaded.
constexpr guint held_input_seconds = 3;
// What the page handed over is dropped when no new page took it this long after the renewal.
constexpr guint handover_seconds = 60;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went past its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "was ended";
}

// The largest of this program's web processes: with one view, the page's (another may be starting or ending).
std::size_t page_process_bytes() {
  std::size_t most = 0;
  for (const auto& process : web_processes()) most = std::max(most, process.anonymous_bytes);
  return most;
}

GtkWidget* wrapped_label(const char* text, const char* style_class) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  if (style_class) gtk_style_context_add_class(gtk_widget_get_style_context(label), style_class);
  return label;
}

bool is_input(GdkEventType type) {
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_SCROLL:
      return true;
    default:
      return false;
  }
}

void remove_source(guint& source) {
  if (source) g_source_remove(source);
  source = 0;
}

}  // namespace

bool PageEnds::stop_after(Clock::time_point now) {
  std::erase_if(ends_, [&](Clock::time_point end) { return now - end > apart; });
  ends_.push_back(now);
  return ends_.size() >= to_stop;
}

struct PageKeeper::Impl {
  WebKitWebView* view;
  WebKitUserContentManager* content;
  RenewalRule rule;
  StoppedRetry retry;
  // The stops since the page last came to rest.
  std::size_t stops = 0;
  // The web view, or in its place why the page stopped; over them, the notice of typing lost.
  GtkWidget* overlay = nullptr;
  GtkWidget* pages = nullptr;
  GtkWidget* notice = nullptr;
  // Whether the page holds text typed into a field, as it last said.
  bool typed = false;
  // The keeper ended the web process itself, for a new one.
  bool renewing = false;
  std::optional<RenewalRule::Clock::time_point> last_renewal;
  PageEnds ends;
  // What the page handed over before its renewal, until the new page takes it.
  std::optional<std::string> handover;
  // Taps and keys pressed from the renewal until the new page is back.
  bool holding = false;
  std::vector<GdkEvent*> held;
  guint load_source = 0;
  guint renewal_source = 0;
  guint notice_source = 0;
  guint held_source = 0;
  guint handover_source = 0;
  guint retry_source = 0;
  bool pending = false;

  Impl(WebKitWebView* v, WebKitUserContentManager* c, RenewalRule r, StoppedRetry t)
      : view(v), content(c), rule(r), retry(t) {}

  ~Impl() {
    for (guint* source : {&load_source, &renewal_source, &notice_source, &held_source, &handover_source, &retry_source})
      remove_source(*source);
    drop_held();
    forget_handover();
  }

  void forget_handover() {
    if (handover) std::fill(handover->begin(), handover->end(), '\0');
    handover.reset();
    remove_source(handover_source);
  }

  void drop_held() {
    for (GdkEvent* event : held) gdk_event_free(event);
    held.clear();
  }

  // Asked at rest, with what the page holds there (none at sign-in): renewed when due.
  void at_rest(std::optional<std::string> handed_over) {
    stops = 0;
    if (holding && !renewing) give_held();
    if (renewal_source || renewing || !view) return;
    const auto now = RenewalRule::Clock::now();
    const std::size_t held_bytes = page_process_bytes();
    if (!rule.due(held_bytes, typed, last_renewal, now)) return;
    shell_log()->info("the page's web process holds {} MB: the page starts again in a new one", held_bytes >> 20);
    forget_handover();
    handover = std::move(handed_over);
    if (handover) handover_source = g_timeout_add_seconds(handover_seconds, &Impl::handover_timed_out, this);
    pending = true;
    renewal_source = g_idle_add(&Impl::renew, this);
  }

  static gboolean renew(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->renewal_source = 0;
    self->pending = false;
    if (!self->view) return G_SOURCE_REMOVE;
    self->renewing = true;
    self->holding = true;
    self->last_renewal = RenewalRule::Clock::now();
    webkit_web_view_terminate_web_process(self->view);
    return G_SOURCE_REMOVE;
  }

  static gboolean handover_timed_out(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->handover_source = 0;
    self->forget_handover();
    return G_SOURCE_REMOVE;
  }

  // The new page is back: what was pressed meanwhile reaches it, in order.
  void give_held() {
    holding = false;
    remove_source(held_source);
    auto events = std::exchange(held, {});
    if (!events.empty()) shell_log()->info("{} taps and keys pressed while the page started again reach it", events.size());
    for (GdkEvent* event : events) {
      if (view) gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }

  static gboolean held_timed_out(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->held_source = 0;
    self->give_held();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->holding || !is_input(event->type)) return FALSE;
    self->held.push_back(gdk_event_copy(event));
    return TRUE;
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const bool asked = std::exchange(self->renewing, false) && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
    const bool lost = std::exchange(self->typed, false);
    if (!asked) {
      if (self->ends.stop_after(PageEnds::Clock::now())) {
        shell_log()->error("the page's web process {} ({} times in a minute): the window stops loading the page",
                           termination_text(reason), self->ends.recent());
        self->holding = false;
        self->drop_held();
        self->forget_handover();
        self->hide_notice();
        if (self->pages) gtk_stack_set_visible_child_name(GTK_STACK(self->pages), "stopped");
        const auto pause = self->retry.after(++self->stops);
        remove_source(self->retry_source);
        self->retry_source = g_timeout_add(static_cast<guint>(pause.count()), &Impl::retry_timed_out, self);
        return;
      }
      shell_log()->warn("the page's web process {}{}: the page starts again in a new one", termination_text(reason),
                        lost ? ", with text typed into a field" : "");
      if (lost) self->show_notice();
    }
    if (self->load_source == 0) self->load_source = g_idle_add(&Impl::load_page, self);
  }

  static gboolean load_page(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->load_source = 0;
    if (self->view) webkit_web_view_load_uri(self->view, std::string(start_address).c_str());
    return G_SOURCE_REMOVE;
  }

  static gboolean retry_timed_out(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->retry_source = 0;
    shell_log()->info("the window tries the page again");
    try_again(self);
    return G_SOURCE_REMOVE;
  }

  static void on_try_again(GtkButton*, gpointer data) { try_again(static_cast<Impl*>(data)); }

  static void try_again(Impl* self) {
    remove_source(self->retry_source);
    self->ends.clear();
    if (self->pages) gtk_stack_set_visible_child_name(GTK_STACK(self->pages), "page");
    load_page(self);
  }

  static void on_typed(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    static_cast<Impl*>(data)->typed = jsc_value_to_boolean(webkit_javascript_result_get_js_value(result));
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->typed = false;
    if (event == WEBKIT_LOAD_FINISHED && self->holding && !self->renewing && !self->held_source)
      self->held_source = g_timeout_add_seconds(held_input_seconds, &Impl::held_timed_out, self);
  }

  void show_notice() {
    if (!notice) return;
    gtk_widget_show(notice);
    remove_source(notice_source);
    notice_source = g_timeout_add_seconds(notice_seconds, &Impl::notice_timed_out, this);
  }

  void hide_notice() {
    if (notice) gtk_widget_hide(notice);
    remove_source(notice_source);
  }

  static gboolean notice_timed_out(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->notice_source = 0;
    self->hide_notice();
    return G_SOURCE_REMOVE;
  }

  static void on_notice_answered(GtkInfoBar*, gint, gpointer data) { static_cast<Impl*>(data)->hide_notice(); }

  void make_widgets() {
    overlay = gtk_overlay_new();
    pages = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(pages), GTK_WIDGET(view), "page");
    GtkWidget* stopped = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_halign(stopped, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(stopped, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(stopped), wrapped_label("The till's screen keeps stopping.", "title"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(stopped),
                       wrapped_label("Sales, bills and everything else saved are kept. Try again; if the screen "
                                     "stops again, restart Vorlek POS or call Vorlek support.",
                                     nullptr),
                       FALSE, FALSE, 0);
    GtkWidget* again = gtk_button_new_with_label("Try again");
    gtk_widget_set_halign(again, GTK_ALIGN_CENTER);
    g_signal_connect(again, "clicked", G_CALLBACK(&Impl::on_try_again), this);
    gtk_box_pack_start(GTK_BOX(stopped), again, FALSE, FALSE, 0);
    gtk_stack_add_named(GTK_STACK(pages), stopped, "stopped");
    gtk_container_add(GTK_CONTAINER(overlay), pages);

    notice = gtk_info_bar_new_with_buttons("OK", GTK_RESPONSE_CLOSE, nullptr);
    gtk_info_bar_set_message_type(GTK_INFO_BAR(notice), GTK_MESSAGE_WARNING);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(notice))),
                      wrapped_label("The screen stopped and started again. Text typed and not yet saved was lost: "
                                    "type it again.",
                                    nullptr));
    gtk_widget_set_halign(notice, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(notice, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(notice, 24);
    gtk_widget_show_all(notice);
    gtk_widget_hide(notice);
    gtk_widget_set_no_show_all(notice, TRUE);
    g_signal_connect(notice, "response", G_CALLBACK(&Impl::on_notice_answered), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice);
  }
};

PageKeeper::PageKeeper(WebKitWebView* view, WebKitUserContentManager* content, RenewalRule rule, StoppedRetry retry)
    : impl_(std::make_unique<Impl>(view, content, rule, retry)) {
  auto& m = *impl_;
  m.make_widgets();
  const std::string typed(typed_handler_name);
  webkit_user_content_manager_register_script_message_handler(content, typed.c_str());
  g_signal_connect(content, ("script-message-received::" + typed).c_str(), G_CALLBACK(&Impl::on_typed), impl_.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_terminated), impl_.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load), impl_.get());
  g_signal_connect(view, "event", G_CALLBACK(&Impl::on_event), impl_.get());
}

PageKeeper::~PageKeeper() {
  auto& m = *impl_;
  if (m.view) g_signal_handlers_disconnect_by_data(m.view, impl_.get());
  if (m.content) g_signal_handlers_disconnect_by_data(m.content, impl_.get());
}

GtkWidget* PageKeeper::widget() const { return impl_->overlay; }

void PageKeeper::forget_widgets() {
  auto& m = *impl_;
  m.hide_notice();
  remove_source(m.retry_source);
  m.holding = false;
  m.drop_held();
  m.view = nullptr;
  m.overlay = nullptr;
  m.pages = nullptr;
  m.notice = nullptr;
}

void PageKeeper::add_commands(CallRouter& router) {
  Impl* m = impl_.get();
  // Nobody is signed in any more and what they did has reached the core.
  router.add("plugin:window|back_at_sign_in", [m](const json&, commands::Reply reply) {
    reply.resolve("null");
    m->at_rest(std::nullopt);
  });
  // Nobody's work is on the screen; {"handover": what the page holds there, or null}.
  router.add("plugin:window|at_rest", [m](const json& args, commands::Reply reply) {
    const auto found = args.find("handover");
    if (found != args.end() && !found->is_object() && !found->is_null())
      return reply.reject("invalid args `handover` for command `at_rest`");
    reply.resolve("null");
    m->at_rest(found != args.end() && found->is_object() ? std::optional(found->dump()) : std::nullopt);
  });
  // What the page handed over before its renewal, once: null when nothing is waiting.
  router.add("plugin:window|take_handover", [m](const json&, commands::Reply reply) {
    if (!m->handover || m->renewing || m->pending) return reply.resolve("null");
    std::string text = *m->handover;
    m->forget_handover();
    reply.resolve(std::move(text));
  });
}

}  // namespace app
