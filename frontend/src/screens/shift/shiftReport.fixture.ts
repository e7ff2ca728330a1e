// Shift reports for the shift screens' tests: an open shift's X report, with fields to change.
import type { ShiftReport, ShiftReportShift } from './shiftReport';

// 09:00 and 14:30 in Nairobi, 18 December 2026.
export const OPENED_AT = Date.UTC(2026, 11, 18, 6, 0);
export const PRINTED_AT = Date.UTC(2026, 11, 18, 11, 30);

export function reportShift(fields: Partial<ShiftReportShift> = {}): ShiftReportShift {
  return {
    shift_uuid: 'shift-1',
    staff_uuid: 'staff-1',
    staff_name: 'Wanjiru',
    opened_at: OPENED_AT,
    opening_float_cents: 500000,
    float_source: 'drawer',
    closed_at: null,
    blind: false,
    closed_by_staff_name: null,
    z_report_number: null,
    ...fields,
  };
}

export function shiftReport(fields: Partial<ShiftReport> = {}, shift: Partial<ShiftReportShift> = {}): ShiftReport {
  return {
    shift: reportShift(shift),
    kind: 'x',
    sale_noun: 'sale',
    generated_at: PRINTED_AT,
    sale_count: 12,
    gross_cents: 1850000,
    offer_discount_cents: 10000,
    promotion_discount_cents: 0,
    staff_discount_cents: 5000,
    reward_discount_cents: 0,
    tax_cents: 0,
    net_cents: 1835000,
    voided_count: 1,
    voided_cents: 25000,
    return_count: 0,
    categories: [],
    tenders: { cash: 1835000 },
    pending_mpesa_cents: 0,
    refunds: {},
    deposit_refunds: {},
    deposit_refund_count: 0,
    cash_by_staff: { Wanjiru: 1835000 },
    cash_events: {},
    drawer_opens_without_sale: 0,
    expected_cash_cents: 2335000,
    counted_cash_cents: null,
    over_short_cents: null,
    print_job_uuid: 'job-x',
    ...fields,
  };
}
