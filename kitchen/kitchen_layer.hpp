#pragma once
// The kitchen tickets layer of a till: what the till core, the bills and the print worker ask of it.
// Undoing refused bookings is the bookings layer's; the program that joins both implements it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/later_ops.hpp"
#include "restaurant/kitchen_tickets.hpp"
#include "selling/kitchen_ticket_printing.hpp"

namespace kitchen_ops {

class KitchenLayer : public till::LaterOps, public restaurant_ops::KitchenTickets, public TicketPrinting {
 public:
  std::expected<bool, errors::PosError> kitchen_worker_pass(till::Till& till) override;
  std::expected<void, errors::PosError> deliver_ticket(till::Till& till, std::string_view ticket_uuid,
                                                       std::chrono::milliseconds limit) override;
  std::expected<void, errors::PosError> rebuild_tabs(till::Till& till, till::OpenTill& device) override;

  std::expected<std::optional<TabTicket>, errors::PosError> render_ticket(
      db::Connection& conn, const repo::restaurant::TabTicketRecord& ticket) override;
  std::expected<std::vector<repo::restaurant::TabTicketRecord>, errors::PosError> void_tickets_for_lines(
      db::Connection& transaction, std::string_view sale_uuid, const TabLine& line, const std::vector<TabLine>& lines,
      const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms) override;
  void print_and_send(till::Till& till, const std::vector<std::string>& ticket_uuids) override;

  void prepare_pending_tickets(till::Till& till) override;
  void print_ticket(till::Till& till, std::string_view ticket_uuid) override;
};

}  // namespace kitchen_ops
