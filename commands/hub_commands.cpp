/*
 * Answers the checks of computer, hub and connection, stores a hub address and writes the
 * diagnostics bundle. Most handlers pass straight to the core and write the result as JSON.
 * Replies with a folder or file path need more care, since a path may not be expressible as JSON
 * text; their writers return either the text or an error message.
 */
#include "commands/hub_commands.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "auth/status_views.hpp"
#include "commands/status_json.hpp"
#include "records/utf8_text.hpp"
#include "till/diagnostics.hpp"
#include "till/hub_address.hpp"

namespace commands {

namespace {

// The check's members, then "data_folder", which a folder that is not UTF-8 cannot be written as.
std::expected<std::string, std::string> system_check_text(const SystemCheck& check) {
  std::string out = json::to_text(check);
  // Reopens the finished object by overwriting its closing brace: {"a":1} becomes {"a":1, and
  // takes one more member before the brace is put back. This needs at least one member in the
  // check, or the text would begin with "{,".
  out.back() = ',';
  ReplyObject rest(out);
  if (auto folder = path_text(rest, "data_folder", check.data_folder); !folder)
    return std::unexpected(std::move(folder.error().message));
  out += '}';
  return out;
}

}  // namespace

void system_check(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::system_check(till); }, system_check_text);
}

void hub_status(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::hub_status(till); },
                              [](const HubLinkStatus& status) { return json::to_text(status); });
}

void remember_hub(Call call) {
  auto address = call.arg<std::string>("address");
  if (!address) return;
  // Trimming happens before the capture, and the closure holds its own string, so it does not
  // depend on the handler's local. No writer is given, as there is no result to show.
  std::move(call).run_on_core([address = std::string(utf8::trim(*address))](till::Till& till) {
    return hub_link::remember_hub(till, address);
  });
}

void check_connection(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::check_connection(till); },
                              [](const ConnectionCheck& check) { return json::to_text(check); });
}

void diagnostics_bundle(Call call) {
  auto destination = call.arg<std::string>("destination");
  if (!destination) return;
  // Refused before anything is written: a bundle under this folder could not be answered.
  if (auto writable = path_text_in_bundle(*destination); !writable) {
    // The call is still whole here because run_on_core has not consumed it. The rejection is the
    // bare message, not an object with a code.
    call.reply().reject(json::Value(std::move(writable.error().message)));
    return;
  }
  std::move(call).run_on_core(
      [destination = std::filesystem::path(std::move(*destination))](till::Till& till) {
        return maintenance::diagnostics_bundle(till, destination);
      },
      [](const std::filesystem::path& path) -> std::expected<std::string, std::string> {
        // The check above covered the folder; this one turns the path that was really written into
        // the reply.
        auto text = path_text_in_bundle(path);
        if (!text) return std::unexpected(std::move(text.error().message));
        return std::move(*text);
      });
}

}  // namespace commands
