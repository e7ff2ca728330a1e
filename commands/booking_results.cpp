/*
 * Writes booking answers as JSON text. Single views serialize themselves; a walk-in joins two
 * records through a field table whose helpers append each part to the same output string. The
 * table stands outside `commands`, as a specialisation of a `json` template must, and above
 * `reply_walk_in`, which uses it.
 */
#include "commands/booking_results.hpp"

#include <optional>
#include <tuple>

#include "records/record_json.hpp"

namespace commands {

namespace {

// Both parts by their own records' writers, whose tables live with the records.
struct WalkInReservationText {
  static void write_text(std::string& out, const ReservationView& view) { view.write(out); }
};
// Writes the word null for a missing bill, because the key is already promised: without it the
// text would have "tab" and no value.
struct WalkInTabText {
  static void write_text(std::string& out, const std::optional<TabView>& tab) {
    if (tab)
      tab->write(out);
    else
      out += "null";
  }
};

}  // namespace

}  // namespace commands

// A walk-in without a bill comes out as {"reservation": {...}, "tab": null}, so both keys can be
// relied on.
template <>
struct json::Table<reservation_ops::WalkInOutcome> {
  using W = reservation_ops::WalkInOutcome;
  static constexpr std::string_view name = "struct WalkInOutcome";
  static constexpr auto fields = std::tuple{
      json::field_as<commands::WalkInReservationText>("reservation", &W::reservation),
      json::field_as<commands::WalkInTabText>("tab", &W::tab),
  };
};

namespace commands {

std::string reply_reservation(const ReservationView& view) { return view.serialize(); }

std::string reply_waitlist_entry(const WaitlistEntryView& view) { return view.serialize(); }

std::string reply_walk_in(const reservation_ops::WalkInOutcome& outcome) { return json::to_text(outcome); }

}  // namespace commands
