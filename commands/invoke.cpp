/*
 * Makes sure a call is answered once, however many copies of its Reply exist. All copies share one
 * State, whose flag decides which answer counts; when the last copy goes without an answer, the
 * destructor sends the rejection.
 */
#include "commands/invoke.hpp"

#include <atomic>
#include <utility>

#include "commands/command_error.hpp"

namespace commands {

struct Reply::State {
  std::string command;
  Resolve resolve;
  Reject reject;
  std::atomic<bool> answered{false};

  // The exchange returns the old value, so of two threads answering together just one sees false
  // and goes on. The flag is set before the callback runs.
  bool take_turn() { return !answered.exchange(true); }

  ~State() {
    if (take_turn()) reject(CommandError::task_cancelled(command).to_json());
  }
};

Reply::Reply(std::string command, Resolve resolve, Reject reject)
    : state_(std::make_shared<State>(std::move(command), std::move(resolve), std::move(reject))) {}

void Reply::resolve(std::string json_text) const {
  if (state_->take_turn()) state_->resolve(std::move(json_text));
}

void Reply::reject(nlohmann::json rejection) const {
  if (state_->take_turn()) state_->reject(std::move(rejection));
}

bool Reply::answered() const { return state_->answered.load(); }

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace commands
