/*
 * Carries a device from enrolment to the end of setup. The code that begin_enrolment answers comes
 * back from the screens as the argument of poll_enrolment; bootstrap then reports its progress
 * while it runs, and complete_setup answers the local preferences.
 */
#include "commands/setup_handlers.hpp"

#include <string>
#include <utility>

#include "auth/local_preferences.hpp"
#include "commands/server_address.hpp"
#include "commands/web_views.hpp"
#include "records/bootstrap_progress.hpp"
#include "records/tagged_json.hpp"
#include "till/enrolment.hpp"
#include "till/sync_glue.hpp"

namespace commands {

void begin_enrolment(Call call) {
  auto address = call.arg<std::string>("apiBaseUrl");
  if (!address) return;
  if (auto checked = check_server_address(*address); !checked) {
    call.reject(checked.error());
    return;
  }
  // The core gets the text as typed: the check above only looked at a trimmed, lower-cased copy.
  std::move(call).run_on_core(
      [address = std::move(*address)](till::Till& till) { return till::begin_enrolment(till, address); },
      [](const till::EnrolmentCode& code) { return json::to_text(code); });
}

void poll_enrolment(Call call) {
  // Reads the same EnrolmentCode type that begin_enrolment wrote, so its JSON must survive the
  // round trip through the screens.
  auto code = call.arg<till::EnrolmentCode>("code");
  if (!code) return;
  std::move(call).run_on_core(
      [code = std::move(*code)](till::Till& till) { return till::poll_enrolment(till, code); },
      [](const till::EnrolmentPoll& poll) { return json::to_text(poll); });
}

void bootstrap(Call call) {
  // The emitter must be taken first, because the next statement moves the call away.
  Emitter emit = call.emitter();
  std::move(call).run_on_core([emit = std::move(emit)](till::Till& till) {
    // The callback borrows the emitter held by the task's closure, so it may be used only while
    // that closure is alive.
    return sync_glue::bootstrap(till, [&emit](engine::BootstrapProgress progress) {
      emit_bootstrap_progress(emit, std::move(progress));
    });
  });
}

void complete_setup(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::complete_setup(till); },
                              [](const screen_ops::LocalPreferences& preferences) { return preferences.serialize(); });
}

}  // namespace commands
