#pragma once
// Kitchen tickets on their way between the sending till, the store hub and the kitchen screens: the
// body a till posts, the hub's record of a ticket with its kitchen marks, and the hub's poll answers.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.hpp"

// One dish of a posted ticket.
struct TicketLine {
  std::optional<std::string> line_uuid;
  std::string name;
  // As the sending till shows it ("2", "1.5").
  std::string quantity;
  std::optional<std::string> modifiers_text;
  std::optional<std::string> note;
  std::optional<std::int64_t> seat;

  // Sets the key "lines" of a post being built: one object per line, in order, every key present.
  static void write_lines_field(nlohmann::json& post, const std::vector<TicketLine>& lines);
  // The stored list (tab_tickets.lines): a whole text holding an array of objects, a repeated key refused.
  static std::expected<std::vector<TicketLine>, json::Error> from_json_text(std::string_view text);
  // Compact, every line with its six keys in declared order.
  static std::string to_json_text(const std::vector<TicketLine>& lines);

  bool operator==(const TicketLine&) const = default;
};

// The body with which a till hands one ticket to the hub.
struct HubTicketPost {
  std::string uuid;
  std::string sale_uuid;
  std::string station_uuid;
  std::string station_name;
  // "order", "course", "void" or "reprint"; the hub checks it.
  std::string kind;
  std::optional<std::int64_t> ticket_number;
  std::optional<std::int64_t> course;
  std::string place;
  std::optional<std::int64_t> covers;
  std::string waiter_name;
  std::optional<std::string> waiter_staff_uuid;
  std::optional<std::string> void_reason;
  std::optional<std::string> reprint_of_ticket_uuid;
  std::int64_t sent_at = 0;
  std::vector<TicketLine> lines;
  bool needs_screen = false;
  std::optional<std::string> print_device_uuid;
  std::vector<std::string> alerts;

  // Every key written, none as null; as a JSON value its keys (and each line's) come in byte order.
  nlohmann::json to_json() const;
  // A whole text, as the hub reads a post: a repeated key refused, unknown keys skipped.
  static std::expected<HubTicketPost, json::Error> from_json_text(std::string_view text);

  bool operator==(const HubTicketPost&) const = default;
};

// One dish of a hub ticket, with the kitchen's marks on it.
struct HubTicketLine {
  std::optional<std::string> line_uuid;
  std::string name;
  std::string quantity;
  std::optional<std::string> modifiers_text;
  std::optional<std::string> note;
  std::optional<std::int64_t> seat;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> voided_at;
  // Marked ready by marking the whole ticket done; a recall clears only these marks.
  bool ready_by_done = false;

  // The "lines" of a hub answer's ticket, already parsed: the last of a repeated key counts.
  static std::expected<std::vector<HubTicketLine>, json::Error> list_from_json(const nlohmann::json& lines);
  // The stored list (hub_tickets.lines and the lines of a kept ticket copy): a whole text, a repeated key
  // refused.
  static std::expected<std::vector<HubTicketLine>, json::Error> from_json_text(std::string_view text);
  // Compact, every line with its nine keys in declared order.
  static std::string to_json_text(const std::vector<HubTicketLine>& lines);

  bool operator==(const HubTicketLine&) const = default;
};

// A till's short form of one line of its copy of a hub ticket (kitchen_ticket_states.lines): the line's
// identity and kitchen marks, copied from the HubTicketLine of the same place.
struct KitchenStateLine {
  std::optional<std::string> line_uuid;
  std::string name;
  std::string quantity;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> voided_at;

  // A whole text; the other keys of a HubTicketLine are skipped, so a stored line list reads too.
  static std::expected<std::vector<KitchenStateLine>, json::Error> from_json_text(std::string_view text);
  // Compact, every line with its five keys in declared order.
  static std::string to_json_text(const std::vector<KitchenStateLine>& lines);

  bool operator==(const KitchenStateLine&) const = default;
};

// The hub's record of a ticket.
struct HubTicket {
  std::string uuid;
  // The hub's change sequence number of the ticket's latest change.
  std::int64_t seq = 0;
  std::string from_device_uuid;
  std::string sale_uuid;
  std::string station_uuid;
  std::string station_name;
  std::string kind;
  std::optional<std::int64_t> ticket_number;
  std::optional<std::int64_t> course;
  std::string place;
  std::optional<std::int64_t> covers;
  std::string waiter_name;
  std::optional<std::string> waiter_staff_uuid;
  std::optional<std::string> void_reason;
  std::optional<std::string> reprint_of_ticket_uuid;
  std::int64_t sent_at = 0;
  std::int64_t received_at = 0;
  std::vector<HubTicketLine> lines;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> bumped_at;
  std::optional<std::int64_t> delivered_at;
  bool on_screen = true;
  std::optional<std::string> print_device_uuid;
  std::optional<std::int64_t> printed_at;
  std::optional<std::int64_t> sale_closed_at;
  std::vector<std::string> alerts;
  std::optional<std::string> updated_by_device_uuid;
  std::optional<std::string> updated_by_staff_name;
  std::int64_t updated_at = 0;

  // An object or an array of all 29 values in declared order; one bad line refuses the ticket.
  static std::expected<HubTicket, json::Error> from_json(const nlohmann::json& value);
  // A stored ticket (kitchen_ticket_states.ticket): a whole text, a repeated key refused.
  static std::expected<HubTicket, json::Error> from_json_text(std::string_view text);
  // Compact, all 29 keys in declared order, an absent value as null.
  std::string to_json_text() const;
  // As the hub answers it: every key present, an absent value as null; as a JSON value its keys (and each
  // line's) come in byte order.
  nlohmann::json to_json() const;
  // Appends `"lines":[...]` to the ticket text being written, in the form of HubTicketLine::to_json_text;
  // the caller writes the separators around it.
  static void write_lines_field(std::string& ticket, const std::vector<HubTicketLine>& lines);

  bool operator==(const HubTicket&) const = default;
};

// The hub's answer to a ticket poll, as a till reads it; the answer's other keys are ignored.
struct TicketChanges {
  // The cursor of the next poll.
  std::int64_t seq = 0;
  std::vector<HubTicket> tickets;

  // One bad ticket refuses the whole answer.
  static std::expected<TicketChanges, json::Error> from_json(const nlohmann::json& value);

  bool operator==(const TicketChanges&) const = default;
};
