/*
 * Reads the arguments of the shift commands, runs the matching core operation and writes its
 * result as the reply. A handler with several arguments takes them one after another and stops at
 * the first that cannot be read, so the core sees complete input or is not asked. The session
 * comes first wherever one is needed. Amounts are whole cents.
 */
#include "commands/shift_handlers.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "commands/arguments.hpp"
#include "commands/sale_results.hpp"
#include "selling/exchange_start.hpp"

namespace commands {

namespace {

// Reduces a json::Error to its message, the error type both record readers return. The value or
// message is moved out of `read`, which is this function's own copy.
template <class T>
std::expected<T, std::string> shift_arg_message(std::expected<T, json::Error> read) {
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

}  // namespace

// Passed to text_arg by record_cash_event, so the record is parsed from its JSON text before the
// core is asked.
std::expected<shift_ops::CashEventInput, std::string> read_cash_event_input(std::string_view text) {
  return shift_arg_message(shift_ops::CashEventInput::from_json(text));
}

std::expected<CashCount, std::string> read_cash_count(std::string_view text) {
  return shift_arg_message(CashCount::from_json(text));
}

void open_shift(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto opening_float = call.arg<std::int64_t>("openingFloatCents", read_cents);
  if (!opening_float) return;
  // Two layers: the outer one is empty when the argument could not be read, the inner one when it
  // was left out. The check below looks at the outer layer, so a call without "floatSource" goes
  // on.
  auto source = call.optional_arg<std::string>("floatSource");
  if (!source) return;
  auto note = call.optional_arg<std::string>("floatNote");
  if (!note) return;
  std::move(call).run_on_core(
      [session = std::move(*session), cents = *opening_float,
       source = source->value_or("drawer"), note = std::move(*note)](till::Till& till) {
        // Without "floatSource" the source arrives as "drawer"; a missing note has no such default
        // and stays an empty optional.
        return shift_ops::open_shift(till, session, cents, source, note);
      },
      [](const shift_reports::ShiftSummary& shift) { return shift.to_json(); });
}

void current_shift(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return shift_ops::current_shift(till); },
                              [](std::optional<shift_reports::ShiftSummary>& shift) {
                                // The writer gets the result by non-const reference so that it can
                                // move the summary out instead of copying it.
                                return reply_current_shift(std::move(shift));
                              });
}

void saved_shift_count(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return shift_ops::saved_shift_count(till); },
                              [](const std::optional<CashCount>& count) {
                                // No saved count is a normal answer, written as JSON null, and not
                                // a failure.
                                return count ? count->to_json() : std::string("null");
                              });
}

void record_cash_event(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto input = call.text_arg<shift_ops::CashEventInput>("input", read_cash_event_input);
  if (!input) return;
  // An approval may be left out: the core then gets an empty optional and decides whether the
  // event needs one.
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core([session = std::move(*session), input = std::move(*input),
                               approval = std::move(*approval)](till::Till& till) {
    return shift_ops::record_cash_event(till, session, input, approval);
  });
}

void x_report(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  std::move(call).run_on_core(
      [session = std::move(*session)](till::Till& till) { return shift_ops::x_report(till, session); },
      [](shift_reports::ShiftReport& report) { return reply_shift_report(std::move(report)); });
}

void close_shift(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // The count is parsed before the core is asked, so a malformed one cannot leave a shift half
  // closed.
  auto count = call.text_arg<CashCount>("count", read_cash_count);
  if (!count) return;
  std::move(call).run_on_core(
      [session = std::move(*session), count = std::move(*count)](till::Till& till) {
        return shift_ops::close_shift(till, session, count);
      },
      [](shift_reports::ShiftReport& report) { return reply_shift_report(std::move(report)); });
}

void open_exchange(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return exchange_ops::open_exchange(till); },
                              [](std::optional<exchange_ops::OpenExchange>& exchange) {
                                return reply_open_exchange(std::move(exchange));
                              });
}

}  // namespace commands
