#pragma once
// Calls from the page to the shell: each one passes the grant list first, then goes to the till's command
// plugin or to the shell command of its key.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/grants.hpp"
#include "commands/invoke.hpp"

namespace app {

// A shell command (process, updater, window): reads its arguments and answers once through the reply,
// from any thread.
using ShellCommand = std::function<void(const nlohmann::json& args, commands::Reply reply)>;

class CallRouter {
 public:
  // Starts a till command; false when no command has that name (the plugin's invoke handler).
  using TillCommands = std::function<bool(commands::Invoke&)>;

  explicit CallRouter(TillCommands till);

  // Lets `command` answer `key`. Every command is added before the first call; a key off the grant
  // list is never reached.
  void add(std::string key, ShellCommand command);

  // Answers through `reply` exactly once: the refusal text, "not found", or the command's own answer.
  void call(const Caller& caller, std::string_view key, nlohmann::json args, std::string args_text,
            commands::Reply reply) const;

 private:
  TillCommands till_;
  std::map<std::string, ShellCommand, std::less<>> shell_;
};

}  // namespace app
