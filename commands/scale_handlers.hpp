#pragma once
// Handlers of the scale commands: setting scales up, weighing, zero and tare, the serial port list and the
// scale label formats.
#include <string>

#include "commands/call.hpp"
#include "db/catalogue_scale_formats.hpp"
#include "records/serial_port_entry.hpp"
#include "selling/weighing.hpp"

namespace commands {

void save_scale(Call call);
void scales(Call call);
void scale_status(Call call);
void remove_scale(Call call);
void test_scale(Call call);
void read_scale_weight(Call call);
void zero_scale(Call call);
void tare_scale(Call call);
void serial_ports(Call call);
void scale_barcode_formats(Call call);

// The answers' JSON texts, keys in field order.
std::string scale_test_reading_json(const scale_ops::ScaleTestReading& reading);
std::string weight_reading_json(const scale_ops::WeightReading& reading);
std::string serial_ports_json(const std::vector<SerialPortEntry>& ports);
// Without the stored is_active.
std::string scale_barcode_formats_json(const std::vector<ScaleBarcodeFormat>& formats);

}  // namespace commands
