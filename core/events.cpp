/*
 * Turns till events into JSON and hands them to subscribed sinks. Every kind with fields, bar
 * BootstrapProgress, has a json::Table here that pairs JSON keys with members, and
 * TillEvent::serialize and to_text rely on the record helpers to write them out. Bootstrap
 * progress takes its own branch in both, because its fields sit one level down. EventHub::emit
 * logs the kind, takes lock_ and calls the sinks in ascending id order, while subscribe adds to
 * the same map under the same lock. The tables must stand before serialize and to_text, since a
 * template specialization has to be declared before the code that first uses it.
 */
#include "core/events.hpp"

#include <exception>
#include <memory>
#include <spdlog/spdlog.h>
#include <tuple>

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

namespace event_kinds = events::kinds;

namespace {

// The back office's version of a bill, as a nested object.
struct ServerBill {
  // The helper files the bill under the key "server_bill" of the object it is given, while a table
  // field brings its own key. So the bill is built in a throwaway holder and the inner value taken
  // out; returning the holder itself would nest the bill twice.
  static json::Value to_value(const BillSummary& summary) {
    json::Value holder = json::Value::object();
    till_events::bill_summary_to_value(holder, summary);
    // The subscript yields a reference, so without std::move the whole bill would be copied out of
    // a holder that is about to be destroyed.
    return std::move(holder["server_bill"]);
  }
  // Text counterpart of to_value, appending straight to out without a holder. A change to the
  // bill's form has to reach both paths, or serialize and to_text would disagree.
  static void write_text(std::string& out, const BillSummary& summary) {
    till_events::write_bill_summary(out, summary);
  }
};

}  // namespace

// Each entry ties a JSON key to the member that holds its value. Renaming a C++ member leaves the
// JSON alone, but changing a quoted key changes what readers receive. The order of the entries is
// the order to_text writes them in, and a member without an entry still compiles but is missing
// from the JSON.
template <>
struct json::Table<event_kinds::SyncFinished> {
  static constexpr std::string_view name = "struct variant TillEvent::SyncFinished";
  static constexpr auto fields = std::tuple{
      json::field("pushed", &event_kinds::SyncFinished::pushed),
      json::field("pulled", &event_kinds::SyncFinished::pulled),
      json::field("rejected", &event_kinds::SyncFinished::rejected),
      json::field("pending", &event_kinds::SyncFinished::pending),
  };
};

// A table lists only the kind's own fields, since the "event" key comes from the tag. With code
// "x" the event reads {"event":"sync_failed","code":"x"}.
template <>
struct json::Table<event_kinds::SyncFailed> {
  static constexpr std::string_view name = "struct variant TillEvent::SyncFailed";
  static constexpr auto fields = std::tuple{
      json::field("code", &event_kinds::SyncFailed::code),
  };
};

// The "kind" key here carries the mutation's own kind member. The kind of the event, which
// TillEvent::kind() answers, is under "event", so the two never share a key.
template <>
struct json::Table<event_kinds::MutationRejected> {
  static constexpr std::string_view name = "struct variant TillEvent::MutationRejected";
  static constexpr auto fields = std::tuple{
      json::field("mutation_uuid", &event_kinds::MutationRejected::mutation_uuid),
      json::field("kind", &event_kinds::MutationRejected::kind),
      json::field("error_code", &event_kinds::MutationRejected::error_code),
      json::field("message", &event_kinds::MutationRejected::message),
  };
};

template <>
struct json::Table<event_kinds::MutationHeld> {
  static constexpr std::string_view name = "struct variant TillEvent::MutationHeld";
  static constexpr auto fields = std::tuple{
      json::field("mutation_uuid", &event_kinds::MutationHeld::mutation_uuid),
      json::field("kind", &event_kinds::MutationHeld::kind),
      json::field("reason", &event_kinds::MutationHeld::reason),
  };
};

template <>
struct json::Table<event_kinds::WipeCompleted> {
  static constexpr std::string_view name = "struct variant TillEvent::WipeCompleted";
  static constexpr auto fields = std::tuple{
      json::field("unsynced_entries_lost", &event_kinds::WipeCompleted::unsynced_entries_lost),
  };
};

template <>
struct json::Table<event_kinds::ServerWarned> {
  static constexpr std::string_view name = "struct variant TillEvent::ServerWarned";
  static constexpr auto fields = std::tuple{
      json::field("mutation_uuid", &event_kinds::ServerWarned::mutation_uuid),
      json::field("kind", &event_kinds::ServerWarned::kind),
      json::field("warnings", &event_kinds::ServerWarned::warnings),
  };
};

template <>
struct json::Table<event_kinds::PrintJobFailed> {
  static constexpr std::string_view name = "struct variant TillEvent::PrintJobFailed";
  static constexpr auto fields = std::tuple{
      json::field("job_uuid", &event_kinds::PrintJobFailed::job_uuid),
      json::field("kind", &event_kinds::PrintJobFailed::kind),
      json::field("error_code", &event_kinds::PrintJobFailed::error_code),
  };
};

template <>
struct json::Table<event_kinds::PrinterOffline> {
  static constexpr std::string_view name = "struct variant TillEvent::PrinterOffline";
  static constexpr auto fields = std::tuple{
      json::field("printer_id", &event_kinds::PrinterOffline::printer_id),
      json::field("status", &event_kinds::PrinterOffline::status),
  };
};

template <>
struct json::Table<event_kinds::DatabaseDamaged> {
  static constexpr std::string_view name = "struct variant TillEvent::DatabaseDamaged";
  static constexpr auto fields = std::tuple{
      json::field("detail", &event_kinds::DatabaseDamaged::detail),
  };
};

// Has the same single key as DatabaseDamaged, so a reader can tell the two apart only by "event".
template <>
struct json::Table<event_kinds::BackupFailed> {
  static constexpr std::string_view name = "struct variant TillEvent::BackupFailed";
  static constexpr auto fields = std::tuple{
      json::field("detail", &event_kinds::BackupFailed::detail),
  };
};

template <>
struct json::Table<event_kinds::DiskFull> {
  static constexpr std::string_view name = "struct variant TillEvent::DiskFull";
  static constexpr auto fields = std::tuple{
      json::field("free_bytes", &event_kinds::DiskFull::free_bytes),
  };
};

// Here detail is a JSON value and is nested as it stands, whereas DatabaseDamaged and BackupFailed
// carry a plain string under the same key. Readers must check "event" before they interpret
// "detail".
template <>
struct json::Table<event_kinds::CounterMarksNotSaved> {
  static constexpr std::string_view name = "struct variant TillEvent::CounterMarksNotSaved";
  static constexpr auto fields = std::tuple{
      json::field("code", &event_kinds::CounterMarksNotSaved::code),
      json::field("message", &event_kinds::CounterMarksNotSaved::message),
      json::field("detail", &event_kinds::CounterMarksNotSaved::detail),
  };
};

// The offset is a signed count, so readers must accept negative numbers; days_left in
// ScaleStampDue is signed too.
template <>
struct json::Table<event_kinds::ClockWrong> {
  static constexpr std::string_view name = "struct variant TillEvent::ClockWrong";
  static constexpr auto fields = std::tuple{
      json::field("offset_ms", &event_kinds::ClockWrong::offset_ms),
  };
};

template <>
struct json::Table<event_kinds::UpdateAvailable> {
  static constexpr std::string_view name = "struct variant TillEvent::UpdateAvailable";
  static constexpr auto fields = std::tuple{
      json::field("min_app_version", &event_kinds::UpdateAvailable::min_app_version),
  };
};

template <>
struct json::Table<event_kinds::SessionEnded> {
  static constexpr std::string_view name = "struct variant TillEvent::SessionEnded";
  static constexpr auto fields = std::tuple{
      json::field("session_uuid", &event_kinds::SessionEnded::session_uuid),
      json::field("reason", &event_kinds::SessionEnded::reason),
  };
};

template <>
struct json::Table<event_kinds::ScaleStampDue> {
  static constexpr std::string_view name = "struct variant TillEvent::ScaleStampDue";
  static constexpr auto fields = std::tuple{
      json::field("expires_on", &event_kinds::ScaleStampDue::expires_on),
      json::field("days_left", &event_kinds::ScaleStampDue::days_left),
  };
};

template <>
struct json::Table<event_kinds::ScaleStampExpired> {
  static constexpr std::string_view name = "struct variant TillEvent::ScaleStampExpired";
  static constexpr auto fields = std::tuple{
      json::field("expired_on", &event_kinds::ScaleStampExpired::expired_on),
  };
};

template <>
struct json::Table<event_kinds::ScaleNotConnected> {
  static constexpr std::string_view name = "struct variant TillEvent::ScaleNotConnected";
  static constexpr auto fields = std::tuple{
      json::field("code", &event_kinds::ScaleNotConnected::code),
  };
};

template <>
struct json::Table<event_kinds::KitchenTicketNotPrinted> {
  static constexpr std::string_view name = "struct variant TillEvent::KitchenTicketNotPrinted";
  static constexpr auto fields = std::tuple{
      json::field("ticket_uuid", &event_kinds::KitchenTicketNotPrinted::ticket_uuid),
      json::field("station_name", &event_kinds::KitchenTicketNotPrinted::station_name),
      json::field("place", &event_kinds::KitchenTicketNotPrinted::place),
  };
};

// guest_name and place are optional. When either is empty its key stays in the object with null,
// so readers test the value and not whether the key exists.
template <>
struct json::Table<event_kinds::ReservationRefused> {
  static constexpr std::string_view name = "struct variant TillEvent::ReservationRefused";
  static constexpr auto fields = std::tuple{
      json::field("kind", &event_kinds::ReservationRefused::kind),
      json::field("error_code", &event_kinds::ReservationRefused::error_code),
      json::field("guest_name", &event_kinds::ReservationRefused::guest_name),
      json::field("place", &event_kinds::ReservationRefused::place),
  };
};

template <>
struct json::Table<event_kinds::BirthdayTreatRefused> {
  static constexpr std::string_view name = "struct variant TillEvent::BirthdayTreatRefused";
  static constexpr auto fields = std::tuple{
      json::field("error_code", &event_kinds::BirthdayTreatRefused::error_code),
      json::field("place", &event_kinds::BirthdayTreatRefused::place),
  };
};

template <>
struct json::Table<event_kinds::DishesReady> {
  static constexpr std::string_view name = "struct variant TillEvent::DishesReady";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &event_kinds::DishesReady::sale_uuid),
      json::field("place", &event_kinds::DishesReady::place),
      json::field("waiter_staff_uuid", &event_kinds::DishesReady::waiter_staff_uuid),
      json::field("dishes", &event_kinds::DishesReady::dishes),
  };
};

// Carries the same three keys as KitchenTicketNotPrinted; only the "event" value separates a
// screen's failure from a printer's.
template <>
struct json::Table<event_kinds::KitchenScreenGaveUp> {
  static constexpr std::string_view name = "struct variant TillEvent::KitchenScreenGaveUp";
  static constexpr auto fields = std::tuple{
      json::field("ticket_uuid", &event_kinds::KitchenScreenGaveUp::ticket_uuid),
      json::field("station_name", &event_kinds::KitchenScreenGaveUp::station_name),
      json::field("place", &event_kinds::KitchenScreenGaveUp::place),
  };
};

template <>
struct json::Table<event_kinds::KitchenScreenMissed> {
  static constexpr std::string_view name = "struct variant TillEvent::KitchenScreenMissed";
  static constexpr auto fields = std::tuple{
      json::field("ticket_uuid", &event_kinds::KitchenScreenMissed::ticket_uuid),
      json::field("station_name", &event_kinds::KitchenScreenMissed::station_name),
      json::field("place", &event_kinds::KitchenScreenMissed::place),
      json::field("printed_instead", &event_kinds::KitchenScreenMissed::printed_instead),
  };
};

template <>
struct json::Table<event_kinds::TabClosedElsewhere> {
  static constexpr std::string_view name = "struct variant TillEvent::TabClosedElsewhere";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &event_kinds::TabClosedElsewhere::sale_uuid),
      json::field("place", &event_kinds::TabClosedElsewhere::place),
      json::field("reason", &event_kinds::TabClosedElsewhere::reason),
  };
};

// server_bill goes through ServerBill instead of the plain field conversion, which lets the bill
// reuse the shared bill summary writers for both the JSON value and the text.
template <>
struct json::Table<event_kinds::TabConflict> {
  static constexpr std::string_view name = "struct variant TillEvent::TabConflict";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &event_kinds::TabConflict::sale_uuid),
      json::field("place", &event_kinds::TabConflict::place),
      json::field("kind", &event_kinds::TabConflict::kind),
      json::field_as<ServerBill>("server_bill", &event_kinds::TabConflict::server_bill),
  };
};

template <>
struct json::Table<event_kinds::LinesOrphaned> {
  static constexpr std::string_view name = "struct variant TillEvent::LinesOrphaned";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &event_kinds::LinesOrphaned::sale_uuid),
      json::field("place", &event_kinds::LinesOrphaned::place),
      json::field("line_uuids", &event_kinds::LinesOrphaned::line_uuids),
  };
};

template <>
struct json::Table<event_kinds::BillNotice> {
  static constexpr std::string_view name = "struct variant TillEvent::BillNotice";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &event_kinds::BillNotice::sale_uuid),
      json::field("place", &event_kinds::BillNotice::place),
      json::field("warning", &event_kinds::BillNotice::warning),
  };
};

namespace events {

namespace {

constexpr const char* kTarget = "vorlek_pos_core::events";

// The clone shares the default logger's sinks and level and differs only in name. It is made
// afresh on each call, so a default logger replaced at run time is picked up, at the price of an
// allocation per call.
std::shared_ptr<spdlog::logger> events_logger() { return spdlog::default_logger()->clone(kTarget); }

}  // namespace

// Every alternative of the variant must have a static tag, or this does not compile. The returned
// view points at a string literal and so stays valid after the event is gone.
std::string_view TillEvent::kind() const {
  return one_of::visit<std::string_view>(*this, []<class K>(const K&) { return K::tag; });
}

// Builds the event as a JSON value. For example, DiskFull{1024} gives "event" as "disk_full" and
// "free_bytes" as 1024. A new field needs only a table entry to appear here and in to_text.
nlohmann::json TillEvent::serialize() const {
  if (const auto* progress = get<event_kinds::BootstrapProgress>()) {
    nlohmann::json object = json::to_value(progress->progress);
    // Set after the progress fields are in place, so the tag would win over a progress field of
    // the same name.
    object["event"] = std::string(event_kinds::BootstrapProgress::tag);
    return object;
  }
  return json::tagged_value("event", *this);
}

// Writes the text piece by piece, because a nlohmann::json object sorts its keys and could not
// keep "event" first. DiskFull{1024} grows from { to {"event":"disk_full" and ends as
// {"event":"disk_full","free_bytes":1024}. A kind without fields closes right after the tag, as in
// {"event":"sync_started"}.
std::string TillEvent::to_text() const {
  std::string out = "{";
  json::write_string(out, "event");
  out += ':';
  json::write_string(out, kind());
  // No comma has been written after the tag, so the one before the next member has to come from
  // write_members_text; the false argument is the same in both branches because "event" always
  // precedes. The choice is made at compile time, as only BootstrapProgress has a progress member.
  one_of::visit<void>(*this, [&]<class K>(const K& k) {
    if constexpr (std::same_as<K, event_kinds::BootstrapProgress>)
      json::detail::write_members_text(out, k.progress, false);
    else
      json::detail::write_members_text(out, k, false);
  });
  out += '}';
  return out;
}

void EventHub::emit(TillEvent event) {
  // The level is tested first so that a disabled info level costs no logger clone. Logging happens
  // before the lock is taken and does not depend on any sink being registered.
  if (spdlog::default_logger_raw()->should_log(spdlog::level::info))
    events_logger()->info("till event event={}", event.kind());
  auto guard = lock_.lock();
  // Without a guard sinks_ must not be read, so the event goes to no sink, even though it may
  // already be in the log.
  if (!guard) return;
  // The map is ordered by id and ids only count up, which is what gives the sinks their
  // registration order.
  for (const auto& [id, sink] : sinks_) {
    // One sink's failure must not keep the event from the others, nor silence later events.
    try {
      // Passes a copy on purpose: moving the event would leave nothing for the sinks that follow,
      // or for the kind() calls in the handlers below.
      sink(event);
    } catch (const std::exception& e) {
      events_logger()->warn("a till event sink failed sink={} event={} error={}", id, event.kind(), e.what());
    } catch (...) {
      // Catches thrown values that do not derive from std::exception. There is no text to log for
      // them, but letting one escape would end the loop and reach the emitter.
      events_logger()->warn("a till event sink failed sink={} event={}", id, event.kind());
    }
  }
}

std::uint64_t EventHub::subscribe(Sink sink) {
  // fetch_add answers the old value, so the first sink gets id 1 and the second id 2. Being
  // atomic, it gives concurrent callers different ids, and emplace therefore never meets a key
  // already in use.
  const std::uint64_t id = last_id_.fetch_add(1) + 1;
  // The sink is stored only under a guard, as emit may be walking the map on another thread.
  if (auto guard = lock_.lock()) sinks_.emplace(id, std::move(sink));
  return id;
}

}  // namespace events
