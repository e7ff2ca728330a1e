// The M-Pesa tab's rules: the payments the shop received as the list shows them, and the tenders taken from a
// listed payment or from a typed M-Pesa code.
import { formatMoney, formatTime } from '../../lib/format';
import { reservedPayment, type PayDraft, type Tender } from './pay';

/** One payment of the "mpesa_payments" answer. */
export interface RecentMpesaPayment {
  uuid: string;
  trans_id: string;
  amount_cents: number;
  paid_at: string | null;
  payer_name: string | null;
  phone_last_digits: string | null;
}

export const NOT_A_CODE = 'An M-Pesa code is 10 letters and numbers, like TKL4XQ2M9P.';
export const TYPE_MPESA_AMOUNT = 'Type the amount on the M-Pesa message.';

/** The payments to list: those not already taken by a draft on this screen, in the answer's order. */
export function listablePayments(payments: readonly RecentMpesaPayment[], drafts: readonly PayDraft[]): RecentMpesaPayment[] {
  const taken = new Set(drafts.map(reservedPayment).filter((uuid) => uuid !== null));
  return payments.filter((payment) => !taken.has(payment.uuid));
}

export function payerLine(payment: RecentMpesaPayment): string {
  const name = payment.payer_name ?? 'M-Pesa customer';
  const digits = payment.phone_last_digits;
  return typeof digits === 'string' && digits !== '' ? `${name} · …${digits}` : name;
}

export function timeLine(payment: RecentMpesaPayment): string {
  const at = payment.paid_at === null ? Number.NaN : Date.parse(payment.paid_at);
  return Number.isNaN(at) ? ` · ${payment.trans_id}` : `${formatTime(at)} · ${payment.trans_id}`;
}

/** The refusal of a listed payment larger than what is left, or null when it may be taken. */
export function tooLargeText(payment: RecentMpesaPayment, remainingCents: number): string | null {
  if (payment.amount_cents <= remainingCents) return null;
  return `This payment is ${formatMoney(payment.amount_cents)}. Only ${formatMoney(remainingCents)} is left to pay.`;
}

export function listedTender(payment: RecentMpesaPayment): { label: string; tender: Tender } {
  return {
    label: `M-Pesa ${payment.trans_id}`,
    tender: {
      method: 'mpesa',
      amount_cents: payment.amount_cents,
      reference: payment.trans_id,
      payer_name: payment.payer_name,
      status: 'confirmed',
      mpesa_c2b_payment_uuid: payment.uuid,
    },
  };
}

/**
 * The code field's text: at most 10 characters, blanks in front dropped as they come, so that a code typed or
 * pasted after a blank still fits (a field limit would cut its last character off instead).
 */
export function codeAsTyped(text: string): string {
  return text.trimStart().slice(0, 10);
}

/** A typed code waits for its confirmation after the sale is recorded. */
export function typedTender(code: string, amountCents: number): { label: string; tender: Tender } {
  return {
    label: `M-Pesa ${code} (to confirm)`,
    tender: { method: 'mpesa', amount_cents: amountCents, reference: code, status: 'pending' },
  };
}
