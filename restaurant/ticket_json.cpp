/*
 * Turns a stored kitchen ticket into a JSON object, with a nested array that keeps the ticket's
 * lines in their stored order. Optional fields go through or_null, so their keys stay in the
 * object even when there is no value.
 */
#include "restaurant/ticket_json.hpp"

#include <optional>

#include "core/local_changes.hpp"

namespace kitchen_ops {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  // Both branches must be json values for the conditional to have one type; an empty optional
  // becomes null, while an empty string stays a string.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json ticket_json(const repo::restaurant::TabTicketRecord& ticket) {
  nlohmann::json lines = nlohmann::json::array();
  for (const TicketLine& line : ticket.lines) {
    lines.push_back(nlohmann::json{{"line_uuid", or_null(line.line_uuid)},
                     {"name", line.name},
                     {"quantity", line.quantity},
                     {"modifiers_text", or_null(line.modifiers_text)},
                     {"note", or_null(line.note)},
                     {"seat", or_null(line.seat)}});
  }
  // Converted only when set, so an unprinted ticket carries null instead of a made-up time;
  // sent_at has no absent form and is converted directly.
  const std::optional<std::string> printed_at =
      ticket.printed_at ? std::optional(selling::rfc3339_from_ms(*ticket.printed_at)) : std::nullopt;
  return {{"uuid", ticket.uuid},
          {"kitchen_station_uuid", or_null(ticket.station_uuid)},
          {"station_name", or_null(ticket.station_name)},
          {"ticket_number", or_null(ticket.ticket_number)},
          {"kind", ticket.kind},
          {"course", or_null(ticket.course)},
          {"sent_at", selling::rfc3339_from_ms(ticket.sent_at)},
          {"printed_at", or_null(printed_at)},
          {"print_attempts", ticket.print_attempts},
          {"print_error", or_null(ticket.print_error)},
          {"lines", std::move(lines)}};
}

}  // namespace kitchen_ops
