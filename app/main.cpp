// The till program: its window when there is a display. Without one the core, its workers and the shell's
// background threads run headless until the program is told to stop.
#include <gtk/gtk.h>
#include <pthread.h>

#include <csignal>

#include "app/gtk_shell.hpp"
#include "app/process.hpp"
#include "app/run.hpp"
#include "app/shell_log.hpp"

namespace {

class NoWindow final : public app::WindowShell {
 public:
  explicit NoWindow(sigset_t stop_signals) : stop_signals_(stop_signals) {}

  std::expected<void, std::string> make_context() override { return {}; }

  commands::Emitter emitter() override {
    return [](std::string_view, std::string) -> std::expected<void, std::string> { return {}; };
  }

  std::expected<void, std::string> run_event_loop(commands::Plugin&, std::function<void()> ready) override {
    ready();
    int received = 0;
    sigwait(&stop_signals_, &received);
    return {};
  }

 private:
  sigset_t stop_signals_;
};

int run_headless() {
  // Blocked before any thread starts, so that every thread inherits the mask and only sigwait takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  NoWindow window(stop_signals);
  app::run(window);
  return 0;
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    app::shell_log()->warn("no display: the till runs without its window until it is stopped");
    return run_headless();
  }
  app::GtkShell shell;
  app::run(shell);
  const auto ending = shell.ending();
  if (ending.kind == app::GtkShell::Ending::Kind::restart) {
    const auto why = app::process::restart();
    app::shell_log()->error("the till could not restart: {}", why);
    app::process::exit(1);
  }
  if (ending.kind == app::GtkShell::Ending::Kind::exit) app::process::exit(ending.code);
  return 0;
}
