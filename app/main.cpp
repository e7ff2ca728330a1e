// The till program. Until the window is part of the build it runs without one: the core, its workers and the
// shell's background threads run until the program is told to stop.
#include <csignal>
#include <pthread.h>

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
    app::shell_log()->warn("this build has no window; the till runs without one until it is stopped");
    ready();
    int received = 0;
    sigwait(&stop_signals_, &received);
    return {};
  }

 private:
  sigset_t stop_signals_;
};

}  // namespace

int main() {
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
