/*
 * Turns JSON arguments into the typed inputs that the core works on. Field tables and enumeration
 * texts, given as specializations in `json`, describe the accepted shape; two small templates run
 * the parser over them and keep just the message of a failure. The public readers at the end each
 * pick a type and one of the two templates. C++ wants a specialization declared before its first
 * use, so the tables stand between the templates and the readers, and a new table has to go there
 * too.
 */
#include "commands/tab_arguments.hpp"

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "records/order_type.hpp"
#include "records/record_json.hpp"

namespace commands {

namespace {

// The order type held as its text by the core, read as the enumeration so that only the three texts pass.
struct OrderTypeText {
  // Parses into the enumeration first, then copies its fixed text, so `out` changes only after a
  // successful read. The enumerator's number is the index into `texts`, which ties the order of
  // that array to the order of the enumerators.
  static json::Result read_text(json::Reader& reader, std::string& out) {
    OrderType type{};
    if (auto ok = json::Codec<OrderType>::read_text(reader, type); !ok) return ok;
    out = json::EnumTexts<OrderType>::texts[static_cast<std::size_t>(type)];
    return {};
  }
  // The same conversion for JSON that is already parsed; both forms must accept the same texts.
  static json::Result read_value(const json::Value& value, std::string& out) {
    OrderType type{};
    if (auto ok = json::Codec<OrderType>::read_value(value, type); !ok) return ok;
    out = json::EnumTexts<OrderType>::texts[static_cast<std::size_t>(type)];
    return {};
  }
};

// Records with named keys come through here, because a repeated key can still be seen in the raw
// text.
template <class T>
Read<T> tab_argument_from_text(std::string_view text) {
  auto read = json::from_text<T>(text);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

// Serves the enumeration choices and the split groups, which are plain strings and arrays and so
// have no keys that could repeat. The caller's parsed value is left unchanged.
template <class T>
Read<T> tab_argument_from_value(const nlohmann::json& value) {
  auto read = json::from_value<T>(value);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

}  // namespace

}  // namespace commands

// `order_type` is a string in the record, so its field goes through OrderTypeText; with a plain
// field any string would reach the core.
template <>
struct json::Table<restaurant_ops::OpenTabInput> {
  using I = restaurant_ops::OpenTabInput;
  static constexpr std::string_view name = "struct OpenTabInput";
  static constexpr auto fields = std::tuple{
      json::field_as<commands::OrderTypeText>("order_type", &I::order_type),
      json::field("dining_table_uuid", &I::dining_table_uuid),
      json::field("covers", &I::covers),
      json::field("tab_name", &I::tab_name),
      json::field("delivery_address", &I::delivery_address),
      json::field("delivery_phone", &I::delivery_phone),
      json::field("delivery_by_staff_uuid", &I::delivery_by_staff_uuid),
  };
};

// The same names as the later fields of OpenTabInput, without the order type and the table:
// neither can be changed through this record, and a key for them is skipped like other unlisted
// ones.
template <>
struct json::Table<restaurant_ops::TabDetails> {
  using D = restaurant_ops::TabDetails;
  static constexpr std::string_view name = "struct TabDetails";
  static constexpr auto fields = std::tuple{
      json::field("covers", &D::covers),
      json::field("tab_name", &D::tab_name),
      json::field("delivery_address", &D::delivery_address),
      json::field("delivery_phone", &D::delivery_phone),
      json::field("delivery_by_staff_uuid", &D::delivery_by_staff_uuid),
  };
};

// An option may come without "quantity", but "modifier_uuid" carries no such mark.
template <>
struct json::Table<restaurant_ops::ChosenOption> {
  using O = restaurant_ops::ChosenOption;
  static constexpr std::string_view name = "struct ChosenOption";
  static constexpr auto fields = std::tuple{
      json::field("modifier_uuid", &O::modifier_uuid),
      json::field("quantity", &O::quantity, json::defaulted),
  };
};

// "options", when given, must be a list: null is no list.
template <>
struct json::Table<restaurant_ops::NewDish> {
  using N = restaurant_ops::NewDish;
  static constexpr std::string_view name = "struct NewDish";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &N::item_uuid),
      json::field("variant_uuid", &N::variant_uuid),
      json::field("quantity", &N::quantity, json::defaulted),
      json::field("options", &N::options, json::defaulted),
      json::field("note", &N::note),
      json::field("seat", &N::seat),
      json::field("course", &N::course),
  };
};

// The position in `texts` decides which enumerator a text becomes, so the two entries can't be
// swapped on their own.
template <>
struct json::EnumTexts<restaurant_ops::DepositExtra> {
  static constexpr std::string_view name = "DepositExtra";
  static constexpr std::array<std::string_view, 2> texts{"refund", "keep"};
};

// Listed by enumerator position, which need not be the order in which other comments name the
// choices.
template <>
struct json::EnumTexts<shared_bills::ConflictChoice> {
  static constexpr std::string_view name = "ConflictChoice";
  static constexpr std::array<std::string_view, 2> texts{"send_again", "keep_bill"};
};

// "end_of_day" is entry 0 and gives EndOfDay, "manual" is entry 1 and gives Manual. A new
// enumerator needs its text at the same index and a larger array size.
template <>
struct json::EnumTexts<commands::SoldOutUntil> {
  static constexpr std::string_view name = "SoldOutUntil";
  static constexpr std::array<std::string_view, 2> texts{"end_of_day", "manual"};
};

// The seatings' inputs may also come as arrays of their values, which may stop after the required ones.
template <>
struct json::Table<reservation_ops::SeatReservationInput> {
  using S = reservation_ops::SeatReservationInput;
  static constexpr std::string_view name = "struct SeatReservationInput";
  static constexpr auto fields = std::tuple{
      json::field("reservation_uuid", &S::reservation_uuid),
      json::field("dining_table_uuid", &S::dining_table_uuid, json::defaulted),
      json::field("covers", &S::covers, json::defaulted),
      json::field("tab_name", &S::tab_name, json::defaulted),
      json::field("age_confirmed", &S::age_confirmed, json::defaulted),
  };
};

// In array form the position names the field, so reordering this tuple changes what callers send.
// The first two entries are not marked defaulted: an array of two values is enough here, while a
// seat reservation can stop after one.
template <>
struct json::Table<waitlist_ops::WaitlistSeatInput> {
  using W = waitlist_ops::WaitlistSeatInput;
  static constexpr std::string_view name = "struct WaitlistSeatInput";
  static constexpr auto fields = std::tuple{
      json::field("waitlist_entry_uuid", &W::waitlist_entry_uuid),
      json::field("dining_table_uuid", &W::dining_table_uuid),
      json::field("covers", &W::covers, json::defaulted),
      json::field("tab_name", &W::tab_name, json::defaulted),
  };
};

namespace commands {

Read<restaurant_ops::OpenTabInput> read_open_tab_input(std::string_view text) {
  return tab_argument_from_text<restaurant_ops::OpenTabInput>(text);
}

Read<restaurant_ops::TabDetails> read_tab_details(std::string_view text) {
  return tab_argument_from_text<restaurant_ops::TabDetails>(text);
}

Read<std::vector<restaurant_ops::NewDish>> read_new_dishes(std::string_view text) {
  return tab_argument_from_text<std::vector<restaurant_ops::NewDish>>(text);
}

Read<restaurant_ops::SplitGroups> read_split_groups(const nlohmann::json& value) {
  return tab_argument_from_value<restaurant_ops::SplitGroups>(value);
}

Read<restaurant_ops::DepositExtra> read_deposit_extra(const nlohmann::json& value) {
  return tab_argument_from_value<restaurant_ops::DepositExtra>(value);
}

Read<shared_bills::ConflictChoice> read_conflict_choice(const nlohmann::json& value) {
  return tab_argument_from_value<shared_bills::ConflictChoice>(value);
}

Read<SoldOutUntil> read_sold_out_until(const nlohmann::json& value) {
  return tab_argument_from_value<SoldOutUntil>(value);
}

Read<reservation_ops::SeatReservationInput> read_seat_reservation_input(std::string_view text) {
  return tab_argument_from_text<reservation_ops::SeatReservationInput>(text);
}

Read<waitlist_ops::WaitlistSeatInput> read_waitlist_seat_input(std::string_view text) {
  return tab_argument_from_text<waitlist_ops::WaitlistSeatInput>(text);
}

// Reads the session before the sale, so when both are bad the answer is about the session. An
// error means the call has already been answered, and the caller just returns. The call is taken
// by reference and not used up: the caller can read further arguments from it and then run it.
std::expected<BillKey, Answered> read_bill_key(Call& call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return std::unexpected(session.error());
  auto sale_uuid = call.arg<std::string>("saleUuid");
  if (!sale_uuid) return std::unexpected(sale_uuid.error());
  return BillKey{std::move(*session), std::move(*sale_uuid)};
}

}  // namespace commands
