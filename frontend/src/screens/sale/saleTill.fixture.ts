// The app store's fake till for the sale screens' tests, where an answer may also be worked out from the call's
// arguments (a function) or be held back until the test lets it go.
import { vi } from 'vitest';
import { FakeTill, refusal, refusalOf } from '../../lib/appStore.fixture';
import { PLUGIN_KEY_PREFIX } from '../../lib/bridge/invoke';
import type { CompletedSale } from './pay';

type Args = { [key: string]: unknown };

export interface HeldCall {
  args: Args;
  answer(value: unknown): void;
  refuse(code: string): void;
}

export class SaleTill extends FakeTill {
  /** Answers worked out from the arguments; they may throw a refusal. */
  computed: Record<string, (args: Args) => unknown> = {};
  /** Commands whose calls wait in `held` until answered. */
  holding = new Set<string>();
  readonly held: Record<string, HeldCall[]> = {};

  constructor() {
    super();
    this.ready();
    this.transport.answerWith((call) => {
      const name = call.key.slice(PLUGIN_KEY_PREFIX.length);
      if (this.holding.has(name)) {
        return new Promise((resolve, reject) => {
          (this.held[name] ??= []).push({
            args: call.args,
            answer: resolve,
            refuse: (code) => reject(refusal(code)),
          });
        });
      }
      if (Object.hasOwn(this.computed, name)) return this.computed[name](call.args);
      if (Object.hasOwn(this.refusals, name)) throw refusalOf(this.refusals[name]);
      if (!Object.hasOwn(this.answers, name)) throw refusal('unknown', `Command ${name} not found`);
      return this.answers[name];
    });
  }

  /** The arguments of every call of the command, in order. */
  callsOf(command: string): Args[] {
    return this.transport.calls.filter((call) => call.key === PLUGIN_KEY_PREFIX + command).map((call) => call.args);
  }
}

/** What the command layer answers to "tender_progress". */
export function tenderProgress(args: Args) {
  const total = Number(args.totalCents);
  const tenders = (args.tenders as { method: string; amount_cents: number; tendered_cents?: number }[]) ?? [];
  const paid = tenders.reduce((sum, tender) => sum + Math.max(0, tender.amount_cents), 0);
  const cashOver = tenders
    .filter((tender) => tender.method === 'cash')
    .reduce((sum, tender) => sum + Math.max(0, (tender.tendered_cents ?? tender.amount_cents) - tender.amount_cents), 0);
  return {
    total_cents: total,
    paid_cents: paid,
    remaining_cents: Math.max(0, total - paid),
    over_cents: Math.max(0, paid - total),
    change_cents: cashOver,
    complete: paid === total,
  };
}

export function completedSale(fields: Partial<CompletedSale> = {}): CompletedSale {
  return {
    sale_uuid: 'sale-1',
    receipt_number: 'T01-0042',
    total_cents: 100000,
    paid_cents: 100000,
    change_cents: 0,
    payment_method: 'cash',
    points_estimate: null,
    print_job_uuid: 'job-1',
    drawer_opened: true,
    receipt_preview: '',
    sold_offline: false,
    receipt_sms_to: null,
    ...fields,
  };
}

/**
 * A till that answers what the sale screen asks while opening (an empty catalogue, no kept sale, no scale) plus
 * `answers`; the clock stands at `now` when given and the window is a till's 1366 pixels wide.
 */
export function saleScreenTill(answers: Record<string, unknown> = {}, now?: number): SaleTill {
  if (now !== undefined) {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
  }
  Object.defineProperty(window, 'innerWidth', { value: 1366, configurable: true, writable: true });
  const till = new SaleTill();
  till.answers = {
    ...till.answers,
    quick_keys: { layout_uuid: null, name: 'Main', columns: 4, pages: 0, keys: [] },
    categories: [],
    all_items: [],
    category_items: [],
    search_catalogue: [],
    item_images: {},
    open_sale: null,
    save_open_sale: null,
    clear_open_sale: null,
    ...answers,
  };
  till.refusals.scale_status = 'unknown';
  return till;
}
