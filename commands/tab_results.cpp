/*
 * Writes the JSON answers for bills, kitchen tickets and printed guest bills. The first two have
 * their own serializers; the printed bill is gathered into a local record whose field table sets
 * the order of the keys.
 */
#include "commands/tab_results.hpp"

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "records/record_json.hpp"

namespace commands {

namespace {

// `tab` borrows the bill instead of copying it, so the record must not outlive the print result it
// was built from, and the pointer must be set before writing.
struct BillPrint {
  const TabView* tab = nullptr;
  std::string preview;
  std::optional<std::string> print_job_uuid;
  std::vector<std::int64_t> shares;
};

// The bill by its own writer.
struct PrintedTabText {
  static void write_text(std::string& out, const TabView* view) { view->write(out); }
};

}  // namespace

}  // namespace commands

template <>
struct json::Table<commands::BillPrint> {
  using P = commands::BillPrint;
  static constexpr std::string_view name = "struct BillPrint";
  static constexpr auto fields = std::tuple{
      json::field_as<commands::PrintedTabText>("tab", &P::tab),
      json::field("preview", &P::preview),
      json::field("print_job_uuid", &P::print_job_uuid),
      json::field("shares", &P::shares),
  };
};

namespace commands {

std::string reply_tab(const TabView& view) { return view.serialize(); }

std::string reply_tab_ticket(const TabTicket& ticket) { return ticket.serialize(); }

// Line feeds go between lines, not after the last: "A" and "B" give "A\nB", and no lines give an
// empty text. The record lives just for the `to_text` call, while `printed` is still there.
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

}  // namespace commands
