// The texts and sums the restaurant screens share: how long a bill has been open, guest counts, money in
// whole shillings, the rows under a bill, the reservation notes and package lines, and equal shares.
import { formatMoney } from './format';
import type { ReservationPackage, TableView, TabView } from './restaurantRecords';

const MINUS = '\u2212';

export interface BillRow {
  label: string;
  value: string;
  positive?: boolean;
}

export function openDurationText(since: number, now: number): string {
  const minutes = Math.max(0, Math.floor((now - since) / 60000));
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

export function tableStatusText(table: Pick<TableView, 'tab'>, now: number): string {
  const tab = table.tab;
  if (tab === null) return 'Free';
  if (tab.bill_printed_at !== null) return 'Bill printed';
  return `Open ${openDurationText(tab.opened_at, now)}`;
}

export function guestsText(count: number | null | undefined): string {
  if (count === null || count === undefined || count <= 0) return '';
  return count === 1 ? '1 guest' : `${count} guests`;
}

/** Money in whole shillings, a half shilling rounding up. */
export function formatRoundedMoney(cents: number): string {
  return formatMoney(Math.floor(cents / 100 + 0.5) * 100);
}

/** What is left to take for a bill: its due amount, or its total less what phone prompts paid. */
export function amountDue(view: Pick<TabView, 'bill' | 'prompts_paid_cents'>): number {
  return view.bill.due_cents ?? view.bill.total_cents - view.prompts_paid_cents;
}

export function billTotalRows(view: Pick<TabView, 'bill' | 'birthday_treat'>): BillRow[] {
  const bill = view.bill;
  const treat = bill.treat_discount_cents ?? 0;
  const service = bill.service_charge_cents;
  const rows: BillRow[] = [];
  if (service > 0 || treat > 0) rows.push({ label: 'Subtotal', value: formatRoundedMoney(bill.subtotal_cents) });
  if (treat > 0) {
    const description = view.birthday_treat?.description;
    rows.push({
      label: description ? `Birthday treat: ${description}` : 'Birthday treat',
      value: MINUS + formatRoundedMoney(treat),
      positive: true,
    });
  }
  if (service > 0) rows.push({ label: bill.service_charge_label, value: formatRoundedMoney(service) });
  // Tax included in the prices adds no row; only tax on top does.
  const tax = bill.tax_cents ?? 0;
  if (tax !== 0 && bill.total_cents !== bill.subtotal_cents - treat + service) {
    rows.push({ label: 'VAT', value: formatRoundedMoney(tax) });
  }
  return rows;
}

export function depositRows(view: Pick<TabView, 'bill'>): BillRow[] {
  const applied = view.bill.deposit_applied_cents ?? 0;
  if (applied <= 0) return [];
  const rows: BillRow[] = [
    { label: 'Deposit', value: MINUS + formatRoundedMoney(applied), positive: true },
    { label: 'Left to pay', value: formatRoundedMoney(view.bill.due_cents ?? 0) },
  ];
  const extra = view.bill.deposit_extra_cents ?? 0;
  if (extra > 0) rows.push({ label: 'Deposit left over', value: formatRoundedMoney(extra) });
  return rows;
}

export function reservationNoteLines(view: Pick<TabView, 'reservation'>): string[] {
  const reservation = view.reservation;
  if (reservation === null) return [];
  const label = reservation.occasion_label;
  let occasion: string | null;
  if (reservation.birthday) occasion = label && label !== 'Birthday' ? `Birthday, ${label}` : 'Birthday';
  else occasion = label;
  const lines: string[] = [];
  if (occasion) lines.push(`Occasion: ${occasion}`);
  if (reservation.allergies) lines.push(`Allergies: ${reservation.allergies}`);
  if (reservation.special_requests) lines.push(`Asked for: ${reservation.special_requests}`);
  return lines;
}

export function packageTitle(pkg: Pick<ReservationPackage, 'name' | 'head_count'>): string {
  return `${pkg.name} · ${guestsText(pkg.head_count)}`;
}

export function packagePriceText(pkg: Pick<ReservationPackage, 'total_cents' | 'price_per_head_cents'>): string {
  return `${formatRoundedMoney(pkg.total_cents)} · ${formatRoundedMoney(pkg.price_per_head_cents)} a guest`;
}

export function finalNumbersText(pkg: Pick<ReservationPackage, 'final_numbers_locked' | 'final_numbers_by'>): string | null {
  if (pkg.final_numbers_locked) return 'Final numbers locked';
  if (pkg.final_numbers_by) return `Final numbers by ${pkg.final_numbers_by}`;
  return null;
}

export function reservationLabel(reservation: { local_time: string; guest_name: string }): string {
  return `${reservation.local_time} ${reservation.guest_name}`;
}

/** `parts` shares of whole cents; the first also takes what does not divide evenly. */
export function equalShares(amount: number, parts: number): number[] {
  if (parts <= 0 || amount <= 0) return [];
  const share = Math.floor(amount / parts);
  const shares = Array.from({ length: parts }, () => share);
  shares[0] += amount - share * parts;
  return shares;
}
