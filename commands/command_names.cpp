/*
 * Holds the fixed table of command names and answers two questions from it: which names exist, and
 * whether a given text is one of them. Both functions read the same constant array, so the list
 * and the check cannot disagree. Nothing here ties a name to a handler; that is done where
 * handlers are added to a registry, with the name spelled out again.
 */
#include "commands/command_names.hpp"

#include <algorithm>

namespace commands {

namespace {

// The size is written by hand and must equal the sum of the groups: 30 + 15 + 33 + 9 + 23 + 10 +
// 33 = 153. One name too many does not compile, but one too few does: the last element is then an
// empty view, and is_command("") turns true. Adding a name therefore means raising both the
// group's count and the array size.
constexpr std::array<std::string_view, 153> command_table = {
    // Sale screens, 30.
    "all_items", "apply_birthday_treat", "birthday_treat_for", "categories", "category_items", "classify_input",
    "clear_open_sale", "complete_sale", "create_customer", "customer", "discard_parked_sale", "find_customer",
    "item_images", "item_options", "lookup_code", "mpesa_payments", "open_sale", "park_sale", "parked_sales",
    "price_cart", "quick_keys", "recall_sale", "recent_sales", "record_cart_cleared", "release_mpesa_payment",
    "reserve_mpesa_payment", "save_open_sale", "search_catalogue", "tender_progress", "void_sale",
    // Shift and return screens, 15.
    "close_shift", "complete_exchange", "current_shift", "deposit_items", "find_sale_for_return", "open_exchange",
    "open_shift", "preview_return", "record_cash_event", "record_return", "refund_deposits", "refund_open_exchange",
    "saved_shift_count", "start_exchange", "x_report",
    // Restaurant screens, 33.
    "add_to_tab", "back_on", "bill_payment", "change_tab_details", "change_tab_line_quantity", "change_waiter",
    "clear_bill_payment", "dish_options", "hold_tab_for_payment", "keep_bills_fresh", "leave_orphaned_lines",
    "leave_tab_unpaid", "mark_sold_out", "merge_tabs", "move_tab", "open_tab", "pay_tab", "price_tab", "print_bill",
    "refresh_tab", "release_tab_hold", "renew_tab_hold", "reopen_lines_as_new_bill", "resolve_tab_conflict",
    "restaurant_view", "riders", "save_bill_payment", "send_tab", "set_tab_customer", "split_tab", "tab",
    "void_tab", "void_tab_line",
    // Kitchen screen, 9.
    "dismiss_ticket", "kitchen_board", "kitchen_bump", "kitchen_ready", "kitchen_recall", "kitchen_screen_stations",
    "reprint_ticket", "retry_ticket", "take_ready_notices",
    // Device screens, 23.
    "discover_printers", "move_print_job", "open_drawer", "print_job_status", "print_labels", "print_test_page",
    "printers", "read_scale_weight", "remove_printer", "remove_scale", "reprint", "retry_print_job", "sale_receipt",
    "save_printer", "save_scale", "scale_barcode_formats", "scale_status", "scales", "serial_ports", "tare_scale",
    "test_cash_drawer", "test_scale", "zero_scale",
    // Booking screens, 10.
    "add_to_waitlist", "mark_reservation_arrived", "mark_reservation_no_show", "notify_waitlist_entry",
    "record_walk_in", "remove_from_waitlist", "reservations_view", "seat_reservation", "seat_waitlist_entry",
    "waitlist_view",
    // Setup screens, 33.
    "begin_enrolment", "bootstrap", "check_connection", "complete_setup", "diagnostics_bundle", "hub_status",
    "local_preferences", "lock_till", "poll_enrolment", "quick_sign_in_on", "release_mutation", "remember_hub",
    "request_sync", "resend_after_dependency", "restore_latest_backup", "save_local_preferences", "screen_settings",
    "sign_in", "sign_in_with_pin", "sign_out", "sign_out_of_till", "staff_for_sign_in", "state", "sync_now",
    "sync_problems", "sync_status", "system_check", "till_lock", "unlock_quick_sign_in", "unlock_staff",
    "unlock_till", "unsynced_record_count", "verify_manager",
};

}  // namespace

// The span and the views in it point at static data, so a caller may keep them for the whole run.
// Names come in table order, group by group.
std::span<const std::string_view> command_names() { return command_table; }

// Scans from the front because the table is sorted only inside each group: "x_report" is followed
// by "add_to_tab", so a binary search would miss names. "scales" is found, "Scales" and "scale "
// are not.
bool is_command(std::string_view name) { return std::ranges::find(command_table, name) != command_table.end(); }

}  // namespace commands
