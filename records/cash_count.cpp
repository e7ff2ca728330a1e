#include "records/cash_count.hpp"

#include "records/bounded_json.hpp"
#include "records/record_json.hpp"

template <>
struct json::Table<CashCount> {
  static constexpr std::string_view name = "struct CashCount";
  static constexpr auto fields = std::tuple{
      json::field_as<json::Cents>("counted_cash_cents", &CashCount::counted_cash_cents),
      // The optional fields may also be left off the end of the array form.
      json::field("breakdown", &CashCount::breakdown, json::defaulted),
      json::field("note", &CashCount::note, json::defaulted),
  };
};

std::expected<CashCount, json::Error> CashCount::from_json(std::string_view text) {
  return json::from_text<CashCount>(text);
}

std::string CashCount::to_json() const { return json::to_text(*this); }
