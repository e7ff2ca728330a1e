// The till's web process over a service. The till program's own start (its core, window and shell threads)
// runs on a virtual display against the demo back office's restaurant, and a waiter takes 100 bills on its
// screens: a table's bill opened, three dishes, sent to the kitchen, paid in cash. The web process's memory
// is read from /proc at the first screen, after 10 bills and after 100; each tap is timed to the frame that
// shows its answer. Run once drawn as the till ships (without the compositor) and once composited:
//   web_process.<drawn>.rss_first_screen, .anon_first_screen, .rss_10_bills, .anon_10_bills, .rss_100_bills,
//   .anon_100_bills (MB), .rss_per_bill and .anon_per_bill (MB a bill, between 10 and 100 bills),
//   .tap_median and .tap_p95 (ms from a tap to its drawn answer), .taps_missed (taps tapped again after 3 s
//   without an answer); <drawn> is "shipped" or "composited".
#include <dirent.h>
#include <signal.h>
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/gtk_shell.hpp"
#include "app/run.hpp"
#include "bench/plugin_caller.hpp"
#include "tests/app/virtual_display.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using display_test::run_until;
using display_test::shell_quoted;
using nlohmann::json;

constexpr const char* kDrawnFlag = "VORLEK_WEB_PROCESS_BENCH_DRAWN";
constexpr int kFirstBills = 10;
constexpr int kBills = 100;
// Of the demo's menu.
constexpr const char* kDishes = R"(["Nyama choma", "Ugali", "Chai"])";

// The waiter's side, run in the page: finds what to tap as the screens show it, taps it and waits for its
// answer. A tap's time runs to the frame after its answer shows, which has drawn it.
constexpr const char* kWaiter = R"js(window.vorlekBench = (() => {
  const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
  const words = (el) => (el.textContent ?? '').replace(/\s+/g, ' ').trim();
  const shown = (el) => el.isConnected && el.getClientRects().length > 0;
  const all = (selector) => [...document.querySelectorAll(selector)].filter(shown);
  const button = (match, within = 'body') =>
    all(`${within} button`).find((b) => !b.disabled && (typeof match === 'string' ? words(b) === match : match.test(words(b))));
  const taps = [];
  let missed = 0;
  async function until(find, ms) {
    const end = performance.now() + ms;
    for (;;) {
      const found = find();
      if (found) return found;
      if (performance.now() > end) return null;
      await frame();
    }
  }
  // A tap left without an answer for 3 s is tapped once more, and counted.
  async function tap(what, find, answer) {
    const target = await until(find, 10000);
    if (!target) throw new Error(`nothing to tap: ${what}, on a page showing: ${words(document.body).slice(0, 300)}`);
    const start = performance.now();
    target.click();
    if (!(await until(answer, 3000))) {
      missed++;
      find()?.click();
      if (!(await until(answer, 10000))) throw new Error(`no answer to a tap on ${what}`);
      return;
    }
    await frame();
    taps.push(performance.now() - start);
  }
  const bill = 'section[aria-label="Bill"]';
  const lines = () => all(`${bill} .bill-line`).length;
  const tile = (table) => all(`.table-tile[data-table="${table}"]`)[0];
  const dish = (name) => all('section[aria-label="Dishes"] .tile').find((t) => words(t).includes(name))?.querySelector('.tap');
  async function addDish(name) {
    const everyDish = () => all('section[aria-label="Dishes"] [role="tab"]').find((t) => words(t).startsWith('All dishes'));
    if (!(await until(() => dish(name), 3000))) await tap('All dishes', everyDish, () => dish(name));
    const before = lines();
    await tap(name, () => dish(name), () => lines() > before);
  }
  function type(field, text) {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  return {
    async signIn(name, pin) {
      await tap(name, () => all('[aria-label="Staff"] button').find((b) => words(b).includes(name)), () => all('.pin-pad .keys button').length > 0);
      for (const [at, digit] of [...pin].entries()) {
        const key = () => all('.pin-pad .keys button').find((b) => words(b) === digit);
        if (at + 1 < pin.length) key().click();
        else await tap('the last digit of the PIN', key, () => all('.table-tile').length > 0);
      }
    },
    async bill(table, dishes) {
      await tap(`the table ${table}`, () => tile(table), () => button('Open bill'));
      await tap('Open bill', () => button('Open bill'), () => all(`${bill} h1, ${bill} h2, ${bill} h3`).some((h) => words(h) === `Table ${table}`));
      for (const name of dishes) await addDish(name);
      await tap('Send to kitchen', () => button(/^Send to kitchen \(/, bill), () => all(`${bill} .btn-primary`).some((b) => words(b) === 'Send to kitchen'));
      const guestBill = 'section[aria-label="Bill as the guest sees it"]';
      await tap('Bill', () => button('Bill'), () => button(/^Pay KES/, guestBill));
      const due = words(button(/^Pay KES/, guestBill)).replace(/[^0-9.]/g, '');
      const cash = () => all('input[aria-label="Cash handed over in KES"]')[0];
      await tap('Pay', () => button(/^Pay KES/, guestBill), cash);
      type(cash(), due);
      await tap('Add cash', () => button('Add cash'), () => all('.btn-pay').find((b) => !b.disabled));
      await tap('Complete', () => all('.btn-pay').find((b) => !b.disabled), () => button(/^New /));
      await tap('New', () => button(/^New /), () => tile(table));
    },
    figures: () => ({ taps, missed }),
  };
})();
true)js";

// The answer of an async function body run in the page, as JSON text, or the failure.
std::expected<std::string, std::string> page_call(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::expected<std::string, std::string> answer = std::unexpected(std::string("no answer"));
  } result;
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
      &result);
  run_until([&] { return result.done; }, std::chrono::minutes(5));
  return result.answer;
}

// The web processes are children of this process; after a reload there may be an old one still leaving.
struct Memory {
  double rss_mb = 0;
  double anon_mb = 0;
};

std::optional<Memory> status_memory(const fs::path& status) {
  std::ifstream in(status);
  std::string key;
  Memory memory;
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double kb = 0;
    fields >> key >> kb;
    if (key == "VmRSS:") memory.rss_mb = kb / 1024, found = true;
    if (key == "RssAnon:") memory.anon_mb = kb / 1024;
  }
  return found ? std::optional(memory) : std::nullopt;
}

std::optional<Memory> web_process_memory() {
  std::optional<Memory> largest;
  DIR* proc = opendir("/proc");
  if (!proc) return largest;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != getpid() || text.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;
    const auto memory = status_memory("/proc/" + name + "/status");
    if (memory && (!largest || memory->rss_mb > largest->rss_mb)) largest = memory;
  }
  closedir(proc);
  return largest;
}

// The till's own shell, with the service played once the window is up; the loop ends after it.
class ServiceShell final : public app::WindowShell {
 public:
  ServiceShell(std::string drawn, std::string office) : drawn_(std::move(drawn)), office_(std::move(office)) {}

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
              self->failure_ = e.what();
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
    run_until([&] { return done.load(); }, std::chrono::minutes(10));
    worker.join();
    if (!failed.empty()) throw std::runtime_error(failed);
  }

  // Enrolled with the back office, its data downloaded, the setup done and the manager's shift open, as
  // the setup wizard and the open-shift screen leave it.
  void set_up() {
    off_loop([this] {
      bench_calls::Caller calls(*plugin_);
      const json code = json::parse(calls.call("begin_enrolment", {{"apiBaseUrl", office_}}));
      for (int poll = 0; json::parse(calls.call("poll_enrolment", {{"code", code}})).value("status", "") != "approved";
           ++poll) {
        if (poll > 50) throw std::runtime_error("the enrolment was not approved");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      calls.call("bootstrap", json::object());
      calls.call("complete_setup", json::object());
      const json session = json::parse(calls.call("sign_in", {{"staffUuid", "demo-manager"}, {"pin", "4826"}}));
      calls.call("open_shift",
                 {{"session", session}, {"openingFloatCents", 0}, {"floatSource", "drawer"}, {"floatNote", nullptr}});
    });
  }

  void call(WebKitWebView* view, const std::string& body) {
    const auto answer = page_call(view, body);
    if (!answer) throw std::runtime_error(body + ": " + answer.error());
  }

  void read(const std::string& when) {
    // The page left alone a while first, as between two guests.
    run_until([] { return false; }, std::chrono::seconds(5));
    const auto memory = web_process_memory();
    if (!memory) throw std::runtime_error("no web process found");
    memory_.push_back(*memory);
    figure("rss_" + when, memory->rss_mb, "MB");
    figure("anon_" + when, memory->anon_mb, "MB");
  }

  void figure(const std::string& name, double value, const char* unit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    figures_.push_back("web_process." + drawn_ + "." + name + " " + text + " " + unit);
  }

  void serve() {
    WebKitWebView* view = shell_.window()->web_view();
    if (drawn_ == "composited")
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    set_up();
    webkit_web_view_reload(view);
    if (!run_until([&] { return display_test::page_value(view, "!!document.querySelector('[aria-label=\"Staff\"] button')") == "true"; },
                   std::chrono::minutes(2)))
      throw std::runtime_error("the sign-in screen did not show");
    read("first_screen");
    call(view, std::string(kWaiter));
    call(view, "await vorlekBench.signIn('Otieno', '1357');");
    for (int bill = 1; bill <= kBills; ++bill) {
      call(view, "await vorlekBench.bill('T" + std::to_string((bill - 1) % 8 + 1) + "', " + kDishes + ");");
      if (bill == kFirstBills) read(std::to_string(kFirstBills) + "_bills");
    }
    read(std::to_string(kBills) + "_bills");
    const auto& early = memory_[1];
    const auto& late = memory_[2];
    figure("rss_per_bill", (late.rss_mb - early.rss_mb) / (kBills - kFirstBills), "MB");
    figure("anon_per_bill", (late.anon_mb - early.anon_mb) / (kBills - kFirstBills), "MB");

    const json taps = json::parse(page_call(view, "return vorlekBench.figures();").value_or("{}"));
    std::vector<double> times = taps.value("taps", std::vector<double>{});
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
      figure("tap_median", times[times.size() / 2], "ms");
      figure("tap_p95", times[times.size() * 95 / 100], "ms");
    }
    figure("taps_missed", taps.value("missed", 0), "taps");
  }

  app::GtkShell shell_;
  std::string drawn_;
  std::string office_;
  commands::Plugin* plugin_ = nullptr;
  std::vector<Memory> memory_;
  std::vector<std::string> figures_;
  std::string failure_;
};

// On the virtual display: the till's start with the service in its window.
int play_service(const std::string& drawn) {
  const char* office = std::getenv("VORLEK_WEB_PROCESS_BENCH_OFFICE");
  ServiceShell shell(drawn, office ? office : "");
  app::run(shell);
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
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

}  // namespace

int main() {
  if (const char* drawn = std::getenv(kDrawnFlag)) return play_service(drawn);
  const auto xvfb = display_test::find_program("xvfb-run");
  if (!xvfb) {
    std::cerr << "web process bench skipped: xvfb-run is not installed" << std::endl;
    return 0;
  }
  char pattern[] = "/tmp/vorlek-web-process-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  int status = 0;
  for (const std::string drawn : {"shipped", "composited"}) {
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
           " VORLEK_WEB_PROCESS_BENCH_OFFICE=" + shell_quoted(office.url());
    const std::string command = display_test::virtual_display_command(*xvfb, env, shell_quoted(self));
    const int ran = std::system(command.c_str());
    if (!WIFEXITED(ran) || WEXITSTATUS(ran) != 0) status = 1;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}
