// The restaurant screens' one state: the floor plan model, the bill being worked on and the page showing it,
// the bookings lists, and the road of a payment (hold, renewal, release). One store for the whole frontend; it
// outlives the restaurant screen, so the last page and bill are there when the screen comes back.
import { appStore } from './appStore.svelte';
import { tillCommands, toCommandFailure, type JsonObject } from './bridge';
import { errorMessage } from './errorTexts';
import { handingOver } from './handOver';
import { setSharedBills } from './format';
import { LatestCall } from './latestCall';
import { lostPaymentTexts, reservedPayments, type KeptPayment } from './lostPayments';
import { amountDue, equalShares } from './restaurantFormat';
import { payTypeAhead } from './typeAhead';
import type {
  FloorPlanView,
  ReservationView,
  ReservationsView,
  RestaurantView,
  TabHoldResult,
  TabSummary,
  TabView,
  WaitlistView,
} from './restaurantRecords';

export type RestaurantPage =
  | 'floor'
  | 'order'
  | 'bill'
  | 'split'
  | 'tickets'
  | 'pay'
  | 'receipt'
  | 'sold_out'
  | 'reservations';

export interface EqualSplit {
  saleUuid: string;
  parts: number;
}

/** A bill's pay screen as the till core keeps it (the answer of "bill_payment"). */
interface KeptBillPayment {
  staff_uuid: string;
  sale_uuid: string;
  payment: { parts?: unknown; drafts?: unknown; paying?: unknown } | null;
}

// After the frame that draws an answer just taken, or after 100 ms where no frame comes (a hidden window).
function afterNextFrame(work: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    work();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, typeof requestAnimationFrame === 'function' ? 100 : 0);
}

function failureText(caught: unknown): string {
  return errorMessage(toCommandFailure(caught));
}

export class RestaurantStore {
  view = $state.raw<RestaurantView | null>(null);
  bill = $state.raw<TabView | null>(null);
  page = $state<RestaurantPage>('floor');
  planUuid = $state<string | null>(null);
  error = $state<string | null>(null);
  equalSplit = $state.raw<EqualSplit | null>(null);
  /** The answer of the last bill payment (a completed sale), for the receipt page. */
  paidSale = $state.raw<unknown>(null);
  openedAt = $state(0);
  paying = $state(false);
  reservations = $state.raw<ReservationsView | null>(null);
  waitlist = $state.raw<WaitlistView | null>(null);
  /** The payments a bill's pay screen had when the page started again; its pay screen starts from them. */
  keptDrafts: { saleUuid: string; drafts: KeptPayment[] } | null = null;

  // The writes of the kept payment, one after another.
  private keeping: Promise<unknown> = Promise.resolve();

  // Bill changes of this screen still waiting for their answers, and what waits for them to end.
  private changesInFlight = 0;
  private afterChanges: (() => void) | null = null;

  // Each kind of list load is numbered; only the latest one started may change its list.
  private readonly viewLoads = new LatestCall();
  private readonly reservationLoads = new LatestCall();
  private readonly waitlistLoads = new LatestCall();

  readonly plan: FloorPlanView | null = $derived.by(() => {
    const plans = this.view?.floor_plans ?? [];
    return plans.find((plan) => plan.uuid === this.planUuid) ?? plans[0] ?? null;
  });

  readonly openBills: TabSummary[] = $derived.by(() => {
    const view = this.view;
    if (view === null) return [];
    const onTables = view.floor_plans.flatMap((plan) =>
      plan.tables.flatMap((table) => (table.tab === null ? [] : [table.tab])),
    );
    // A stable sort: bills opened at the same moment keep the floor's order.
    return [...onTables, ...view.other_tabs].sort((a, b) => a.opened_at - b.opened_at);
  });

  readonly shares: number[] = $derived.by(() => {
    const split = this.equalSplit;
    const bill = this.bill;
    if (split === null || bill === null || bill.summary.sale_uuid !== split.saleUuid) return [];
    return equalShares(amountDue(bill), split.parts);
  });

  readonly billsChangedElsewhere: TabSummary[] = $derived(this.openBills.filter((tab) => tab.conflict_kind !== null));

  /** Runs a bill change of this screen; work put off with `whenChangesEnd` waits until it has answered. */
  async changing<T>(change: () => Promise<T>): Promise<T> {
    this.changesInFlight += 1;
    try {
      return await change();
    } finally {
      this.changesInFlight -= 1;
      const after = this.changesInFlight === 0 ? this.afterChanges : null;
      if (after !== null) {
        this.afterChanges = null;
        // A change started meanwhile puts it off again: its reads never cross a change's answer.
        afterNextFrame(() => this.whenChangesEnd(after));
      }
    }
  }

  /**
   * Runs `work` now, or once the bill changes in flight have answered and their answers are drawn: the bills
   * changed event of a change comes before its answer, and reloads started then would hold up the answer. The
   * last work put off is the one run.
   */
  whenChangesEnd(work: () => void): void {
    if (this.changesInFlight === 0) work();
    else this.afterChanges = work;
  }

  async load(): Promise<void> {
    void this.loadReservations();
    const call = this.viewLoads.begin();
    try {
      const view = await tillCommands.restaurantView<RestaurantView>();
      if (!this.viewLoads.isLatest(call)) return;
      this.view = view;
      setSharedBills(view.shared_bills);
      this.error = null;
    } catch (caught) {
      if (this.viewLoads.isLatest(call)) this.error = failureText(caught);
    }
  }

  async loadReservations(): Promise<void> {
    void this.loadWaitlist();
    const call = this.reservationLoads.begin();
    const answer = await tillCommands.reservations<ReservationsView>().catch(() => null);
    if (this.reservationLoads.isLatest(call)) this.reservations = answer;
  }

  async loadWaitlist(): Promise<void> {
    const call = this.waitlistLoads.begin();
    const answer = await tillCommands.waitlist<WaitlistView>().catch(() => null);
    if (this.waitlistLoads.isLatest(call)) this.waitlist = answer;
  }

  reservationFor(uuid: string | null | undefined): ReservationView | null {
    if (!uuid) return null;
    return this.reservations?.reservations.find((reservation) => reservation.uuid === uuid) ?? null;
  }

  async open(saleUuid: string, page: RestaurantPage = 'order'): Promise<void> {
    const session = appStore.session;
    if (!session) return;
    let bill: TabView;
    try {
      bill = await tillCommands.tab<TabView>(session, saleUuid);
    } catch (caught) {
      appStore.notify(failureText(caught), 'error');
      return;
    }
    this.bill = bill;
    this.openedAt = Date.now();
    this.error = null;
    void this.refreshOpened(bill);
    if (page === 'pay') await this.startPayment();
    else this.page = page;
  }

  // The back office's copy of a bill just opened; it never replaces another bill, a bill being paid or a newer one.
  private async refreshOpened(opened: TabView): Promise<void> {
    const session = appStore.session;
    if (!session) return;
    let fresh: TabView;
    try {
      fresh = await tillCommands.refreshTab<TabView>(session, opened.summary.sale_uuid);
    } catch {
      return;
    }
    const shown = this.bill;
    if (shown !== opened || this.paying || fresh.tab_version < shown.tab_version) return;
    this.bill = fresh;
  }

  addedSinceOpened(time: number | null | undefined): boolean {
    return time !== null && time !== undefined && this.openedAt > 0 && time > this.openedAt;
  }

  async startPayment(): Promise<void> {
    const session = appStore.session;
    const bill = this.bill;
    if (!session || bill === null || this.paying) return;
    const saleUuid = bill.summary.sale_uuid;
    this.paying = true;
    // The cash typed meanwhile goes into the pay screen's field.
    payTypeAhead.start();
    let answer: TabHoldResult;
    try {
      answer = await tillCommands.holdTabForPayment<TabHoldResult>(session, saleUuid);
    } catch (caught) {
      payTypeAhead.take();
      if (!this.stillPaying(saleUuid)) return;
      this.paying = false;
      appStore.notify(failureText(caught), 'error');
      if (toCommandFailure(caught).code === 'tab_not_open') this.backToFloor();
      return;
    }
    if (!this.stillPaying(saleUuid)) {
      // The waiter left while the hold was asked for: let the hold go again.
      payTypeAhead.take();
      void tillCommands.releaseTabHold(session, saleUuid).catch(() => undefined);
      return;
    }
    this.bill = answer.tab;
    if (answer.changed) {
      payTypeAhead.take();
      this.paying = false;
      this.page = 'bill';
      appStore.notify(`${answer.tab.summary.place} changed on another device. Check the bill.`, 'warning');
    } else {
      this.page = 'pay';
    }
  }

  /**
   * Pays the current bill in `parts` equal shares (the split page's "Pay in n parts"): the pay page suggests
   * one guest's share after another. A separate bill is paid with `open(saleUuid, 'pay')`.
   */
  async payInParts(parts: number): Promise<void> {
    const bill = this.bill;
    if (bill === null || this.paying) return;
    this.equalSplit = { saleUuid: bill.summary.sale_uuid, parts };
    this.keepPayment([]);
    await this.startPayment();
  }

  /**
   * Writes the current bill's pay screen as it stands to the till core: the equal parts it is paid in and the
   * payments added, so that a new page or a restart finds them. Nothing left to keep forgets it.
   */
  keepPayment(drafts: readonly object[]): void {
    const session = appStore.session;
    const bill = this.bill;
    if (!session || bill === null) return;
    const saleUuid = bill.summary.sale_uuid;
    const parts = this.equalSplit?.saleUuid === saleUuid ? this.equalSplit.parts : null;
    const payment = { parts, drafts: [...drafts], paying: this.paying };
    this.keepWrite(() =>
      parts === null && drafts.length === 0
        ? tillCommands.clearBillPayment(saleUuid)
        : tillCommands.saveBillPayment(session, saleUuid, payment as unknown as JsonObject),
    );
  }

  forgetPayment(saleUuid: string): void {
    if (this.keptDrafts?.saleUuid === saleUuid) this.keptDrafts = null;
    this.keepWrite(() => tillCommands.clearBillPayment(saleUuid));
  }

  private keepWrite(write: () => Promise<unknown>): void {
    const next = this.keeping.then(write).catch((caught) => appStore.notify(failureText(caught), 'warning'));
    this.keeping = next;
    void handingOver(next);
  }

  /** The payments kept for the bill, once: its pay screen starts from them. */
  takeKeptDrafts(saleUuid: string): KeptPayment[] {
    const kept = this.keptDrafts;
    this.keptDrafts = null;
    return kept?.saleUuid === saleUuid ? kept.drafts : [];
  }

  /**
   * After a new page or a restart: the bill whose pay screen the core kept comes back as it was, with its pay
   * screen and the payments added when it was showing. Payments that cannot come back (another person signed
   * in, the bill changed or is held elsewhere) are told, and forgotten.
   */
  async restoreKeptPayment(): Promise<void> {
    const session = appStore.session;
    if (!session || this.bill !== null) return;
    const kept = await tillCommands.billPayment<KeptBillPayment | null>().catch(() => null);
    if (kept === null || appStore.session !== session || this.bill !== null) return;
    const payment = kept.payment ?? {};
    const drafts = Array.isArray(payment.drafts) ? (payment.drafts as KeptPayment[]) : [];
    const parts = typeof payment.parts === 'number' && payment.parts >= 2 ? payment.parts : null;
    const saleUuid = kept.sale_uuid;
    if (kept.staff_uuid !== session.staff_uuid) {
      this.paymentLost(saleUuid, drafts);
      return;
    }
    this.equalSplit = parts === null ? null : { saleUuid, parts };
    this.keptDrafts = { saleUuid, drafts };
    const paying = payment.paying === true;
    await this.open(saleUuid, paying ? 'pay' : 'bill');
    // Read again: the opening changed it.
    const opened = this.bill as TabView | null;
    if (opened?.summary.sale_uuid !== saleUuid) {
      // The bill could not be opened again (closed meanwhile, or not read): its pay screen is not coming back.
      this.equalSplit = null;
      this.keptDrafts = null;
      this.paymentLost(saleUuid, drafts);
      return;
    }
    if (paying && this.page !== 'pay') {
      this.page = 'bill';
      this.keptDrafts = null;
      this.paymentLost(saleUuid, drafts, false);
      this.keepPayment([]);
    } else if (!paying) {
      this.keptDrafts = null;
    }
  }

  private paymentLost(saleUuid: string, drafts: readonly KeptPayment[], forget = true): void {
    for (const text of lostPaymentTexts(drafts)) appStore.notify(text, 'warning');
    for (const uuid of reservedPayments(drafts)) void tillCommands.releaseMpesaPayment(uuid).catch(() => undefined);
    if (forget) this.forgetPayment(saleUuid);
  }

  private stillPaying(saleUuid: string): boolean {
    return this.paying && this.bill?.summary.sale_uuid === saleUuid;
  }

  async renewPayment(): Promise<void> {
    const session = appStore.session;
    const bill = this.bill;
    if (!session || bill === null || !this.paying || this.page !== 'pay') return;
    try {
      await tillCommands.renewTabHold(session, bill.summary.sale_uuid);
    } catch (caught) {
      appStore.notify(failureText(caught), 'warning');
    }
  }

  async cancelPayment(): Promise<void> {
    this.page = 'bill';
    this.paying = false;
    this.keepPayment([]);
    const session = appStore.session;
    const bill = this.bill;
    if (!session || bill === null) return;
    await tillCommands.releaseTabHold(session, bill.summary.sale_uuid).catch(() => undefined);
  }

  async reloadBill(): Promise<void> {
    const session = appStore.session;
    if (!session) return;
    // A bill drawn while the read was on its way may be newer than what the read found (versions follow the
    // back office and may go down, so only the order tells): then the bill is read again.
    for (let shown = this.bill; shown !== null; shown = this.bill) {
      const saleUuid = shown.summary.sale_uuid;
      let fresh: TabView;
      try {
        fresh = await tillCommands.tab<TabView>(session, saleUuid);
      } catch (caught) {
        // Like a late answer, a failure never takes away a bill under payment or one opened since.
        if (this.paying || this.bill?.summary.sale_uuid !== saleUuid) return;
        this.bill = null;
        this.page = 'floor';
        appStore.notify(failureText(caught), 'warning');
        return;
      }
      if (this.paying && this.page === 'pay') return;
      if (this.bill?.summary.sale_uuid !== saleUuid) return;
      if (this.bill === shown) {
        this.bill = fresh;
        return;
      }
    }
  }

  use(view: TabView): void {
    const shown = this.bill;
    if (shown === null || shown.summary.sale_uuid !== view.summary.sale_uuid) this.openedAt = Date.now();
    // Changes in flight may answer out of order: an older version of the same bill never replaces a newer one.
    else if (view.tab_version < shown.tab_version) return;
    this.bill = view;
  }

  backToFloor(): void {
    const session = appStore.session;
    const bill = this.bill;
    if (this.paying && session && bill !== null) {
      void tillCommands.releaseTabHold(session, bill.summary.sale_uuid).catch(() => undefined);
    }
    if (bill !== null && (this.equalSplit !== null || this.paying)) this.forgetPayment(bill.summary.sale_uuid);
    this.bill = null;
    this.paying = false;
    this.equalSplit = null;
    this.page = 'floor';
    void this.load();
  }

  /** On a PIN-only till every waiter signs in for each action: back to the floor and signed out. */
  async afterWaiterAction(): Promise<void> {
    if (!appStore.quickSignIn) return;
    if (this.bill !== null) this.forgetPayment(this.bill.summary.sale_uuid);
    this.bill = null;
    this.page = 'floor';
    this.equalSplit = null;
    await appStore.signOut();
  }
}

export const restaurantStore = new RestaurantStore();
