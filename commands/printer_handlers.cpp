/*
 * Serves the commands for printers, the cash drawer, print jobs, receipts and labels by handing
 * them to printing_ops on the till core. A handler reads its arguments first and returns at the
 * first that cannot be read; after that the Call is moved into run_on_core and can no longer be
 * asked for anything. Commands with a result pass a second function that writes it as JSON, the
 * others pass only the work. The two tables at the top teach the JSON reader the label request,
 * which print_labels takes as raw text.
 */
#include "commands/printer_handlers.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "records/printer_config.hpp"
#include "records/printer_transport.hpp"
#include "records/record_json.hpp"
#include "selling/drawer_ops.hpp"
#include "selling/print_job_ops.hpp"
#include "selling/printer_discovery.hpp"
#include "selling/printer_settings.hpp"
#include "selling/receipt_ops.hpp"
#include "selling/test_page.hpp"

// The texts stand here without their enumerators, so only their position can tie them to
// LabelKind: keep them in the order of the enum. The specialisation has to come before
// read_label_requests, whose from_text call needs it.
template <>
struct json::EnumTexts<printing::LabelKind> {
  static constexpr std::string_view name = "LabelKind";
  static constexpr std::array<std::string_view, 2> texts{"shelf", "item"};
};

// Pairs each JSON key with the member it fills. A member added to LabelRequest stays out of the
// JSON until it has a row here.
template <>
struct json::Table<printing_ops::LabelRequest> {
  using R = printing_ops::LabelRequest;
  static constexpr std::string_view name = "struct LabelRequest";
  static constexpr auto fields = std::tuple{
      json::field("item_uuid", &R::item_uuid),
      json::field("variant_uuid", &R::variant_uuid),
      json::field("item_unit_uuid", &R::item_unit_uuid),
      json::field("copies", &R::copies),
      json::field("kind", &R::kind),
  };
};

namespace commands {

namespace {

// Fits PrinterConfig::from_json to the reader that call.arg expects: of the error, only the
// message text is passed on.
Read<PrinterConfig> read_printer(const nlohmann::json& value) {
  auto printer = PrinterConfig::from_json(value);
  if (!printer) return std::unexpected(std::move(printer.error().message));
  return std::move(*printer);
}

}  // namespace

// Unlike read_printer this takes the raw text, as text_arg hands it over, not a parsed value. The
// list is read whole or refused whole: one label that cannot be read leaves no partial list to
// print.
Read<std::vector<printing_ops::LabelRequest>> read_label_requests(std::string_view text) {
  auto requests = json::from_text<std::vector<printing_ops::LabelRequest>>(text);
  if (!requests) return std::unexpected(std::move(requests.error().message));
  return std::move(*requests);
}

void printers(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return printing_ops::list_printers(till); },
                              [](const std::vector<PrinterConfig>& printers) {
                                return PrinterConfig::list_to_json_text(printers);
                              });
}

void save_printer(Call call) {
  auto printer = call.arg<PrinterConfig>("printer", read_printer);
  if (!printer) return;
  // The answer is the record the core returned, not the one sent in, so a caller should go on with
  // the values it gets back.
  std::move(call).run_on_core(
      [printer = std::move(*printer)](till::Till& till) { return printing_ops::save_printer(till, printer); },
      [](const PrinterConfig& saved) { return saved.to_json_text(); });
}

void remove_printer(Call call) {
  auto printer_id = call.arg<std::string>("printerId");
  if (!printer_id) return;
  std::move(call).run_on_core([printer_id = std::move(*printer_id)](till::Till& till) {
    return printing_ops::remove_printer(till, printer_id);
  });
}

void discover_printers(Call call) {
  std::move(call).run_on_core(
      [](till::Till& till) -> std::expected<std::vector<DiscoveredPrinter>, errors::PosError> {
        // A scan that finds no printer is a success with an empty list; the test below is true
        // only when the scan itself failed. The lambda names PosError in its return type because
        // run_on_core's work reports errors that way, though it never returns one.
        auto found = printing_ops::discover_printers(till);
        // A scan that could not start its threads has no answer: the task ends as failed.
        if (!found) throw std::runtime_error(found.error().message);
        return std::move(*found);
      },
      [](const std::vector<DiscoveredPrinter>& found) { return DiscoveredPrinter::list_to_json_text(found); });
}

void open_drawer(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto reason = call.arg<std::string>("reason");
  if (!reason) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  // Opening without an approval gets past this test, and the empty approval is passed on to
  // open_drawer.
  if (!approval) return;
  std::move(call).run_on_core([session = std::move(*session), reason = std::move(*reason),
                               approval = std::move(*approval)](till::Till& till) {
    return printing_ops::open_drawer(till, session, reason, approval);
  });
}

void test_cash_drawer(Call call) {
  auto printer_id = call.arg<std::string>("printerId");
  if (!printer_id) return;
  auto pin = call.arg<std::uint8_t>("pin");
  // Tests that a pin was given, not that it is other than zero: pin 0 goes on to the core. The
  // type allows 0 to 255, and no narrower range is checked here.
  if (!pin) return;
  std::move(call).run_on_core([printer_id = std::move(*printer_id), pin = *pin](till::Till& till) {
    return printing_ops::test_cash_drawer(till, printer_id, pin);
  });
}

void print_job_status(Call call) {
  auto job_uuid = call.arg<std::string>("jobUuid");
  if (!job_uuid) return;
  std::move(call).run_on_core(
      [job_uuid = std::move(*job_uuid)](till::Till& till) { return printing_ops::print_job_status(till, job_uuid); },
      [](const printing_ops::PrintJobStatusView& view) { return view.to_json_text(); });
}

void retry_print_job(Call call) {
  auto job_uuid = call.arg<std::string>("jobUuid");
  if (!job_uuid) return;
  std::move(call).run_on_core(
      [job_uuid = std::move(*job_uuid)](till::Till& till) { return printing_ops::retry_print_job(till, job_uuid); });
}

void move_print_job(Call call) {
  auto job_uuid = call.arg<std::string>("jobUuid");
  if (!job_uuid) return;
  auto printer_id = call.arg<std::string>("printerId");
  if (!printer_id) return;
  std::move(call).run_on_core(
      [job_uuid = std::move(*job_uuid), printer_id = std::move(*printer_id)](till::Till& till) {
        // Both arguments are strings, so swapping them would still compile: the job comes first,
        // then the printer it moves to.
        return printing_ops::move_print_job(till, job_uuid, printer_id);
      });
}

void sale_receipt(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto sale_key = call.arg<std::string>("saleUuid");
  if (!sale_key) return;
  // Takes the same arguments as reprint below but answers with the receipt's view, where reprint
  // answers with a print job's uuid.
  std::move(call).run_on_core(
      [session = std::move(*session), sale_key = std::move(*sale_key)](till::Till& till) {
        return printing_ops::sale_receipt(till, session, sale_key);
      },
      [](const printing_ops::SaleReceiptView& view) { return view.to_json_text(); });
}

void reprint(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto sale_key = call.arg<std::string>("saleUuid");
  if (!sale_key) return;
  std::move(call).run_on_core(
      [session = std::move(*session), sale_key = std::move(*sale_key)](till::Till& till) {
        return printing_ops::reprint(till, session, sale_key);
      },
      [](const std::optional<std::string>& job_uuid) {
        // Going through nlohmann::json puts the uuid in quotes and escapes it, as the answer has
        // to be JSON text. When the core returns no job, the answer is a plain null, which the
        // caller must expect before asking for the job's status.
        return job_uuid ? nlohmann::json(*job_uuid).dump() : std::string("null");
      });
}

void print_labels(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  // Read through text_arg, so the list goes straight from its text into LabelRequest records by
  // the table at the top of the file.
  auto labels = call.text_arg<std::vector<printing_ops::LabelRequest>>("labels", read_label_requests);
  if (!labels) return;
  std::move(call).run_on_core(
      [session = std::move(*session), labels = std::move(*labels)](till::Till& till) {
        return printing_ops::print_labels(till, session, labels);
      });
}

void print_test_page(Call call) {
  auto printer_id = call.arg<std::string>("printerId");
  if (!printer_id) return;
  std::move(call).run_on_core(
      [printer_id = std::move(*printer_id)](till::Till& till) { return printing_ops::print_test_page(till, printer_id); });
}

}  // namespace commands
