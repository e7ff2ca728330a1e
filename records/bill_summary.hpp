#pragma once
// A short account of a shared bill as the back office has it, carried by the "tab_conflict" till event so
// staff can see what was changed elsewhere. Written only.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/decimal.hpp"

struct BillSummaryLine {
  std::string name;
  pricing::Quantity quantity;  // written in short form ("2.5", "3")
  bool sent = false;           // sent to the kitchen
  // The line's charged amount with those of its own option and deposit lines.
  std::int64_t total_cents = 0;

  bool operator==(const BillSummaryLine&) const = default;
};

struct BillSummary {
  std::string place;
  std::string receipt_number;
  std::int64_t total_cents = 0;
  // One entry per line that is neither an option line nor a deposit line of another line.
  std::vector<BillSummaryLine> lines;
  std::optional<std::string> edited;

  // How the bill was last changed elsewhere, from the edit channel and editor name of its shared
  // state: "Updated on Amina's phone", "Updated on the web" ...; none for the till's own channel or
  // an unknown one.
  static std::optional<std::string> edited_text(std::optional<std::string_view> channel,
                                                std::optional<std::string_view> editor);

  bool operator==(const BillSummary&) const = default;
};

namespace till_events {

// Sets the member "server_bill" of a "tab_conflict" event's object being built.
void bill_summary_to_value(nlohmann::json& event, const BillSummary& summary);
// Appends the summary as compact JSON text, members in declared order.
void write_bill_summary(std::string& out, const BillSummary& summary);

}  // namespace till_events
