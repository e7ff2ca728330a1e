// The pay screen's rules: the list of payments added so far (pay drafts), how cash and other tenders go into it,
// and how far the payment has come. The screen calls these and keeps the result.
import type { JsonObject } from '../../lib/bridge';
import type { Noun } from '../../lib/format';

/** One payment as the sale commands take it (the "tenders" argument). */
export interface Tender extends JsonObject {
  method: string;
  amount_cents: number;
  status: string;
}

/** One payment added on the pay screen; the cash draft keeps its first key. */
export interface PayDraft {
  key: string;
  label: string;
  tender: Tender;
}

/** The answer of "tender_progress"; the fields the screen reads. */
export interface TenderProgress {
  paid_cents: number;
  remaining_cents: number;
  over_cents: number;
  change_cents: number;
  complete: boolean;
  [field: string]: unknown;
}

/** What "complete_sale" answers; the fields this screen reads. */
export interface CompletedSale {
  sale_uuid: string;
  receipt_number: string;
  total_cents: number;
  change_cents: number;
  payment_method: string | null;
  drawer_opened: boolean;
  points_estimate: number | null;
  print_job_uuid: string | null;
  receipt_sms_to: string | null;
  [field: string]: unknown;
}

/** A restaurant bill to pay, as the restaurant screen gives it. */
export interface PayBill {
  saleUuid: string;
  totalCents: number;
  paidOnPhoneCents: number;
  depositCents: number;
  depositExtraCents: number;
  label: string;
  shares: number[];
  customer: { name?: string | null; credit_enabled?: boolean; [field: string]: unknown } | null;
}

/** Whether a kept value reads as a pay draft. */
export function isPayDraft(value: unknown): value is PayDraft {
  const draft = value as Partial<PayDraft> | null;
  const tender = draft?.tender as Partial<Tender> | undefined;
  return (
    typeof draft?.key === 'string' &&
    typeof draft.label === 'string' &&
    typeof tender?.method === 'string' &&
    typeof tender.amount_cents === 'number' &&
    typeof tender.status === 'string'
  );
}

export type PayTab = 'cash' | 'mpesa' | 'mpesa_code' | 'card' | 'credit';
export type SettleState = 'pay_back' | 'covered' | 'nothing' | 'over' | 'left' | 'change';

export const TOO_MUCH = 'That is more than is left to pay. Only cash gives change.';
export const TYPE_CASH = 'Type the cash handed over.';

export function alreadyPaid(noun: Noun): string {
  return `The ${noun} is already paid.`;
}

const QUICK_STEPS = [5000, 10000, 50000, 100000];

/** The amounts offered as quick cash buttons: the amount itself and the round notes above it, at most five. */
export function quickCashAmounts(amountCents: number): number[] {
  if (!(amountCents > 0)) return [];
  const amounts = new Set([amountCents]);
  for (const step of QUICK_STEPS) {
    const rounded = Math.ceil(amountCents / step) * step;
    if (rounded > amountCents) amounts.add(rounded);
  }
  return [...amounts].sort((a, b) => a - b).slice(0, 5);
}

function isCash(draft: PayDraft): boolean {
  return draft.tender.method === 'cash';
}

function sumOf(drafts: readonly PayDraft[]): number {
  return drafts.reduce((sum, draft) => sum + draft.tender.amount_cents, 0);
}

/** All the cash handed over with a cash draft. */
function handedOver(draft: PayDraft | undefined): number {
  if (!draft) return 0;
  const tendered = draft.tender.tendered_cents;
  return typeof tendered === 'number' ? tendered : draft.tender.amount_cents;
}

function cashDraft(key: string, applied: number, handed: number): PayDraft {
  return {
    key,
    label: 'Cash',
    tender: { method: 'cash', amount_cents: applied, tendered_cents: handed, reference: null, status: 'confirmed' },
  };
}

/**
 * The drafts after more cash is handed over: one cash draft, last, paying what the other drafts leave of the
 * due, and holding all the cash handed over. Null when the cash pays nothing.
 */
export function addCash(drafts: readonly PayDraft[], amountCents: number, dueCents: number, now: number): PayDraft[] | null {
  const cash = drafts.find(isCash);
  const others = drafts.filter((draft) => !isCash(draft));
  const needed = Math.max(0, dueCents - sumOf(others));
  const handed = amountCents + handedOver(cash);
  const applied = Math.min(handed, needed);
  if (applied <= 0) return null;
  return [...others, cashDraft(cash?.key ?? `cash-${now}`, applied, handed)];
}

/**
 * The drafts after a card, credit or M-Pesa payment: it goes after the other non-cash drafts, and the cash draft
 * pays only what is then left (dropped when nothing is). Null when it does not fit into the due.
 */
export function addNonCash(
  drafts: readonly PayDraft[],
  label: string,
  tender: Tender,
  dueCents: number,
  now: number,
): PayDraft[] | null {
  const cash = drafts.find(isCash);
  const nonCash = drafts.filter((draft) => !isCash(draft));
  if (!(tender.amount_cents > 0) || sumOf(nonCash) + tender.amount_cents > dueCents) return null;
  // Two payments of one method added within the same millisecond still get keys of their own.
  const keys = new Set(drafts.map((draft) => draft.key));
  let at = now;
  while (keys.has(`${tender.method}-${at}`)) at += 1;
  const next = [...nonCash, { key: `${tender.method}-${at}`, label, tender }];
  const needed = Math.max(0, dueCents - sumOf(next));
  if (cash && needed > 0) {
    const handed = handedOver(cash);
    next.push(cashDraft(cash.key, Math.min(handed, needed), handed));
  }
  return next;
}

/** The drafts without the one of that key; the others keep their amounts as they are. */
export function removeDraft(drafts: readonly PayDraft[], key: string): { drafts: PayDraft[]; removed: PayDraft | null } {
  const removed = drafts.find((draft) => draft.key === key) ?? null;
  return { drafts: drafts.filter((draft) => draft.key !== key), removed };
}

/** The M-Pesa payment a draft holds a reservation of, or null. */
export function reservedPayment(draft: PayDraft | null): string | null {
  const uuid = draft?.tender.mpesa_c2b_payment_uuid;
  return typeof uuid === 'string' && uuid !== '' ? uuid : null;
}

export interface SettleFacts {
  totalCents: number;
  dueCents: number;
  payBackCents: number;
  hasExchange: boolean;
  remainingCents: number;
  progress: TenderProgress | null;
}

/** Which figure the summary shows; the first rule that matches wins. */
export function settleState(facts: SettleFacts): SettleState {
  if (facts.payBackCents > 0) return 'pay_back';
  if (facts.dueCents === 0 && facts.hasExchange) return 'covered';
  if (facts.totalCents === 0) return 'nothing';
  if ((facts.progress?.over_cents ?? 0) > 0) return 'over';
  if (facts.remainingCents > 0) return 'left';
  return 'change';
}

/** Cents written as shillings in their shortest form: 123450 gives "1234.5", 120000 gives "1200". */
export function shillingsText(cents: number): string {
  const whole = Math.floor(cents / 100);
  const rest = cents % 100;
  if (rest === 0) return String(whole);
  return `${whole}.${String(rest).padStart(2, '0').replace(/0$/, '')}`;
}

/** The amount put into the field of a non-cash tab: the next guest's share capped at what is left, else what is left. */
export function suggestedAmount(remainingCents: number, nextShareCents: number | null): string {
  const amount = nextShareCents === null ? remainingCents : Math.min(nextShareCents, remainingCents);
  return amount > 0 ? shillingsText(amount) : '';
}

/**
 * How many of the guests' shares are paid, counted in order: a share is paid once the payments together reach
 * it and every share before it, whatever the number of payments.
 */
export function sharesPaid(shares: readonly number[], paidCents: number): number {
  let reached = 0;
  let count = 0;
  for (const share of shares) {
    reached += share;
    if (reached > paidCents) break;
    count += 1;
  }
  return count;
}

/** What is left of the first guest's share not yet paid, when the bill is split by guests and not all have paid. */
export function nextShare(shares: readonly number[], paidCents: number): number | null {
  if (shares.length < 2) return null;
  const count = sharesPaid(shares, paidCents);
  if (count === shares.length) return null;
  const reached = shares.slice(0, count + 1).reduce((sum, share) => sum + share, 0);
  return reached - paidCents;
}

export interface TenderKey {
  key: string;
  method: string;
  label: string;
}

/** The pay keys; a key matches whatever its case. */
export const tenderKeys: readonly TenderKey[] = [
  { key: 'c', method: 'cash', label: 'Cash' },
  { key: 'm', method: 'mpesa', label: 'M-Pesa' },
  { key: 'k', method: 'card', label: 'Card' },
  { key: 'r', method: 'credit', label: 'Credit (pay later)' },
  { key: 'a', method: 'account', label: 'Company account' },
];

export interface TabChoice {
  tab: PayTab;
  label: string;
  hint: string;
}

const TABS: readonly TabChoice[] = [
  { tab: 'cash', label: 'Cash', hint: 'C' },
  { tab: 'mpesa', label: 'M-Pesa', hint: 'M' },
  { tab: 'card', label: 'Card', hint: 'K' },
  { tab: 'credit', label: 'Credit (pay later)', hint: 'R' },
];

/** The tabs offered, in their order; credit also needs a customer who may buy on credit. */
export function offeredTabs(accepts: (method: string) => boolean, creditCustomer: boolean): TabChoice[] {
  return TABS.filter((choice) => accepts(choice.tab) && (choice.tab !== 'credit' || creditCustomer));
}

/** The tab a pressed key chooses, or null (the account row is never offered here). */
export function tabForKey(key: string, offered: readonly TabChoice[]): PayTab | null {
  const row = tenderKeys.find((entry) => entry.key === key.toLowerCase());
  if (!row) return null;
  return offered.find((choice) => choice.tab === row.method)?.tab ?? null;
}

const METHOD_WORDS: Readonly<Record<string, string>> = {
  cash: 'cash',
  mpesa: 'M-Pesa',
  card: 'card',
  credit: 'taking it off what they owe',
  account: 'the company account',
  bank_transfer: 'bank transfer',
  other: 'the way they paid',
};

/** Words for a method in a give-back sentence, or null for a method outside the table. */
export function methodWords(method: string): string | null {
  return Object.hasOwn(METHOD_WORDS, method) ? METHOD_WORDS[method] : null;
}

/** Money rounded to whole shillings, as deposits are shown. */
export function roundedToShillings(cents: number): number {
  return Math.round(cents / 100) * 100;
}
