/*
 * Ties the hub's request bodies to JSON: a table for each struct pairs its keys with its members,
 * and the methods below pass the struct to the shared readers and writers, which work from that
 * table. A failed read comes back as a json::Error in the result. Reading and both ways of writing
 * share the one table, so a key changed there changes for all of them.
 */
#include "records/hub_requests.hpp"

#include "records/record_json.hpp"

// The order of the entries is the order of the keys in the text: a default request is written as
// {"line_uuids":null,"ready":false,"staff_name":null,"staff_uuid":null}.
template <>
struct json::Table<ReadyRequest> {
  static constexpr std::string_view name = "struct ReadyRequest";
  static constexpr auto fields = std::tuple{
      json::field("line_uuids", &ReadyRequest::line_uuids),
      json::field("ready", &ReadyRequest::ready),
      json::field("staff_name", &ReadyRequest::staff_name),
      json::field("staff_uuid", &ReadyRequest::staff_uuid),
  };
};

template <>
struct json::Table<StaffRequest> {
  static constexpr std::string_view name = "struct StaffRequest";
  static constexpr auto fields = std::tuple{
      json::field("staff_name", &StaffRequest::staff_name),
      json::field("staff_uuid", &StaffRequest::staff_uuid),
  };
};

template <>
struct json::Table<PrintInsteadRequest> {
  static constexpr std::string_view name = "struct PrintInsteadRequest";
  static constexpr auto fields = std::tuple{
      json::field("print_device_uuid", &PrintInsteadRequest::print_device_uuid),
  };
};

// TicketSync has no reader or writer of its own; this table serves it as an element of the
// `tickets` list in TicketSyncRequest.
template <>
struct json::Table<TicketSync> {
  static constexpr std::string_view name = "struct TicketSync";
  static constexpr auto fields = std::tuple{
      json::field("uuid", &TicketSync::uuid),
      json::field("sale_uuid", &TicketSync::sale_uuid),
      json::field("place", &TicketSync::place),
      json::field("sale_closed", &TicketSync::sale_closed),
  };
};

template <>
struct json::Table<TicketSyncRequest> {
  static constexpr std::string_view name = "struct TicketSyncRequest";
  static constexpr auto fields = std::tuple{
      json::field("tickets", &TicketSyncRequest::tickets),
  };
};

std::expected<ReadyRequest, json::Error> ReadyRequest::from_json_text(std::string_view text) {
  return json::from_text<ReadyRequest>(text);
}
std::string ReadyRequest::to_json_text() const { return json::to_text(*this); }
nlohmann::json ReadyRequest::to_json() const { return json::to_value(*this); }

std::expected<StaffRequest, json::Error> StaffRequest::from_json_text(std::string_view text) {
  return json::from_text<StaffRequest>(text);
}
std::string StaffRequest::to_json_text() const { return json::to_text(*this); }
nlohmann::json StaffRequest::to_json() const { return json::to_value(*this); }

std::expected<PrintInsteadRequest, json::Error> PrintInsteadRequest::from_json_text(std::string_view text) {
  return json::from_text<PrintInsteadRequest>(text);
}
std::string PrintInsteadRequest::to_json_text() const { return json::to_text(*this); }

std::expected<TicketSyncRequest, json::Error> TicketSyncRequest::from_json_text(std::string_view text) {
  return json::from_text<TicketSyncRequest>(text);
}
std::string TicketSyncRequest::to_json_text() const { return json::to_text(*this); }
// Key order differs from the text form: to_json_text puts a ticket's "uuid" first, as its table
// does, while nlohmann::json sorts keys, so "place" leads here.
nlohmann::json TicketSyncRequest::to_json() const { return json::to_value(*this); }
