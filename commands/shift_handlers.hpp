#pragma once
// Handlers of the shift commands (opening, cash events, the X report and the close) and the reading of
// the open exchange.
#include <expected>
#include <string>
#include <string_view>

#include "commands/call.hpp"
#include "records/cash_count.hpp"
#include "selling/shift_ops.hpp"

namespace commands {

void open_shift(Call call);
void current_shift(Call call);
void saved_shift_count(Call call);
void record_cash_event(Call call);
void x_report(Call call);
void close_shift(Call call);
void open_exchange(Call call);

// The record arguments "input" and "count", read from their JSON text: an object (unknown keys skipped,
// a key given twice refused) or an array of the values in declared order, which may stop after the
// required ones.
std::expected<shift_ops::CashEventInput, std::string> read_cash_event_input(std::string_view text);
std::expected<CashCount, std::string> read_cash_count(std::string_view text);

}  // namespace commands
