/*
 * Builds the error values that commands answer with, and their JSON form. Core errors keep their
 * own code and message, while faults and cancellations of a task both go through task_failed and
 * so share one code.
 */
#include "commands/command_error.hpp"

#include <exception>
#include <utility>

#include "core/errors.hpp"

namespace commands {

CommandError CommandError::from_pos_error(errors::PosError error) {
  CommandError out{error.code(), error.message(), nullptr};
  try {
    // Code and message are already set, so a throw here costs only the detail.
    out.detail = error.serialize();
  } catch (const std::exception&) {
    out.detail = nullptr;
  }
  return out;
}

CommandError CommandError::task_failed(std::string message) { return {"task_failed", std::move(message), nullptr}; }

CommandError CommandError::task_broke_off(std::string_view command, const char* what) {
  std::string message = "the task of command `" + std::string(command) + "` broke off with an unexpected fault";
  // For command `scales` and fault "timeout" the text ends in "unexpected fault: timeout"; a null
  // pointer leaves off the colon and what follows.
  if (what) message += std::string(": ") + what;
  return task_failed(std::move(message));
}

CommandError CommandError::task_cancelled(std::string_view command) {
  return task_failed("the task of command `" + std::string(command) + "` was cancelled");
}

CommandError CommandError::server_address_insecure() {
  return {"server_address_insecure", "the server address must start with https://", nullptr};
}

nlohmann::json CommandError::to_json() const {
  try {
    nlohmann::json object = nlohmann::json::object();
    object["code"] = code;
    object["message"] = message;
    object["detail"] = detail;
    return object;
  } catch (const std::exception& e) {
    // Becomes a bare JSON string, so a caller cannot count on an object.
    return e.what();
  }
}

}  // namespace commands
