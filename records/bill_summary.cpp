/*
 * Describes how a bill summary is written as JSON and words the note on who changed the bill. The
 * two tables list the members once, and both outputs, the value set in an event and the text
 * appended to a string, are made from them.
 */
#include "records/bill_summary.hpp"

#include "records/record_json.hpp"
#include "records/utf8_text.hpp"

namespace {

// A quantity as people read it; the summary is never read back.
struct ShortQuantity {
  // The text and value forms call the same function, so a quantity reads alike in both.
  static void write_text(std::string& out, pricing::Quantity q) {
    json::write_string(out, pricing::decimal::quantity_short_text(q));
  }
  static json::Value to_value(pricing::Quantity q) { return pricing::decimal::quantity_short_text(q); }
};

}  // namespace

template <>
struct json::Table<BillSummaryLine> {
  static constexpr std::string_view name = "struct BillSummaryLine";
  static constexpr auto fields = std::tuple{
      json::field("name", &BillSummaryLine::name),
      json::field_as<ShortQuantity>("quantity", &BillSummaryLine::quantity),
      json::field("sent", &BillSummaryLine::sent),
      json::field("total_cents", &BillSummaryLine::total_cents),
  };
};

template <>
struct json::Table<BillSummary> {
  static constexpr std::string_view name = "struct BillSummary";
  static constexpr auto fields = std::tuple{
      json::field("place", &BillSummary::place),
      json::field("receipt_number", &BillSummary::receipt_number),
      json::field("total_cents", &BillSummary::total_cents),
      json::field("lines", &BillSummary::lines),
      json::field("edited", &BillSummary::edited),
  };
};

std::optional<std::string> BillSummary::edited_text(std::optional<std::string_view> channel,
                                                    std::optional<std::string_view> editor) {
  if (!channel) return std::nullopt;
  if (*channel == "app") {
    // The name is trimmed before the test, so an editor made up of blanks counts as missing and
    // gives "Updated on a phone".
    const std::string_view name = utf8::trim(editor.value_or(""));
    if (name.empty()) return "Updated on a phone";
    return "Updated on " + std::string(name) + "'s phone";
  }
  if (*channel == "web") return "Updated on the web";
  if (*channel == "guest") return "Updated by the guest";
  if (*channel == "prompt") return "Updated by an M-Pesa prompt";
  // A new channel gives no note until it has a case above.
  return std::nullopt;
}

namespace till_events {

void bill_summary_to_value(nlohmann::json& event, const BillSummary& summary) {
  // Replaces a "server_bill" that is already there. The event must be an object or null, which
  // becomes an object; nlohmann::json throws for other types.
  event["server_bill"] = json::to_value(summary);
}

void write_bill_summary(std::string& out, const BillSummary& summary) { json::write(out, summary); }

}  // namespace till_events
