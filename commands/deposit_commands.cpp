/*
 * Lists the deposit items and pays deposits back, each as one piece of core work with its own JSON
 * writer. The refund gathers session, input and approval in that order and stops at the first that
 * cannot be read, so the core sees either a complete set or nothing.
 */
#include "commands/deposit_commands.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/deposit_items.hpp"
#include "records/record_json.hpp"

// Must stand before deposit_items, whose json::to_text call on a list of DepositItem relies on
// this table.
template <>
struct json::Table<DepositItem> {
  static constexpr std::string_view name = "struct DepositItem";
  // The member uuid is written under the key "item_uuid"; the other two keys match their members.
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &DepositItem::uuid),
      json::field("name", &DepositItem::name),
      json::field("price_cents", &DepositItem::price_cents),
  };
};

namespace commands {

Read<deposit_ops::DepositRefundInput> read_deposit_refund_input(std::string_view text) {
  auto input = json::from_text<deposit_ops::DepositRefundInput>(text);
  if (!input) return std::unexpected(std::move(input.error().message));
  return std::move(*input);
}

void deposit_items(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return deposit_ops::deposit_items(till); },
                              [](const std::vector<DepositItem>& items) { return json::to_text(items); });
}

void refund_deposits(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto input = call.text_arg<deposit_ops::DepositRefundInput>("input", read_deposit_refund_input);
  if (!input) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  // Ends the handler only when the approval could not be read. A refund without one carries an
  // empty inner optional on to refund_deposits.
  if (!approval) return;
  std::move(call).run_on_core(
      [session = std::move(*session), input = std::move(*input), approval = std::move(*approval)](till::Till& till) {
        return deposit_ops::refund_deposits(till, session, input, approval);
      },
      [](const deposit_ops::DepositRefund& refund) { return refund.to_json(); });
}

}  // namespace commands
