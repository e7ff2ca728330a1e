#pragma once
// The one error form of every command: {"code", "message", "detail"}. The frontend picks its text by code
// and fills in numbers from detail, so detail carries the failed error's fields unchanged.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace errors {
struct PosError;
}

namespace commands {

struct CommandError {
  std::string code;
  std::string message;
  nlohmann::json detail;  // the error's JSON form, or null

  // The core error's code, message and JSON form; detail null when the form cannot be written.
  static CommandError from_pos_error(errors::PosError error);
  // "task_failed" with detail null: a command's task ended without a result.
  static CommandError task_failed(std::string message);
  // The task of `command` threw; `what` is the fault's message, when it has one.
  static CommandError task_broke_off(std::string_view command, const char* what);
  // The task of `command` was dropped before it answered.
  static CommandError task_cancelled(std::string_view command);
  // "server_address_insecure": the back-office address does not start with https://.
  static CommandError server_address_insecure();

  // The rejection of a call. A JSON value keeps its object keys sorted, so it is written
  // {"code":..,"detail":..,"message":..}, and so are the objects inside detail.
  nlohmann::json to_json() const;

  bool operator==(const CommandError&) const = default;
};

}  // namespace commands
