// The return tab's sale as the till finds it, and the return built from what the cashier chose.
import { parseQuantity, quantityFromMilli } from '../../lib/format';

export interface ReturnableLine {
  line_uuid: string;
  name: string;
  quantity_sold: string;
  quantity_returned: string;
  quantity_returnable: string;
  net_cents: number;
  refunded_cents: number;
  discount_returned_cents: number;
  tracks_stock: boolean;
  deposit_for_line_uuid: string | null;
}

export interface SaleForReturn {
  sale_uuid: string;
  receipt_number: string;
  sold_at: number;
  customer_uuid: string | null;
  total_cents: number;
  tenders: [string, number][];
  lines: ReturnableLine[];
  sold_on_this_till: boolean;
  voided: boolean;
}

export interface ReturnPreview {
  refund_cents: number;
  original_method: string;
  lines: { line_uuid: string; quantity: string; refund_cents: number }[];
}

export interface ReturnResult {
  return_uuid: string;
  receipt_number: string;
  refund_cents: number;
  refund_method: string;
  print_job_uuid: string | null;
}

export type RefundMethod = 'cash' | 'mpesa' | 'credit';

export function isDepositLine(line: ReturnableLine): boolean {
  return line.deposit_for_line_uuid !== null;
}

/** A step of a line's chosen quantity, kept between 0 and what may still come back (thousandths). */
export function stepChosen(current: number, delta: number, line: ReturnableLine): number {
  return Math.min(Math.max(0, current + delta), returnableMilli(line));
}

export function returnableMilli(line: ReturnableLine): number {
  const milli = parseQuantity(line.quantity_returnable);
  return Number.isNaN(milli) ? 0 : Math.max(0, milli);
}

/** The lines chosen to come back, in the sale's order; deposit lines follow their lines by themselves. */
export function chosenLines(sale: SaleForReturn | null, chosen: Readonly<Record<string, number>>): ReturnableLine[] {
  if (sale === null) return [];
  return sale.lines.filter((line) => !isDepositLine(line) && (chosen[line.line_uuid] ?? 0) > 0);
}

export function buildReturnInput(
  sale: SaleForReturn | null,
  chosen: Readonly<Record<string, number>>,
  restock: boolean,
  reason: string | null,
  method: RefundMethod,
  reference: string | null,
) {
  if (sale === null) return null;
  return {
    sale_uuid: sale.sale_uuid,
    lines: chosenLines(sale, chosen).map((line) => ({
      line_uuid: line.line_uuid,
      quantity: quantityFromMilli(chosen[line.line_uuid]),
      restock,
    })),
    reason: reason ?? '',
    refund_method: method,
    refund_reference: reference,
  };
}
