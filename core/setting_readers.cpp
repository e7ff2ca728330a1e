/*
 * Reads single settings straight from the database on each call, with nothing kept between calls.
 * Each reader fetches the raw JSON through setting_value and applies one conversion rule to it;
 * the named settings at the end only supply their keys. A failed read is returned as an error,
 * while an absent value is a normal answer.
 */
#include "core/setting_readers.hpp"


#include "records/try.hpp"

namespace settings {

namespace {

bool counts_as_on(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Whole numbers only; a fraction such as 1.5 is off.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // The match is exact, so "TRUE", "on" and a "1" with a space beside it are off.
    return text == "true" || text == "yes" || text == "1";
  }
  return false;
}

}  // namespace

std::expected<std::optional<std::int64_t>, errors::PosError> amount_setting(db::Connection& conn, Keys keys) {
  VORLEK_TRY(const auto value, setting_value(conn, keys));
  // The fallback of -1 sends absent and unreadable values through the same test as negative ones.
  // An amount of 0 passes it and stays distinct from no amount.
  const std::int64_t amount = json_integer(value, -1);
  if (amount < 0) return std::nullopt;
  return amount;
}

std::expected<bool, errors::PosError> switch_setting(db::Connection& conn, Keys keys) {
  VORLEK_TRY(const auto value, setting_value(conn, keys));
  return value && counts_as_on(*value);
}

std::expected<std::optional<std::int64_t>, errors::PosError> short_note_threshold_cents(db::Connection& conn) {
  return amount_setting(conn, {"pos.short_note_threshold_cents", "pos_short_note_threshold_cents",
                               "pos_over_short_note_cents"});
}

std::expected<bool, errors::PosError> clear_cart_needs_approval(db::Connection& conn) {
  return switch_setting(conn, {"pos.clear_cart_needs_approval", "pos_clear_cart_needs_approval"});
}

std::expected<std::vector<std::string>, errors::PosError> text_list_or_default(db::Connection& conn,
                                                                               const ThreeKeys& keys,
                                                                               const FiveTexts& fallback) {
  VORLEK_TRY(const auto value, setting_value(conn, {keys[0], keys[1], keys[2]}));
  auto texts = json_text_list(value);
  // The default replaces the list as a whole and is never merged with it.
  if (texts.empty()) texts.assign(fallback.begin(), fallback.end());
  return texts;
}

}  // namespace settings
