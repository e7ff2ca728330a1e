// The till program: its window, the core behind it and the shell's background threads, with the store hub
// (run inside this till or looked for on the shop network), under a parent that starts it again when it ends by
// a signal. Without a window system the window cannot open and the program stops with status 1.
#include <utility>

#include "app/build_settings.hpp"
#include "app/gtk_shell.hpp"
#include "app/process.hpp"
#include "app/restarter.hpp"
#include "app/run.hpp"
#include "app/shell_log.hpp"
#include "hub/till_store_hub.hpp"

int main(int, char** argv) {
  // Before anything else: the parent that starts the till again when it ends by a signal.
  app::restarter::watch_unless_watched(argv);
  app::GtkShell shell;
  server::TillStoreHub store_hub =
      app::build_settings::loopback_only ? server::loopback_store_hub() : server::TillStoreHub();
  app::StartOptions options;
  options.store_hub = &store_hub;
  app::run(shell, std::move(options));
  const auto ending = shell.ending();
  if (ending.kind == app::GtkShell::Ending::Kind::restart) {
    const auto why = app::process::restart();
    app::shell_log()->error("the till could not restart: {}", why);
    app::process::exit(1);
  }
  if (ending.kind == app::GtkShell::Ending::Kind::exit) app::process::exit(ending.code);
  return 0;
}
