/*
 * Adds guests to the waitlist, records notices to them, removes them and seats them at a table.
 * Each operation passes a gate first, then does its checks and writes inside one
 * write_booking_change callback, which stores the till's local state and queues a matching change.
 * The checks belong in the callback because they must see changes this till has not sent yet. The
 * kinds and payload keys queued here are the ones undo_refused reads when a change is refused, so
 * both sides must change together.
 */
#include "bookings/waitlist_ops.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "bookings/booking_change.hpp"
#include "bookings/booking_header.hpp"
#include "bookings/reservation_views.hpp"
#include "bookings/waitlist_views.hpp"
#include "core/db_errors.hpp"
#include "db/customers.hpp"
#include "db/reservations.hpp"
#include "db/tab_reservations.hpp"
#include "records/ids.hpp"
#include "records/permission.hpp"
#include "records/try.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/kitchen_text.hpp"
#include "restaurant/open_tab.hpp"

namespace waitlist_ops {

namespace {

using reservation_ops::BookingChange;
using json = nlohmann::json;

// Turns an empty text into none, so that the fallbacks in add_to_waitlist move on to the next
// source.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Read inside the write transaction, so that the checks see this till's unsent changes.
std::expected<repo::waitlist::WaitlistEntry, errors::PosError> load_entry(db::Connection& conn,
                                                                          std::string_view uuid) {
  VORLEK_TRY_AS(auto entry, repo::waitlist::entry(conn, uuid), errors::from_db);
  if (!entry) return std::unexpected(errors::PosError(errors::kinds::WaitlistEntryNotFound{}));
  return std::move(*entry);
}

// The linked customer: none when none was given or the record is the walk-in customer.
std::expected<std::optional<Customer>, errors::PosError> linked_customer(db::Connection& conn,
                                                                         const std::optional<std::string>& uuid) {
  if (!uuid) return std::nullopt;
  VORLEK_TRY_AS(auto customer, repo::people::customer_by_uuid(conn, *uuid), errors::from_db);
  if (!customer) return std::unexpected(errors::PosError(errors::kinds::CustomerNotFound{}));
  // The shared walk-in record identifies nobody. Treating it as no customer means a name or phone
  // is still required, and the entry is not linked to it.
  if (customer->is_walk_in) return std::nullopt;
  return customer;
}

}  // namespace

// The text serves both as the entry's local status and as the reason in the queued change. Each
// value other than Left reads as "removed".
std::string_view removal_reason_text(WaitlistRemovalReason reason) {
  return reason == WaitlistRemovalReason::Left ? "left" : "removed";
}

// Tests run from the most lasting obstacle to the most passing one: the limit, then a notice still
// unsent, then the waiting gap. A guest at the limit is thus never told to try again later.
std::expected<void, errors::PosError> check_notice(const settings::Settings& settings,
                                                   const repo::waitlist::WaitlistEntry& entry,
                                                   std::optional<std::int64_t> unsent_notice_at, std::int64_t now_ms) {
  // The count is of notices already given, so an entry at kMaxNotices - 1 may still get one, which
  // brings it to exactly kMaxNotices.
  if (entry.notify_count >= kMaxNotices) return std::unexpected(errors::PosError(errors::kinds::WaitlistNoticeLimit{}));
  // The mere presence of an unsent notice blocks another one; its time is not compared with the
  // gap.
  if (unsent_notice_at) return std::unexpected(errors::PosError(errors::kinds::WaitlistNoticeAlreadySent{}));
  // An entry without a notice passes. The gap ends exactly at notified_at + kNoticeGapMs: one
  // millisecond earlier is refused, that moment itself is allowed.
  if (entry.notified_at && now_ms < *entry.notified_at + kNoticeGapMs) {
    // The two times are that of the last notice and the earliest moment for the next, both in the
    // till's local time.
    return std::unexpected(errors::PosError(errors::kinds::WaitlistNoticeTooSoon{
        reservation_ops::format_local_time(settings, *entry.notified_at),
        reservation_ops::format_local_time(settings, *entry.notified_at + kNoticeGapMs)}));
  }
  return {};
}

// Range checks that need no database run before the write transaction; the customer lookup and the
// check that depends on it run inside.
std::expected<WaitlistEntryView, errors::PosError> add_to_waitlist(till::Till& till, const auth::Session& session,
                                                                   const WaitlistAddInput& input) {
  VORLEK_TRY(const reservation_ops::BookingGate gate, reservation_ops::open_booking_change(till, session));
  if (input.party_size < 1 || input.party_size > kMaxPartySize) {
    return std::unexpected(errors::PosError(errors::kinds::PartySizeInvalid{}));
  }
  // No quote and a quote of 0 minutes are both accepted, and kMaxQuotedWaitMinutes itself is still
  // valid.
  if (input.quoted_wait_minutes && (*input.quoted_wait_minutes < 0 || *input.quoted_wait_minutes > kMaxQuotedWaitMinutes)) {
    return std::unexpected(errors::PosError(errors::kinds::WaitlistQuoteInvalid{}));
  }
  // The clipped texts, not the raw input, go into both the local row and the queued payload, so
  // the two cannot differ in length.
  const auto name = kitchen_ops::clip_optional_text(input.name, kGuestNameChars);
  const auto phone = kitchen_ops::clip_optional_text(input.phone, kPhoneChars);
  const auto area = kitchen_ops::clip_optional_text(input.area_preference, kAreaPreferenceChars);
  const auto notes = kitchen_ops::clip_optional_text(input.notes, kNotesChars);
  // Made outside the callback because the view is read with it after the write has finished.
  const std::string uuid = ids::new_uuid();

  VORLEK_TRY_VOID(reservation_ops::write_booking_change(
      till, gate, [&](BookingChange& change) -> std::expected<void, errors::PosError> {
        VORLEK_TRY(const auto customer, linked_customer(change.conn, input.customer_uuid));
        // One of name, phone or linked customer is enough. This has to follow linked_customer,
        // which may turn a given uuid into none.
        if (!name && !phone && !customer) {
          return std::unexpected(errors::PosError(errors::kinds::WaitlistGuestMissing{}));
        }
        const auto customer_name = customer ? non_empty(customer->name) : std::nullopt;
        const auto customer_phone = customer ? non_empty(customer->phone) : std::nullopt;
        // The guest name falls back from the typed name to the customer's name, then the typed
        // phone, then the customer's phone. With only a phone typed and a customer who has a name,
        // the entry shows the customer's name and keeps the typed phone.
        const std::string guest_name = name            ? *name
                                       : customer_name ? *customer_name
                                       : phone         ? *phone
                                                       : customer_phone.value_or("");
        // A phone typed for this visit wins over the one on the customer record.
        const auto stored_phone = phone ? phone : customer_phone;
        std::optional<std::string> customer_uuid;
        if (customer) customer_uuid = customer->uuid;

        repo::waitlist::NewWaitlistEntry entry;
        entry.uuid = uuid;
        entry.guest_name = guest_name;
        if (customer_uuid) entry.customer_uuid = *customer_uuid;
        if (stored_phone) entry.phone = *stored_phone;
        entry.party_size = input.party_size;
        entry.quoted_wait_minutes = input.quoted_wait_minutes;
        if (area) entry.area_preference = *area;
        if (notes) entry.notes = *notes;
        entry.added_at = change.now_ms;
        VORLEK_TRY_VOID_AS(repo::waitlist::insert_local(change.conn, entry), errors::from_db);

        // Name and phone are sent as typed, null when left out, even where the local row was
        // filled from the customer record. The customer's uuid goes along to identify the guest.
        json payload = {
            {"uuid", uuid},
            {"party_size", input.party_size},
            {"name", reservation_ops::text_or_null(name)},
            {"phone", reservation_ops::text_or_null(phone)},
            {"customer_uuid", reservation_ops::text_or_null(customer_uuid)},
            {"quoted_wait_minutes", input.quoted_wait_minutes ? json(*input.quoted_wait_minutes) : json(nullptr)},
            {"area_preference", reservation_ops::text_or_null(area)},
            {"notes", reservation_ops::text_or_null(notes)},
        };
        // The change depends on the linked customer, if there is one. The view points into
        // customer_uuid, which stays alive until the queue call below returns.
        std::optional<std::string_view> depends_on;
        if (customer_uuid) depends_on = *customer_uuid;
        return change.queue("waitlist.added", uuid, depends_on, std::move(payload));
      }));
  return entry_view_by_uuid(till, uuid);
}

// Records a notice: the entry is checked, its local count and time are updated and the change is
// queued, all with the same change.now_ms.
std::expected<WaitlistEntryView, errors::PosError> notify_entry(till::Till& till, const auth::Session& session,
                                                                std::string_view entry_uuid) {
  VORLEK_TRY(const reservation_ops::BookingGate gate, reservation_ops::open_booking_change(till, session));
  VORLEK_TRY_VOID(reservation_ops::write_booking_change(
      till, gate, [&](BookingChange& change) -> std::expected<void, errors::PosError> {
        VORLEK_TRY(const settings::Settings settings, settings::Settings::load(change.conn));
        VORLEK_TRY(const auto entry, load_entry(change.conn, entry_uuid));
        VORLEK_TRY_VOID(require_active(settings, entry));
        // Looked up in the same transaction that queues notices, so a second call right after the
        // first finds the first one's unsent notice and is refused by check_notice.
        VORLEK_TRY_AS(const auto unsent, repo::waitlist::last_unsent_notify_at(change.conn, entry.uuid),
                      errors::from_db);
        VORLEK_TRY_VOID(check_notice(settings, entry, unsent, change.now_ms));

        // One number is used for the local state and the payload: an entry with a count of 1 is
        // stored as 2 and sent as 2.
        const std::int64_t count = entry.notify_count + 1;
        const repo::waitlist::WaitlistLocalState state{.local_status = "notified",
                                                       .local_notify_count = count,
                                                       .local_notified_at = change.now_ms};
        VORLEK_TRY_VOID_AS(repo::waitlist::set_local_state(change.conn, entry.uuid, state, change.now_ms),
                           errors::from_db);
        // The change gets an id of its own and names the entry as what it depends on, since the
        // entry's own "waitlist.added" may still be waiting. The entry is identified by the
        // payload key.
        return change.queue("waitlist.notified", ids::new_uuid(), entry.uuid,
                            {{"waitlist_entry_uuid", entry.uuid}, {"notify_count", count}});
      }));
  return entry_view_by_uuid(till, entry_uuid);
}

// Only an entry that passes require_active can be removed. The row is not deleted: its local
// status becomes the reason text.
std::expected<WaitlistEntryView, errors::PosError> remove_entry(till::Till& till, const auth::Session& session,
                                                                std::string_view entry_uuid,
                                                                WaitlistRemovalReason reason) {
  VORLEK_TRY(const reservation_ops::BookingGate gate, reservation_ops::open_booking_change(till, session));
  const std::string reason_text(removal_reason_text(reason));
  VORLEK_TRY_VOID(reservation_ops::write_booking_change(
      till, gate, [&](BookingChange& change) -> std::expected<void, errors::PosError> {
        VORLEK_TRY(const settings::Settings settings, settings::Settings::load(change.conn));
        VORLEK_TRY(const auto entry, load_entry(change.conn, entry_uuid));
        VORLEK_TRY_VOID(require_active(settings, entry));
        // Removing a guest is not a notice, so the count is carried over unchanged.
        const repo::waitlist::WaitlistLocalState state{.local_status = reason_text,
                                                       .local_notify_count = entry.notify_count};
        VORLEK_TRY_VOID_AS(repo::waitlist::set_local_state(change.conn, entry.uuid, state, change.now_ms),
                           errors::from_db);
        return change.queue("waitlist.removed", ids::new_uuid(), entry.uuid,
                            {{"waitlist_entry_uuid", entry.uuid}, {"reason", reason_text}});
      }));
  return entry_view_by_uuid(till, entry_uuid);
}

// Opens a bill, so the till must be ready to sell and the permission for points is asked for
// besides the one for reservations. The bill, the walk-in reservation, their link, the entry's
// state and the queued change are written through one transaction.
std::expected<TabView, errors::PosError> seat_entry(till::Till& till, const auth::Session& session,
                                                    const WaitlistSeatInput& input) {
  VORLEK_TRY(const reservation_ops::BookingGate gate,
             reservation_ops::open_booking_change(
                 till, session,
                 {.ready_to_sell = true, .permissions = {Permission::ReservationsManage, Permission::PointsAward}}));
  // The till picks the reservation's id itself, so that the row, the bill's link, the entry's
  // state and the payload can all name it at once.
  const std::string reservation_uuid = ids::new_uuid();
  return reservation_ops::write_booking_change(
      till, gate, [&](BookingChange& change) -> std::expected<TabView, errors::PosError> {
        db::Connection& conn = change.conn;
        VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
        VORLEK_TRY(const auto entry, load_entry(conn, input.waitlist_entry_uuid));
        VORLEK_TRY_VOID(require_active(settings, entry));

        // Covers that are missing, zero or negative fall back to the party size. For a party of 4,
        // covers of 0 open the bill with 4 and covers of 3 open it with 3.
        const std::int64_t covers = input.covers && *input.covers > 0 ? *input.covers : entry.party_size;
        const std::string tab_name =
            kitchen_ops::clip_optional_text(input.tab_name, restaurant_ops::kTabNameChars).value_or(entry.guest_name);
        const restaurant_ops::OpenTabInput opening{.order_type = "dine_in",
                                                   .dining_table_uuid = input.dining_table_uuid,
                                                   .covers = covers,
                                                   .tab_name = tab_name};
        // The bill comes first because its sale_uuid is needed by the reservation, the link, the
        // entry's state and the payload below.
        VORLEK_TRY(const repo::restaurant::Tab tab, restaurant_ops::open_tab_in(conn, change.session.staff_uuid, opening,
                                                                               entry.customer_uuid, change.now_ms));

        repo::reservations::NewWalkIn walk_in;
        walk_in.uuid = reservation_uuid;
        walk_in.reference = "Walk-in";
        // Date, time and starts_at all come from change.now_ms, so they cannot fall on different
        // sides of midnight.
        walk_in.local_date = reservation_ops::format_local_date(settings, change.now_ms);
        walk_in.local_time = reservation_ops::format_local_time(settings, change.now_ms);
        walk_in.guest_name = entry.guest_name;
        walk_in.table_uuids = {input.dining_table_uuid};
        walk_in.starts_at = change.now_ms;
        // The reservation keeps the party size from the waitlist even when the bill was opened
        // with other covers.
        walk_in.party_size = entry.party_size;
        walk_in.customer_uuid = entry.customer_uuid;
        walk_in.phone = entry.phone;
        walk_in.special_requests = entry.notes;
        walk_in.sale_uuid = tab.sale_uuid;
        walk_in.waitlist_entry_uuid = entry.uuid;
        VORLEK_TRY_VOID_AS(repo::reservations::insert_walk_in(conn, walk_in), errors::from_db);
        // Read back because the header is built from the stored reservation, not from the
        // NewWalkIn values.
        VORLEK_TRY_AS(const auto reservation, repo::reservations::reservation(conn, reservation_uuid), errors::from_db);
        if (reservation) {
          // Starts from an empty link for this bill and sets only the reservation and its header.
          repo::reservations::TabReservation link = repo::reservations::TabReservation::empty_link(tab.sale_uuid);
          link.reservation_uuid = reservation_uuid;
          link.header = reservation_ops::header_json(*reservation);
          VORLEK_TRY_VOID_AS(repo::reservations::save_tab_reservation(conn, link), errors::from_db);
        }

        // The entry keeps the ids of the reservation and bill it led to, and its notice count is
        // carried over.
        const repo::waitlist::WaitlistLocalState state{.local_status = "seated",
                                                       .local_notify_count = entry.notify_count,
                                                       .local_reservation_uuid = reservation_uuid,
                                                       .local_sale_uuid = tab.sale_uuid};
        VORLEK_TRY_VOID_AS(repo::waitlist::set_local_state(conn, entry.uuid, state, change.now_ms), errors::from_db);
        // undo_waitlist reads reservation_uuid to drop the walk-in reservation if the seating is
        // refused, and sale_uuid to name the place in its event.
        VORLEK_TRY_VOID(change.queue("waitlist.seated", ids::new_uuid(), entry.uuid,
                                     {{"waitlist_entry_uuid", entry.uuid},
                                      {"reservation_uuid", reservation_uuid},
                                      {"sale_uuid", tab.sale_uuid},
                                      {"table_uuids", json::array({input.dining_table_uuid})}}));
        // Built inside the callback on the transaction's own connection, so the view includes the
        // bill and link just written. An error here makes the callback fail as a whole.
        return restaurant_ops::tab_view(till, conn, change.session, tab);
      });
}

}  // namespace waitlist_ops
