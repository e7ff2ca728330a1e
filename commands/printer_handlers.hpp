#pragma once
// Handlers of the printing commands: the saved printers and the search for new ones, the cash drawer,
// following and rescuing print jobs, a sale's receipt, labels and the test print. Each reads its arguments,
// runs one printing operation on the blocking pool and answers; the checks are the operations'.
#include <string>
#include <string_view>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/call.hpp"
#include "selling/print_labels.hpp"

namespace commands {

void printers(Call call);
// "printer": a printer's 18 settings as "printers" answers them.
void save_printer(Call call);
// "printerId", taken as sent.
void remove_printer(Call call);
// Needs no opened device; a scan thread that cannot start ends the call as task_failed.
void discover_printers(Call call);

// "session", "reason" and an optional "approval".
void open_drawer(Call call);
// "printerId" and "pin" (0 to 255; 5 kicks pin 5, any other pin 2). No session.
void test_cash_drawer(Call call);

// "jobUuid".
void print_job_status(Call call);
void retry_print_job(Call call);
// "jobUuid" and "printerId".
void move_print_job(Call call);

// "session" and "saleUuid" (a sale's uuid or receipt number).
void sale_receipt(Call call);
// The same; answers the copy's job uuid, or null without a receipt printer.
void reprint(Call call);

// "session" and "labels", an array of {"item_uuid", "variant_uuid", "item_unit_uuid", "copies", "kind"}.
void print_labels(Call call);
// "printerId". No session.
void print_test_page(Call call);

// "labels" from its text: a key given twice in an entry is refused.
Read<std::vector<printing_ops::LabelRequest>> read_label_requests(std::string_view text);

}  // namespace commands
