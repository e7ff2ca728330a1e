/*
 * Turns a document or a bare drawer pulse into bytes for the receipt printer and adds them as a
 * print job through the caller's connection. The printer comes from the "receipt" role, and its
 * settings pass through layout_options before anything is rendered. Having no printer is not an
 * error: queue_print still gives a preview but no job, and queue_drawer_kick answers false.
 * Database failures end the call as a PosError, so a caller that gets a QueuedPrint with a uuid
 * knows the enqueue succeeded.
 */
#include "till/printing_ops.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/db_errors.hpp"
#include "db/print_jobs.hpp"
#include "db/printers.hpp"
#include "printing/escpos.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace printing_ops {
namespace queue_print_detail {

// Without a receipt printer the preview is laid out at the common 80 mm width.
constexpr std::size_t unprinted_preview_width = 48;

// The clamp runs on the signed value, before the cast: -5 becomes 0 instead of wrapping to a huge
// unsigned number, and 2'000'000 becomes 1'000'000.
std::uint32_t pulse_ms(std::int64_t ms) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, 1'000'000));
}

// The five bytes of ESC p; none for a printer without a drawer.
std::optional<std::array<std::uint8_t, 5>> drawer_pulse(const PrinterConfig& printer) {
  if (!printer.drawer_pin) return std::nullopt;
  // ESC p numbers the two connector pins 0 and 1. A stored 5 selects 1; any other stored number
  // selects 0.
  const std::uint8_t pin = *printer.drawer_pin == 5 ? 1 : 0;
  return escpos::drawer_kick(pin, pulse_ms(printer.drawer_on_ms), pulse_ms(printer.drawer_off_ms));
}

// The outer layer carries a database failure; the empty inner optional means that no printer has
// the role, which both callers treat as a normal outcome.
std::expected<std::optional<PrinterConfig>, errors::PosError> receipt_printer(db::Connection& transaction) {
  VORLEK_TRY_AS(auto printer, repo::printers::default_for_role(transaction, "receipt"), errors::from_db);
  return printer;
}

}  // namespace queue_print_detail

printing::LayoutOptions layout_options(const PrinterConfig& printer) {
  printing::LayoutOptions options;
  // The floor is applied while the value is still signed, so a stored 0 or -1 gives 16 rather than
  // an empty or enormous line.
  options.characters_per_line = static_cast<std::size_t>(std::max<std::int64_t>(printer.characters_per_line, 16));
  options.dot_width = printer.paper_width_mm >= 80 ? 576 : 384;
  options.code_page = escpos::parse_code_page(printer.code_page);
  options.supports_qr = printer.supports_qr;
  return options;
}

std::expected<QueuedPrint, errors::PosError> queue_print(db::Connection& transaction, std::string_view kind,
                                                         const std::optional<std::string>& source_uuid,
                                                         const std::vector<Block>& blocks, bool open_drawer) {
  VORLEK_TRY(const auto printer, queue_print_detail::receipt_printer(transaction));
  return queue_print(transaction, kind, source_uuid, blocks, open_drawer, printer);
}

std::expected<QueuedPrint, errors::PosError> queue_print(db::Connection& transaction, std::string_view kind,
                                                         const std::optional<std::string>& source_uuid,
                                                         const std::vector<Block>& blocks, bool open_drawer,
                                                         const std::optional<PrinterConfig>& printer) {
  using namespace queue_print_detail;
  QueuedPrint queued;
  if (!printer) {
    queued.preview = layout::preview_lines(blocks, unprinted_preview_width);
    return queued;
  }
  const printing::LayoutOptions options = layout_options(*printer);
  escpos::Bytes payload;
  // The pulse goes in front of the document, so the drawer command reaches the printer before the
  // text. Without a drawer pin the request is dropped and drawer_opened stays false.
  if (open_drawer) {
    if (auto pulse = drawer_pulse(*printer)) {
      payload.assign(pulse->begin(), pulse->end());
      queued.drawer_opened = true;
    }
  }
  const escpos::Bytes document = escpos::render(blocks, options);
  payload.insert(payload.end(), document.begin(), document.end());

  std::string job_uuid = ids::new_uuid();
  VORLEK_TRY_VOID_AS(repo::print_jobs::enqueue(transaction, job_uuid, kind, source_uuid, printer->id, payload,
                                               time_util::now_ms()),
                     errors::from_db);
  // Uses the floored width from options, not the raw printer setting, so the preview is laid out
  // at the width given to the renderer.
  queued.preview = layout::preview_lines(blocks, options.characters_per_line);
  queued.job_uuid = std::move(job_uuid);
  return queued;
}

std::expected<bool, errors::PosError> queue_drawer_kick(db::Connection& transaction,
                                                        const std::optional<std::string>& source_uuid) {
  using namespace queue_print_detail;
  VORLEK_TRY(auto printer, receipt_printer(transaction));
  if (!printer) return false;
  const auto pulse = drawer_pulse(*printer);
  if (!pulse) return false;
  VORLEK_TRY_VOID_AS(repo::print_jobs::enqueue(transaction, ids::new_uuid(), "drawer", source_uuid, printer->id,
                                               *pulse, time_util::now_ms()),
                     errors::from_db);
  return true;
}

}  // namespace printing_ops
