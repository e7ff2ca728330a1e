/*
 * Signs staff in and out and obtains manager approvals. A typed PIN is read into a TypedPin, moved
 * into the core task and lent to the core as a view, so its text is wiped when the task's copy is
 * destroyed. Signing in and signing out pass their result through unlocked, which lifts the till's
 * lock on success. Verifying a manager does not, so an approval leaves the lock as it is.
 */
#include "commands/sign_in_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "auth/kept_screens.hpp"
#include "auth/manager_approval.hpp"
#include "auth/quick_sign_in.hpp"
#include "auth/sign_in.hpp"
#include "commands/arguments.hpp"
#include "records/secure.hpp"

namespace commands {

namespace {

// A PIN as typed; every copy the task holds is wiped when it goes.
class TypedPin {
 public:
  explicit TypedPin(const std::string& text) : text_(text) {}
  // Declaring a move constructor removes the copy constructor, so a PIN can be handed on but not
  // duplicated by accident. A task that captures one is therefore move-only as well.
  TypedPin(TypedPin&& other) noexcept : text_(std::move(other.text_)) {}
  // Assigning would replace the held text without the wipe that the destructor performs.
  TypedPin& operator=(TypedPin&&) = delete;
  ~TypedPin() { secure::wipe(text_); }

  // The view is valid only while this object lives; the core must not keep it beyond the call.
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

// A PIN must arrive as a JSON string: the number 1234 is refused, and "0042" keeps its leading
// zeros.
Read<TypedPin> read_pin(const json::Value& value) {
  if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string").message);
  return TypedPin(value.get_ref<const std::string&>());
}

// Someone signed in or out: the till's lock is over. The sign-in stands even when the lock cannot be cleared.
template <class T>
std::expected<T, errors::PosError> unlocked(till::Till& till, std::expected<T, errors::PosError> done) {
  // The operation has already finished here, so a wrong PIN leaves the till locked. The cast
  // discards the unlock's own result on purpose.
  if (done) (void)screen_ops::unlock_till(till);
  return done;
}

}  // namespace

void staff_for_sign_in(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return auth_ops::staff_for_sign_in(till); },
                              [](const std::vector<auth::StaffForSignIn>& staff) { return json::to_text(staff); });
}

void sign_in(Call call) {
  auto staff_uuid = call.arg<std::string>("staffUuid");
  if (!staff_uuid) return;
  auto pin = call.arg<TypedPin>("pin", read_pin);
  if (!pin) return;
  std::move(call).run_on_core(
      [staff_uuid = std::move(*staff_uuid), pin = std::move(*pin)](till::Till& till) {
        return unlocked(till, auth_ops::sign_in(till, staff_uuid, pin.text()));
      },
      [](const auth::Session& session) { return json::to_text(session); });
}

void sign_in_with_pin(Call call) {
  auto pin = call.arg<TypedPin>("pin", read_pin);
  if (!pin) return;
  std::move(call).run_on_core(
      [pin = std::move(*pin)](till::Till& till) {
        // pin.text() points into the closure's own TypedPin, which outlives the core call.
        return unlocked(till, auth_ops::sign_in_with_pin(till, pin.text()));
      },
      [](const auth::Session& session) { return json::to_text(session); });
}

void sign_out(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  std::move(call).run_on_core(
      [session = std::move(*session)](till::Till& till) {
        // Sign-out carries no value, so T is void here and no writer is passed.
        return unlocked(till, auth_ops::sign_out(till, session));
      });
}

void quick_sign_in_on(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return auth_ops::quick_sign_in_on(till); },
                              [](bool on) { return std::string(on ? "true" : "false"); });
}

void verify_manager(Call call) {
  auto pin = call.arg<TypedPin>("pin", read_pin);
  if (!pin) return;
  // Read after the PIN, so when both are unreadable the PIN is the one that stops the handler.
  auto permission = call.arg<Permission>("permission", read_permission);
  if (!permission) return;
  std::move(call).run_on_core(
      [pin = std::move(*pin), permission = *permission](till::Till& till) {
        return auth_ops::verify_manager(till, pin.text(), permission);
      },
      [](const auth::Approval& approval) { return json::to_text(approval); });
}

}  // namespace commands
