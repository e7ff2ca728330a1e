// A call through the command plugin's dispatch, as the window makes it, waited for.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/plugin.hpp"

namespace bench_calls {

// One call at a time; a refusal is thrown with the command's name.
class Caller {
 public:
  explicit Caller(commands::Plugin& plugin) : plugin_(plugin) {}

  std::string call(const std::string& command, nlohmann::json payload) {
    {
      std::lock_guard lock(mutex_);
      answer_.reset();
    }
    commands::Invoke invoke{command, std::move(payload),
                            commands::Reply(
                                command, [this](std::string text) { answer(std::move(text)); },
                                [this](nlohmann::json rejection) { answer("error " + rejection.dump()); })};
    if (!plugin_.invoke_handler(invoke)) throw std::runtime_error("no handler of " + command);
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return answer_.has_value(); });
    if (answer_->starts_with("error ")) throw std::runtime_error(command + ": " + *answer_);
    return *answer_;
  }

 private:
  void answer(std::string text) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(text);
    answered_.notify_all();
  }

  commands::Plugin& plugin_;
  std::mutex mutex_;  // guards answer_
  std::condition_variable answered_;
  std::optional<std::string> answer_;
};

}  // namespace bench_calls
