// The bill page's texts: the line under the place, a line's details and the main button.
import { formatMoney, formatQuantity, formatTime } from '../../lib/format';
import { formatRoundedMoney, guestsText } from '../../lib/restaurantFormat';
import type { BillTreatOffer, TabLineOption, TabLineView, TabView } from '../../lib/restaurantRecords';

export const TREAT_PERMISSION = 'tenant.points.redeem.confirm';

export function billInfoLine(summary: TabView['summary']): string {
  const printed = summary.bill_printed_at === null ? '' : `Bill printed ${formatTime(summary.bill_printed_at)}`;
  return [summary.waiter_name, guestsText(summary.covers), summary.receipt_number, printed]
    .filter((part) => part)
    .join(' · ');
}

export function lineQuantityText(line: Pick<TabLineView, 'quantity' | 'unit_price_cents'>): string {
  return `${formatQuantity(line.quantity)} × ${formatMoney(line.unit_price_cents)}`;
}

export function optionText(option: Pick<TabLineOption, 'name' | 'charged_cents'>): string {
  return option.charged_cents > 0 ? `${option.name} · ${formatMoney(option.charged_cents)}` : option.name;
}

/** "Close with the Deposit" when a deposit leaves nothing to pay, else "Pay" and the due in shillings. */
export function payButtonText(view: Pick<TabView, 'bill'>): string {
  const due = view.bill.due_cents ?? view.bill.total_cents;
  if (due === 0 && (view.bill.deposit_applied_cents ?? 0) > 0) return 'Close with the Deposit';
  return `Pay ${formatRoundedMoney(due)}`;
}

/** The treat on offer, for a session that may give it. */
export function treatOffer(view: Pick<TabView, 'birthday_treat_offer'>, can: (permission: string) => boolean): BillTreatOffer | null {
  return can(TREAT_PERMISSION) ? view.birthday_treat_offer ?? null : null;
}
