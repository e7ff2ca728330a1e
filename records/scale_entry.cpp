/*
 * Writes saved scales, with the state of their verification stamps, as JSON text. An entry's table
 * writes its plain fields, hands the configuration to that record's own writer, and writes the
 * stamp as an object tagged by "status". The tables stand above the functions that use them, since
 * a specialisation must be declared before its first use.
 */
#include "records/scale_entry.hpp"

#include "records/record_json.hpp"
#include "records/tagged_json.hpp"

namespace {

// A member written by its record's own writer, for a record whose table lives in another file.
template <class T>
struct WrittenBy {
  // Appends to the text already in out, as the member's value; T needs a const to_json that
  // appends.
  static void write_text(std::string& out, const T& v) { v.to_json(out); }
};

}  // namespace

template <>
struct json::Table<ScaleStamp::Current> {
  static constexpr std::string_view name = "struct variant ScaleStamp::Current";
  static constexpr auto fields = std::tuple{
      json::field("expires_on", &ScaleStamp::Current::expires_on),
      json::field("days_left", &ScaleStamp::Current::days_left),
  };
};

template <>
struct json::Table<ScaleStamp::DueSoon> {
  static constexpr std::string_view name = "struct variant ScaleStamp::DueSoon";
  static constexpr auto fields = std::tuple{
      json::field("expires_on", &ScaleStamp::DueSoon::expires_on),
      json::field("days_left", &ScaleStamp::DueSoon::days_left),
  };
};

template <>
struct json::Table<ScaleStamp::Expired> {
  static constexpr std::string_view name = "struct variant ScaleStamp::Expired";
  static constexpr auto fields = std::tuple{
      json::field("expired_on", &ScaleStamp::Expired::expired_on),
      json::field("days_over", &ScaleStamp::Expired::days_over),
  };
};

// Each state supplies its own tag. NotRecorded has no fields and so no table; it gives
// {"status":"not_recorded"}.
template <>
struct json::Tagged<ScaleStamp> {
  static constexpr std::string_view key = "status";
  static constexpr std::string_view name = "internally tagged enum ScaleStamp";
  static constexpr auto member = &ScaleStamp::status;
};

template <>
struct json::Table<ScaleEntry> {
  static constexpr std::string_view name = "struct ScaleEntry";
  // The entry's id and minimum_grams are apart from the optional ones inside config, and both
  // pairs are written.
  static constexpr auto fields = std::tuple{
      json::field("id", &ScaleEntry::id),
      json::field_as<WrittenBy<ScaleConfig>>("config", &ScaleEntry::config),
      json::field("minimum_grams", &ScaleEntry::minimum_grams),
      json::field("stamp", &ScaleEntry::stamp),
      json::field("updated_at", &ScaleEntry::updated_at),
  };
};

void ScaleStamp::to_json(std::string& out) const { json::write(out, *this); }

std::string ScaleEntry::to_json_text() const { return json::to_text(*this); }

std::string ScaleEntry::list_to_json_text(std::span<const ScaleEntry> entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The comma goes before each entry but the first, so none trails: two entries give
    // [{...},{...}].
    if (i) out += ',';
    json::write(out, entries[i]);
  }
  return out + "]";
}
