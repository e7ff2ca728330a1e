/*
 * Handlers that read approvals, sessions and settings from a call and pass them to the core. They
 * check no rights themselves: whether an approval or a session is good enough is left to the
 * operation called.
 */
#include "commands/till_admin_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "auth/local_preferences.hpp"
#include "auth/manager_approval.hpp"
#include "auth/quick_sign_in.hpp"
#include "auth/till_sign_out.hpp"
#include "commands/arguments.hpp"

namespace commands {

void unlock_staff(Call call) {
  auto staff_uuid = call.arg<std::string>("staffUuid");
  if (!staff_uuid) return;
  auto approval = call.arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  // Without a reply function, as here, the operation has no record to send back.
  std::move(call).run_on_core(
      [staff_uuid = std::move(*staff_uuid), approval = std::move(*approval)](till::Till& till) {
        return auth_ops::unlock_staff(till, staff_uuid, approval);
      });
}

void unlock_quick_sign_in(Call call) {
  auto approval = call.arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core([approval = std::move(*approval)](till::Till& till) {
    return auth_ops::unlock_quick_sign_in(till, approval);
  });
}

void sign_out_of_till(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Two layers: the outer result is false when the argument could not be read and the call is
  // already answered, the inner optional is empty when none was given. `!approval` therefore
  // doesn't stop a call that has no approval; the empty value travels on to the core.
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  auto typed = call.optional_arg<std::string>("typedConfirmation");
  if (!typed) return;
  std::move(call).run_on_core(
      [session = std::move(*session), approval = std::move(*approval), typed = std::move(*typed)](till::Till& till) {
        return screen_ops::sign_out_of_till(till, session, approval, typed);
      });
}

// Even the session may be missing here, and the core gets both optionals as they came. The
// preferences are read last, so a bad session or approval is answered first.
void save_local_preferences(Call call) {
  auto session = call.optional_arg<auth::Session>("session", read_session);
  if (!session) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  auto preferences = call.arg<screen_ops::LocalPreferences>("preferences");
  if (!preferences) return;
  std::move(call).run_on_core(
      [session = std::move(*session), approval = std::move(*approval),
       preferences = std::move(*preferences)](till::Till& till) {
        return screen_ops::save_local_preferences(till, session, approval, preferences);
      },
      [](const screen_ops::LocalPreferences& stored) { return stored.serialize(); });
}

}  // namespace commands
