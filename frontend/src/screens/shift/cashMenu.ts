// The cash dialog's views, and what a cash event needs before it is saved.
import { formatMoney } from '../../lib/format';

export type CashView = 'menu' | 'drop' | 'pay_in' | 'pay_out' | 'no_sale' | 'x_report';
export type CashEventKind = 'drop' | 'pay_in' | 'pay_out' | 'no_sale';

export const cashMenuTitles: Readonly<Record<CashView, string>> = {
  menu: 'Cash',
  drop: 'Cash drop to the safe',
  pay_in: 'Cash in (float top-up)',
  pay_out: 'Cash out (petty cash)',
  no_sale: 'Open the drawer without a sale',
  x_report: 'Shift summary',
};

export const payOutPurposeChoices: readonly { purpose: string; words: string }[] = [
  { purpose: 'expense', words: 'Shop expense' },
  { purpose: 'owner', words: 'Owner took cash' },
  { purpose: 'bank', words: 'Taken to the bank' },
  { purpose: 'staff_advance', words: 'Staff advance' },
];

export function isFormView(view: CashView): view is CashEventKind {
  return view === 'drop' || view === 'pay_in' || view === 'pay_out' || view === 'no_sale';
}

/** The permission an event needs, or null; `approvalCents` null means no approval amount is set. */
export function cashEventPermission(kind: CashEventKind, amountCents: number, approvalCents: number | null): string | null {
  if (kind === 'pay_out') return 'tenant.pos.cash.pay_out';
  if (kind === 'no_sale') return 'tenant.pos.shifts.manage';
  if (approvalCents !== null && amountCents > approvalCents) return 'tenant.pos.shifts.manage';
  return null;
}

/** The one line the manager reads: "Cash out (petty cash) of KES 500." */
export function cashEventReason(kind: CashEventKind, amountCents: number): string {
  const title = cashMenuTitles[kind];
  return amountCents !== 0 ? `${title} of ${formatMoney(amountCents)}.` : `${title}.`;
}
