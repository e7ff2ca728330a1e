#include "kitchen/kitchen_layer.hpp"

#include "kitchen/kitchen_send.hpp"
#include "kitchen/kitchen_worker.hpp"
#include "kitchen/prepare_tickets.hpp"
#include "kitchen/print_ticket.hpp"
#include "kitchen/rebuild_tabs.hpp"
#include "kitchen/ticket_delivery.hpp"
#include "kitchen/void_tickets.hpp"
#include "records/try.hpp"

namespace kitchen_ops {

std::expected<bool, errors::PosError> KitchenLayer::kitchen_worker_pass(till::Till& till) {
  return kitchen_screen::kitchen_worker_pass(till);
}

std::expected<void, errors::PosError> KitchenLayer::deliver_ticket(till::Till& till, std::string_view ticket_uuid,
                                                                   std::chrono::milliseconds limit) {
  return kitchen_screen::deliver_ticket(till, ticket_uuid, limit);
}

std::expected<void, errors::PosError> KitchenLayer::rebuild_tabs(till::Till& till, till::OpenTill& device) {
  return kitchen_ops::rebuild_tabs(till, device);
}

std::expected<std::optional<TabTicket>, errors::PosError> KitchenLayer::render_ticket(
    db::Connection& conn, const repo::restaurant::TabTicketRecord& ticket) {
  VORLEK_TRY(TabTicket shown, kitchen_ops::render_ticket(conn, ticket));
  return std::optional<TabTicket>(std::move(shown));
}

std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> KitchenLayer::void_tickets_for_lines(
    db::Connection& transaction, std::string_view sale_uuid, const TabLine& line, const std::vector<TabLine>& lines,
    const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms) {
  return kitchen_ops::void_tickets_for_lines(transaction, sale_uuid, line, lines, reason, staff_uuid, now_ms);
}

void KitchenLayer::print_and_send(till::Till& till, const std::vector<std::string>& ticket_uuids) {
  kitchen_screen::print_and_send(till, ticket_uuids);
}

void KitchenLayer::prepare_pending_tickets(till::Till& till) { kitchen_ops::prepare_pending_tickets(till); }

void KitchenLayer::print_ticket(till::Till& till, std::string_view ticket_uuid) {
  kitchen_ops::print_ticket(till, ticket_uuid);
}

}  // namespace kitchen_ops
