import { afterEach, describe, expect, it } from 'vitest';
import {
  billNoticeText,
  birthdayTreatRefusalText,
  bookingRefusalText,
  closedElsewhereText,
  errorMessage,
  errorTexts,
  needsManagerApproval,
  refusalReason,
  refusalReasons,
  type CommandFailure,
  type ErrorDetail,
} from './errorTexts';
import { setSharedBills, setWordingNoun, type Noun } from './format';

const GENERAL =
  'Something went wrong. Try again. If it happens again, send diagnostics from Sync status to Vorlek support.';
const PRINTER = 'The printer did not answer. Check it is on and has paper.';

function failure(code: string, detail: ErrorDetail = {}): CommandFailure {
  return { code, message: 'the core said no', detail };
}

afterEach(() => {
  setWordingNoun('sale');
  setSharedBills(false);
});

// Every code the core may send that has its own sentence, in table order.
const CODES = [
  'not_enrolled', 'already_enrolled', 'not_bootstrapped', 'enrolment_unknown', 'database_damaged',
  'migration_pending', 'must_set_up_again', 'app_too_old', 'removable_media', 'secret_store_unavailable',
  'secrets_corrupt', 'disk_full', 'may_have_been_kept', 'restart_required', 'access_denied', 'device_revoked',
  'sign_in_required', 'wipe_in_progress', 'unknown_staff', 'staff_inactive', 'staff_not_at_this_branch',
  'pin_not_set', 'wrong_pin', 'pin_locked', 'pin_locked_until_manager', 'pin_format', 'approval_refused',
  'approval_invalid', 'session_expired', 'permission_required', 'no_open_shift', 'shift_already_open',
  'shift_belongs_to_another', 'discount_needs_approval', 'insufficient_stock', 'offline_redemption_cap',
  'not_enough_points', 'offline_credit_cap', 'not_enough_credit', 'credit_not_enabled', 'customer_required',
  'voucher_must_be_the_only_tender', 'returns_switched_off', 'no_scale', 'scale_settings_invalid',
  'weight_below_minimum', 'typed_weight_not_allowed', 'scale_reading_invalid', 'scale_unstable',
  'scale_not_connected', 'scale_port_busy', 'scale_wrong_unit', 'payment_method_not_accepted',
  'mpesa_prompt_needs_connection', 'revoked_cash_only', 'voucher_needs_connection', 'count_needs_note',
  'exchange_already_open', 'no_open_exchange', 'open_sale_too_large', 'payment_not_found', 'payment_taken',
  'discount_percent_out_of_range', 'server_address_insecure', 'billing_account_required', 'customer_not_found',
  'customer_exists', 'phone_invalid', 'sale_not_found', 'sale_already_voided', 'sale_has_returns',
  'sale_from_closed_shift', 'return_quantity_too_high', 'return_quantity_invalid', 'return_restock_mixed',
  'return_line_unknown', 'parked_sale_not_found', 'reason_required', 'amount_invalid', 'printer_not_found',
  'no_printer', 'printer_invalid', 'server', 'offline', 'sync_backing_off', 'no_good_backup', 'not_found', 'archive',
  'picture', 'float_note_required', 'cash_event_needs_approval', 'unsynced_records', 'confirmation_mismatch', 'update_required',
  'shift_is_open', 'manager_required', 'preference_invalid', 'empty_cart', 'item_not_found', 'item_inactive',
  'quantity_must_be_whole', 'fraction_not_allowed', 'quantity_out_of_range', 'quantity_not_allowed',
  'price_below_zero', 'price_needs_approval', 'custom_items_off', 'custom_line_invalid',
  'custom_line_needs_approval', 'line_discount_out_of_range', 'sale_discount_out_of_range', 'discounts_off',
  'not_sold_by_weight', 'tenders_do_not_match_total', 'tendered_below_amount', 'tendered_only_for_cash',
  'more_than_one_change_tender', 'pending_only_for_mpesa_with_reference', 'too_many_tenders', 'rewards_off',
  'reward_not_found', 'reward_not_ready', 'reward_line_missing', 'reward_nothing_to_take_off', 'units_off',
  'age_check_needed', 'not_a_deposit_item', 'deposit_quantity_invalid', 'deposit_refund_method_invalid',
  'task_failed', 'restaurant_off', 'tab_not_open', 'table_taken', 'reservation_not_found',
  'reservation_cannot_change', 'reservation_already_seated', 'party_size_invalid', 'birthday_treat_not_found',
  'birthday_treat_not_usable', 'birthday_treat_other_customer', 'birthday_treat_item_missing',
  'birthday_treat_nothing_to_take_off', 'waitlist_entry_not_found', 'waitlist_cannot_change',
  'waitlist_notice_too_soon', 'waitlist_notice_limit', 'waitlist_guest_missing', 'waitlist_quote_invalid',
  'waitlist_notice_already_sent', 'package_item_missing', 'deposit_extra_needed', 'table_not_found',
  'options_missing', 'too_many_options', 'option_not_offered', 'sold_out', 'line_not_on_tab', 'void_reason_needed',
  'line_already_sent', 'line_quantity_fixed', 'guest_lines_waiting', 'nothing_to_send', 'merge_into_itself',
  'split_invalid', 'ticket_not_found', 'hub_not_set', 'hub_not_trusted', 'hub_unreachable',
  'hub_certificate_mismatch', 'no_screen', 'not_kitchen_screen', 'not_station_screen', 'kitchen_screen_till',
  'kitchen_ticket_unknown', 'kitchen_ticket_invalid', 'kitchen_ticket_done', 'quick_sign_in_off', 'tab_closed',
  'tab_payment_in_progress', 'shared_bills_off', 'table_shared', 'till_update_required', 'database_busy',
];

describe('errorTexts', () => {
  it('has one entry for each known code, in order', () => {
    expect(CODES).toHaveLength(183);
    expect(Object.keys(errorTexts)).toEqual(CODES);
  });

  it('gives every known code its own sentence, even from an empty detail', () => {
    for (const code of CODES) {
      const text = errorMessage(failure(code));
      expect(text, code).not.toBe('');
      expect(text, code).not.toBe(GENERAL);
      expect(text, code).not.toBe(PRINTER);
      expect(text, code).not.toMatch(/undefined|null|NaN|\[object/);
    }
  });
});

describe('errorMessage', () => {
  type Case = [string, string, ErrorDetail, string, Noun?, boolean?];
  it.each<Case>([
    ['one try left', 'wrong_pin', { attempts_left: 1 }, 'Wrong PIN. 1 try left before the till locks.'],
    ['two tries left', 'wrong_pin', { attempts_left: 2 }, 'Wrong PIN. 2 tries left before the till locks.'],
    ['no count of tries', 'wrong_pin', {}, 'Wrong PIN. 0 tries left before the till locks.'],
    [
      'locked until a Nairobi time',
      'pin_locked',
      { until_ms: Date.parse('2026-03-05T11:05:00Z') },
      'Locked until 14:05.',
    ],
    [
      'discount cap',
      'discount_needs_approval',
      { error: 'pricing', code: 'discount_needs_approval', cap_percent: 10, cap_cents: 50000 },
      'You can take off up to 10% (KES 500). Ask a manager.',
    ],
    [
      'unsynced with suspended sales',
      'unsynced_records',
      { count: 3, parked: 2 },
      'This till has 3 records not synced yet and 2 suspended sales.',
    ],
    [
      'unsynced without suspended sales',
      'unsynced_records',
      { count: 3, parked: 0 },
      'This till has 3 records not synced yet. Connect to the internet to sync them.',
    ],
    [
      'unsynced with suspended visits',
      'unsynced_records',
      { count: 1, parked: 1 },
      'This till has 1 records not synced yet and 1 suspended visits.',
      'visit',
    ],
    [
      'no offline credit for visits',
      'offline_credit_cap',
      { allowed_cents: 0 },
      'Credit visits need the internet.',
      'visit',
    ],
    ['offline credit left', 'offline_credit_cap', { allowed_cents: 123450 }, 'Offline credit left: KES 1,234.50.'],
    ['money read as 0 when missing', 'not_enough_credit', {}, 'The customer has KES 0 of credit left.'],
    [
      'money field that is not a number',
      'float_note_required',
      { expected_cents: '500' },
      'The expected float is KES 0. Say why this count is different.',
    ],
    ['noun in a fixed sentence', 'sale_already_voided', {}, 'That visit was already voided.', 'visit'],
    ['shared bills on', 'tab_not_open', {}, 'That bill was paid or closed on another device.', 'sale', true],
    ['shared bills off', 'tab_not_open', {}, 'That bill is closed.'],
    [
      'scale reason with underscores',
      'scale_reading_invalid',
      { line_index: 0, reason: 'not_stable_yet' },
      'Weigh this item again (not stable yet).',
    ],
    ['scale reason missing', 'scale_reading_invalid', {}, 'Weigh this item again ().'],
    ['options without group or max', 'too_many_options', {}, 'This choice takes 1 at most.'],
    [
      'options with group and max',
      'too_many_options',
      { group: 'Sides', dish: 'Ugali', max: 2 },
      'Sides takes 2 at most.',
    ],
    ['options missing fallbacks', 'options_missing', { group: null }, 'Choose an option for this dish.'],
    ['status fallback', 'reservation_cannot_change', {}, 'That reservation is closed.'],
    ['status given', 'waitlist_cannot_change', { status: 'seated' }, 'That party is seated.'],
    ['sold out fallback', 'sold_out', {}, 'That dish is sold out.'],
    [
      'package item named',
      'package_item_missing',
      { name: 'Soda 300ml' },
      'Soda 300ml in the package is not on this POS yet. Sync and try again.',
    ],
    ['holder fallback', 'tab_payment_in_progress', {}, 'Being paid on another device.'],
    [
      'deposit extra',
      'deposit_extra_needed',
      { extra_cents: 20000 },
      'The Deposit is KES 200 more than the bill. Choose refund or keep.',
    ],
    ['printer code without entry', 'printer_unreachable', {}, PRINTER],
    ['print code without entry', 'print_io', {}, PRINTER],
    ['code mentioning the printer', 'usb_printer_gone', {}, PRINTER],
    ['printer code with entry', 'printer_not_found', {}, 'That printer is not set up.'],
    ['unknown', 'unknown', {}, GENERAL],
    ['validation failed', 'validation_failed', {}, GENERAL],
    ['scale overload', 'scale_overload', {}, GENERAL],
    ['name of an object property', 'constructor', {}, GENERAL],
    ['task failed', 'task_failed', {}, 'Something went wrong. Try again.'],
  ])('%s', (_case, code, detail, text, noun = 'sale', shared = false) => {
    setWordingNoun(noun);
    setSharedBills(shared);
    expect(errorMessage(failure(code, detail))).toBe(text);
  });

  it.each([
    ['quantity_must_be_whole', 'fraction_not_allowed'],
    ['line_discount_out_of_range', 'sale_discount_out_of_range'],
  ])('%s and %s share one sentence', (a, b) => {
    const detail = { max_cents: 150 };
    expect(errorMessage(failure(a, detail))).toBe(errorMessage(failure(b, detail)));
  });
});

describe('needsManagerApproval', () => {
  it.each([
    ['permission_required', true],
    ['discount_needs_approval', true],
    ['price_needs_approval', true],
    ['custom_line_needs_approval', true],
    ['cash_event_needs_approval', true],
    ['manager_required', false],
    ['wrong_pin', false],
    ['unknown', false],
  ])('%s: %s', (code, needed) => {
    expect(needsManagerApproval(failure(code))).toBe(needed);
  });
});

describe('refusals', () => {
  it('has a clause for each of the 32 refusal codes', () => {
    expect(Object.keys(refusalReasons)).toHaveLength(32);
    for (const [code, clause] of Object.entries(refusalReasons)) {
      expect(refusalReason(code, 'ignored'), code).toBe(clause);
    }
  });

  it.each([
    ['item_not_found', null, 'a product on it was deleted'],
    ['no_such_code', 'The server said no', 'The server said no'],
    ['no_such_code', '', 'Vorlek refused it'],
    [null, null, 'Vorlek refused it'],
    [undefined, 'Held for review', 'Held for review'],
    ['toString', null, 'Vorlek refused it'],
  ])('refusalReason(%j, %j) is %j', (code, message, text) => {
    expect(refusalReason(code, message)).toBe(text);
  });

  it.each([
    ['paid_elsewhere', 'Table 4 was paid on another device.'],
    ['unpaid', 'Table 4 was marked left without paying.'],
    ['voided', 'Table 4 was voided on another device.'],
    ['merged', 'Table 4 was merged into another bill.'],
    ['tab_held_elsewhere', 'Table 4: another till has this bill now.'],
    ['closed', 'Table 4 was closed on another device.'],
    ['taken_over', 'Table 4: a manager took this bill over on Vorlek.'],
  ])('a bill closed elsewhere for %s reads %j', (reason, text) => {
    expect(closedElsewhereText('Table 4', reason)).toBe(text);
  });

  it.each([
    ['lines_moved_to_new_bill', 'Table 4: dishes added during payment are on a new bill.'],
    ['tab_was_unpaid', 'Table 4 was marked unpaid. This payment settles it.'],
    ['table_shared', 'Table 4 has another open bill.'],
    ['added_after_walkout', 'Table 4: dishes added after the guests left.'],
    ['split_lines_missing', 'Table 4: some dishes were taken off before the split.'],
    ['line_already_sent', 'Table 4: that dish was already sent to the kitchen, so it is back to its count.'],
    ['line_quantity_fixed', "Table 4: that one can't be changed, so it is back to its count."],
    ['guest_lines_waiting', 'Table 4: confirm the guest order first. The dish is back to its count.'],
    ['stale_price', null],
  ])('the bill notice for %s reads %j', (warning, text) => {
    expect(billNoticeText('Table 4', warning)).toBe(text);
  });

  type Booking = [string, string, string | null, string | null, string];
  it.each<Booking>([
    [
      'reservation.seated',
      'reservation_conflict',
      'Achieng',
      'Table 4',
      'Achieng could not be seated at Table 4: the reservation changed on Vorlek. The reservation and its Deposit are off the bill.',
    ],
    [
      'reservation.walk_in',
      'reservations_off',
      'Achieng',
      null,
      'The walk-in for Achieng was not kept: reservations are switched off for this business.',
    ],
    [
      'reservation.arrived',
      'reservation_not_found',
      'Achieng',
      null,
      'Achieng could not be marked here: the reservation is not at this branch.',
    ],
    [
      'reservation.noshow',
      'reservation_refused',
      null,
      null,
      'The party could not be marked as not coming: Vorlek could not fit the party in.',
    ],
    [
      'waitlist.added',
      'waitlist_refused',
      'Otieno',
      null,
      'Otieno was not kept on the waitlist: Vorlek did not allow it.',
    ],
    [
      'waitlist.notified',
      'waitlist_conflict',
      'Otieno',
      null,
      'Table ready for Otieno was not sent: the waitlist changed on Vorlek.',
    ],
    [
      'waitlist.seated',
      'waitlist_entry_not_found',
      null,
      null,
      'The party could not be seated from the waitlist: the party is not on the waitlist at this branch. The bill stays open.',
    ],
    [
      'waitlist.seated',
      'waitlist_entry_not_found',
      null,
      'Table 9',
      'The party could not be seated from the waitlist at Table 9: the party is not on the waitlist at this branch. The bill stays open.',
    ],
    [
      'waitlist.removed',
      'no_such_code',
      'Otieno',
      null,
      'Otieno could not be taken off the waitlist: Vorlek refused it.',
    ],
    ['reservation.moved', 'reservation_conflict', 'Otieno', 'Table 9', 'Otieno: the reservation changed on Vorlek.'],
  ])('booking refusal %s / %s', (kind, code, guest, place, text) => {
    expect(bookingRefusalText(kind, code, guest, place)).toBe(text);
  });

  it.each([
    [
      'birthday_grant_after_payment',
      'Table 4',
      'Table 4: the bill was already paid, so the birthday treat was not taken off.',
    ],
    ['birthday_grant_after_payment', null, 'The bill was already paid, so the birthday treat was not taken off.'],
    ['birthday_grant_used', 'Table 4', 'Table 4: the birthday treat was already used, so it is not taken off.'],
    ['birthday_grant_used', null, 'The birthday treat was already used, so it is not taken off.'],
    [
      'birthday_grant_not_found',
      'Table 4',
      'Table 4: the birthday treat was not taken off: the birthday treat is no longer on Vorlek.',
    ],
    ['no_such_code', undefined, 'The birthday treat was not taken off: Vorlek refused it.'],
  ])('birthday treat refusal %s at %j', (code, place, text) => {
    expect(birthdayTreatRefusalText(code, place)).toBe(text);
  });
});
