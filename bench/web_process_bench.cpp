// The till's web process over a service. The till program's own start (its core, window and shell threads)
// runs on a virtual display against the demo back office's restaurant, and waiters serve bills on its screens
// as a shop's do: a table's bill opened, three dishes, sent to the kitchen, paid in cash; every so many bills
// the waiter signs out and the next one signs in. Each tap is a pointer press and release sent through the X
// server (XTest), as a touch screen's, and is timed from the press to the frame that shows its answer; the
// cash is typed as key presses into the field that takes the focus. The web process's memory is read from
// /proc at the first screen and every 50 bills, after the page was left alone a while, and sampled after
// every tap for its most. The run stops without figures, saying why, when a tap is not answered or the till
// locks or goes to its sign-in screen unasked.
//
// With --kitchen-tickets the window is a kitchen screen of a branch instead: the demo restaurant's front till
// enrols first, in this process (its core behind a command plugin of its own, with the shell's store-hub
// thread), and runs the branch's store hub inside it on a loopback address, as the first till set up does;
// the window's till enrols second and shows the kitchen stations. The front till sends a bill's grill and
// bar tickets at a steady pace through its hub (waiting while a dozen are not done yet), and pays the bill
// once the kitchen has done both; a cook signed in on the window marks a dish ready on every other ticket and
// taps Done on the oldest, keeping a few tickets on the board. The memory is read every 250 tickets done.
//
//   --bills N           bills served, a multiple of 100 (500)
//   --sign-out-every N  bills between two sign-outs; 0 for none (20: with 300 bills a day, about 15 hand-overs
//                       between the waiters who share the till over two shifts, with their breaks)
//   --drawn WHAT        "shipped" (as the till ships, without the compositor), "composited" or "both" (both)
//   --renew-above MB    the web process's anonymous memory past which the page is renewed at rest (the till's own)
//   --kitchen-tickets N tickets the kitchen screen is sent and does, a multiple of 500 (none: the service of bills)
//   --ticket-every MS   the front till's pace, in ms per ticket (500)
//
// Figures, each web_process.<drawn>.<name>:
//   anon_first_screen, rss_first_screen, anon_<n>_bills, rss_<n>_bills (MB; n = 50, 100, ...): the reads;
//   anon_max, rss_max (MB): the most of any read or sample;
//   anon_per_100_bills, rss_per_100_bills (MB): the mean growth over the 100-bill windows after the first that
//     one web process served from start to end;
//   renewals (web processes after the first one), renew_above (MB), sign_outs, taps (the ones timed);
//   tap_median, tap_p95 (ms from a press to its drawn answer); taps_missed (taps pressed again after 3 s
//   without an answer, and not timed).
// And of the kitchen screen, each web_process.<drawn>.kitchen.<name>: anon_board, rss_board, anon_<n>_tickets,
//   rss_<n>_tickets, anon_max, rss_max, anon_per_500_tickets, rss_per_500_tickets, renewals, renew_above, taps,
//   tap_median, tap_p95, taps_missed as above; tickets_sent, tickets_shown (of those sent, the ones seen on the
//   board), tickets_done (Done tapped), bills_paid, hub_problems (times the board said it could not reach the hub).
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/gtk_shell.hpp"
#include "app/host_config.hpp"
#include "app/run.hpp"
#include "app/shell_threads.hpp"
#include "app/window.hpp"
#include "bench/plugin_caller.hpp"
#include "hub/till_store_hub.hpp"
#include "tests/app/virtual_display.hpp"
#include "tests/hub/discovery_net.hpp"

// Last: Xlib's macros would clash with names in the headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using display_test::shell_quoted;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kDrawnFlag = "VORLEK_WEB_PROCESS_BENCH_DRAWN";
constexpr int kReadEvery = 50;
constexpr int kWindow = 100;
// Of the demo's menu.
const std::vector<std::string> kDishes = {"Nyama choma", "Ugali", "Chai"};
// The demo's staff who take orders, in the order they take the till.
const std::vector<std::pair<std::string, std::string>> kWaiters = {{"Otieno", "1357"}, {"Wanjiru", "4826"}};
// A tap is pressed again after this long without an answer, and the run stops after as long again and more.
constexpr milliseconds kAnswerFirst{3000};
constexpr milliseconds kAnswerAgain{10000};
// The kitchen screen's reads and growth windows, in tickets done.
constexpr int kTicketReadEvery = 250;
constexpr int kTicketWindow = 500;
// The tickets the cook leaves on the board before doing the oldest, while more come.
constexpr std::size_t kBoardBacklog = 4;
// The most tickets not yet done before the front till waits to send more: a kitchen keeps up with its orders.
constexpr std::size_t kBoardMost = 12;
constexpr milliseconds kDoneAgain{600};
// The front till's bill: two dishes for the grill and one for the bar, a ticket for each station.
const std::vector<std::string> kFrontDishes = {"demo-nyama", "demo-ugali", "demo-chai"};
constexpr int kTicketsPerBill = 2;
// The branch's store hub, in the front till: an address of its own on loopback, the port it ships with.
constexpr const char* kHubHost = "127.0.7.107";
constexpr const char* kMdnsInterface = "127.0.0.1";

struct Options {
  int bills = 500;
  int sign_out_every = 20;
  std::vector<std::string> drawn{"shipped", "composited"};
  std::size_t renew_above_mb = app::renewal_bytes >> 20;
  int kitchen_tickets = 0;
  int ticket_every_ms = 500;
};

// The eyes of whoever works the till (a waiter, a cook), run in the page (again after the page was loaded anew):
// what to tap as the screens show it, and what shows that a tap was answered. Its own refusals start with
// "bench: ".
constexpr const char* kWaiter = R"js(window.vorlekBench ??= (() => {
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const words = (el) => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
  const shown = (el) => el.isConnected && el.getClientRects().length > 0;
  const all = (selector) => [...document.querySelectorAll(selector)].filter(shown);
  const button = (match, within = 'body') =>
    all(`${within} button`).find((b) => !b.disabled && (typeof match === 'string' ? words(b) === match : match.test(words(b))));
  const bill = 'section[aria-label="Bill"]';
  const guestBill = 'section[aria-label="Bill as the guest sees it"]';
  const lines = () => all(`${bill} .bill-line`).length;
  const dots = () => all('.pin-pad .dot.filled').length;
  const tile = (table) => all(`.table-tile[data-table="${table}"]`)[0];
  const dish = (name) => all('section[aria-label="Dishes"] .tile').find((t) => words(t).includes(name))?.querySelector('.tap');
  const cash = () => all('input[aria-label="Cash handed over in KES"]')[0];
  const page = () => words(document.body).slice(0, 300);
  // A ticket on the kitchen board, and its dishes marked ready.
  const slot = (uuid) => `.rail > li[data-slot="${uuid}"]`;
  const pressed = (uuid) => all(`${slot(uuid)} button.dish[aria-pressed="true"]`).length;
  const targets = {
    staff: (name) => all('[aria-label="Staff"] button').find((b) => words(b).includes(name)),
    pin: (digit) => all('.pin-pad .keys button').find((b) => !b.disabled && words(b) === digit),
    table: tile,
    openBill: () => button('Open bill'),
    allDishes: () => all('section[aria-label="Dishes"] [role="tab"]').find((t) => words(t).startsWith('All dishes')),
    dish,
    send: () => button(/^Send to kitchen \(/, bill),
    bill: () => button('Bill'),
    pay: () => button(/^Pay KES/, guestBill),
    addCash: () => button('Add cash'),
    complete: () => all('.btn-pay').find((b) => !b.disabled),
    next: () => button(/^New /),
    signOut: () => button('Sign out'),
    dishOf: (uuid) =>
      all(`${slot(uuid)} button.dish`).find((b) => !b.disabled && b.getAttribute('aria-pressed') === 'false'),
    doneOf: (uuid) => all(`${slot(uuid)} button.done`).find((b) => b.getAttribute('aria-disabled') !== 'true'),
  };
  // Counts as the last tap was aimed, for the answers that are a change of them.
  let before = { lines: 0, dots: 0, pressed: 0 };
  const answers = {
    pinPad: () => all('.pin-pad .keys button').length > 0,
    dot: () => dots() > before.dots,
    floor: () => all('.table-tile').length > 0,
    openBill: () => !!targets.openBill(),
    billOf: (table) => all(`${bill} h1, ${bill} h2, ${bill} h3`).some((h) => words(h) === `Table ${table}`),
    dishes: () => !!targets.allDishes(),
    dish: (name) => !!dish(name),
    line: () => lines() > before.lines,
    sent: () => all(`${bill} .btn-primary`).some((b) => words(b) === 'Send to kitchen'),
    pay: () => !!targets.pay(),
    cash: () => !!cash(),
    complete: () => !!targets.complete(),
    next: () => !!targets.next(),
    table: (table) => !!tile(table),
    staff: () => all('[aria-label="Staff"] button').length > 0,
    board: () => !!document.querySelector('[data-screen="KitchenScreen"] .board[aria-busy="false"]'),
    readyOf: (uuid) => pressed(uuid) > before.pressed,
    // Leaving: Svelte makes a slot inert as its leaving motion starts.
    gone: (uuid) => {
      const el = document.querySelector(slot(uuid));
      return !el || el.inert;
    },
  };
  // The sign-in screen unasked is the idle lock, or the page started again.
  function check(signInAsked) {
    if (signInAsked || !document.querySelector('[data-screen="NameSignInScreen"]')) return;
    const locked = all('.sign-in .body-text').map(words).find((t) => t.startsWith('Locked by'));
    throw new Error(locked ? `bench: the till locked ("${locked}")` : `bench: the till went to its sign-in screen: ${page()}`);
  }
  async function until(found, ms, signInAsked) {
    const end = performance.now() + ms;
    for (;;) {
      check(signInAsked);
      const value = found();
      if (value) return value;
      if (performance.now() > end) return null;
      await frame();
    }
  }
  return {
    // The middle of what to tap, in the view's CSS pixels, once it shows, holds still and nothing covers it;
    // null once the answer `unless` ({answer, arg}) shows first, as a late answer to the press before.
    async aim(target, arg, signInAsked, unless = null) {
      let last = null;
      const point = await until(() => {
        if (unless && answers[unless.answer](unless.arg)) return { answered: true };
        const el = targets[target](arg);
        if (!el) return (last = null);
        const r = el.getBoundingClientRect();
        const at = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        if (at.x < 0 || at.y < 0 || at.x >= innerWidth || at.y >= innerHeight) {
          el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
          return (last = null);
        }
        const steady = last !== null && last.x === at.x && last.y === at.y;
        last = at;
        const hit = document.elementFromPoint(at.x, at.y);
        return steady && hit !== null && el.contains(hit) ? at : null;
      }, 10000, signInAsked);
      if (!point) throw new Error(`bench: nothing to tap (${target} ${arg ?? ''}) on a page showing: ${page()}`);
      if (point.answered) return null;
      before = { lines: lines(), dots: dots(), pressed: typeof arg === 'string' ? pressed(arg) : 0 };
      return point;
    },
    // Whether the answer shows within `ms`; once it does, after the frame that draws it.
    async answered(answer, arg, ms, signInAsked) {
      if (!(await until(() => answers[answer](arg), ms, signInAsked))) return false;
      await frame();
      return true;
    },
    present: (target, arg) => !!targets[target](arg),
    due: () => words(targets.pay()).replace(/[^0-9.]/g, ''),
    cashFocused: () => cash() !== undefined && document.activeElement === cash(),
    typed: () => cash()?.value ?? null,
    // The kitchen board: whether its tickets are loaded, the ones on it oldest first, and the problem it shows.
    kitchen: () => ({
      loaded: answers.board(),
      tickets: [...document.querySelectorAll('.rail > li[data-slot]')].filter((li) => !li.inert).map((li) => li.dataset.slot),
      problem: words(document.querySelector('[data-screen="KitchenScreen"] .problem')) || null,
    }),
    page,
  };
})();
)js";

// Turns the main loop as the till's own does, waiting for its events rather than looking now and then, until
// `done` holds or the time is up; a timer wakes it to look at `done` between events.
template <typename Done>
bool turn_until(Done done, milliseconds limit) {
  const auto end = Clock::now() + limit;
  const guint wake = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = false;
  while (!(held = done()) && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  return held;
}

void pause(milliseconds time) {
  turn_until([] { return false; }, time);
}

// The answer of an async function body run in the page, as JSON text, or the failure; none after `limit`.
std::expected<std::string, std::string> page_call(WebKitWebView* view, const std::string& body, milliseconds limit) {
  struct Result {
    bool done = false;
    std::expected<std::string, std::string> answer = std::unexpected(std::string("no answer"));
  };
  // Outlives a call that answers late.
  auto* result = new Result;
  webkit_web_view_call_async_javascript_function(
      view, ("return JSON.stringify(await (async () => { " + body + " })() ?? null);").c_str(), -1, nullptr, nullptr,
      nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
        out->answer = display_test::script_answer(value, error);
        out->done = true;
      },
      result);
  // Left to a late callback.
  if (!turn_until([&] { return result->done; }, limit))
    return std::unexpected("no answer within " + std::to_string(limit.count()) + " ms");
  auto answer = std::move(result->answer);
  delete result;
  return answer;
}

struct WebProcess {
  pid_t pid = 0;
  double rss_mb = 0;
  double anon_mb = 0;
};

// A file of /proc as text; empty once its process has gone, even halfway through.
std::string proc_file(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? std::string() : text;
}

// The web processes are children of this process; after a renewal an old one may still be leaving.
std::vector<WebProcess> web_processes() {
  std::vector<WebProcess> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = proc_file("/proc/" + name + "/stat");
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != getpid() || state == 'Z' || text.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
    WebProcess process{static_cast<pid_t>(std::stol(name))};
    std::istringstream status(proc_file("/proc/" + name + "/status"));
    bool read = false;
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      double kb = 0;
      fields >> key >> kb;
      if (key == "VmRSS:") process.rss_mb = kb / 1024, read = true;
      if (key == "RssAnon:") process.anon_mb = kb / 1024;
    }
    if (read) found.push_back(process);
  }
  closedir(proc);
  return found;
}

// A person's hand on the virtual display: pointer presses and key presses through the X server.
class Hand {
 public:
  Hand() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {
    if (!display_) throw std::runtime_error("the display is not an X display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
      throw std::runtime_error("the X server has no XTest extension");
  }

  // A press and release at (x, y) of the view, in CSS pixels; answers the moment of the press.
  Clock::time_point tap(WebKitWebView* view, double x, double y) {
    GtkWidget* widget = GTK_WIDGET(view);
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    const double zoom = webkit_web_view_get_zoom_level(view);
    int in_top_x = 0, in_top_y = 0, origin_x = 0, origin_y = 0;
    if (!gtk_widget_translate_coordinates(widget, top, static_cast<int>(x * zoom), static_cast<int>(y * zoom), &in_top_x,
                                          &in_top_y))
      throw std::runtime_error("the web view is not in its window");
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
    const int screen_x = origin_x + in_top_x, screen_y = origin_y + in_top_y;
    const int screen = DefaultScreen(display_);
    if (screen_x < 0 || screen_y < 0 || screen_x >= DisplayWidth(display_, screen) ||
        screen_y >= DisplayHeight(display_, screen))
      throw std::runtime_error("a tap at " + std::to_string(screen_x) + "," + std::to_string(screen_y) +
                               " falls off the screen");
    XTestFakeMotionEvent(display_, screen, screen_x, screen_y, CurrentTime);
    const auto pressed = Clock::now();
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return pressed;
  }

  // Digits and a point typed at a person's pace.
  void type(std::string_view text) {
    for (const char c : text) {
      const KeySym symbol = c == '.' ? XK_period : XK_0 + (c - '0');
      const KeyCode code = XKeysymToKeycode(display_, symbol);
      if (code == 0) throw std::runtime_error(std::string("no key for ") + c);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XFlush(display_);
      pause(milliseconds(40));
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      XFlush(display_);
      pause(milliseconds(110));
    }
  }

 private:
  Display* display_;
};

// A free UDP port of loopback for the branch's multicast DNS, kept apart from the shop network's.
std::uint16_t free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (fd >= 0) close(fd);
  if (!bound) throw std::runtime_error("no free UDP port on loopback");
  return ntohs(address.sin_port);
}

// The store hub of a till of the branch: its hub, when it runs one, on kHubHost; announced and looked for by
// multicast DNS on the tests' group, joined on loopback only, on `mdns_port`.
server::TillStoreHub branch_store_hub(std::uint16_t mdns_port) {
  server::InTillHub base;
  base.bind_host = kHubHost;
  base.lan_ip = [] { return std::optional<std::string>(kHubHost); };
  base.mdns.group = testing_support::HUB_GROUP;
  base.mdns.port = mdns_port;
  base.mdns.interface_address = kMdnsInterface;
  base.mdns.host_addresses = std::vector<std::string>{kHubHost};
  discovery::FindOptions find;
  find.destination.address = testing_support::HUB_GROUP;
  find.destination.port = mdns_port;
  find.destination.interface_address = kMdnsInterface;
  return server::TillStoreHub(std::move(base), std::move(find));
}

// The branch's front till, in this process beside the window's: its core behind a command plugin of its own,
// on data folders of its own, with the shell's background threads, whose store-hub pass runs the branch's hub.
class FrontTill {
 public:
  FrontTill(const fs::path& folder, std::uint16_t mdns_port)
      : app_dir_(folder / "local" / std::string(app::kIdentifier)),
        machine_(folder / "machine"),
        plugin_([](fs::path app_data_dir) {
          auto config = app::host_config(std::move(app_data_dir));
          // The process's log is the window's till's.
          config.file_logging = false;
          return config;
        }),
        hub_(branch_store_hub(mdns_port)) {
    fs::create_directories(app_dir_);
    const fs::path dir = app_dir_;
    commands::Shell shell{[dir]() -> std::expected<fs::path, std::string> { return dir; },
                          [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; }};
    if (auto set = plugin_.setup(shell); !set) throw std::runtime_error("the front till did not start: " + set.error());
  }

  commands::Plugin& plugin() { return plugin_; }

  // Once it is set up, as the till's start does once its window exists.
  void start_threads() {
    threads_.emplace([this] { return plugin_.slot(); }, &hub_, machine_);
  }

 private:
  fs::path app_dir_;
  fs::path machine_;
  commands::Plugin plugin_;
  server::TillStoreHub hub_;
  // Last: stopped before the plugin's core.
  std::optional<app::ShellThreads> threads_;
};

app::GtkShellOptions shell_options(const Options& options) {
  app::GtkShellOptions shell;
  shell.renew_above_bytes = options.renew_above_mb << 20;
  return shell;
}

// The till's own shell, with the service played once the window is up; the loop ends after it.
class ServiceShell final : public app::WindowShell {
 public:
  ServiceShell(std::string drawn, std::string office, Options options, fs::path keep, std::uint16_t mdns_port = 0)
      : shell_(shell_options(options)),
        drawn_(std::move(drawn)),
        office_(std::move(office)),
        options_(std::move(options)),
        keep_(std::move(keep)),
        mdns_port_(mdns_port) {}

  std::expected<void, std::string> make_context() override { return shell_.make_context(); }
  commands::Emitter emitter() override { return shell_.emitter(); }
  std::expected<void, std::string> run_event_loop(commands::Plugin& plugin, std::function<void()> ready) override {
    plugin_ = &plugin;
    return shell_.run_event_loop(plugin, [this, ready] {
      ready();
      g_idle_add(
          [](gpointer raw) -> gboolean {
            auto* self = static_cast<ServiceShell*>(raw);
            try {
              self->serve();
            } catch (const std::exception& e) {
              self->failure_ = self->where() + e.what();
              if (display_test::save_snapshot(self->view(), self->keep_ / "failure.png"))
                self->failure_ += " (the window: " + (self->keep_ / "failure.png").string() + ")";
            }
            self->shell_.close();
            return G_SOURCE_REMOVE;
          },
          this);
    });
  }

  const std::string& failure() const { return failure_; }
  const std::vector<std::string>& figures() const { return figures_; }

 private:
  struct Read {
    int count = 0;  // bills served, or tickets done
    pid_t pid = 0;
    int renewals = 0;
    double rss_mb = 0;
    double anon_mb = 0;
  };

  // The window's web view as it is now: a renewal may give the window another one.
  WebKitWebView* view() const { return shell_.window()->web_view(); }

  bool kitchen() const { return options_.kitchen_tickets > 0; }

  std::string where() const {
    if (kitchen())
      return counting_ ? "at ticket " + std::to_string(done_ + 1) + " of " + std::to_string(options_.kitchen_tickets) + ": "
                       : std::string();
    return bill_ == 0 ? std::string() : "at bill " + std::to_string(bill_) + " of " + std::to_string(options_.bills) + ": ";
  }

  // Runs `job` on a thread of its own while the loop turns.
  void off_loop(const std::function<void()>& job) {
    std::atomic<bool> done{false};
    std::string failed;
    std::thread worker([&] {
      try {
        job();
      } catch (const std::exception& e) {
        failed = e.what();
      }
      done = true;
    });
    turn_until([&] { return done.load(); }, std::chrono::minutes(10));
    worker.join();
    if (!failed.empty()) throw std::runtime_error(failed);
  }

  // Enrolled with the back office, its data downloaded, the setup done and the manager's shift open (unless
  // it is a kitchen screen's), as the setup wizard and the open-shift screen leave it.
  void set_up(commands::Plugin& plugin, bool open_shift) {
    bench_calls::Caller calls(plugin);
    const json code = json::parse(calls.call("begin_enrolment", {{"apiBaseUrl", office_}}));
    for (int poll = 0; json::parse(calls.call("poll_enrolment", {{"code", code}})).value("status", "") != "approved";
         ++poll) {
      if (poll > 50) throw std::runtime_error("the enrolment was not approved");
      std::this_thread::sleep_for(milliseconds(200));
    }
    calls.call("bootstrap", json::object());
    calls.call("complete_setup", json::object());
    if (!open_shift) return;
    const json session = json::parse(calls.call("sign_in", {{"staffUuid", "demo-manager"}, {"pin", "4826"}}));
    calls.call("open_shift",
               {{"session", session}, {"openingFloatCents", 0}, {"floatSource", "drawer"}, {"floatNote", nullptr}});
  }

  // The waiter's call in the page, given the time left of `limit`, and its answer. A call lost as the page is
  // loaded anew is made again; the waiter's own refusals (a lock, nothing to tap) end the run. The eyes' script
  // is run once per page, when a call finds it missing: its source compiled at every call would be the bench's
  // own growth of the web process.
  json ask(const std::function<std::string(milliseconds)>& call, milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
      auto answer = page_call(view(),
                              "if (!window.vorlekBench) return 'vorlek-bench-absent'; return await vorlekBench." +
                                  call(left) + ";",
                              std::max(left, milliseconds(0)) + milliseconds(5000));
      if (answer && *answer == "\"vorlek-bench-absent\"") {
        answer = page_call(view(), std::string(kWaiter) + "return null;", milliseconds(5000));
        if (answer) continue;
      }
      if (answer) return json::parse(*answer);
      if (answer.error().find("bench: ") != std::string::npos) throw std::runtime_error(answer.error());
      if (left.count() <= 0)
        throw std::runtime_error("the page gave no answer for " + std::to_string(limit.count() / 1000) + " s (" +
                                 answer.error() + (web_processes().empty() ? "; no web process runs" : "") + ")");
      pause(milliseconds(100));
    }
  }

  json ask(const std::string& call) {
    return ask([&](milliseconds) { return call; }, milliseconds(20000));
  }

  // Whether `answer` shows within `limit`.
  bool answered(const std::string& answer, const json& arg, milliseconds limit, bool sign_in_asked) {
    return ask(
               [&](milliseconds left) {
                 return "answered(" + json(answer).dump() + ", " + arg.dump() + ", " +
                        std::to_string(std::max<long>(left.count(), 0)) + ", " + (sign_in_asked ? "true" : "false") + ")";
               },
               limit)
        .get<bool>();
  }

  // Taps `target` and waits for `answer`. A tap left unanswered while what was tapped still shows is pressed
  // once more, as a person does, and not timed; unless the answer shows meanwhile, late, before the new press.
  void tap(const std::string& target, const json& arg, const std::string& answer, const json& answer_arg,
           bool sign_in_asked = false) {
    const std::string aimed = json(target).dump() + ", " + arg.dump() + ", " + (sign_in_asked ? "true" : "false");
    json at = ask("aim(" + aimed + ")");
    const int renewed_before = renewals_;
    const auto pressed = hand_->tap(view(), at.at("x").get<double>(), at.at("y").get<double>());
    bool again = false;
    if (!answered(answer, answer_arg, kAnswerFirst, sign_in_asked)) {
      if (ask("present(" + json(target).dump() + ", " + arg.dump() + ")").get<bool>()) {
        at = ask("aim(" + aimed + ", " + json{{"answer", answer}, {"arg", answer_arg}}.dump() + ")");
        again = !at.is_null();
      }
      if (again) {
        ++missed_;
        sample();
        std::cerr << "web process bench (" << drawn_ << "): " << where() << "no answer to a tap on " << target << " "
                  << arg.dump() << " within 3 s"
                  << (renewals_ > renewed_before ? ", the web process renewed meanwhile" : "")
                  << ": pressed again; the page shows: " << page_text() << std::endl;
        hand_->tap(view(), at.at("x").get<double>(), at.at("y").get<double>());
      }
      if (!answered(answer, answer_arg, kAnswerAgain, sign_in_asked))
        throw std::runtime_error("no answer to a tap on " + target + (arg.is_null() ? "" : " " + arg.dump()) +
                                 (again ? " pressed twice" : "") + "; the page shows: " + page_text());
    }
    if (!again) taps_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
    sample();
  }

  std::string page_text() {
    const auto text = page_call(view(), std::string(kWaiter) + "return vorlekBench.page();", milliseconds(5000));
    return text ? *text : "(the page does not answer: " + text.error() + ")";
  }

  // `shown`: the answer of the last digit, the screen the one signed in works on.
  void sign_in(const std::pair<std::string, std::string>& waiter, const std::string& shown = "floor") {
    tap("staff", waiter.first, "pinPad", nullptr, true);
    for (std::size_t at = 0; at < waiter.second.size(); ++at) {
      const std::string digit(1, waiter.second[at]);
      if (at + 1 < waiter.second.size())
        tap("pin", digit, "dot", nullptr, true);
      else
        tap("pin", digit, shown, nullptr, true);
    }
  }

  void sign_out() {
    tap("signOut", nullptr, "staff", nullptr, true);
    ++sign_outs_;
  }

  void bill(const std::string& table) {
    tap("table", table, "openBill", nullptr);
    tap("openBill", nullptr, "billOf", table);
    // The dishes open on a section of the menu, which may not hold the next dish.
    if (!answered("dishes", nullptr, kAnswerAgain, false)) throw std::runtime_error("the bill shows no menu");
    for (const auto& name : kDishes) {
      if (!ask("present('dish', " + json(name).dump() + ")").get<bool>()) tap("allDishes", nullptr, "dish", name);
      tap("dish", name, "line", nullptr);
    }
    tap("send", nullptr, "sent", nullptr);
    tap("bill", nullptr, "pay", nullptr);
    const std::string due = ask("due()").get<std::string>();
    tap("pay", nullptr, "cash", nullptr);
    // The cash field takes the focus itself; the cash handed over is typed straight away.
    const auto focused = Clock::now() + kAnswerFirst;
    while (!ask("cashFocused()").get<bool>())
      if (Clock::now() > focused) throw std::runtime_error("the cash field did not take the focus");
    hand_->type(due);
    const auto typed = Clock::now() + kAnswerFirst;
    for (json shown = ask("typed()"); shown != json(due); shown = ask("typed()"))
      if (Clock::now() > typed) throw std::runtime_error("typed " + due + " into the cash field, which shows " + shown.dump());
    tap("addCash", nullptr, "complete", nullptr);
    tap("complete", nullptr, "next", nullptr);
    tap("next", nullptr, "table", table);
  }

  // After every tap: new web processes, and the most memory any one holds.
  std::vector<WebProcess> sample() {
    auto processes = web_processes();
    for (const auto& process : processes) {
      if (seen_.insert(process.pid).second && counting_) ++renewals_;
      anon_max_ = std::max(anon_max_, process.anon_mb);
      rss_max_ = std::max(rss_max_, process.rss_mb);
    }
    return processes;
  }

  void read(const std::string& when) {
    // The page left alone a while first, as between two guests.
    pause(std::chrono::seconds(5));
    const auto processes = sample();
    if (processes.empty()) throw std::runtime_error("no web process found");
    const auto& largest = *std::max_element(processes.begin(), processes.end(),
                                            [](const WebProcess& a, const WebProcess& b) { return a.anon_mb < b.anon_mb; });
    reads_.push_back({kitchen() ? done_ : bill_, largest.pid, renewals_, largest.rss_mb, largest.anon_mb});
    figure("anon_" + when, largest.anon_mb, "MB");
    figure("rss_" + when, largest.rss_mb, "MB");
    std::cerr << "web process bench (" << drawn_ << (kitchen() ? ", kitchen" : "") << "): " << when << ": " << largest.anon_mb << " MB anonymous, "
              << largest.rss_mb << " MB resident, " << renewals_ << " renewals" << std::endl;
  }

  void figure(const std::string& name, double value, const char* unit, int decimals = 2) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    figures_.push_back("web_process." + drawn_ + (kitchen() ? ".kitchen." : ".") + name + " " + text + " " + unit);
  }

  // The mean growth over the windows of `window` bills or tickets after the first that one web process served
  // whole.
  void growth_figure(const char* name, double Read::* mb, int window = kWindow) {
    double sum = 0;
    int windows = 0;
    for (const auto& end : reads_) {
      if (end.count < 2 * window || end.count % window != 0) continue;
      const auto start =
          std::find_if(reads_.begin(), reads_.end(), [&](const Read& r) { return r.count == end.count - window; });
      if (start == reads_.end() || start->pid != end.pid || start->renewals != end.renewals) continue;
      sum += end.*mb - (*start).*mb;
      ++windows;
    }
    if (windows > 0) figure(name, sum / windows, "MB");
  }

  void serve() {
    if (drawn_ == "composited")
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view()),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    hand_.emplace();
    if (kitchen()) return serve_kitchen();
    off_loop([this] { set_up(*plugin_, true); });
    webkit_web_view_reload(view());
    wait_for_sign_in_screen();
    read("first_screen");
    counting_ = true;
    std::size_t waiter = 0;
    sign_in(kWaiters[waiter]);
    for (bill_ = 1; bill_ <= options_.bills; ++bill_) {
      bill("T" + std::to_string((bill_ - 1) % 8 + 1));
      if (bill_ % kReadEvery == 0) read(std::to_string(bill_) + "_bills");
      if (options_.sign_out_every > 0 && bill_ % options_.sign_out_every == 0 && bill_ < options_.bills) {
        sign_out();
        waiter = (waiter + 1) % kWaiters.size();
        sign_in(kWaiters[waiter]);
      }
    }
    bill_ = 0;
    figure("anon_max", anon_max_, "MB");
    figure("rss_max", rss_max_, "MB");
    growth_figure("anon_per_100_bills", &Read::anon_mb);
    growth_figure("rss_per_100_bills", &Read::rss_mb);
    figure("renewals", renewals_, "renewals", 0);
    figure("renew_above", static_cast<double>(options_.renew_above_mb), "MB", 0);
    figure("sign_outs", sign_outs_, "sign-outs", 0);
    tap_figures();
  }

  void tap_figures() {
    figure("taps", static_cast<double>(taps_.size()), "taps", 0);
    std::vector<double> times = taps_;
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
      figure("tap_median", times[times.size() / 2], "ms");
      figure("tap_p95", times[times.size() * 95 / 100], "ms");
    }
    figure("taps_missed", missed_, "taps", 0);
  }

  void wait_for_sign_in_screen() {
    if (!turn_until([&] { return display_test::page_value(view(), "!!document.querySelector('[aria-label=\"Staff\"] button')") == "true"; },
                   std::chrono::minutes(2)))
      throw std::runtime_error("the sign-in screen did not show");
  }

  // The front till's waiter: a bill of kFrontDishes sent every two tickets' time, and paid once the kitchen
  // has done both its tickets, until every ticket is sent and every bill paid or `stop_sending_`.
  void send_tickets() {
    bench_calls::Caller calls(front_->plugin());
    json waiter;
    const auto sign_in = [&] { waiter = json::parse(calls.call("sign_in", {{"staffUuid", "demo-waiter"}, {"pin", "1357"}})); };
    // A call, again once after a new sign-in when the waiter's session ran out.
    const auto call = [&](const std::string& command, json args) {
      try {
        args["session"] = waiter;
        return json::parse(calls.call(command, args));
      } catch (const std::runtime_error& e) {
        if (std::string_view(e.what()).find("session_expired") == std::string_view::npos) throw;
        sign_in();
        args["session"] = waiter;
        return json::parse(calls.call(command, args));
      }
    };
    sign_in();
    struct Bill {
      std::string sale;
      std::int64_t total_cents = 0;
      std::vector<std::string> tickets;
    };
    std::vector<Bill> open;
    const milliseconds every(options_.ticket_every_ms * kTicketsPerBill);
    auto next = Clock::now();
    int sent = 0;
    while (!stop_sending_) {
      std::vector<Bill> done;
      {
        std::lock_guard lock(mutex_);
        std::erase_if(open, [&](const Bill& bill) {
          const bool all = std::ranges::all_of(bill.tickets, [&](const std::string& t) { return done_tickets_.contains(t); });
          if (all) done.push_back(bill);
          return all;
        });
      }
      for (const Bill& bill : done) {
        try {
          call("pay_tab", {{"saleUuid", bill.sale},
                           {"tenders", json::array({{{"method", "cash"}, {"amount_cents", bill.total_cents}}})},
                           {"approvals", json::array()},
                           {"ageConfirmed", false}});
          ++bills_paid_;
        } catch (const std::exception& e) {
          std::lock_guard lock(mutex_);
          if (pay_failure_.empty()) pay_failure_ = e.what();
        }
      }
      if (sent >= options_.kitchen_tickets) {
        if (open.empty()) return;
        std::this_thread::sleep_for(milliseconds(200));
        continue;
      }
      bool kitchen_behind = false;
      {
        std::lock_guard lock(mutex_);
        kitchen_behind = sent_tickets_.size() >= done_tickets_.size() + kBoardMost;
      }
      if (Clock::now() < next || kitchen_behind) {
        std::this_thread::sleep_for(kitchen_behind ? milliseconds(100)
                                                   : std::min<Clock::duration>(next - Clock::now(), milliseconds(100)));
        continue;
      }
      next = std::max(next + every, Clock::now());
      json dishes = json::array();
      for (const auto& item : kFrontDishes) dishes.push_back({{"item_uuid", item}});
      const json opened = call("open_tab", {{"input", {{"order_type", "takeaway"}}}});
      Bill bill{opened.at("summary").at("sale_uuid").get<std::string>(), 0, {}};
      call("add_to_tab", {{"saleUuid", bill.sale}, {"dishes", dishes}, {"ageConfirmed", false}});
      const json answer = call("send_tab", {{"saleUuid", bill.sale}, {"course", nullptr}});
      bill.total_cents = answer.at("tab").at("summary").at("total_cents").get<std::int64_t>();
      for (const auto& ticket : answer.at("tickets")) bill.tickets.push_back(ticket.at("uuid").get<std::string>());
      if (bill.tickets.size() != static_cast<std::size_t>(kTicketsPerBill))
        throw std::runtime_error("a bill sent " + std::to_string(bill.tickets.size()) + " tickets: " + answer.dump());
      sent += kTicketsPerBill;
      {
        std::lock_guard lock(mutex_);
        sent_tickets_.insert(sent_tickets_.end(), bill.tickets.begin(), bill.tickets.end());
      }
      open.push_back(std::move(bill));
    }
  }

  std::size_t tickets_sent() {
    std::lock_guard lock(mutex_);
    return sent_tickets_.size();
  }

  std::string tally() {
    std::lock_guard lock(mutex_);
    return "sent " + std::to_string(sent_tickets_.size()) + ", shown " + std::to_string(shown_.size()) + ", done " +
           std::to_string(done_);
  }

  // A kitchen screen of the branch: the front till enrolled first runs the store hub; this till enrolled
  // second shows the stations; a cook signs in and does the tickets the front till sends.
  void serve_kitchen() {
    front_ = std::make_unique<FrontTill>(keep_ / "front", mdns_port_);
    off_loop([this] { set_up(front_->plugin(), true); });
    front_->start_threads();
    off_loop([this] { set_up(*plugin_, false); });
    webkit_web_view_reload(view());
    wait_for_sign_in_screen();
    read("first_screen");
    counting_ = true;
    sign_in(kWaiters[0], "board");
    // The board reaches the hub once the front till has told the back office where its hub listens and this
    // till's sync has heard it.
    const auto reached = Clock::now() + std::chrono::minutes(5);
    for (json board = ask("kitchen()"); !board.at("loaded").get<bool>() || !board.at("problem").is_null();
         board = ask("kitchen()")) {
      if (Clock::now() > reached)
        throw std::runtime_error("the kitchen board did not reach the store hub in 5 min; it shows: " + page_text());
      pause(milliseconds(500));
    }
    read("board");
    struct Joined {
      ServiceShell& self;
      ~Joined() {
        self.stop_sending_ = true;
        if (self.sender_.joinable()) self.sender_.join();
      }
    } joined{*this};
    sender_ = std::thread([this] {
      try {
        send_tickets();
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        sender_failure_ = std::string("the front till: ") + e.what();
      }
      sender_done_ = true;
    });
    // A new ticket on the board or one done.
    auto progress = Clock::now();
    auto last_done = Clock::now();
    bool problem_shown = false;
    while (done_ < options_.kitchen_tickets) {
      {
        std::lock_guard lock(mutex_);
        if (!sender_failure_.empty()) throw std::runtime_error(sender_failure_);
      }
      const json board = ask("kitchen()");
      const bool problem = !board.at("problem").is_null();
      if (problem && !problem_shown) {
        ++hub_problems_;
        std::cerr << "web process bench (" << drawn_ << ", kitchen): " << where() << "the board says "
                  << board.at("problem").dump() << std::endl;
      }
      problem_shown = problem;
      const auto on_board = board.at("tickets").get<std::vector<std::string>>();
      {
        std::lock_guard lock(mutex_);
        for (const auto& uuid : on_board)
          if (shown_.insert(uuid).second) progress = Clock::now();
      }
      const bool all_sent = tickets_sent() >= static_cast<std::size_t>(options_.kitchen_tickets);
      if (on_board.empty() || (on_board.size() < kBoardBacklog && !all_sent)) {
        if (Clock::now() - progress > std::chrono::seconds(60))
          throw std::runtime_error("no ticket came or was done for 60 s (" + tally() + "); the page shows: " + page_text());
        pause(milliseconds(200));
        continue;
      }
      const std::string& uuid = on_board.front();
      if (done_ % 2 == 0 && ask("present('dishOf', " + json(uuid).dump() + ")").get<bool>())
        tap("dishOf", uuid, "readyOf", uuid);
      // A cook's pace: the board takes a second Done this soon after one as a double tap.
      pause(std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(last_done + kDoneAgain - Clock::now())));
      tap("doneOf", uuid, "gone", uuid);
      last_done = progress = Clock::now();
      {
        std::lock_guard lock(mutex_);
        done_tickets_.insert(uuid);
        ++done_;
      }
      if (done_ % kTicketReadEvery == 0) read(std::to_string(done_) + "_tickets");
    }
    // The last bills paid.
    turn_until([&] { return sender_done_.load(); }, std::chrono::minutes(1));
    counting_ = false;
    std::size_t sent_shown = 0;
    {
      std::lock_guard lock(mutex_);
      for (const auto& uuid : sent_tickets_) sent_shown += shown_.contains(uuid) ? 1 : 0;
      if (!pay_failure_.empty()) std::cerr << "web process bench (kitchen): a bill was not paid: " << pay_failure_ << std::endl;
    }
    figure("anon_max", anon_max_, "MB");
    figure("rss_max", rss_max_, "MB");
    growth_figure("anon_per_500_tickets", &Read::anon_mb, kTicketWindow);
    growth_figure("rss_per_500_tickets", &Read::rss_mb, kTicketWindow);
    figure("renewals", renewals_, "renewals", 0);
    figure("renew_above", static_cast<double>(options_.renew_above_mb), "MB", 0);
    tap_figures();
    figure("tickets_sent", static_cast<double>(tickets_sent()), "tickets", 0);
    figure("tickets_shown", static_cast<double>(sent_shown), "tickets", 0);
    figure("tickets_done", done_, "tickets", 0);
    figure("bills_paid", bills_paid_, "bills", 0);
    figure("hub_problems", hub_problems_, "times", 0);
  }

  app::GtkShell shell_;
  std::string drawn_;
  std::string office_;
  Options options_;
  fs::path keep_;
  commands::Plugin* plugin_ = nullptr;
  std::optional<Hand> hand_;
  int bill_ = 0;
  bool counting_ = false;
  std::set<pid_t> seen_;
  int renewals_ = 0;
  int sign_outs_ = 0;
  double anon_max_ = 0;
  double rss_max_ = 0;
  std::vector<Read> reads_;
  std::vector<double> taps_;
  int missed_ = 0;
  std::vector<std::string> figures_;
  std::string failure_;
  // The kitchen screen's.
  std::uint16_t mdns_port_ = 0;
  std::unique_ptr<FrontTill> front_;
  std::thread sender_;
  std::atomic<bool> stop_sending_{false};
  std::atomic<bool> sender_done_{false};
  std::atomic<int> bills_paid_{0};
  std::mutex mutex_;  // guards the tickets and failures below, and done_
  std::vector<std::string> sent_tickets_;
  std::set<std::string> shown_;
  std::set<std::string> done_tickets_;
  int done_ = 0;
  std::string sender_failure_;
  std::string pay_failure_;
  int hub_problems_ = 0;
};

// On the virtual display: the till's start with the service in its window.
int play_service(const std::string& drawn, const Options& options) {
  const char* office = std::getenv("VORLEK_WEB_PROCESS_BENCH_OFFICE");
  const char* keep = std::getenv("VORLEK_WEB_PROCESS_BENCH_KEEP");
  // A kitchen screen looks for the branch's hub, on loopback only.
  const std::uint16_t mdns_port = options.kitchen_tickets > 0 ? free_udp_port() : 0;
  ServiceShell shell(drawn, office ? office : "", options, keep ? keep : "/tmp", mdns_port);
  app::StartOptions start;
  std::optional<server::TillStoreHub> store_hub;
  if (options.kitchen_tickets > 0) start.store_hub = &store_hub.emplace(branch_store_hub(mdns_port));
  app::run(shell, std::move(start));
  if (!shell.failure().empty()) {
    std::cerr << "web process bench (" << drawn << "): " << shell.failure() << std::endl;
    return 1;
  }
  for (const auto& figure : shell.figures()) std::cout << "figure " << figure << std::endl;
  return 0;
}

// The demo back office's restaurant in `folder`, until stopped.
class Office {
 public:
  explicit Office(const fs::path& folder) {
    fs::create_directories(folder);
    const std::string program = VORLEK_DEMO_BACK_OFFICE;
    std::vector<std::string> args{program, "--restaurant", folder.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("the demo back office did not start");
    for (int i = 0; i < 400 && url_.empty(); ++i) {
      std::ifstream in(folder / "address");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.ends_with('\n')) url_ = text.substr(0, text.find_last_not_of(" \n") + 1);
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (url_.empty()) throw std::runtime_error("the demo back office wrote no address");
    ca_ = folder / "ca.pem";
  }
  ~Office() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Office(const Office&) = delete;
  Office& operator=(const Office&) = delete;

  const std::string& url() const { return url_; }
  const fs::path& ca() const { return ca_; }

 private:
  pid_t pid_ = 0;
  std::string url_;
  fs::path ca_;
};

// The options, or why they are refused. Google Benchmark's own (scripts/bench passes one) are let through.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--benchmark_")) continue;
    if (i + 1 >= argc) return std::unexpected("no value after " + std::string(arg));
    const std::string value = argv[++i];
    const auto count = [&]() -> std::optional<int> {
      if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      return std::stoi(value);
    };
    if (arg == "--bills" && count() && *count() > 0 && *count() % kWindow == 0) {
      options.bills = *count();
    } else if (arg == "--sign-out-every" && count()) {
      options.sign_out_every = *count();
    } else if (arg == "--drawn" && (value == "shipped" || value == "composited")) {
      options.drawn = {value};
    } else if (arg == "--renew-above" && count() && *count() > 0) {
      options.renew_above_mb = static_cast<std::size_t>(*count());
    } else if (arg == "--kitchen-tickets" && count() && *count() > 0 && *count() % kTicketWindow == 0) {
      options.kitchen_tickets = *count();
    } else if (arg == "--ticket-every" && count() && *count() > 0) {
      options.ticket_every_ms = *count();
    } else if (arg == "--drawn" && value == "both") {
      options.drawn = {"shipped", "composited"};
    } else {
      return std::unexpected("refused: " + std::string(arg) + " " + value);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "bench_web_process: " << options.error()
              << "\nusage: bench_web_process [--bills N (a multiple of 100)] [--sign-out-every N] "
                 "[--drawn shipped|composited|both] [--renew-above MB] [--kitchen-tickets N (a multiple of 500)] "
                 "[--ticket-every MS]"
              << std::endl;
    return 2;
  }
  if (const char* drawn = std::getenv(kDrawnFlag)) return play_service(drawn, *options);
  const auto xvfb = display_test::find_program("xvfb-run");
  if (!xvfb) {
    std::cerr << "web process bench skipped: xvfb-run is not installed" << std::endl;
    return 0;
  }
  char pattern[] = "/tmp/vorlek-web-process-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string args = " --bills " + std::to_string(options->bills) + " --sign-out-every " +
                           std::to_string(options->sign_out_every) + " --renew-above " +
                           std::to_string(options->renew_above_mb) + " --ticket-every " +
                           std::to_string(options->ticket_every_ms) +
                           (options->kitchen_tickets > 0 ? " --kitchen-tickets " + std::to_string(options->kitchen_tickets) : "");
  for (const std::string& drawn : options->drawn) {
    // A fresh back office each time: its enrolments hand out the front till first.
    const fs::path folder = root / drawn;
    Office office(folder / "office");
    std::string env = std::string(kDrawnFlag) + "=" + drawn;
    for (const auto& [name, sub] : {std::pair{"VORLEK_LOCAL_APP_DATA", "local"}, std::pair{"VORLEK_PROGRAM_DATA", "machine"},
                                    std::pair{"VORLEK_USER_CONFIG", "config"}, std::pair{"XDG_CONFIG_HOME", "config"}}) {
      fs::create_directories(folder / sub);
      env += std::string(" ") + name + "=" + shell_quoted((folder / sub).string());
    }
    env += " VORLEK_TRUST_FILE=" + shell_quoted(office.ca().string()) +
           " VORLEK_WEB_PROCESS_BENCH_OFFICE=" + shell_quoted(office.url()) +
           " VORLEK_WEB_PROCESS_BENCH_KEEP=" + shell_quoted(folder.string());
    const std::string command = display_test::virtual_display_command(*xvfb, env, shell_quoted(self) + args);
    const int ran = std::system(command.c_str());
    if (!WIFEXITED(ran) || WEXITSTATUS(ran) != 0) {
      std::cerr << "web process bench (" << drawn << ") failed; its folders are kept in " << folder.string() << std::endl;
      return 1;
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
