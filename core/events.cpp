#include "core/events.hpp"

#include <exception>
#include <memory>
#include <spdlog/spdlog.h>
#include <tuple>

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

namespace kinds = events::kinds;

namespace {

// The back office's version of a bill, as a nested object.
struct ServerBill {
  static json::Value to_value(const BillSummary& summary) {
    json::Value holder = json::Value::object();
    till_events::bill_summary_to_value(holder, summary);
    return std::move(holder["server_bill"]);
  }
};

}  // namespace

template <>
struct json::Table<kinds::SyncFinished> {
  static constexpr std::string_view name = "struct variant TillEvent::SyncFinished";
  static constexpr auto fields = std::tuple{
      json::field("pushed", &kinds::SyncFinished::pushed),
      json::field("pulled", &kinds::SyncFinished::pulled),
      json::field("rejected", &kinds::SyncFinished::rejected),
      json::field("pending", &kinds::SyncFinished::pending),
  };
};

template <>
struct json::Table<kinds::SyncFailed> {
  static constexpr std::string_view name = "struct variant TillEvent::SyncFailed";
  static constexpr auto fields = std::tuple{
      json::field("code", &kinds::SyncFailed::code),
  };
};

template <>
struct json::Table<kinds::MutationRejected> {
  static constexpr std::string_view name = "struct variant TillEvent::MutationRejected";
  static constexpr auto fields = std::tuple{
      json::field("mutation_uuid", &kinds::MutationRejected::mutation_uuid),
      json::field("kind", &kinds::MutationRejected::kind),
      json::field("error_code", &kinds::MutationRejected::error_code),
      json::field("message", &kinds::MutationRejected::message),
  };
};

template <>
struct json::Table<kinds::MutationHeld> {
  static constexpr std::string_view name = "struct variant TillEvent::MutationHeld";
  static constexpr auto fields = std::tuple{
      json::field("mutation_uuid", &kinds::MutationHeld::mutation_uuid),
      json::field("kind", &kinds::MutationHeld::kind),
      json::field("reason", &kinds::MutationHeld::reason),
  };
};

template <>
struct json::Table<kinds::WipeCompleted> {
  static constexpr std::string_view name = "struct variant TillEvent::WipeCompleted";
  static constexpr auto fields = std::tuple{
      json::field("unsynced_entries_lost", &kinds::WipeCompleted::unsynced_entries_lost),
  };
};

template <>
struct json::Table<kinds::ServerWarned> {
  static constexpr std::string_view name = "struct variant TillEvent::ServerWarned";
  static constexpr auto fields = std::tuple{
      json::field("mutation_uuid", &kinds::ServerWarned::mutation_uuid),
      json::field("kind", &kinds::ServerWarned::kind),
      json::field("warnings", &kinds::ServerWarned::warnings),
  };
};

template <>
struct json::Table<kinds::PrintJobFailed> {
  static constexpr std::string_view name = "struct variant TillEvent::PrintJobFailed";
  static constexpr auto fields = std::tuple{
      json::field("job_uuid", &kinds::PrintJobFailed::job_uuid),
      json::field("kind", &kinds::PrintJobFailed::kind),
      json::field("error_code", &kinds::PrintJobFailed::error_code),
  };
};

template <>
struct json::Table<kinds::PrinterOffline> {
  static constexpr std::string_view name = "struct variant TillEvent::PrinterOffline";
  static constexpr auto fields = std::tuple{
      json::field("printer_id", &kinds::PrinterOffline::printer_id),
      json::field("status", &kinds::PrinterOffline::status),
  };
};

template <>
struct json::Table<kinds::DatabaseDamaged> {
  static constexpr std::string_view name = "struct variant TillEvent::DatabaseDamaged";
  static constexpr auto fields = std::tuple{
      json::field("detail", &kinds::DatabaseDamaged::detail),
  };
};

template <>
struct json::Table<kinds::BackupFailed> {
  static constexpr std::string_view name = "struct variant TillEvent::BackupFailed";
  static constexpr auto fields = std::tuple{
      json::field("detail", &kinds::BackupFailed::detail),
  };
};

template <>
struct json::Table<kinds::DiskFull> {
  static constexpr std::string_view name = "struct variant TillEvent::DiskFull";
  static constexpr auto fields = std::tuple{
      json::field("free_bytes", &kinds::DiskFull::free_bytes),
  };
};

template <>
struct json::Table<kinds::ClockWrong> {
  static constexpr std::string_view name = "struct variant TillEvent::ClockWrong";
  static constexpr auto fields = std::tuple{
      json::field("offset_ms", &kinds::ClockWrong::offset_ms),
  };
};

template <>
struct json::Table<kinds::UpdateAvailable> {
  static constexpr std::string_view name = "struct variant TillEvent::UpdateAvailable";
  static constexpr auto fields = std::tuple{
      json::field("min_app_version", &kinds::UpdateAvailable::min_app_version),
  };
};

template <>
struct json::Table<kinds::SessionEnded> {
  static constexpr std::string_view name = "struct variant TillEvent::SessionEnded";
  static constexpr auto fields = std::tuple{
      json::field("session_uuid", &kinds::SessionEnded::session_uuid),
      json::field("reason", &kinds::SessionEnded::reason),
  };
};

template <>
struct json::Table<kinds::ScaleStampDue> {
  static constexpr std::string_view name = "struct variant TillEvent::ScaleStampDue";
  static constexpr auto fields = std::tuple{
      json::field("expires_on", &kinds::ScaleStampDue::expires_on),
      json::field("days_left", &kinds::ScaleStampDue::days_left),
  };
};

template <>
struct json::Table<kinds::ScaleStampExpired> {
  static constexpr std::string_view name = "struct variant TillEvent::ScaleStampExpired";
  static constexpr auto fields = std::tuple{
      json::field("expired_on", &kinds::ScaleStampExpired::expired_on),
  };
};

template <>
struct json::Table<kinds::ScaleNotConnected> {
  static constexpr std::string_view name = "struct variant TillEvent::ScaleNotConnected";
  static constexpr auto fields = std::tuple{
      json::field("code", &kinds::ScaleNotConnected::code),
  };
};

template <>
struct json::Table<kinds::KitchenTicketNotPrinted> {
  static constexpr std::string_view name = "struct variant TillEvent::KitchenTicketNotPrinted";
  static constexpr auto fields = std::tuple{
      json::field("ticket_uuid", &kinds::KitchenTicketNotPrinted::ticket_uuid),
      json::field("station_name", &kinds::KitchenTicketNotPrinted::station_name),
      json::field("place", &kinds::KitchenTicketNotPrinted::place),
  };
};

template <>
struct json::Table<kinds::ReservationRefused> {
  static constexpr std::string_view name = "struct variant TillEvent::ReservationRefused";
  static constexpr auto fields = std::tuple{
      json::field("kind", &kinds::ReservationRefused::kind),
      json::field("error_code", &kinds::ReservationRefused::error_code),
      json::field("guest_name", &kinds::ReservationRefused::guest_name),
      json::field("place", &kinds::ReservationRefused::place),
  };
};

template <>
struct json::Table<kinds::BirthdayTreatRefused> {
  static constexpr std::string_view name = "struct variant TillEvent::BirthdayTreatRefused";
  static constexpr auto fields = std::tuple{
      json::field("error_code", &kinds::BirthdayTreatRefused::error_code),
      json::field("place", &kinds::BirthdayTreatRefused::place),
  };
};

template <>
struct json::Table<kinds::DishesReady> {
  static constexpr std::string_view name = "struct variant TillEvent::DishesReady";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &kinds::DishesReady::sale_uuid),
      json::field("place", &kinds::DishesReady::place),
      json::field("waiter_staff_uuid", &kinds::DishesReady::waiter_staff_uuid),
      json::field("dishes", &kinds::DishesReady::dishes),
  };
};

template <>
struct json::Table<kinds::KitchenScreenGaveUp> {
  static constexpr std::string_view name = "struct variant TillEvent::KitchenScreenGaveUp";
  static constexpr auto fields = std::tuple{
      json::field("ticket_uuid", &kinds::KitchenScreenGaveUp::ticket_uuid),
      json::field("station_name", &kinds::KitchenScreenGaveUp::station_name),
      json::field("place", &kinds::KitchenScreenGaveUp::place),
  };
};

template <>
struct json::Table<kinds::KitchenScreenMissed> {
  static constexpr std::string_view name = "struct variant TillEvent::KitchenScreenMissed";
  static constexpr auto fields = std::tuple{
      json::field("ticket_uuid", &kinds::KitchenScreenMissed::ticket_uuid),
      json::field("station_name", &kinds::KitchenScreenMissed::station_name),
      json::field("place", &kinds::KitchenScreenMissed::place),
      json::field("printed_instead", &kinds::KitchenScreenMissed::printed_instead),
  };
};

template <>
struct json::Table<kinds::TabClosedElsewhere> {
  static constexpr std::string_view name = "struct variant TillEvent::TabClosedElsewhere";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &kinds::TabClosedElsewhere::sale_uuid),
      json::field("place", &kinds::TabClosedElsewhere::place),
      json::field("reason", &kinds::TabClosedElsewhere::reason),
  };
};

template <>
struct json::Table<kinds::TabConflict> {
  static constexpr std::string_view name = "struct variant TillEvent::TabConflict";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &kinds::TabConflict::sale_uuid),
      json::field("place", &kinds::TabConflict::place),
      json::field("kind", &kinds::TabConflict::kind),
      json::field_as<ServerBill>("server_bill", &kinds::TabConflict::server_bill),
  };
};

template <>
struct json::Table<kinds::LinesOrphaned> {
  static constexpr std::string_view name = "struct variant TillEvent::LinesOrphaned";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &kinds::LinesOrphaned::sale_uuid),
      json::field("place", &kinds::LinesOrphaned::place),
      json::field("line_uuids", &kinds::LinesOrphaned::line_uuids),
  };
};

template <>
struct json::Table<kinds::BillNotice> {
  static constexpr std::string_view name = "struct variant TillEvent::BillNotice";
  static constexpr auto fields = std::tuple{
      json::field("sale_uuid", &kinds::BillNotice::sale_uuid),
      json::field("place", &kinds::BillNotice::place),
      json::field("warning", &kinds::BillNotice::warning),
  };
};

namespace events {

namespace {

constexpr const char* kTarget = "vorlek_pos_core::events";

std::shared_ptr<spdlog::logger> events_logger() { return spdlog::default_logger()->clone(kTarget); }

}  // namespace

std::string_view TillEvent::kind() const {
  return one_of::visit<std::string_view>(*this, []<class K>(const K&) { return K::tag; });
}

nlohmann::json TillEvent::serialize() const {
  if (const auto* progress = get<kinds::BootstrapProgress>()) {
    nlohmann::json object = json::to_value(progress->progress);
    object["event"] = std::string(kinds::BootstrapProgress::tag);
    return object;
  }
  return json::tagged_value("event", *this);
}

void EventHub::emit(TillEvent event) {
  if (spdlog::default_logger_raw()->should_log(spdlog::level::info))
    events_logger()->info("till event event={}", event.kind());
  auto guard = lock_.lock();
  if (!guard) return;
  for (const auto& [id, sink] : sinks_) {
    // One sink's failure must not keep the event from the others, nor silence later events.
    try {
      sink(event);
    } catch (const std::exception& e) {
      events_logger()->warn("a till event sink failed sink={} event={} error={}", id, event.kind(), e.what());
    } catch (...) {
      events_logger()->warn("a till event sink failed sink={} event={}", id, event.kind());
    }
  }
}

std::uint64_t EventHub::subscribe(Sink sink) {
  const std::uint64_t id = last_id_.fetch_add(1) + 1;
  if (auto guard = lock_.lock()) sinks_.emplace(id, std::move(sink));
  return id;
}

}  // namespace events
