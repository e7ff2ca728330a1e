/*
 * Marks something sold out or takes a mark off again, with both changes made by the core for the
 * given session. The uuid that back_on needs names the mark itself, not the dish, variant or
 * option.
 */
#include "commands/sold_out_commands.hpp"

#include <optional>
#include <utility>

#include "commands/tab_arguments.hpp"
#include "restaurant/sold_out_marks.hpp"

namespace commands {

void mark_sold_out(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // This uuid and the next two may be left out; the core gets an empty optional for each that was.
  auto item_uuid = call.optional_arg<std::string>("itemUuid");
  if (!item_uuid) return;
  auto variant_uuid = call.optional_arg<std::string>("variantUuid");
  if (!variant_uuid) return;
  auto modifier_uuid = call.optional_arg<std::string>("modifierUuid");
  if (!modifier_uuid) return;
  auto until = call.arg<SoldOutUntil>("until", read_sold_out_until);
  if (!until) return;
  std::move(call).run_on_core(
      [session = std::move(*session), item_uuid = std::move(*item_uuid), variant_uuid = std::move(*variant_uuid),
       modifier_uuid = std::move(*modifier_uuid), until = *until](till::Till& till) {
        // The core takes a yes or no here: Manual becomes true and every other value of "until"
        // becomes false.
        return restaurant_ops::mark_sold_out(till, session, item_uuid, variant_uuid, modifier_uuid,
                                             until == SoldOutUntil::Manual);
      },
      [](const SoldOutMark& mark) { return mark.serialize(); });
}

void back_on(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto mark_uuid = call.arg<std::string>("soldOutUuid");
  if (!mark_uuid) return;
  std::move(call).run_on_core([session = std::move(*session), mark_uuid = std::move(*mark_uuid)](till::Till& till) {
    return restaurant_ops::back_on(till, session, mark_uuid);
  });
}

}  // namespace commands
