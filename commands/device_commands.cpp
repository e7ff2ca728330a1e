// Device screens: the commands whose handlers are built, one line each.
#include "commands/printer_handlers.hpp"
#include "commands/registry.hpp"
#include "commands/scale_handlers.hpp"

namespace commands {

// Ties each device command's name to its handler; adding runs no handler. The 23 names here are
// the same 23 as in the device group of command_table, though in another order. The two lists are
// separate string literals, so the compiler does not notice when they drift apart: a new, renamed
// or dropped device command has to be changed in both places, letter for letter.
void add_device_commands(Registry& registry) {
  registry.add("save_scale", save_scale);
  registry.add("scales", scales);
  registry.add("scale_status", scale_status);
  registry.add("remove_scale", remove_scale);
  registry.add("test_scale", test_scale);
  registry.add("read_scale_weight", read_scale_weight);
  registry.add("zero_scale", zero_scale);
  registry.add("tare_scale", tare_scale);
  registry.add("serial_ports", serial_ports);
  registry.add("scale_barcode_formats", scale_barcode_formats);
  registry.add("printers", printers);
  registry.add("save_printer", save_printer);
  registry.add("remove_printer", remove_printer);
  registry.add("discover_printers", discover_printers);
  registry.add("open_drawer", open_drawer);
  registry.add("test_cash_drawer", test_cash_drawer);
  registry.add("print_job_status", print_job_status);
  registry.add("retry_print_job", retry_print_job);
  registry.add("move_print_job", move_print_job);
  registry.add("sale_receipt", sale_receipt);
  registry.add("reprint", reprint);
  registry.add("print_labels", print_labels);
  registry.add("print_test_page", print_test_page);
}

}  // namespace commands
