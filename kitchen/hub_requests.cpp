/*
 * Carries the kitchen's talk with the store hub. `hub_client` gathers what a connection needs,
 * `hub_request` signs and sends over it, and `ticket_action` joins the two and reads a ticket out
 * of the answer. `hub_ticket_post` works apart from them, on the local tables alone, and builds
 * the ticket that is to be sent. Connection failures, refusals and unreadable answers are all
 * turned into PosError, with the hub's own code and message kept where it gives them.
 */
#include "kitchen/hub_requests.hpp"

#include <utility>

#include "core/db_errors.hpp"
#include "core/shared_reads.hpp"
#include "core/tab_place.hpp"
#include "db/device_state.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "hub_link/lan_secret.hpp"
#include "hub_link/percent_encoding.hpp"
#include "hub_link/sign_request.hpp"
#include "records/decimal.hpp"
#include "records/try.hpp"
#include "restaurant/bill_reservation.hpp"
#include "restaurant/staff_names.hpp"

namespace kitchen_screen {

namespace {

using errors::PosError;
namespace kinds = errors::kinds;

PosError refused(std::string code, std::string detail) { return PosError(kinds::HubRefused{std::move(code), std::move(detail)}); }

// The pointer leads into `answer`. A member of another kind counts as missing, so a numeric
// "error_code" makes the caller fall back to the status.
const nlohmann::json* text_member(const nlohmann::json& answer, const char* key) {
  if (!answer.is_object()) return nullptr;
  const auto found = answer.find(key);
  return found != answer.end() && found->is_string() ? &*found : nullptr;
}

}  // namespace

// Unreachable and untrusted hubs keep kinds of their own; the other cases become a refusal told
// apart by its code. An answered 503, for example, gives "hub_status_503".
PosError hub_link_error(const hub_link::HubLinkError& error) {
  using Kind = hub_link::HubLinkError::Kind;
  switch (error.kind) {
    case Kind::Unreachable: return PosError(kinds::HubUnreachable{error.description});
    case Kind::CertificateMismatch: return refused("hub_certificate_mismatch", error.message());
    case Kind::NoCertificate: return PosError(kinds::HubNotTrusted{});
    case Kind::Answered: return refused("hub_status_" + std::to_string(error.status), error.description);
  }
  // Reached just for a value outside the cases above, and treated as an unreachable hub.
  return PosError(kinds::HubUnreachable{error.message()});
}

PosError answer_unreadable(const json::Error& error) { return refused("hub_answer_unreadable", error.message); }

// The order of the checks decides which error is seen: a till with neither a hub nor a LAN secret
// is told that no hub is set. The device record is read last, since the client also needs the
// device's uuid. The client is tied to the stored fingerprint, so it has to be built anew once
// another hub is saved.
std::expected<host::HubClient, PosError> hub_client(till::Till& till, till::OpenTill& device) {
  VORLEK_TRY(const auto hub, device.db.store_hub());
  if (!hub) return std::unexpected(PosError(kinds::HubNotSet{}));
  VORLEK_TRY(const auto secret, hub_link::lan_secret(device));
  if (!secret) return std::unexpected(PosError(kinds::HubNotTrusted{}));
  VORLEK_TRY(const DeviceState state, device.db.read([](db::Connection& conn) -> std::expected<DeviceState, PosError> {
    VORLEK_TRY_AS(DeviceState found, repo::device_state::require(conn), errors::from_db);
    return found;
  }));
  VORLEK_TRY_AS(host::HubClient client,
                host::pinned_hub_client(hub->address, hub->fingerprint, state.device_uuid, till.config.app_version,
                                        *secret),
                hub_link_error);
  return client;
}

std::expected<nlohmann::json, PosError> hub_request(const host::HubClient& client, std::string_view method,
                                                    std::string_view path_and_query,
                                                    const std::optional<nlohmann::json>& body,
                                                    std::chrono::milliseconds time_limit) {
  // Texts that are not UTF-8 (a note typed on a broken keyboard layout) go out with U+FFFD in their place.
  const std::string text = body ? body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : std::string();
  VORLEK_TRY_AS(lan_auth::HubAnswer answer, lan_auth::sign_request(client, method, path_and_query, text, time_limit),
                hub_link_error);
  // Anything outside 200 to 299 is a refusal, redirects included.
  if (answer.status >= 200 && answer.status <= 299) return std::move(answer.body);
  // Code and message fall back separately: a 404 with a "message" but no "error_code" gives
  // "hub_status_404" with the hub's own text. Both pointers lead into `answer.body`, so it must
  // not be moved away before the strings are copied out.
  const nlohmann::json* code = text_member(answer.body, "error_code");
  const nlohmann::json* message = text_member(answer.body, "message");
  return std::unexpected(refused(code ? code->get<std::string>() : "hub_status_" + std::to_string(answer.status),
                                 message ? message->get<std::string>() : "the hub refused"));
}

// The caller brings the client, so sending needs neither the till nor its database.
std::expected<nlohmann::json, PosError> post_ticket(const nlohmann::json& body, std::chrono::milliseconds time_limit,
                                                    host::HubClient client) {
  return hub_request(client, "POST", "/hub/v1/tickets", body, time_limit);
}

std::expected<HubTicket, PosError> ticket_action(till::Till& till, till::OpenTill& device, std::string_view path,
                                                 const nlohmann::json& body) {
  VORLEK_TRY(const host::HubClient client, hub_client(till, device));
  VORLEK_TRY(const nlohmann::json answer, hub_request(client, "POST", path, body, TICKET_ACTION_LIMIT));
  // Gives the reference below something lasting to bind to. An answer without "ticket" is handed
  // to the reader as JSON null, and an error from the reader comes back as
  // "hub_answer_unreadable".
  static const nlohmann::json none;
  const nlohmann::json& ticket = answer.is_object() && answer.contains("ticket") ? answer.at("ticket") : none;
  VORLEK_TRY_AS(HubTicket read, HubTicket::from_json(ticket), answer_unreadable);
  return read;
}

// The uuid is encoded but the action goes in as it stands, so it must already be fit for a path.
std::string ticket_path(std::string_view ticket_uuid, std::string_view action) {
  return "/hub/v1/tickets/" + hub_link::percent_encode(ticket_uuid) + "/" + std::string(action);
}

// Gives the quantity in its short form without a sign. For "-1.2345" the minus goes, four decimals
// are counted, and "1.2345" is returned as text rather than rounded.
std::string ticket_quantity(std::string_view quantity) {
  while (quantity.starts_with('-')) quantity.remove_prefix(1);
  // A quantity has at most three decimals; the parser would round a fourth away.
  const std::size_t point = quantity.find('.');
  // Counts the digits after the point and stops at the first other character: "1.5" has its point
  // at 1 and gives 1. The length test must come before the index, or the loop would read past the
  // end.
  std::size_t decimals = 0;
  while (point != std::string_view::npos && point + 1 + decimals < quantity.size() &&
         quantity[point + 1 + decimals] >= '0' && quantity[point + 1 + decimals] <= '9')
    ++decimals;
  const auto parsed = pricing::decimal::parse_quantity(quantity);
  // Text the parser rejects is passed on too, less its minus signs, so the line still shows a
  // quantity.
  if (!parsed || decimals > 3) return std::string(quantity);
  return pricing::decimal::quantity_short_text(*parsed);
}

// Nothing, as opposed to an error, means there is no such ticket or it has no station; that test
// is also what makes reading `station_uuid` below valid.
std::expected<std::optional<HubTicketPost>, PosError> hub_ticket_post(db::Connection& conn,
                                                                       std::string_view ticket_uuid,
                                                                       bool needs_screen) {
  VORLEK_TRY_AS(const auto stored, repo::restaurant::tab_ticket(conn, ticket_uuid), errors::from_db);
  if (!stored || !stored->station_uuid) return std::optional<HubTicketPost>{};
  const repo::restaurant::TabTicketRecord& ticket = *stored;
  VORLEK_TRY_AS(const auto bill, repo::restaurant::tab(conn, ticket.sale_uuid), errors::from_db);

  HubTicketPost post;
  post.uuid = ticket.uuid;
  post.sale_uuid = ticket.sale_uuid;
  post.station_uuid = *ticket.station_uuid;
  post.station_name = ticket.station_name.value_or("Kitchen");
  post.kind = ticket.kind;
  post.ticket_number = ticket.ticket_number;
  post.course = ticket.course;
  // The bill may be gone while its ticket is still stored. The post then says "Bill" for the
  // place, and covers and waiter uuid keep the defaults of HubTicketPost.
  if (bill) {
    VORLEK_TRY(post.place, restaurant_ops::tab_place(conn, *bill));
    post.covers = bill->covers;
    post.waiter_staff_uuid = bill->waiter_staff_uuid;
  } else {
    post.place = "Bill";
  }
  // A void names the person who sent it, while `waiter_staff_uuid` stays the bill's waiter, so the
  // name and the uuid may belong to two people. A void without a sender falls back to the bill's
  // waiter, or to "Staff" when there is no bill either.
  if (ticket.kind == "void" && ticket.sent_by_staff_uuid) {
    VORLEK_TRY(post.waiter_name, restaurant_ops::staff_name(conn, *ticket.sent_by_staff_uuid));
  } else if (bill) {
    VORLEK_TRY(post.waiter_name, restaurant_ops::staff_name(conn, bill->waiter_staff_uuid));
  } else {
    post.waiter_name = "Staff";
  }
  post.void_reason = ticket.void_reason;
  post.reprint_of_ticket_uuid = ticket.reprint_of_ticket_uuid;
  post.sent_at = ticket.sent_at;
  post.needs_screen = needs_screen;
  VORLEK_TRY(post.alerts, reservation_ops::tab_notes(conn, ticket.sale_uuid));
  post.lines = ticket.lines;
  // Changes the copies in the post; the stored ticket keeps its quantities as they were written.
  for (TicketLine& line : post.lines) line.quantity = ticket_quantity(line.quantity);
  return std::optional<HubTicketPost>(std::move(post));
}

}  // namespace kitchen_screen
