#pragma once
// Single business settings read the same way by the screens and the selling operations: looked up by a
// list of keys in the device's settings row, then the business's, and read by one of three rules.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/settings.hpp"
#include "db/sqlite.hpp"

namespace settings {

using ThreeKeys = std::array<std::string_view, 3>;
using FiveTexts = std::array<std::string_view, 5>;

inline constexpr ThreeKeys kDiscountReasonKeys{"discount_reasons", "sale_settings.discount_reasons",
                                               "pos.discount_reasons"};
inline constexpr FiveTexts kDefaultDiscountReasons{"Damaged packaging", "Price match", "Regular customer",
                                                   "Manager's offer", "Other"};
inline constexpr ThreeKeys kReturnReasonKeys{"return_reasons", "sale_settings.return_reasons",
                                             "pos.return_reasons"};
inline constexpr FiveTexts kDefaultReturnReasons{"Damaged or faulty", "Wrong item", "Changed mind", "Expired",
                                                 "Other"};

// A whole amount: none when absent, unreadable or below 0.
std::expected<std::optional<std::int64_t>, errors::PosError> amount_setting(db::Connection& conn, Keys keys);
// True for JSON true, a whole number other than 0 and the exact texts "true", "yes" and "1"; false for
// anything else and when absent.
std::expected<bool, errors::PosError> switch_setting(db::Connection& conn, Keys keys);

// Above this gap between counted and expected cash a shift needs a note before it closes.
std::expected<std::optional<std::int64_t>, errors::PosError> short_note_threshold_cents(db::Connection& conn);
std::expected<bool, errors::PosError> clear_cart_needs_approval(db::Connection& conn);
// The texts of the setting, or the default list when it holds none.
std::expected<std::vector<std::string>, errors::PosError> text_list_or_default(db::Connection& conn,
                                                                               const ThreeKeys& keys,
                                                                               const FiveTexts& fallback);

}  // namespace settings
