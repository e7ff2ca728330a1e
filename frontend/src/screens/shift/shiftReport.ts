// The shift report as the till core answers it, and the words for the keys of its maps.

export interface ShiftReportShift {
  shift_uuid: string;
  staff_uuid: string;
  staff_name: string;
  opened_at: number;
  opening_float_cents: number;
  float_source: string;
  closed_at: number | null;
  blind: boolean;
  closed_by_staff_name: string | null;
  z_report_number: number | null;
}

export interface ShiftReport {
  shift: ShiftReportShift;
  kind: 'x' | 'close' | string;
  sale_noun: string;
  generated_at: number;
  sale_count: number;
  gross_cents: number;
  offer_discount_cents: number;
  promotion_discount_cents: number;
  staff_discount_cents: number;
  reward_discount_cents: number;
  tax_cents: number;
  net_cents: number;
  voided_count: number;
  voided_cents: number;
  return_count: number;
  categories: { name: string; cents: number }[];
  tenders: Record<string, number>;
  pending_mpesa_cents: number;
  refunds: Record<string, number>;
  deposit_refunds?: Record<string, number> | null;
  deposit_refund_count?: number;
  cash_by_staff?: Record<string, number> | null;
  cash_events: Record<string, number>;
  drawer_opens_without_sale: number;
  expected_cash_cents: number | null;
  counted_cash_cents: number | null;
  over_short_cents: number | null;
  print_job_uuid: string | null;
}

export const reportKeyLabels: Readonly<Record<string, string>> = {
  cash: 'Cash',
  mpesa: 'M-Pesa',
  mpesa_stk: 'M-Pesa',
  card: 'Card',
  credit: 'On credit',
  credit_account: 'Taken off what they owe',
  account: 'Company account',
  bank_transfer: 'Bank transfer',
  other: 'Other',
  drop: 'Cash drops',
  pay_in: 'Cash in',
  pay_out: 'Cash out',
  no_sale: 'Drawer opened',
};

export function reportKeyLabel(key: string): string {
  return Object.hasOwn(reportKeyLabels, key) ? reportKeyLabels[key] : key.replaceAll('_', ' ');
}

/** "Z0042" for Z report 42; empty without a number. */
export function zReportMark(report: ShiftReport): string {
  const number = report.shift?.z_report_number;
  return number === null || number === undefined ? '' : ` Z${String(number).padStart(4, '0')}`;
}
