// What the notice says of payments added on a pay screen that could not come back, in the shop's words: what
// was taken and what to do about it.
import { formatMoney } from './format';

/** A payment as the pay screen keeps it; only the tender is read. */
export interface KeptPayment {
  tender?: { method?: unknown; amount_cents?: unknown; [field: string]: unknown } | null;
  [field: string]: unknown;
}

function lostText(payment: KeptPayment): string | null {
  const tender = payment.tender;
  const cents = tender?.amount_cents;
  if (typeof cents !== 'number' || cents <= 0) return null;
  const amount = formatMoney(cents);
  switch (tender?.method) {
    case 'cash':
      return `A cash payment of ${amount} added on the pay screen was lost: count the drawer.`;
    case 'card':
      return `A card payment of ${amount} added on the pay screen was lost: check the card slips.`;
    case 'mpesa':
      return `An M-Pesa payment of ${amount} added on the pay screen was lost: take it again from the M-Pesa list.`;
    case 'credit':
      return `A payment of ${amount} put on credit on the pay screen was lost: nothing was put on the account.`;
    default:
      return `A payment of ${amount} added on the pay screen was lost.`;
  }
}

/** One sentence per payment lost, in the order they were added. */
export function lostPaymentTexts(payments: readonly KeptPayment[]): string[] {
  return payments.map(lostText).filter((text): text is string => text !== null);
}

/** The M-Pesa payments the lost ones had reserved, to be let go again. */
export function reservedPayments(payments: readonly KeptPayment[]): string[] {
  return payments
    .map((payment) => payment.tender?.mpesa_c2b_payment_uuid)
    .filter((uuid): uuid is string => typeof uuid === 'string' && uuid !== '');
}
