/*
 * Carries a ticket with stored printer bytes through one print try: a read loads ticket and
 * station, a first write claims the ticket, the printer is used with no write open, and a second
 * write records the result. record_ticket_print then either sets the time of the next try or
 * queues the final report for the back office, through the same queue_ticket_update that other
 * ticket changes use. Printer trouble is thus data on the ticket, while database trouble comes
 * back as an error. render_ticket is the reading side and turns the stored fields into what a bill
 * screen shows.
 */
#include "kitchen/print_ticket.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "core/tab_place.hpp"
#include "db/screen_delivery.hpp"
#include "db/tabs.hpp"
#include "db/ticket_printing.hpp"
#include "db/ticket_states.hpp"
#include "kitchen/ticket_form.hpp"
#include "printing/kitchen.hpp"
#include "printing/layout.hpp"
#include "printing/transport.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/kitchen_text.hpp"

namespace kitchen_ops {

namespace {

constexpr std::int64_t kRetryAfterMs = 5000;
// Counts the try under way, so the third failure is the last.
constexpr std::int64_t kGiveUpAfterTries = 3;
constexpr std::size_t kPrintErrorChars = 255;

// The station may be absent while the ticket is present: such a job still runs, and fails, so that
// its tries are counted and come to an end.
struct PrintJob {
  repo::restaurant::TabTicketRecord ticket;
  std::optional<repo::restaurant::KitchenStation> station;
};

// The ticket and its station, when the ticket is still to be printed.
std::expected<std::optional<PrintJob>, errors::PosError> read_print_job(::database::Database& database,
                                                                         std::string_view ticket_uuid) {
  return database.read([&](db::Connection& conn) -> std::expected<std::optional<PrintJob>, errors::PosError> {
    VORLEK_TRY_AS(auto ticket, repo::restaurant::tab_ticket(conn, ticket_uuid), errors::from_db);
    // Success with nothing to do. A missing payload covers tickets not yet prepared here and those
    // of screen-only stations.
    if (!ticket || !ticket->payload || ticket->printed_at || ticket->dismissed_at) return std::nullopt;
    // Looked up for each try, so a printer set differently since the last failure is used by the
    // next one, while the stored bytes stay the same.
    VORLEK_TRY(auto station, ticket_station(conn, ticket->station_uuid, ticket->station_name.value_or("")));
    return PrintJob{std::move(*ticket), std::move(station)};
  });
}

// One try; a failure ends with the error that the caller logs, a printer failure is recorded on the ticket.
std::expected<void, errors::PosError> print_once(till::Till& till, std::string_view ticket_uuid,
                                                 std::optional<std::int64_t> fixed_now) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  ::database::Database& database = device->database();
  VORLEK_TRY(std::optional<PrintJob> job, read_print_job(database, ticket_uuid));
  if (!job) return {};

  // A new id for each try, so the claim stands for this call and not for the till.
  const std::string claim = ids::new_uuid();
  const std::int64_t claimed_at = fixed_now.value_or(time_util::now_ms());
  // The read above cannot settle who prints, as two callers may both have seen the ticket
  // unprinted. The claim is therefore made in a write, before the first byte goes out.
  VORLEK_TRY(const bool claimed, database.write([&](db::Connection& conn) -> std::expected<bool, errors::PosError> {
    VORLEK_TRY_AS(const bool taken, repo::kitchen_screen::claim_ticket_print(conn, ticket_uuid, claim, claimed_at),
                  errors::from_db);
    return taken;
  }));
  if (!claimed) return {};

  // Starts out as a failure and is replaced only when there is a station, so a removed station
  // uses up a try just as a dead printer does.
  std::expected<void, std::string> printed = std::unexpected(std::string("the station was removed"));
  if (job->station) printed = print_on_station(*job->station, *job->ticket.payload);

  ::database::TicketPrintOutcome outcome;
  if (!printed) outcome.failure = std::move(printed.error());
  outcome.ticket_uuid = job->ticket.uuid;
  outcome.sale_uuid = job->ticket.sale_uuid;
  outcome.sent_by_staff_uuid = job->ticket.sent_by_staff_uuid;
  // The clock is read again because printing may have taken a while; the wait before the next try
  // counts from the end of this one.
  outcome.now_ms = fixed_now.value_or(time_util::now_ms());
  // print_attempts was read before this try, hence the + 1. With 1 stored, 1 + 1 is below 3 and
  // another try follows; with 2 stored, 2 + 1 reaches 3 and the ticket is given up.
  outcome.give_up = outcome.failure.has_value() && job->ticket.print_attempts + 1 >= kGiveUpAfterTries;
  VORLEK_TRY(const ::database::RecordedTicketPrint recorded, ::database::record_ticket_print(database, outcome));

  // Emitted after the result is stored, so a listener that reads the ticket finds its final state.
  if (outcome.give_up) {
    till.events.emit(events::TillEvent(events::kinds::KitchenTicketNotPrinted{
        job->ticket.uuid, recorded.ticket.station_name.value_or(""), recorded.place}));
  }
  // A failure that will be tried again emits nothing; printing and giving up do.
  if (!outcome.failure || outcome.give_up) till.events.emit(events::TillEvent(events::kinds::TabsChanged{}));
  return {};
}

// A printer failure does not show up here, since print_once records it and returns success. The
// warning covers the rest, such as a till that is not ready or a failed database call.
void print_logged(till::Till& till, std::string_view ticket_uuid, std::optional<std::int64_t> fixed_now) {
  if (auto done = print_once(till, ticket_uuid, fixed_now); !done)
    SPDLOG_WARN("kitchen ticket error={} ticket={}", done.error().message(), ticket_uuid);
}

// The staff member the report names: the sender, else the bill's waiter, else "unknown".
std::string ticket_actor(const std::optional<std::string>& sent_by_staff_uuid,
                         const std::optional<repo::restaurant::Tab>& tab) {
  if (sent_by_staff_uuid) return *sent_by_staff_uuid;
  if (tab) return tab->waiter_staff_uuid;
  return "unknown";
}

}  // namespace

void print_ticket(till::Till& till, std::string_view ticket_uuid) { print_logged(till, ticket_uuid, std::nullopt); }

void print_ticket(till::Till& till, std::string_view ticket_uuid, std::int64_t now_ms) {
  print_logged(till, ticket_uuid, now_ms);
}

std::expected<void, std::string> print_on_station(const repo::restaurant::KitchenStation& station,
                                                  const std::vector<std::uint8_t>& bytes) {
  const std::optional<TransportKind> kind = transport::parse_kind(station.printer_connection);
  // An unknown connection kind and a missing address give the same text. It is returned, not
  // logged, and print_once puts it on the ticket.
  if (!kind || !station.printer_address) return std::unexpected(std::string("no printer is set for this station"));
  auto opened = transport::open(*kind, *station.printer_address, std::nullopt);
  if (!opened) return std::unexpected(opened.error().message());
  if (auto sent = (*opened)->send(bytes); !sent) return std::unexpected(sent.error().message());
  return {};
}

std::expected<void, errors::PosError> queue_ticket_update(db::Connection& transaction,
                                                          const repo::restaurant::TabTicketRecord& ticket,
                                                          std::string_view actor, bool dismissed, std::int64_t now_ms) {
  // Apart from the dismissal, the values come from the record, so the caller must pass the ticket
  // as it stands after its change. Fields without a value are sent as null, not left out.
  nlohmann::json payload = {
      {"ticket_uuid", ticket.uuid},
      {"printed_at", ticket.printed_at ? nlohmann::json(selling::rfc3339_from_ms(*ticket.printed_at)) : nullptr},
      {"print_attempts", ticket.print_attempts},
      {"print_error", ticket.print_error ? nlohmann::json(*ticket.print_error) : nullptr},
      {"dismissed_at", dismissed ? nlohmann::json(selling::rfc3339_from_ms(now_ms)) : nullptr},
  };
  VORLEK_TRY_AS(const auto device, repo::restaurant::ticket_print_device(transaction, ticket.uuid), errors::from_db);
  // The key is present only when the ticket has a print device on record; it is then null if the
  // ticket has no number.
  if (device) payload["ticket_number"] = ticket.ticket_number ? nlohmann::json(*ticket.ticket_number) : nullptr;
  const std::string depends_on = ticket.sent_entity_uuid.value_or(ticket.sale_uuid);
  VORLEK_TRY_VOID(selling::queue_mutation(transaction, "order_ticket.updated", ids::new_uuid(), depends_on, actor,
                                          std::move(payload)));
  return {};
}

namespace {

// The station named by uuid decides; a ticket whose station is gone previews at full width, although
// printing may still find a station of its name.
std::expected<std::size_t, errors::PosError> preview_width(db::Connection& conn,
                                                          const repo::restaurant::TabTicketRecord& ticket) {
  std::optional<repo::restaurant::KitchenStation> station;
  if (ticket.station_uuid) {
    VORLEK_TRY_AS(station, repo::restaurant::kitchen_station(conn, *ticket.station_uuid), errors::from_db);
  } else {
    VORLEK_TRY(station, ticket_station(conn, std::nullopt, ticket.station_name.value_or("")));
  }
  // No station counts as wide paper: 58 mm gives 32 characters, while 80 mm or no station gives
  // 48.
  return station && station->paper_width_mm < 80 ? 32 : 48;
}

}  // namespace

std::expected<TabTicket, errors::PosError> render_ticket(db::Connection& conn,
                                                         const repo::restaurant::TabTicketRecord& ticket) {
  VORLEK_TRY(const std::size_t width, preview_width(conn, ticket));
  VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, ticket.sale_uuid), errors::from_db);
  VORLEK_TRY_AS(const auto screen, repo::kitchen_screen::screen_state(conn, ticket.uuid), errors::from_db);
  VORLEK_TRY_AS(const auto state, repo::kitchen_screen::kitchen_ticket_state(conn, ticket.uuid), errors::from_db);

  TabTicket out;
  out.uuid = ticket.uuid;
  out.sale_uuid = ticket.sale_uuid;
  out.kind = ticket.kind;
  out.station_name = ticket.station_name;
  out.ticket_number = ticket.ticket_number;
  out.course = ticket.course;
  out.sent_at = ticket.sent_at;
  out.printed_at = ticket.printed_at;
  out.print_attempts = ticket.print_attempts;
  out.print_error = ticket.print_error;
  // Holds while another try is due. Giving up stores no next time, so a failed ticket stops
  // showing as printing and keeps its print_error.
  out.printing = !ticket.printed_at && ticket.next_attempt_at && !ticket.dismissed_at;
  // Inferred from what is absent on this till: a print time, printer bytes and a screen entry.
  out.prints_elsewhere = !ticket.printed_at && !ticket.payload && !screen;
  // Remains the place when the till holds no bill for the ticket.
  out.place = "Bill";
  if (tab) {
    VORLEK_TRY(out.place, restaurant_ops::tab_place(conn, *tab));
  }
  out.lines = ticket.lines;
  VORLEK_TRY(const TicketDoc doc, ticket_header(conn, ticket));
  // Built anew from the ticket, not from the stored printer bytes, so a ticket without a payload
  // has a preview as well.
  out.preview = layout::preview_lines(kitchen::ticket_blocks(doc), width);
  if (screen) out.screen = TicketScreenMark{screen->output, screen->state, screen->last_error};
  if (state) {
    out.ready_at = state->ready_at;
    out.bumped_at = state->bumped_at;
    for (const KitchenStateLine& line : state->lines) {
      // A line voided after it became ready is left out, and so is one without a line uuid, which
      // could not be matched to the bill.
      if (line.ready_at && !line.voided_at && line.line_uuid) out.ready_line_uuids.push_back(*line.line_uuid);
    }
  }
  return out;
}

}  // namespace kitchen_ops

namespace database {

std::expected<RecordedTicketPrint, errors::PosError> record_ticket_print(Database& database,
                                                                         const TicketPrintOutcome& outcome) {
  return database.write([&](db::Connection& conn) -> std::expected<RecordedTicketPrint, errors::PosError> {
    // Three results are possible: printed sets printed_at alone, a failure to be retried sets
    // error and next_attempt_at, and giving up sets error alone.
    std::optional<std::int64_t> printed_at;
    std::optional<std::string> error;
    std::optional<std::int64_t> next_attempt_at;
    if (outcome.failure) {
      error = kitchen_ops::truncate_chars(*outcome.failure, kitchen_ops::kPrintErrorChars);
      // A try that fails at 10000 is due again at 15000.
      if (!outcome.give_up) next_attempt_at = outcome.now_ms + kitchen_ops::kRetryAfterMs;
    } else {
      printed_at = outcome.now_ms;
    }
    VORLEK_TRY_VOID_AS(repo::restaurant::record_print_attempt(conn, outcome.ticket_uuid, printed_at,
                                                              error ? std::optional<std::string_view>(*error)
                                                                    : std::nullopt,
                                                              next_attempt_at),
                       errors::from_db);
    // Read back after the update, so that the report and the returned record carry the new attempt
    // count, error and print time.
    VORLEK_TRY_AS(auto ticket, repo::restaurant::tab_ticket(conn, outcome.ticket_uuid), errors::from_db);
    if (!ticket) return std::unexpected(errors::PosError{errors::kinds::TicketNotFound{}});
    VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, outcome.sale_uuid), errors::from_db);
    // The back office hears of a final result only. The report is queued in the same write as the
    // result, so the two are stored together.
    if (!outcome.failure || outcome.give_up) {
      const std::string actor = kitchen_ops::ticket_actor(outcome.sent_by_staff_uuid, tab);
      VORLEK_TRY_VOID(kitchen_ops::queue_ticket_update(conn, *ticket, actor, false, outcome.now_ms));
    }
    std::string place = "Bill";
    if (tab) {
      VORLEK_TRY(place, restaurant_ops::tab_place(conn, *tab));
    }
    return RecordedTicketPrint{std::move(*ticket), std::move(place)};
  });
}

}  // namespace database
