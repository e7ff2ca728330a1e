// The sentences screens show for failed commands and for refusals that reach the till as events.
import { detailNumber, formatMoney, formatTime, sharedBillsOn, wordingNoun } from './format';

export type ErrorDetail = Readonly<Record<string, unknown>>;

/** A refused command as screens see it: the core's code and own wording, and the error's fields. */
export interface CommandFailure {
  readonly code: string;
  readonly message: string;
  readonly detail: ErrorDetail;
}

export type TextBuilder = (detail: ErrorDetail) => string;

const printerSentence = 'The printer did not answer. Check it is on and has paper.';
const generalSentence =
  'Something went wrong. Try again. If it happens again, send diagnostics from Sync status to Vorlek support.';
const refusedSentence = 'Vorlek refused it';

function fixed(sentence: string): TextBuilder {
  return () => sentence;
}

function money(detail: ErrorDetail, field: string): string {
  return formatMoney(detailNumber(detail, field));
}

/** A field written as text; `fallback` stands in when it is absent or null. */
function text(detail: ErrorDetail, field: string, fallback: string): string {
  const value = detail[field];
  return value === undefined || value === null ? fallback : String(value);
}

/** A save that stands while its counter marks could not be written beside it. */
export const MARKS_NOT_SAVED =
  'The last save is kept, but the till could not save its receipt numbers beside it: after a restore, receipt numbers may repeat until this is fixed.';

/** Sentences by error code; most ignore the detail. */
export const errorTexts: Readonly<Record<string, TextBuilder>> = {
  not_enrolled: fixed('This till is not set up yet.'),
  already_enrolled: fixed('This till is already set up.'),
  not_bootstrapped: fixed('The first download has not finished. Connect to the internet.'),
  enrolment_unknown: fixed('That code has finished. Get a new code.'),
  database_damaged: fixed("This till's data is damaged. A manager can restore the last good copy."),
  migration_pending: fixed('An update is waiting. Close the shift.'),
  must_set_up_again: fixed("This till's data is locked to the old setup. Contact Vorlek support."),
  app_too_old: fixed('This till was used with a newer version of Vorlek POS. Install the latest version.'),
  removable_media: fixed("The till's data folder is on a removable drive. Install Vorlek POS on the computer's own disk."),
  secret_store_unavailable: fixed(
    "The till could not reach the store that keeps its keys. Unlock the computer's keyring or restart the computer, then start Vorlek POS again.",
  ),
  secrets_corrupt: fixed("The till's saved keys are damaged."),
  disk_full: fixed('The disk is almost full. Free some space, then try again.'),
  may_have_been_kept: fixed(
    'The disk failed while this was being saved, so it may have been kept. Start the till again before going on.',
  ),
  restart_required: fixed('An earlier save may have been kept. Start the till again before saving anything more.'),
  access_denied: (d) => {
    const user = text(d, 'user', '');
    const path = text(d, 'path', "the till's files");
    return `The till's user ${user ? `${user} ` : ''}may not use ${path} (it belongs to ${text(d, 'owner', 'another user')}).`;
  },
  device_revoked: fixed('This till has been switched off by the business.'),
  sign_in_required: fixed('Vorlek no longer accepts this till. Set the till up again.'),
  wipe_in_progress: fixed('This till is being wiped.'),
  unknown_staff: fixed('That staff member is not on this till.'),
  staff_inactive: fixed('That staff member has been switched off.'),
  staff_not_at_this_branch: fixed('That staff member works at another branch.'),
  pin_not_set: fixed('No till PIN yet. Connect to the internet and use the merchant app PIN.'),
  wrong_pin: (d) => {
    const left = detailNumber(d, 'attempts_left');
    return `Wrong PIN. ${left} ${left === 1 ? 'try' : 'tries'} left before the till locks.`;
  },
  pin_locked: (d) => `Locked until ${formatTime(detailNumber(d, 'until_ms'))}.`,
  pin_locked_until_manager: fixed('Locked after too many wrong PINs.'),
  pin_format: fixed('A PIN is four digits.'),
  approval_refused: fixed('No manager with that PIN can approve this.'),
  approval_invalid: fixed('That approval has expired. Ask the manager again.'),
  session_expired: fixed('You were signed out. Sign in again.'),
  permission_required: fixed('This needs a manager.'),
  no_open_shift: fixed('No shift is open on this till.'),
  shift_already_open: fixed('A shift is already open on this drawer.'),
  shift_belongs_to_another: fixed('Only the cashier or a manager can close this shift.'),
  discount_needs_approval: (d) =>
    `You can take off up to ${detailNumber(d, 'cap_percent')}% (${money(d, 'cap_cents')}). Ask a manager.`,
  insufficient_stock: fixed('There is not enough stock to sell this.'),
  offline_redemption_cap: fixed('Rewards can be used when this till is online.'),
  not_enough_points: (d) => `The customer has ${detailNumber(d, 'available_points')} points to use.`,
  offline_credit_cap: (d) =>
    detailNumber(d, 'allowed_cents') > 0
      ? `Offline credit left: ${money(d, 'allowed_cents')}.`
      : `Credit ${wordingNoun}s need the internet.`,
  not_enough_credit: (d) => `The customer has ${money(d, 'available_cents')} of credit left.`,
  credit_not_enabled: fixed('This customer cannot buy on credit.'),
  customer_required: fixed('Add a customer first.'),
  voucher_must_be_the_only_tender: () =>
    `A voucher pays the whole ${wordingNoun} on its own. Remove the other payments first.`,
  returns_switched_off: fixed('Returns are switched off for this shop.'),
  no_scale: fixed('No scale is set up on this till.'),
  scale_settings_invalid: fixed('Those scale settings are not valid.'),
  weight_below_minimum: (d) =>
    `That is below the smallest weight this scale may sell (${detailNumber(d, 'minimum_grams')} g). Weigh more or sell by the piece.`,
  typed_weight_not_allowed: fixed('Weights must come from the scale. A manager can allow a typed weight.'),
  scale_reading_invalid: (d) => `Weigh this item again (${text(d, 'reason', '').replaceAll('_', ' ')}).`,
  scale_unstable: fixed('The weight is still moving. Weigh again.'),
  scale_not_connected: fixed('The scale is not answering. Check its cable and power.'),
  scale_port_busy: fixed('Another program is using the scale port.'),
  scale_wrong_unit: fixed('The scale is not set to kilograms.'),
  payment_method_not_accepted: fixed('This shop does not take that payment method.'),
  mpesa_prompt_needs_connection: fixed('An M-Pesa prompt needs the internet.'),
  revoked_cash_only: fixed('This till was switched off. Cash only until it is set up again.'),
  voucher_needs_connection: fixed('Vouchers need the internet.'),
  count_needs_note: fixed('Add a note about the count to close the shift.'),
  exchange_already_open: fixed('An exchange is already open on this till. Finish it or refund it first.'),
  no_open_exchange: fixed('There is no exchange open on this till.'),
  open_sale_too_large: () => `This ${wordingNoun} is too large. Pay or suspend it.`,
  payment_not_found: fixed('That M-Pesa payment is no longer on Vorlek. Refresh the list.'),
  payment_taken: fixed('Another till is using that M-Pesa payment. Pick another one.'),
  discount_percent_out_of_range: fixed('Type a percentage from 0 to 100.'),
  server_address_insecure: fixed('The address must start with https://.'),
  billing_account_required: fixed('Pick the company account first.'),
  customer_not_found: fixed('Customer not found.'),
  customer_exists: fixed('A customer with this phone number already exists.'),
  phone_invalid: fixed('That phone number is not valid. Use 07…, 01…, or +254….'),
  sale_not_found: () => `No ${wordingNoun} with that receipt number on this till.`,
  sale_already_voided: () => `That ${wordingNoun} was already voided.`,
  sale_has_returns: () => `That ${wordingNoun} has returns, so it cannot be voided.`,
  sale_from_closed_shift: () =>
    `Only ${wordingNoun}s from this shift can be voided here. Void older ones in the back office.`,
  return_quantity_too_high: fixed('That is more than can be returned.'),
  return_quantity_invalid: fixed('Enter a quantity above zero.'),
  return_restock_mixed: fixed('Put every returned item back in stock, or none. Record the others as a separate return.'),
  return_line_unknown: () => `That item is not on the ${wordingNoun}.`,
  parked_sale_not_found: () => `That suspended ${wordingNoun} is gone.`,
  reason_required: fixed('Give a reason.'),
  amount_invalid: fixed('Enter an amount above zero.'),
  printer_not_found: fixed('That printer is not set up.'),
  no_printer: fixed('No printer is set up.'),
  printer_invalid: fixed('Those printer settings are not valid.'),
  server: fixed('Vorlek could not do that just now. Try again.'),
  offline: fixed('Vorlek cannot be reached. Check the internet connection.'),
  sync_backing_off: fixed('Sync failed. Try again in a moment.'),
  no_good_backup: fixed('No backup could be restored. Contact Vorlek support.'),
  not_found: fixed('Not found.'),
  archive: fixed('The diagnostics file could not be made. Close other programs, then try again.'),
  picture: fixed('Item pictures could not be updated. Selling goes on without them.'),
  float_note_required: (d) => `The expected float is ${money(d, 'expected_cents')}. Say why this count is different.`,
  cash_event_needs_approval: (d) => `Amounts above ${money(d, 'threshold_cents')} need a manager.`,
  unsynced_records: (d) => {
    const count = detailNumber(d, 'count');
    const parked = detailNumber(d, 'parked');
    return parked > 0
      ? `This till has ${count} records not synced yet and ${parked} suspended ${wordingNoun}s.`
      : `This till has ${count} records not synced yet. Connect to the internet to sync them.`;
  },
  confirmation_mismatch: (d) => `Type ${text(d, 'expected', '')} exactly.`,
  update_required: fixed('Update required. Close this shift, then update.'),
  shift_is_open: fixed('Close the shift first.'),
  manager_required: fixed('A manager must approve this change.'),
  preference_invalid: fixed('That setting is not valid.'),
  empty_cart: fixed('Add an item first.'),
  item_not_found: fixed('An item in the cart is no longer in the catalogue.'),
  item_inactive: fixed('An item in the cart is no longer sold.'),
  quantity_must_be_whole: fixed('This item is sold in whole numbers.'),
  fraction_not_allowed: fixed('This item is sold in whole numbers.'),
  quantity_out_of_range: fixed('Enter a quantity between 0.001 and 100,000.'),
  quantity_not_allowed: fixed('The quantity cannot change for this item.'),
  price_below_zero: fixed('The price cannot be below zero.'),
  price_needs_approval: fixed('Changing the price needs a manager.'),
  custom_items_off: fixed('Items not in the list are switched off for this shop.'),
  custom_line_invalid: fixed('Give the item a name and a price.'),
  custom_line_needs_approval: fixed('Adding an item that is not in the list needs a manager.'),
  line_discount_out_of_range: (d) => `The discount can be at most ${money(d, 'max_cents')}.`,
  sale_discount_out_of_range: (d) => `The discount can be at most ${money(d, 'max_cents')}.`,
  discounts_off: fixed('Discounts are switched off for this shop.'),
  not_sold_by_weight: fixed('That item is not sold by weight.'),
  tenders_do_not_match_total: fixed('The payments do not add up to the total.'),
  tendered_below_amount: fixed('The cash handed over is less than the amount.'),
  tendered_only_for_cash: fixed('Change is only given from cash.'),
  more_than_one_change_tender: fixed('Only one cash payment can give change.'),
  pending_only_for_mpesa_with_reference: fixed('Type the M-Pesa code.'),
  too_many_tenders: () => `A ${wordingNoun} can have at most six payments.`,
  rewards_off: fixed('Rewards cannot be used here.'),
  reward_not_found: fixed('That reward is not available for this customer.'),
  reward_not_ready: fixed('That reward is not ready yet.'),
  reward_line_missing: fixed('Pick the item to make free.'),
  reward_nothing_to_take_off: () => `That reward has nothing to take off this ${wordingNoun}.`,
  units_off: fixed('Units are switched off for this shop.'),
  age_check_needed: fixed("Confirm the customer's age first."),
  not_a_deposit_item: fixed('That is not a deposit item.'),
  deposit_quantity_invalid: fixed('Enter a whole number from 1 to 1,000.'),
  deposit_refund_method_invalid: fixed('Deposits are paid back in cash or M-Pesa.'),
  task_failed: fixed('Something went wrong. Try again.'),
  restaurant_off: fixed('This business does not take table orders.'),
  tab_not_open: () => (sharedBillsOn ? 'That bill was paid or closed on another device.' : 'That bill is closed.'),
  table_taken: fixed('That table already has a bill.'),
  reservation_not_found: fixed('That reservation is not on this POS.'),
  reservation_cannot_change: (d) => `That reservation is ${text(d, 'status', 'closed')}.`,
  reservation_already_seated: fixed('That party is already seated on a bill.'),
  party_size_invalid: fixed('Type how many guests came.'),
  birthday_treat_not_found: fixed('That birthday treat is not on this POS.'),
  birthday_treat_not_usable: (d) => `The birthday treat cannot be used: ${text(d, 'reason', 'it has ended')}.`,
  birthday_treat_other_customer: fixed('Add the customer whose birthday treat it is.'),
  birthday_treat_item_missing: fixed("Add the treat's item to the sale first."),
  birthday_treat_nothing_to_take_off: fixed('The birthday treat has nothing to take off.'),
  waitlist_entry_not_found: fixed('That party is not on the waitlist on this POS.'),
  waitlist_cannot_change: (d) => `That party is ${text(d, 'status', 'off the list')}.`,
  waitlist_notice_too_soon: (d) =>
    `Told at ${text(d, 'told_at', '')}. Table ready can be sent again from ${text(d, 'ready_at', '')}.`,
  waitlist_notice_limit: fixed('The guest was already told five times.'),
  waitlist_guest_missing: fixed("Type the guest's name or phone."),
  waitlist_quote_invalid: fixed('Type a wait of up to 600 minutes.'),
  waitlist_notice_already_sent: fixed('Table ready already sent.'),
  package_item_missing: (d) =>
    `${text(d, 'name', 'An item')} in the package is not on this POS yet. Sync and try again.`,
  deposit_extra_needed: (d) => `The Deposit is ${money(d, 'extra_cents')} more than the bill. Choose refund or keep.`,
  table_not_found: fixed('That table is not on the floor plan.'),
  options_missing: (d) => `Choose ${text(d, 'group', 'an option')} for ${text(d, 'dish', 'this dish')}.`,
  too_many_options: (d) => `${text(d, 'group', 'This choice')} takes ${text(d, 'max', '1')} at most.`,
  option_not_offered: fixed('That option is not on this dish.'),
  sold_out: (d) => `${text(d, 'name', 'That dish')} is sold out.`,
  line_not_on_tab: fixed('That dish is no longer on the bill.'),
  void_reason_needed: fixed('Choose a reason.'),
  line_already_sent: fixed('Already sent to the kitchen. Tap the dish to take it off with a reason.'),
  line_quantity_fixed: fixed("This one can't be changed. Take it off and add it again."),
  guest_lines_waiting: fixed('Confirm or reject the guest order first.'),
  nothing_to_send: fixed('Nothing new to send.'),
  merge_into_itself: fixed('Choose another bill.'),
  split_invalid: fixed('Each guest needs a dish, and one dish stays on this bill.'),
  ticket_not_found: fixed('That kitchen ticket is gone.'),
  hub_not_set: fixed('No hub found.'),
  hub_not_trusted: fixed('Hub not trusted yet. Sync this till online.'),
  hub_unreachable: fixed('Hub not reachable'),
  hub_certificate_mismatch: fixed('The hub at that address is not this branch hub.'),
  no_screen: fixed('No kitchen screen is showing that station.'),
  not_kitchen_screen: fixed('This till is not a kitchen screen.'),
  not_station_screen: fixed('This till is not the kitchen screen of that station.'),
  kitchen_screen_till: fixed('This till is a kitchen screen.'),
  kitchen_ticket_unknown: fixed('That ticket is no longer on the hub.'),
  kitchen_ticket_invalid: fixed('The hub refused that ticket.'),
  kitchen_ticket_done: fixed('That ticket is already done.'),
  quick_sign_in_off: fixed('Sign in with your name and PIN.'),
  tab_closed: fixed('That bill was paid or closed on another device. Open a new bill for these dishes.'),
  tab_payment_in_progress: (d) => `Being paid on ${text(d, 'holder', 'another device')}.`,
  shared_bills_off: fixed('This branch keeps its bills on one till.'),
  table_shared: fixed('That table has another open bill.'),
  till_update_required: fixed('Update this till to change bills shared with phones and the web.'),
  database_busy: fixed('The till is busy printing or syncing. Try again in a moment.'),
};

export function errorMessage(failure: CommandFailure): string {
  const code = failure.code;
  if (Object.hasOwn(errorTexts, code)) return errorTexts[code](failure.detail ?? {});
  if (code.startsWith('print') || code.includes('printer')) return printerSentence;
  return generalSentence;
}

const approvalCodes: ReadonlySet<string> = new Set([
  'permission_required',
  'discount_needs_approval',
  'price_needs_approval',
  'custom_line_needs_approval',
  'cash_event_needs_approval',
]);

/** Whether a manager's approval can lift the failure. */
export function needsManagerApproval(failure: CommandFailure): boolean {
  return approvalCodes.has(failure.code);
}

/** Clauses completing a sentence about a record the back office refused. */
export const refusalReasons: Readonly<Record<string, string>> = {
  item_not_found: 'a product on it was deleted',
  validation_failed: 'Vorlek did not accept its details',
  customer_not_found: 'its customer no longer exists',
  credit_limit_exceeded: "the customer's credit limit was reached",
  insufficient_points: 'the customer did not have the points',
  depends_on_rejected: 'an earlier record it needs was refused',
  batch_invalid: 'Vorlek could not read it',
  duplicate_receipt_number: 'its receipt number was already used',
  sale_not_found: 'its sale is not on Vorlek',
  shift_closed: 'its shift was already closed',
  shift_not_found: 'its shift had not synced yet',
  payment_taken: 'its M-Pesa payment was used by another till',
  tab_conflict: 'the bill changed on Vorlek',
  tab_not_open: 'the bill was closed on Vorlek',
  reservations_off: 'reservations are switched off for this business',
  reservation_not_found: 'the reservation is not at this branch',
  reservation_conflict: 'the reservation changed on Vorlek',
  reservation_refused: 'Vorlek could not fit the party in',
  birthday_grant_not_found: 'the birthday treat is no longer on Vorlek',
  birthday_grant_used: 'the birthday treat was already used',
  birthday_grant_after_payment: 'the bill was already paid, so nothing came off',
  waitlist_entry_not_found: 'the party is not on the waitlist at this branch',
  waitlist_conflict: 'the waitlist changed on Vorlek',
  waitlist_refused: 'Vorlek did not allow it',
  tab_held_elsewhere: 'another till holds the bill',
  sold_out_not_found: 'the sold out entry was already cleared',
  tab_closed: 'the bill was paid or closed on another device',
  shared_bills_off: 'the branch keeps its bills on one till',
  till_update_required: 'this till needs an update for shared bills',
  line_already_sent: 'the dish was already sent to the kitchen',
  line_quantity_fixed: "that one can't be changed",
  guest_lines_waiting: 'a guest order on the bill is waiting for a waiter',
};

export function refusalReason(code?: string | null, message?: string | null): string {
  if (code && Object.hasOwn(refusalReasons, code)) return refusalReasons[code];
  return message ? message : refusedSentence;
}

/** The notice when a bill at `place` was closed on another device, by the reason the event gives. */
export function closedElsewhereText(place: string, reason: string): string {
  switch (reason) {
    case 'paid_elsewhere':
      return `${place} was paid on another device.`;
    case 'unpaid':
      return `${place} was marked left without paying.`;
    case 'voided':
      return `${place} was voided on another device.`;
    case 'merged':
      return `${place} was merged into another bill.`;
    case 'tab_held_elsewhere':
      return `${place}: another till has this bill now.`;
    case 'closed':
      return `${place} was closed on another device.`;
    default:
      return `${place}: a manager took this bill over on Vorlek.`;
  }
}

/** The notice for a warning about a bill, or null for a warning this till does not know (no notice). */
export function billNoticeText(place: string, warning: string): string | null {
  switch (warning) {
    case 'lines_moved_to_new_bill':
      return `${place}: dishes added during payment are on a new bill.`;
    case 'tab_was_unpaid':
      return `${place} was marked unpaid. This payment settles it.`;
    case 'table_shared':
      return `${place} has another open bill.`;
    case 'added_after_walkout':
      return `${place}: dishes added after the guests left.`;
    case 'split_lines_missing':
      return `${place}: some dishes were taken off before the split.`;
    case 'line_already_sent':
      return `${place}: that dish was already sent to the kitchen, so it is back to its count.`;
    case 'line_quantity_fixed':
      return `${place}: that one can't be changed, so it is back to its count.`;
    case 'guest_lines_waiting':
      return `${place}: confirm the guest order first. The dish is back to its count.`;
    default:
      return null;
  }
}

/** The notice for a refused reservation or waitlist record; name and place may be missing. */
export function bookingRefusalText(
  kind: string,
  code: string | null | undefined,
  guestName?: string | null,
  place?: string | null,
): string {
  const guest = guestName ? guestName : 'The party';
  const reason = refusalReason(code);
  const atPlace = place ? ` at ${place}` : '';
  switch (kind) {
    case 'reservation.seated':
      return `${guest} could not be seated${atPlace}: ${reason}. The reservation and its Deposit are off the bill.`;
    case 'reservation.walk_in':
      return `The walk-in for ${guest} was not kept: ${reason}.`;
    case 'reservation.arrived':
      return `${guest} could not be marked here: ${reason}.`;
    case 'reservation.noshow':
      return `${guest} could not be marked as not coming: ${reason}.`;
    case 'waitlist.added':
      return `${guest} was not kept on the waitlist: ${reason}.`;
    case 'waitlist.notified':
      return `Table ready for ${guest} was not sent: ${reason}.`;
    case 'waitlist.seated':
      return `${guest} could not be seated from the waitlist${atPlace}: ${reason}. The bill stays open.`;
    case 'waitlist.removed':
      return `${guest} could not be taken off the waitlist: ${reason}.`;
    default:
      return `${guest}: ${reason}.`;
  }
}

/** The notice for a birthday treat the back office did not take off; the place may be missing. */
export function birthdayTreatRefusalText(code: string | null | undefined, place?: string | null): string {
  switch (code) {
    case 'birthday_grant_after_payment':
      return place
        ? `${place}: the bill was already paid, so the birthday treat was not taken off.`
        : 'The bill was already paid, so the birthday treat was not taken off.';
    case 'birthday_grant_used':
      return place
        ? `${place}: the birthday treat was already used, so it is not taken off.`
        : 'The birthday treat was already used, so it is not taken off.';
    default:
      return place
        ? `${place}: the birthday treat was not taken off: ${refusalReason(code)}.`
        : `The birthday treat was not taken off: ${refusalReason(code)}.`;
  }
}
