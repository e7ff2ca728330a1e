/*
 * Converts kitchen tickets, their lines and the hub's poll answers between JSON and the record
 * structs. Each struct has a field table pairing its keys with its members, and most functions
 * below just hand the work to the shared json functions that follow those tables; a nested list
 * goes through the table of its element. Text readers work from the characters, value readers from
 * JSON that was parsed earlier. Only the reader of a stored TicketLine list drives json::Reader by
 * hand, because it accepts less than its table does. Nothing here keeps state, and failed reads
 * come back as json::Error.
 */
#include "records/kitchen_tickets.hpp"

#include "records/record_json.hpp"

// The tables stand before the functions because C++ does not allow a template to be specialised
// after a use has already instantiated it. Field order is part of the format: it sets the key
// order of the compact text and the place of each value in the array form, so inserting or moving
// a field changes what an array means.
template <>
struct json::Table<TicketLine> {
  static constexpr std::string_view name = "struct TicketLine";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &TicketLine::line_uuid),
      json::field("name", &TicketLine::name),
      json::field("quantity", &TicketLine::quantity),
      json::field("modifiers_text", &TicketLine::modifiers_text),
      json::field("note", &TicketLine::note),
      json::field("seat", &TicketLine::seat),
  };
};

// needs_screen and alerts carry the defaulted mark, so a post that leaves them out can still be
// read. The lines go through the TicketLine table, which also takes a line in array form;
// TicketLine::from_json_text is stricter on that point.
template <>
struct json::Table<HubTicketPost> {
  static constexpr std::string_view name = "struct HubTicketPost";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &HubTicketPost::uuid),
      json::field("sale_uuid", &HubTicketPost::sale_uuid),
      json::field("station_uuid", &HubTicketPost::station_uuid),
      json::field("station_name", &HubTicketPost::station_name),
      json::field("kind", &HubTicketPost::kind),
      json::field("ticket_number", &HubTicketPost::ticket_number),
      json::field("course", &HubTicketPost::course),
      json::field("place", &HubTicketPost::place),
      json::field("covers", &HubTicketPost::covers),
      json::field("waiter_name", &HubTicketPost::waiter_name),
      json::field("waiter_staff_uuid", &HubTicketPost::waiter_staff_uuid),
      json::field("void_reason", &HubTicketPost::void_reason),
      json::field("reprint_of_ticket_uuid", &HubTicketPost::reprint_of_ticket_uuid),
      json::field("sent_at", &HubTicketPost::sent_at),
      json::field("lines", &HubTicketPost::lines),
      json::field("needs_screen", &HubTicketPost::needs_screen, json::defaulted),
      json::field("print_device_uuid", &HubTicketPost::print_device_uuid),
      json::field("alerts", &HubTicketPost::alerts, json::defaulted),
  };
};

// The keys after "quantity" are all marked defaulted so the array form of a line may stop after its
// third value.
template <>
struct json::Table<HubTicketLine> {
  static constexpr std::string_view name = "struct HubTicketLine";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &HubTicketLine::line_uuid),
      json::field("name", &HubTicketLine::name),
      json::field("quantity", &HubTicketLine::quantity),
      json::field("modifiers_text", &HubTicketLine::modifiers_text, json::defaulted),
      json::field("note", &HubTicketLine::note, json::defaulted),
      json::field("seat", &HubTicketLine::seat, json::defaulted),
      json::field("ready_at", &HubTicketLine::ready_at, json::defaulted),
      json::field("voided_at", &HubTicketLine::voided_at, json::defaulted),
      json::field("ready_by_done", &HubTicketLine::ready_by_done, json::defaulted),
  };
};

// No key is defaulted: the array form holds all five values.
template <>
struct json::Table<KitchenStateLine> {
  static constexpr std::string_view name = "struct KitchenStateLine";
  static constexpr auto fields = std::tuple{
      json::field("line_uuid", &KitchenStateLine::line_uuid),
      json::field("name", &KitchenStateLine::name),
      json::field("quantity", &KitchenStateLine::quantity),
      json::field("ready_at", &KitchenStateLine::ready_at),
      json::field("voided_at", &KitchenStateLine::voided_at),
  };
};

// The two defaulted keys, on_screen and alerts, stand before keys without the mark, so the array
// form cannot stop early as that of a HubTicketLine can.
template <>
struct json::Table<HubTicket> {
  static constexpr std::string_view name = "struct HubTicket";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &HubTicket::uuid),
      json::field("seq", &HubTicket::seq),
      json::field("from_device_uuid", &HubTicket::from_device_uuid),
      json::field("sale_uuid", &HubTicket::sale_uuid),
      json::field("station_uuid", &HubTicket::station_uuid),
      json::field("station_name", &HubTicket::station_name),
      json::field("kind", &HubTicket::kind),
      json::field("ticket_number", &HubTicket::ticket_number),
      json::field("course", &HubTicket::course),
      json::field("place", &HubTicket::place),
      json::field("covers", &HubTicket::covers),
      json::field("waiter_name", &HubTicket::waiter_name),
      json::field("waiter_staff_uuid", &HubTicket::waiter_staff_uuid),
      json::field("void_reason", &HubTicket::void_reason),
      json::field("reprint_of_ticket_uuid", &HubTicket::reprint_of_ticket_uuid),
      json::field("sent_at", &HubTicket::sent_at),
      json::field("received_at", &HubTicket::received_at),
      json::field("lines", &HubTicket::lines),
      json::field("ready_at", &HubTicket::ready_at),
      json::field("bumped_at", &HubTicket::bumped_at),
      json::field("delivered_at", &HubTicket::delivered_at),
      json::field("on_screen", &HubTicket::on_screen, json::defaulted),
      json::field("print_device_uuid", &HubTicket::print_device_uuid),
      json::field("printed_at", &HubTicket::printed_at),
      json::field("sale_closed_at", &HubTicket::sale_closed_at),
      json::field("alerts", &HubTicket::alerts, json::defaulted),
      json::field("updated_by_device_uuid", &HubTicket::updated_by_device_uuid),
      json::field("updated_by_staff_name", &HubTicket::updated_by_staff_name),
      json::field("updated_at", &HubTicket::updated_at),
  };
};

// Neither key is marked defaulted: an answer with nothing new is expected to bring an empty
// tickets list.
template <>
struct json::Table<TicketChanges> {
  static constexpr std::string_view name = "struct TicketChanges";
  static constexpr auto fields = std::tuple{
      json::field("seq", &TicketChanges::seq),
      json::field("tickets", &TicketChanges::tickets),
  };
};

// Assigning through the key replaces "lines" if the post already has it, and turns a null post
// into an object. On a post that holds an array or a plain value, nlohmann::json throws instead.
void TicketLine::write_lines_field(nlohmann::json& post, const std::vector<TicketLine>& lines) {
  post["lines"] = json::to_value(lines);
}

// Reads element by element so that the form of each line can be checked before the table reads it.
// An empty array gives an empty list; an error at any point discards the lines read so far.
std::expected<std::vector<TicketLine>, json::Error> TicketLine::from_json_text(std::string_view text) {
  json::Reader reader(text);
  if (auto ok = reader.begin_array("a sequence"); !ok) return std::unexpected(ok.error());
  std::vector<TicketLine> lines;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Only the object form: the array form that the field table also reads is no stored line.
    auto kind = reader.peek();
    if (!kind) return std::unexpected(kind.error());
    // The type name is repeated from the field table by hand, so the two texts have to be changed
    // together.
    if (*kind != json::Kind::Object) return std::unexpected(reader.unexpected_value("struct TicketLine"));
    auto line = json::read<TicketLine>(reader);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
  }
  // The closing bracket ends only the array; this call makes the function insist on a whole text,
  // with nothing further after the list.
  if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
  return lines;
}

std::string TicketLine::to_json_text(const std::vector<TicketLine>& lines) { return json::to_text(lines); }

// A nlohmann::json object sorts its keys, so "alerts" comes first here although uuid is declared
// first. Reading goes by key, so HubTicketPost::from_json_text takes either order.
nlohmann::json HubTicketPost::to_json() const { return json::to_value(*this); }

std::expected<HubTicketPost, json::Error> HubTicketPost::from_json_text(std::string_view text) {
  return json::from_text<HubTicketPost>(text);
}

// Repeated keys cannot be detected at this stage: a parsed JSON object holds one value per key, so
// earlier ones are already gone. The text reader below still sees them.
std::expected<std::vector<HubTicketLine>, json::Error> HubTicketLine::list_from_json(const nlohmann::json& lines) {
  return json::from_value<std::vector<HubTicketLine>>(lines);
}

std::expected<std::vector<HubTicketLine>, json::Error> HubTicketLine::from_json_text(std::string_view text) {
  return json::from_text<std::vector<HubTicketLine>>(text);
}

std::string HubTicketLine::to_json_text(const std::vector<HubTicketLine>& lines) { return json::to_text(lines); }

std::expected<HubTicket, json::Error> HubTicket::from_json(const nlohmann::json& value) {
  return json::from_value<HubTicket>(value);
}

std::expected<HubTicket, json::Error> HubTicket::from_json_text(std::string_view text) {
  return json::from_text<HubTicket>(text);
}

std::string HubTicket::to_json_text() const { return json::to_text(*this); }

nlohmann::json HubTicket::to_json() const { return json::to_value(*this); }

// Adds to the end of the text and leaves what is there untouched. With no lines, a ticket text of
// {"uuid":"a", becomes {"uuid":"a","lines":[] and the caller still has to close the object.
void HubTicket::write_lines_field(std::string& ticket, const std::vector<HubTicketLine>& lines) {
  json::write_string(ticket, "lines");
  ticket += ':';
  json::write(ticket, lines);
}

// Reading a stored HubTicketLine list this way and writing it back loses data: modifiers_text,
// note, seat and ready_by_done have no place in this struct.
std::expected<std::vector<KitchenStateLine>, json::Error> KitchenStateLine::from_json_text(std::string_view text) {
  return json::from_text<std::vector<KitchenStateLine>>(text);
}

std::string KitchenStateLine::to_json_text(const std::vector<KitchenStateLine>& lines) { return json::to_text(lines); }

std::expected<TicketChanges, json::Error> TicketChanges::from_json(const nlohmann::json& value) {
  return json::from_value<TicketChanges>(value);
}
