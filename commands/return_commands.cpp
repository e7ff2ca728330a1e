/*
 * Serves the returns screen by passing what was read from the call to the return and exchange
 * operations and answering with the JSON text of their result. Looking up and previewing read
 * their single argument here, whereas recording goes through the shared run_return_input.
 */
#include "commands/return_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/argument_roads.hpp"
#include "commands/arguments.hpp"
#include "commands/sale_results.hpp"
#include "selling/exchange_start.hpp"
#include "selling/record_return.hpp"
#include "selling/returnable_sale.hpp"

namespace commands {

void find_sale_for_return(Call call) {
  auto wanted = call.arg<std::string>("receiptNumberOrUuid");
  if (!wanted) return;
  std::move(call).run_on_core(
      [wanted = std::move(*wanted)](till::Till& till) { return returns_ops::find_sale_for_return(till, wanted); },
      [](const returns_ops::ReturnableSale& sale) { return sale.to_json(); });
}

// Reads no session or approval, unlike record_return, so the preview is priced from the input
// alone.
void preview_return(Call call) {
  auto input = call.arg<ReturnInput>("input", read_return_input);
  if (!input) return;
  std::move(call).run_on_core(
      [input = std::move(*input)](till::Till& till) { return exchange_ops::preview_return(till, input); },
      [](const exchange_ops::ReturnPreview& preview) { return preview.to_json(); });
}

// The first function receives the session, input and approval already read; the second turns the
// result into the reply text.
void record_return(Call call) {
  run_return_input(
      std::move(call),
      [](till::Till& till, const auth::Session& session, const ReturnInput& input,
         const std::optional<auth::Approval>& approval) {
        return returns_ops::record_return(till, session, input, approval);
      },
      [](returns_ops::ReturnResult result) { return reply_return_result(std::move(result)); });
}

}  // namespace commands
