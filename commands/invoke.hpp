#pragma once
// One call of a command as the window (or the driver) hands it over: the name, the arguments and the way
// to answer it, which answers exactly once.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace commands {

// Shared by whoever holds the call. The first answer counts and later ones are dropped; a call that is
// let go unanswered (its task was dropped from a stopped pool, or a handler forgot) is rejected with
// "task_failed" as cancelled.
class Reply {
 public:
  using Resolve = std::move_only_function<void(std::string json_text)>;
  using Reject = std::move_only_function<void(nlohmann::json rejection)>;

  Reply(std::string command, Resolve resolve, Reject reject);

  void resolve(std::string json_text) const;
  void reject(nlohmann::json rejection) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  Invoke(std::string command, nlohmann::json payload, Reply reply, std::string payload_text = {})
      : command(std::move(command)),
        payload(std::move(payload)),
        reply(std::move(reply)),
        payload_text(std::move(payload_text)) {}

  std::string command;
  nlohmann::json payload;  // one object of arguments with camelCase keys
  Reply reply;
  // The same object as the transport received it, when it has the text ("" when not): a record read from
  // its text sees a key given twice, which the parsed payload has already dropped.
  std::string payload_text;
};

// The transport's text for a name that no handler answers.
std::string not_found_text(std::string_view command);

}  // namespace commands
