/*
 * Reads a command's arguments on the calling thread, then hands the work to the core through
 * run_on_core. The first argument that cannot be read ends the handler before the core is reached.
 * run_on_core consumes the call, so every argument has to be read before it.
 */
#include "commands/recent_sale_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/catalogue_views.hpp"
#include "commands/arguments.hpp"
#include "records/record_json.hpp"
#include "selling/void_sale.hpp"

namespace commands {

void recent_sales(Call call) {
  // Two layers: the outer one is empty when the argument could not be read, the inner one when no
  // query was sent. Only the first stops the handler.
  auto query = call.optional_arg<std::string>("query");
  if (!query) return;
  std::move(call).run_on_core(
      [query = std::move(*query)](till::Till& till) { return screen_ops::recent_sales(till, query); },
      [](const std::vector<RecentSale>& sales) { return json::to_text(sales); });
}

void void_sale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto sale_uuid = call.arg<std::string>("saleUuid");
  if (!sale_uuid) return;
  auto reason = call.arg<std::string>("reason");
  if (!reason) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core([session = std::move(*session), sale_uuid = std::move(*sale_uuid),
                               reason = std::move(*reason), approval = std::move(*approval)](till::Till& till) {
    return selling::void_sale(till, session, sale_uuid, reason, approval);
  });
}

}  // namespace commands
