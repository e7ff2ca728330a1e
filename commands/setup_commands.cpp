// Setup screens: the commands whose handlers are built, one line each.
#include "commands/hub_commands.hpp"
#include "commands/kept_screen_commands.hpp"
#include "commands/preference_commands.hpp"
#include "commands/registry.hpp"
#include "commands/restore_commands.hpp"
#include "commands/setup_commands.hpp"
#include "commands/setup_handlers.hpp"
#include "commands/sign_in_commands.hpp"
#include "commands/sync_commands.hpp"
#include "commands/till_admin_commands.hpp"
#include "commands/sync_problem_commands.hpp"

namespace commands {

// Pairs each command name with a handler; no handler runs here. The quoted name is separate from
// the C++ one, so renaming a function leaves the command's name as it was.
void add_setup_commands(Registry& registry) {
  registry.add("state", state);
  registry.add("staff_for_sign_in", staff_for_sign_in);
  // sign_in needs a staff uuid and a PIN, sign_in_with_pin the PIN alone; both clear the till's
  // lock on success, as sign_out does.
  registry.add("sign_in", sign_in);
  registry.add("sign_in_with_pin", sign_in_with_pin);
  registry.add("sign_out", sign_out);
  registry.add("lock_till", lock_till);
  registry.add("till_lock", till_lock);
  registry.add("unlock_till", unlock_till);
  registry.add("quick_sign_in_on", quick_sign_in_on);
  registry.add("verify_manager", verify_manager);
  registry.add("unlock_staff", unlock_staff);
  registry.add("unlock_quick_sign_in", unlock_quick_sign_in);
  registry.add("sign_out_of_till", sign_out_of_till);
  // sync_now answers with the summary of a pass, whereas request_sync notifies the worker and
  // answers without a summary.
  registry.add("sync_now", sync_now);
  registry.add("request_sync", request_sync);
  registry.add("unsynced_record_count", unsynced_record_count);
  registry.add("sync_status", sync_status);
  registry.add("sync_problems", sync_problems);
  // This command and the next take the same two arguments, "mutationUuid" and a required
  // "approval".
  registry.add("release_mutation", release_mutation);
  registry.add("resend_after_dependency", resend_after_dependency);
  registry.add("screen_settings", screen_settings);
  registry.add("local_preferences", local_preferences);
  registry.add("save_local_preferences", save_local_preferences);
  // The code answered by begin_enrolment is the argument poll_enrolment expects, so the first must
  // have succeeded before the second can be asked.
  registry.add("begin_enrolment", begin_enrolment);
  registry.add("poll_enrolment", poll_enrolment);
  registry.add("bootstrap", bootstrap);
  registry.add("complete_setup", complete_setup);
  registry.add("system_check", system_check);
  registry.add("hub_status", hub_status);
  registry.add("remember_hub", remember_hub);
  registry.add("check_connection", check_connection);
  registry.add("diagnostics_bundle", diagnostics_bundle);
  registry.add("restore_latest_backup", restore_latest_backup);
}

}  // namespace commands
