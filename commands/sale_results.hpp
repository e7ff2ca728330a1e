#pragma once
// The answers of the sale, customer, catalogue, return, pricing and shift commands: each record's JSON
// text, compact and in field order, ready to resolve the call with. Plus the field writers the other
// answers share.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/catalogue_view_records.hpp"
#include "selling/customers_at_till.hpp"
#include "selling/exchange_draft.hpp"
#include "selling/record_return.hpp"
#include "selling/record_sale.hpp"
#include "selling/sale_pricing.hpp"
#include "selling/shift_reports.hpp"

namespace commands {

std::string reply_completed_sale(selling::CompletedSale sale);
std::string reply_customer(catalogue_ops::CustomerSummary customer);
std::string reply_catalogue_items(std::vector<CatalogueListItem> items);
std::string reply_return_result(returns_ops::ReturnResult result);
std::string reply_pricing(selling::PriceQuote quote);
std::string reply_shift_report(shift_reports::ShiftReport report);

// Answers of a look-up: null when nothing was found, never an empty object.
std::string reply_found_customer(std::optional<catalogue_ops::CustomerSummary> customer);
std::string reply_current_shift(std::optional<shift_reports::ShiftSummary> shift);
std::string reply_open_exchange(std::optional<exchange_ops::OpenExchange> exchange);

// A position or index; null when there is none.
void write_optional_count(std::string& out, std::optional<std::uint64_t> count);
// Keys in ascending byte order, {} when empty.
void write_count_map(std::string& out, const std::map<std::string, std::int64_t>& counts);

}  // namespace commands
