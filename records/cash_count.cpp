#include "records/cash_count.hpp"

#include "records/bounded_json.hpp"
#include "records/record_json.hpp"

template <>
struct json::Table<CashCount> {
  static constexpr std::string_view name = "struct CashCount";
  // The array form carries all three values; the object form may leave the optional ones out.
  static constexpr bool surplus_names_record = true;
  static constexpr auto fields = std::tuple{
      json::field_as<json::Cents>("counted_cash_cents", &CashCount::counted_cash_cents),
      json::field("breakdown", &CashCount::breakdown),
      json::field("note", &CashCount::note),
  };
};

std::expected<CashCount, json::Error> CashCount::from_json(std::string_view text) {
  return json::from_text<CashCount>(text);
}

std::string CashCount::to_json() const { return json::to_text(*this); }
