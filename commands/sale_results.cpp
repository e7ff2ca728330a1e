/*
 * Gives the command handlers one place that turns an operation's result into reply text. Records
 * write themselves and lists go through json::to_text. The functions take their record by value,
 * so a handler can move a finished result in.
 */
#include "commands/sale_results.hpp"

#include <utility>

#include "records/record_json.hpp"

namespace commands {

std::string reply_completed_sale(selling::CompletedSale sale) { return sale.to_json(); }

std::string reply_customer(catalogue_ops::CustomerSummary customer) { return customer.to_json(); }

std::string reply_catalogue_items(std::vector<CatalogueListItem> items) { return json::to_text(items); }

std::string reply_return_result(returns_ops::ReturnResult result) { return result.to_json(); }

std::string reply_pricing(selling::PriceQuote quote) { return quote.to_json_text(); }

std::string reply_shift_report(shift_reports::ShiftReport report) { return report.to_json(); }

// The word null is itself a complete JSON value, so finding nothing is still an ordinary answer
// and not an error.
std::string reply_found_customer(std::optional<catalogue_ops::CustomerSummary> customer) {
  return customer ? customer->to_json() : "null";
}

std::string reply_current_shift(std::optional<shift_reports::ShiftSummary> shift) {
  return shift ? shift->to_json() : "null";
}

std::string reply_open_exchange(std::optional<exchange_ops::OpenExchange> exchange) {
  return exchange ? exchange->to_json() : "null";
}

// Writes into the caller's string instead of returning one, so the caller has to have written the
// field's key first.
void write_optional_count(std::string& out, std::optional<std::uint64_t> count) { json::write(out, count); }

void write_count_map(std::string& out, const std::map<std::string, std::int64_t>& counts) { json::write(out, counts); }

}  // namespace commands
