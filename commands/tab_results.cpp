#include "commands/tab_results.hpp"

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "records/record_json.hpp"
#include "restaurant/payment_holds.hpp"

namespace commands {

namespace {

struct BillPrint {
  const TabView* tab = nullptr;
  std::string preview;
  std::optional<std::string> print_job_uuid;
  std::vector<std::int64_t> shares;
};

struct TabHold {
  bool held = false;
  bool changed = false;
  const TabView* tab = nullptr;
};

// The bill by its own writer.
struct TabViewText {
  static void write_text(std::string& out, const TabView* view) { view->write(out); }
};

}  // namespace

}  // namespace commands

template <>
struct json::Table<commands::BillPrint> {
  using P = commands::BillPrint;
  static constexpr std::string_view name = "struct BillPrint";
  static constexpr auto fields = std::tuple{
      json::field_as<commands::TabViewText>("tab", &P::tab),
      json::field("preview", &P::preview),
      json::field("print_job_uuid", &P::print_job_uuid),
      json::field("shares", &P::shares),
  };
};

template <>
struct json::Table<commands::TabHold> {
  using H = commands::TabHold;
  static constexpr std::string_view name = "struct TabHold";
  static constexpr auto fields = std::tuple{
      json::field("held", &H::held),
      json::field("changed", &H::changed),
      json::field_as<commands::TabViewText>("tab", &H::tab),
  };
};

namespace commands {

std::string reply_tab(const TabView& view) { return view.serialize(); }

std::string reply_tab_ticket(const TabTicket& ticket) { return ticket.serialize(); }

std::string reply_bill_print(const restaurant_ops::BillPrintResult& printed) {
  std::string preview;
  for (std::size_t i = 0; i < printed.preview.size(); ++i) {
    if (i) preview += '\n';
    preview += printed.preview[i];
  }
  return json::to_text(BillPrint{.tab = &printed.tab,
                                 .preview = std::move(preview),
                                 .print_job_uuid = printed.print_job_uuid,
                                 .shares = printed.shares});
}

std::string reply_tab_hold(const shared_bills::HoldOutcome& outcome) {
  return json::to_text(TabHold{.held = outcome.held, .changed = outcome.changed, .tab = &outcome.tab});
}

}  // namespace commands
