/*
 * Checks a page's call against the grants, then hands it to the till's handler by command name, or
 * to the shell command stored under the full key.
 */
#include "app/webview_calls.hpp"

#include <utility>

#include "commands/plugin.hpp"

namespace app {

CallRouter::CallRouter(TillCommands till) : till_(std::move(till)) {}

// Adding a key again replaces its earlier command.
void CallRouter::add(std::string key, ShellCommand command) { shell_.insert_or_assign(std::move(key), std::move(command)); }

void CallRouter::call(const Caller& caller, std::string_view key, nlohmann::json args, std::string args_text,
                      commands::Reply reply) const {
  const auto split = check_call(key, caller);
  if (!split) {
    reply.reject(split.error());
    return;
  }
  if (args.is_null()) args = nlohmann::json::object();
  if (split->facility == commands::Plugin::name) {
    commands::Invoke invoke{std::string(split->command), std::move(args), std::move(reply), std::move(args_text)};
    // The reply has moved into `invoke`, so the refusal goes out through it; a handler that
    // returns false must leave the reply unanswered.
    if (!till_ || !till_(invoke)) invoke.reply.reject(commands::not_found_text(invoke.command));
    return;
  }
  const auto found = shell_.find(key);
  if (found == shell_.end()) {
    reply.reject(commands::not_found_text(split->command));
    return;
  }
  found->second(args, std::move(reply));
}

}  // namespace app
