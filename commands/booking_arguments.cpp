/*
 * Describes the booking inputs as field tables and turns JSON into them. The two records are read
 * from text, so a repeated key is still visible to the reader, while the removal reason is a
 * single value read from the parsed payload. The table specialisations must stay above the
 * readers, because a template has to be specialised before its first use. On failure just the
 * message is passed on, and `Call` puts the argument and command names in front of it.
 */
#include "commands/booking_arguments.hpp"

#include <array>
#include <tuple>
#include <utility>

#include "records/record_json.hpp"

// Only the party size is required, so the array forms may stop after it.
template <>
struct json::Table<waitlist_ops::WaitlistAddInput> {
  using W = waitlist_ops::WaitlistAddInput;
  static constexpr std::string_view name = "struct WaitlistAddInput";
  // The order here is also the order of the array form: [4] is a party of four with the rest at
  // their defaults, and [4, "Corner"] adds the name. A field put in the middle would shift the
  // meaning of the values after it.
  static constexpr auto fields = std::tuple{
      json::field("party_size", &W::party_size),
      json::field("name", &W::name, json::defaulted),
      json::field("phone", &W::phone, json::defaulted),
      json::field("customer_uuid", &W::customer_uuid, json::defaulted),
      json::field("quoted_wait_minutes", &W::quoted_wait_minutes, json::defaulted),
      json::field("area_preference", &W::area_preference, json::defaulted),
      json::field("notes", &W::notes, json::defaulted),
  };
};

// `open_bill` may be left off (false) but not sent as null.
template <>
struct json::Table<reservation_ops::WalkInInput> {
  using W = reservation_ops::WalkInInput;
  static constexpr std::string_view name = "struct WalkInInput";
  // With `open_bill` last, an array that sets it must also write out the eight values before it;
  // the object form can name it alone.
  static constexpr auto fields = std::tuple{
      json::field("party_size", &W::party_size),
      json::field("name", &W::name, json::defaulted),
      json::field("phone", &W::phone, json::defaulted),
      json::field("customer_uuid", &W::customer_uuid, json::defaulted),
      json::field("dining_table_uuid", &W::dining_table_uuid, json::defaulted),
      json::field("occasion", &W::occasion, json::defaulted),
      json::field("allergies", &W::allergies, json::defaulted),
      json::field("special_requests", &W::special_requests, json::defaulted),
      json::field("open_bill", &W::open_bill, json::defaulted),
  };
};

template <>
struct json::EnumTexts<waitlist_ops::WaitlistRemovalReason> {
  static constexpr std::string_view name = "WaitlistRemovalReason";
  // The size is written out: a third text does not compile until the 2 is raised, and taking one
  // away without lowering it leaves an empty text in the list.
  static constexpr std::array<std::string_view, 2> texts{"left", "removed"};
};

namespace commands {

namespace {

// `T` cannot be deduced from the text, so each caller names it. The error's message is moved out
// on its own, since `Read` carries a plain string as its error.
template <class T>
Read<T> booking_argument_from_text(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

}  // namespace

Read<waitlist_ops::WaitlistAddInput> read_waitlist_add_input(std::string_view text) {
  return booking_argument_from_text<waitlist_ops::WaitlistAddInput>(text);
}

Read<reservation_ops::WalkInInput> read_walk_in_input(std::string_view text) {
  return booking_argument_from_text<reservation_ops::WalkInInput>(text);
}

Read<waitlist_ops::WaitlistRemovalReason> read_removal_reason(const nlohmann::json& value) {
  auto read = json::from_value<waitlist_ops::WaitlistRemovalReason>(value);
  if (!read) return std::unexpected(std::move(read.error().message));
  return *read;
}

}  // namespace commands
