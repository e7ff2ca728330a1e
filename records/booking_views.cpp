/*
 * Holds the field tables of the booking views and the functions that turn them into text. The
 * tables nest: a list view holds entries or reservations, and a reservation may hold a package, so
 * one call on the outer view writes everything inside it. Values go out as the views hold them;
 * nothing here computes, checks or reconciles them, so whoever fills a view must keep its fields
 * consistent.
 */
#include "records/booking_views.hpp"

#include "records/record_json.hpp"

// Used for the "package" key of a reservation; a reservation without a package has null there in
// place of this object. The total is a field of its own and is not worked out from the head count
// and the price per head.
template <>
struct json::Table<ReservationPackageView> {
  using P = ReservationPackageView;
  static constexpr std::string_view name = "struct ReservationPackageView";
  static constexpr auto fields = std::tuple{
      json::field("name", &P::name),
      json::field("head_count", &P::head_count),
      json::field("price_per_head_cents", &P::price_per_head_cents),
      json::field("total_cents", &P::total_cents),
      json::field("final_numbers_locked", &P::final_numbers_locked),
      json::field("final_numbers_by", &P::final_numbers_by),
      json::field("lines_on_bill", &P::lines_on_bill),
  };
};

template <>
struct json::Table<ReservationView> {
  using R = ReservationView;
  static constexpr std::string_view name = "struct ReservationView";
  // Each entry pairs a key with a member by hand, and the compiler checks only that the member
  // exists. Neighbours of one type, such as deposit_paid_cents and deposit_due_cents, could be
  // swapped without an error and would then report the paid amount as due. A member added to the
  // struct stays out of the text until it gets an entry here.
  static constexpr auto fields = std::tuple{
      json::field("uuid", &R::uuid),
      json::field("reference", &R::reference),
      json::field("status", &R::status),
      json::field("status_words", &R::status_words),
      json::field("source", &R::source),
      json::field("day", &R::day),
      json::field("local_date", &R::local_date),
      json::field("local_time", &R::local_time),
      json::field("party_size", &R::party_size),
      json::field("arrived_count", &R::arrived_count),
      json::field("guest_name", &R::guest_name),
      json::field("phone", &R::phone),
      json::field("customer_uuid", &R::customer_uuid),
      json::field("occasion", &R::occasion),
      json::field("occasion_label", &R::occasion_label),
      json::field("birthday", &R::birthday),
      json::field("allergies", &R::allergies),
      json::field("special_requests", &R::special_requests),
      json::field("area_preference", &R::area_preference),
      json::field("running_late", &R::running_late),
      json::field("table_uuids", &R::table_uuids),
      json::field("table_names", &R::table_names),
      json::field("sale_uuid", &R::sale_uuid),
      json::field("deposit_paid_cents", &R::deposit_paid_cents),
      json::field("deposit_due_cents", &R::deposit_due_cents),
      json::field("birthday_treat", &R::birthday_treat),
      json::field("can_arrive", &R::can_arrive),
      json::field("can_seat", &R::can_seat),
      json::field("can_no_show", &R::can_no_show),
      json::field("waiting_to_send", &R::waiting_to_send),
      json::field("package", &R::package),
      json::field("waitlist_entry_uuid", &R::waitlist_entry_uuid),
  };
};

template <>
struct json::Table<WaitlistEntryView> {
  using W = WaitlistEntryView;
  static constexpr std::string_view name = "struct WaitlistEntryView";
  // Optional numbers keep "unknown" apart from zero: no quoted wait gives
  // "quoted_wait_minutes":null, while a quote of 0 gives 0. The same holds for next_notice_at,
  // whereas notify_count is a plain number that starts at 0.
  static constexpr auto fields = std::tuple{
      json::field("uuid", &W::uuid),
      json::field("status", &W::status),
      json::field("status_words", &W::status_words),
      json::field("source", &W::source),
      json::field("guest_name", &W::guest_name),
      json::field("phone", &W::phone),
      json::field("party_size", &W::party_size),
      json::field("quoted_wait_minutes", &W::quoted_wait_minutes),
      json::field("area_preference", &W::area_preference),
      json::field("notes", &W::notes),
      json::field("added_clock", &W::added_clock),
      json::field("added_at", &W::added_at),
      json::field("notify_count", &W::notify_count),
      json::field("told_clock", &W::told_clock),
      json::field("next_notice_at", &W::next_notice_at),
      json::field("notice_waiting_to_send", &W::notice_waiting_to_send),
      json::field("can_notify", &W::can_notify),
      json::field("can_seat", &W::can_seat),
      json::field("can_remove", &W::can_remove),
      json::field("reservation_uuid", &W::reservation_uuid),
      json::field("sale_uuid", &W::sale_uuid),
      json::field("place", &W::place),
      json::field("waiting_to_send", &W::waiting_to_send),
  };
};

template <>
struct json::Table<ReservationsView> {
  using R = ReservationsView;
  static constexpr std::string_view name = "struct ReservationsView";
  // Each element of "reservations" is written through the ReservationView table above, so a key
  // changed there changes this list too.
  static constexpr auto fields = std::tuple{
      json::field("today", &R::today),
      json::field("tomorrow", &R::tomorrow),
      json::field("reservations", &R::reservations),
  };
};

template <>
struct json::Table<WaitlistView> {
  using W = WaitlistView;
  static constexpr std::string_view name = "struct WaitlistView";
  // The three counts are written from their own members, not derived from "entries"; a change to
  // the list must be matched in them by the caller.
  static constexpr auto fields = std::tuple{
      json::field("entries", &W::entries),
      json::field("waiting", &W::waiting),
      json::field("waiting_covers", &W::waiting_covers),
      json::field("seated", &W::seated),
  };
};

std::string ReservationView::serialize() const { return json::to_text(*this); }
// Appends to the caller's text without clearing it, so the view can stand as one value inside a
// larger answer; serialize gives a text of its own.
void ReservationView::write(std::string& out) const { json::write(out, *this); }
std::string WaitlistEntryView::serialize() const { return json::to_text(*this); }
std::string ReservationsView::serialize() const { return json::to_text(*this); }
std::string WaitlistView::serialize() const { return json::to_text(*this); }
