/*
 * Handles the commands for setting up and using the scale. Each handler reads its arguments in
 * turn, stops at the first that cannot be read, and moves the rest into a function run on the
 * core; a second function words the result. The JSON is built with the ordered type, so keys
 * appear in the order they are assigned, and fields without a value are sent as null instead of
 * being left out.
 */
#include "commands/scale_handlers.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "auth/catalogue_views.hpp"
#include "commands/arguments.hpp"
#include "devices/serial_link.hpp"
#include "records/decimal.hpp"
#include "records/scale_config.hpp"
#include "selling/scale_setup.hpp"

namespace commands {

namespace {

using Ordered = nlohmann::ordered_json;

// Adapts the record's own parser to the form call.arg expects. Only the message of a parse error
// is passed on.
Read<ScaleConfig> read_scale_config(const nlohmann::json& value) {
  auto config = ScaleConfig::from_json(value);
  if (!config) return std::unexpected(std::move(config.error().message));
  return std::move(*config);
}

// Keeps three states apart: true, false and null when the scale gave no value.
Ordered optional_bool(const std::optional<bool>& value) { return value ? Ordered(*value) : Ordered(nullptr); }

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind. Until it gets a case, such a kind is answered as "other".
std::string_view kind_text(SerialPortKind kind) {
  switch (kind) {
    case SerialPortKind::Usb: return "usb";
    case SerialPortKind::Pci: return "pci";
    case SerialPortKind::Bluetooth: return "bluetooth";
    case SerialPortKind::Other: break;
  }
  return "other";
}

}  // namespace

std::string scale_test_reading_json(const scale_ops::ScaleTestReading& reading) {
  Ordered out;
  out["grams"] = reading.grams;
  out["stable"] = reading.stable;
  out["net"] = optional_bool(reading.net);
  out["below_minimum"] = reading.below_minimum;
  return out.dump();
}

std::string weight_reading_json(const scale_ops::WeightReading& reading) {
  // The stamp writes its own JSON text, which is parsed again further down so that it nests as a
  // value. Assigned as a string it would arrive quoted and escaped. The parse throws if the text
  // is not valid JSON.
  std::string stamp;
  reading.stamp.to_json(stamp);
  Ordered out;
  out["reading_uuid"] = reading.reading_uuid;
  out["item_uuid"] = reading.item_uuid;
  // A reading for an item without a variant still carries the key, with null.
  out["variant_uuid"] = reading.variant_uuid ? Ordered(*reading.variant_uuid) : Ordered(nullptr);
  out["grams"] = reading.grams;
  out["quantity"] = pricing::decimal::quantity_text(reading.quantity);
  out["unit_symbol"] = reading.unit_symbol;
  out["net"] = optional_bool(reading.net);
  out["read_at"] = reading.read_at;
  out["scale_id"] = reading.scale_id;
  out["scale_serial_number"] = reading.scale_serial_number;
  out["stamp"] = Ordered::parse(stamp);
  return out.dump();
}

std::string serial_ports_json(const std::vector<SerialPortEntry>& ports) {
  // Started as an array so that no ports gives [] rather than null, which a default-built value
  // would dump as.
  Ordered out = Ordered::array();
  for (const auto& port : ports) {
    Ordered entry;
    entry["port"] = port.port;
    entry["kind"] = kind_text(port.kind);
    entry["description"] = port.description;
    // The vendor and product ids are optional and each is tested on its own, so one can be null
    // while the other is set.
    entry["usb_vendor_id"] = port.usb_vendor_id ? Ordered(*port.usb_vendor_id) : Ordered(nullptr);
    entry["usb_product_id"] = port.usb_product_id ? Ordered(*port.usb_product_id) : Ordered(nullptr);
    out.push_back(std::move(entry));
  }
  // dump throws on a string that is not valid UTF-8, so the port names and descriptions have to be
  // valid by now.
  return out.dump();
}

std::string scale_barcode_formats_json(const std::vector<ScaleBarcodeFormat>& formats) {
  // As with the ports, an empty list is answered as [].
  Ordered out = Ordered::array();
  for (const auto& format : formats) {
    Ordered entry;
    entry["uuid"] = format.uuid;
    entry["name"] = format.name;
    entry["prefix"] = format.prefix;
    entry["item_code_length"] = format.item_code_length;
    entry["value_length"] = format.value_length;
    entry["value_type"] = format.value_type;
    entry["value_decimals"] = format.value_decimals;
    entry["has_value_check_digit"] = format.has_value_check_digit;
    out.push_back(std::move(entry));
  }
  return out.dump();
}

void save_scale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto config = call.arg<ScaleConfig>("config", read_scale_config);
  if (!config) return;
  // The outer layer only tells whether the argument could be read. A missing approval passes as an
  // empty inner optional, and the operation decides whether one was needed.
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  std::move(call).run_on_core(
      [session = std::move(*session), config = std::move(*config),
       approval = std::move(*approval)](till::Till& till) mutable {
        return scale_ops::save_scale(till, session, std::move(config), approval);
      },
      [](const ScaleEntry& entry) { return entry.to_json_text(); });
}

void scales(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return scale_ops::list_scales(till); },
                              [](const std::vector<ScaleEntry>& entries) { return ScaleEntry::list_to_json_text(entries); });
}

// Having no entry to report is a normal answer, sent as null.
void scale_status(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return scale_ops::scale_status(till); },
                              [](const std::optional<ScaleEntry>& entry) {
                                return entry ? entry->to_json_text() : std::string("null");
                              });
}

void remove_scale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto scale_id = call.arg<std::string>("scaleId");
  if (!scale_id) return;
  auto approval = call.optional_arg<auth::Approval>("approval", read_approval);
  if (!approval) return;
  // Takes no function for wording a result, since removing a scale has no record to send back.
  std::move(call).run_on_core([session = std::move(*session), scale_id = std::move(*scale_id),
                               approval = std::move(*approval)](till::Till& till) {
    return scale_ops::remove_scale(till, session, scale_id, approval);
  });
}

void test_scale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto timeout = call.optional_arg<std::uint64_t>("timeoutMs");
  if (!timeout) return;
  std::move(call).run_on_core(
      [session = std::move(*session), timeout = timeout->value_or(0)](till::Till& till) {
        return scale_ops::test_scale(till, session, timeout);
      },
      [](const scale_ops::ScaleTestReading& reading) { return scale_test_reading_json(reading); });
}

void read_scale_weight(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  auto item_uuid = call.arg<std::string>("itemUuid");
  if (!item_uuid) return;
  auto variant_uuid = call.optional_arg<std::string>("variantUuid");
  if (!variant_uuid) return;
  auto timeout = call.optional_arg<std::uint64_t>("timeoutMs");
  if (!timeout) return;
  // The variant stays optional all the way to the operation, whereas the timeout is flattened,
  // with 0 standing for none given.
  std::move(call).run_on_core(
      [session = std::move(*session), item_uuid = std::move(*item_uuid), variant_uuid = std::move(*variant_uuid),
       timeout = timeout->value_or(0)](till::Till& till) {
        return scale_ops::read_weight(till, session, item_uuid, variant_uuid, timeout);
      },
      [](const scale_ops::WeightReading& reading) { return weight_reading_json(reading); });
}

// Like taring, needs only the session: no scale id is sent, so the operation itself has to settle
// which scale is meant.
void zero_scale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  std::move(call).run_on_core(
      [session = std::move(*session)](till::Till& till) { return scale_ops::zero_scale(till, session); });
}

void tare_scale(Call call) {
  auto session = call.arg<auth::Session>("session", read_session);
  if (!session) return;
  std::move(call).run_on_core(
      [session = std::move(*session)](till::Till& till) { return scale_ops::tare_scale(till, session); });
}

void serial_ports(Call call) {
  std::move(call).run_on_core(
      [](till::Till&) -> std::expected<std::vector<SerialPortEntry>, errors::PosError> {
        return scale::serial::list_ports();
      },
      [](const std::vector<SerialPortEntry>& ports) { return serial_ports_json(ports); });
}

// Reads no arguments and asks for no session, so the call goes straight to the core.
void scale_barcode_formats(Call call) {
  std::move(call).run_on_core([](till::Till& till) { return screen_ops::scale_barcode_formats(till); },
                              [](const std::vector<ScaleBarcodeFormat>& formats) {
                                return scale_barcode_formats_json(formats);
                              });
}

}  // namespace commands
