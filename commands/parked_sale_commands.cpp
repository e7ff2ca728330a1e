/*
 * Puts a cart aside, lists what was put aside, and brings one back or throws it away. Arguments
 * are read before the Call is given up to run_on_core, and the lambda takes them over by move, so
 * the core work does not lean on the handler's locals. Parking and discarding pass on the session
 * that acts; listing and recalling do not.
 */
#include "commands/parked_sale_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "selling/park_sale.hpp"
#include "selling/parked_sales.hpp"

namespace commands {

void park_sale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto cart = call.arg<Cart>("cart", read_cart);
  if (!cart) return;
  auto label = call.arg<std::string>("label");
  if (!label) return;
  auto owner = call.optional_arg<std::string>("ownerStaffUuid");
  // An absent owner passes as empty; the test stops only an owner that cannot be read.
  if (!owner) return;
  std::move(call).run_on_core(
      [session = std::move(*session), cart = std::move(*cart), label = std::move(*label),
       owner = std::move(*owner)](till::Till& till) { return selling::park_sale(till, session, cart, label, owner); },
      [](const std::string& uuid) { return json::to_text(uuid); });
}

void parked_sales(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return selling::parked_sales(till); },
                              [](const std::vector<selling::ParkedSaleSummary>& list) {
                                std::string out = "[";
                                for (const auto& parked : list) {
                                  // The text is longer than the opening bracket only once a sale
                                  // has been added, so no comma comes first: sales A and B give
                                  // [A,B], and an empty list gives [].
                                  if (out.size() > 1) out += ',';
                                  out += parked.to_json_text();
                                }
                                out += ']';
                                return out;
                              });
}

void recall_sale(Call call) {
  auto id = call.arg<std::string>("id");
  if (!id) return;
  std::move(call).run_on_core([id = std::move(*id)](till::Till& till) { return selling::recall_sale(till, id); },
                              [](const selling::RecalledSale& recalled) { return recalled.to_json_text(); });
}

void discard_parked_sale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto id = call.arg<std::string>("id");
  if (!id) return;
  auto reason = call.arg<std::string>("reason");
  if (!reason) return;
  std::move(call).run_on_core(
      [session = std::move(*session), id = std::move(*id), reason = std::move(*reason)](till::Till& till) {
        return selling::discard_parked_sale(till, session, id, reason);
      });
}

}  // namespace commands
