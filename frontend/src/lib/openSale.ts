// Keeping the sale in progress on the till while the sale screen is shown, so that a restart does not lose it:
// restored once when the screen opens, written 250 ms after the last change, at once when its payments change
// and when it closes.
import { tillCommands, toCommandFailure, type JsonObject, type Session } from './bridge';
import { errorMessage } from './errorTexts';
import { handingOver, putOff } from './handOver';
import { lostPaymentTexts, reservedPayments, type KeptPayment } from './lostPayments';
import { isSaleSnapshot, type SaleSnapshot, type SaleStore } from './saleStore.svelte';

export const SAVE_DELAY_MS = 250;

/** The answer of "open_sale": the kept sale with the staff member it belongs to, or null. */
export interface KeptSale {
  staff_uuid: string;
  sale: unknown;
  [field: string]: unknown;
}

export interface OpenSaleHost {
  session(): Session | null;
  noun(): string;
  Noun(): string;
  notify(text: string, tone: 'info' | 'warning' | 'error'): void;
  /** Shown on the sale screen as an error message. */
  showError(text: string): void;
}

export class OpenSaleKeeper {
  restored = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Withdraws the write put off by the timer from a hand-over.
  private withdraw: (() => void) | null = null;
  private readonly writeNow = () => this.flush();
  private waiting: { session: Session; snapshot: SaleSnapshot } | null = null;
  private lastSession: Session | null = null;
  // The pay screen's payments as last written.
  private keptDrafts = '[]';

  constructor(
    private readonly store: SaleStore,
    private readonly host: OpenSaleHost,
  ) {}

  /** Runs once; answers whether the pay screen should open again for the restored sale. */
  async restore(): Promise<boolean> {
    if (this.restored) return false;
    const session = this.host.session();
    if (!session) return false;
    try {
      if (this.store.isEmpty) await this.takeKept(session);
    } catch (caught) {
      this.host.showError(errorMessage(toCommandFailure(caught)));
    }
    this.restored = true;
    return this.store.paying && !this.store.isEmpty;
  }

  private async takeKept(session: Session): Promise<void> {
    const kept = await tillCommands.openSale<KeptSale | null>();
    if (!kept || !isSaleSnapshot(kept.sale) || kept.sale.cart.lines.length === 0) return;
    if (kept.staff_uuid === session.staff_uuid) {
      this.store.restore(kept.sale);
      return;
    }
    await tillCommands.parkSale(
      session,
      kept.sale.cart as unknown as JsonObject,
      `${this.host.Noun()} kept at restart`,
      kept.staff_uuid,
    );
    this.host.notify(`Another cashier's ${this.host.noun()} is in Suspended ${this.host.noun()}s.`, 'warning');
    // A suspended sale keeps its lines, not the payments its pay screen had.
    const drafts = Array.isArray(kept.sale.pay_drafts) ? (kept.sale.pay_drafts as unknown as KeptPayment[]) : [];
    for (const text of lostPaymentTexts(drafts)) this.host.notify(text, 'warning');
    for (const uuid of reservedPayments(drafts)) void tillCommands.releaseMpesaPayment(uuid).catch(() => undefined);
  }

  /** The snapshot or the session changed: write the snapshot as it is now, 250 ms after the last change. */
  changed(snapshot: SaleSnapshot, session: Session | null): void {
    if (!this.restored || !session) return;
    this.lastSession = session;
    this.waiting = { session, snapshot };
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    // A payment added or taken off is money in the drawer: kept at once.
    if (JSON.stringify(snapshot.pay_drafts ?? []) !== this.keptDrafts) {
      void handingOver(this.flush());
      return;
    }
    this.timer = setTimeout(() => void handingOver(this.flush()), SAVE_DELAY_MS);
    // A renewal of the page meanwhile waits for it: an emptied sale must not come back.
    this.withdraw = putOff(this.writeNow);
  }

  /**
   * The screen closes: once `inFlight` (lines on their way into the store) has ended, writes the store as it is
   * then for the last session seen. The page waits for it before it may start again.
   */
  close(inFlight: readonly Promise<unknown>[] = []): Promise<void> {
    return handingOver(
      Promise.allSettled(inFlight).then(() => {
        const session = this.waiting?.session ?? this.lastSession;
        if (this.restored && session) this.waiting = { session, snapshot: this.store.snapshot() };
        return this.flush();
      }),
    );
  }

  /** Writes a waiting save at once. */
  async flush(): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.withdraw?.();
    this.withdraw = null;
    const waiting = this.waiting;
    this.waiting = null;
    if (!waiting) return;
    this.keptDrafts = JSON.stringify(waiting.snapshot.pay_drafts ?? []);
    try {
      if (waiting.snapshot.cart.lines.length > 0) {
        await tillCommands.saveOpenSale(waiting.session, waiting.snapshot as unknown as JsonObject);
      } else {
        await tillCommands.clearOpenSale();
      }
    } catch (caught) {
      this.host.showError(errorMessage(toCommandFailure(caught)));
    }
  }
}
