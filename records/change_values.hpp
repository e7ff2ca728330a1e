#pragma once
// Lenient readers of the fields of the back office's change records. They never fail: a missing or
// unusable field gives none, the caller's default or zero, so one odd value never stops a change from
// applying. A field is missing when the data is no object or has no member of that name.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace repo::changes {

// A JSON string as it stands (untrimmed), or a JSON number as its decimal text (12, 1.5); absent for
// anything else, for a missing key and when `data` is no object.
std::optional<std::string> json_text(const nlohmann::json& data, std::string_view key);

// A JSON integer (an unsigned one beyond the signed range gives the largest signed value), a fraction
// rounded half away from zero and held to the signed range, or a text of an optional sign and decimal
// digits once trimmed of Unicode white space; absent for anything else.
std::optional<std::int64_t> json_i64(const nlohmann::json& data, std::string_view key);

// An amount of money read as json_i64 reads it; absent too when it lies beyond money::kMostCents either
// way of zero.
std::optional<std::int64_t> json_cents(const nlohmann::json& data, std::string_view key);

// The caller's `fallback` for null, an array, an object, a missing key or data that is no object;
// otherwise true only for the texts "true" and "1", true booleans and integers other than zero. Other
// texts, fractions and unsigned integers beyond the signed range are false.
bool json_bool(const nlohmann::json& data, std::string_view key, bool fallback);

// The field read as json_text reads it (no text counts as "0"), as a quantity with exactly three
// decimals ("2.500", "-0.250"). More decimals are rounded half away from zero; a text that is no number
// or is out of range gives "0.000". Never absent.
std::string json_quantity(const nlohmann::json& data, std::string_view key);

// Milliseconds since 1970 of an RFC 3339 date-time text (sub-millisecond digits cut off) or of a JSON
// integer within the signed range; absent for anything else.
std::optional<std::int64_t> json_timestamp_ms(const nlohmann::json& value);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace repo::changes
