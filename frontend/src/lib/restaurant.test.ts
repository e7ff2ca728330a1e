// The restaurant store on a till whose answers the tests hold back: the derived plan, bills and shares, loads
// where the latest one started wins, opening a bill with its follow-up refresh, the road of a payment, reloads
// that never take a bill away under a payment or run before a change of this screen has answered, and signing
// the waiter out on a PIN-only till.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { staffSession } from './appStore.fixture';
import { appStore } from './appStore.svelte';
import { tillCommands } from './bridge';
import { errorMessage } from './errorTexts';
import { RestaurantStore } from './restaurant.svelte';
import {
  floorPlan,
  NOON,
  refusedWith,
  restaurantView,
  RestaurantTill,
  tableView,
  tabSummary,
  tabView,
} from './restaurant.fixture';

const HOUR = 3_600_000;

let till: RestaurantTill;
let store: RestaurantStore;

async function flush(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

function notices(): { tone: string; text: string }[] {
  return appStore.notices.map(({ tone, text }) => ({ tone, text }));
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  till = new RestaurantTill({
    restaurant_view: restaurantView(),
    reservations_view: { today: '2026-12-18', tomorrow: '2026-12-19', reservations: [] },
    waitlist_view: { entries: [] },
    release_tab_hold: null,
    sign_out: null,
    save_bill_payment: null,
    clear_bill_payment: null,
    bill_payment: null,
  });
  store = new RestaurantStore();
  appStore.session = staffSession();
  appStore.quickSignIn = false;
  appStore.notices = [];
});

afterEach(() => {
  appStore.session = null;
  appStore.quickSignIn = false;
  appStore.notices = [];
  till.close();
  vi.useRealTimers();
});

describe('what the store derives', () => {
  const plans = [floorPlan({ uuid: 'plan-a', name: 'Garden' }), floorPlan({ uuid: 'plan-b', name: 'Hall' })];

  test.each([
    { name: 'no plan picked: the first', planUuid: null, plan: 'plan-a' },
    { name: 'a plan picked', planUuid: 'plan-b', plan: 'plan-b' },
    { name: 'a plan no longer in the view: the first', planUuid: 'plan-gone', plan: 'plan-a' },
  ])('plan, $name', ({ planUuid, plan }) => {
    store.view = restaurantView({ floor_plans: plans });
    store.planUuid = planUuid;
    expect(store.plan?.uuid).toBe(plan);
  });

  test('plan without a view or without plans is none', () => {
    expect(store.plan).toBeNull();
    store.view = restaurantView({ floor_plans: [] });
    expect(store.plan).toBeNull();
  });

  test('open bills run by opening time, equal times in floor order, takeaways after tables', () => {
    const atTable = (uuid: string, openedAt: number) =>
      tableView({ uuid: `table-${uuid}`, tab: tabSummary({ sale_uuid: uuid, opened_at: openedAt }) });
    store.view = restaurantView({
      floor_plans: [floorPlan({ tables: [atTable('table-noon', NOON), tableView({ uuid: 'free' }), atTable('table-ten', NOON - 2 * HOUR)] })],
      other_tabs: [
        tabSummary({ sale_uuid: 'takeaway-eleven', order_type: 'takeaway', opened_at: NOON - HOUR }),
        tabSummary({ sale_uuid: 'takeaway-noon', order_type: 'takeaway', opened_at: NOON }),
      ],
    });
    expect(store.openBills.map((tab) => tab.sale_uuid)).toEqual(['table-ten', 'takeaway-eleven', 'table-noon', 'takeaway-noon']);
    expect(new RestaurantStore().openBills).toEqual([]);
  });

  test('bills changed elsewhere are the open bills with a conflict', () => {
    store.view = restaurantView({
      other_tabs: [
        tabSummary({ sale_uuid: 'calm' }),
        tabSummary({ sale_uuid: 'voided-elsewhere', conflict_kind: 'tab.voided' }),
      ],
    });
    expect(store.billsChangedElsewhere.map((tab) => tab.sale_uuid)).toEqual(['voided-elsewhere']);
  });

  test.each([
    { name: 'split of the bill shown', split: 'sale-1', shares: [334, 333, 333] },
    { name: 'split chosen for another bill', split: 'sale-2', shares: [] },
  ])('shares, $name', ({ split, shares }) => {
    store.bill = tabView({ bill: { ...tabView().bill, total_cents: 1500, due_cents: 1000 } });
    store.equalSplit = { saleUuid: split, parts: 3 };
    expect(store.shares).toEqual(shares);
  });

  test.each([
    { name: 'no time', time: null, openedAt: NOON, added: false },
    { name: 'before the bill was opened here', time: NOON - 1, openedAt: NOON, added: false },
    { name: 'after it', time: NOON + 1, openedAt: NOON, added: true },
    { name: 'no bill opened yet', time: NOON + 1, openedAt: 0, added: false },
  ])('added since opened: $name', ({ time, openedAt, added }) => {
    store.openedAt = openedAt;
    expect(store.addedSinceOpened(time)).toBe(added);
  });
});

describe('loading the lists', () => {
  test('a view load keeps the view, clears the error and sets the shared-bills wording', async () => {
    till.answers.restaurant_view = restaurantView({ shared_bills: true });
    store.error = 'old';
    await store.load();
    expect(store.view?.shared_bills).toBe(true);
    expect(store.error).toBeNull();
    expect(errorMessage({ code: 'tab_not_open', message: '', detail: {} })).toBe('That bill was paid or closed on another device.');
    till.answers.restaurant_view = restaurantView({ shared_bills: false });
    await store.load();
    expect(errorMessage({ code: 'tab_not_open', message: '', detail: {} })).toBe('That bill is closed.');
  });

  test('a failed view load shows its text and keeps the old view', async () => {
    await store.load();
    const old = store.view;
    till.answers.restaurant_view = refusedWith('database_busy');
    await store.load();
    expect(store.view).toBe(old);
    expect(store.error).toBe('The till is busy printing or syncing. Try again in a moment.');
  });

  test('a view load also loads the reservations and the waitlist; their failures leave nothing', async () => {
    await store.load();
    await flush();
    expect(store.reservations?.today).toBe('2026-12-18');
    expect(store.waitlist).toEqual({ entries: [] });
    till.answers.reservations_view = refusedWith('database_busy');
    till.answers.waitlist_view = refusedWith('database_busy');
    await store.loadReservations();
    await flush();
    expect(store.reservations).toBeNull();
    expect(store.waitlist).toBeNull();
  });

  test.each([
    { command: 'restaurant_view', run: (s: RestaurantStore) => s.load(), read: (s: RestaurantStore) => s.view },
    { command: 'reservations_view', run: (s: RestaurantStore) => s.loadReservations(), read: (s: RestaurantStore) => s.reservations },
    { command: 'waitlist_view', run: (s: RestaurantStore) => s.loadWaitlist(), read: (s: RestaurantStore) => s.waitlist },
  ])('$command: a stale answer or failure after a newer answer changes nothing', async ({ command, run, read }) => {
    till.held.add(command);
    void run(store);
    void run(store);
    const older = till.next(command);
    const newer = till.next(command);
    const fresh = { marker: 'newer', floor_plans: [], other_tabs: [], sold_out: [], reservations: [], entries: [] };
    newer.answer(fresh);
    await flush();
    older.answer({ marker: 'older', floor_plans: [], other_tabs: [], sold_out: [], reservations: [], entries: [] });
    await flush();
    expect(read(store)).toBe(fresh);
    void run(store);
    void run(store);
    till.next(command).refuse('database_busy');
    till.next(command).answer(fresh);
    await flush();
    expect(read(store)).toBe(fresh);
    expect(store.error).toBeNull();
  });

  test('reservationFor finds a reservation by its uuid', async () => {
    till.answers.reservations_view = { today: 'd', tomorrow: 'e', reservations: [{ uuid: 'res-1' }, { uuid: 'res-2' }] };
    await store.loadReservations();
    expect(store.reservationFor('res-2')?.uuid).toBe('res-2');
    expect(store.reservationFor('res-9')).toBeNull();
    expect(store.reservationFor(null)).toBeNull();
  });
});

describe('opening a bill', () => {
  test('without a session nothing is asked', async () => {
    appStore.session = null;
    await store.open('sale-1');
    expect(till.commands()).toEqual([]);
  });

  test('the bill is shown on the order page, then its refresh is taken when it is not older', async () => {
    till.answers.tab = tabView({ tab_version: 3 });
    till.held.add('refresh_tab');
    store.error = 'old';
    vi.setSystemTime(NOON + 5000);
    await store.open('sale-1');
    expect(store.page).toBe('order');
    expect(store.bill?.tab_version).toBe(3);
    expect(store.openedAt).toBe(NOON + 5000);
    expect(store.error).toBeNull();
    till.next('refresh_tab').answer(tabView({ tab_version: 4 }));
    await flush();
    expect(store.bill?.tab_version).toBe(4);
  });

  test.each([
    { name: 'a lower version', version: 2, before: () => {} },
    { name: 'an answer after another bill was opened', version: 9, before: () => (store.bill = tabView({}, { sale_uuid: 'sale-2' })) },
    { name: 'an answer while paying', version: 9, before: () => (store.paying = true) },
  ])('the refresh is dropped: $name', async ({ version, before }) => {
    till.answers.tab = tabView({ tab_version: 3 });
    till.held.add('refresh_tab');
    await store.open('sale-1');
    before();
    const shown = store.bill;
    till.next('refresh_tab').answer(tabView({ tab_version: version }));
    await flush();
    expect(store.bill).toBe(shown);
  });

  test('a failed open says why and leaves the bill and page', async () => {
    till.answers.tab = refusedWith('tab_not_open');
    store.page = 'floor';
    await store.open('sale-1');
    expect(store.bill).toBeNull();
    expect(store.page).toBe('floor');
    expect(notices()).toEqual([{ tone: 'error', text: 'That bill is closed.' }]);
  });

  test('a failed refresh is ignored', async () => {
    till.answers.tab = tabView();
    till.answers.refresh_tab = refusedWith('offline');
    await store.open('sale-1');
    await flush();
    expect(store.bill?.summary.sale_uuid).toBe('sale-1');
    expect(notices()).toEqual([]);
  });
});

describe('paying', () => {
  beforeEach(() => {
    till.answers.tab = tabView({ tab_version: 3 });
    till.answers.refresh_tab = tabView({ tab_version: 3 });
  });

  test('opening for payment ends on the pay page with the hold\'s bill', async () => {
    till.answers.hold_tab_for_payment = { held: true, changed: false, tab: tabView({ tab_version: 4 }) };
    await store.open('sale-1', 'pay');
    expect(store.page).toBe('pay');
    expect(store.paying).toBe(true);
    expect(store.bill?.tab_version).toBe(4);
  });

  test('a hold whose bill changed on another device ends on the bill page with a warning', async () => {
    till.answers.hold_tab_for_payment = { held: false, changed: true, tab: tabView({ tab_version: 6 }, { place: 'T7' }) };
    await store.open('sale-1', 'pay');
    expect(store.page).toBe('bill');
    expect(store.paying).toBe(false);
    expect(store.bill?.tab_version).toBe(6);
    expect(notices()).toEqual([{ tone: 'warning', text: 'T7 changed on another device. Check the bill.' }]);
  });

  test('a hold failing because the bill is gone ends on the floor with a view load', async () => {
    till.answers.hold_tab_for_payment = refusedWith('tab_not_open');
    await store.open('sale-1', 'pay');
    await flush();
    expect(store.page).toBe('floor');
    expect(store.bill).toBeNull();
    expect(store.paying).toBe(false);
    expect(till.commands()).toContain('restaurant_view');
    expect(till.commands()).not.toContain('release_tab_hold');
    expect(notices()).toEqual([{ tone: 'error', text: 'That bill is closed.' }]);
  });

  test('another hold failure keeps the bill page', async () => {
    store.bill = tabView();
    store.page = 'bill';
    till.answers.hold_tab_for_payment = refusedWith('tab_payment_in_progress', { holder: 'Till 2' });
    await store.startPayment();
    expect(store.page).toBe('bill');
    expect(store.paying).toBe(false);
    expect(notices()).toEqual([{ tone: 'error', text: 'Being paid on Till 2.' }]);
  });

  test('paying in parts holds the bill with its equal split; the pay page gets the shares of what is due', async () => {
    store.bill = tabView({ bill: { ...tabView().bill, total_cents: 1000, due_cents: 1000 } });
    till.answers.hold_tab_for_payment = { held: true, changed: false, tab: store.bill };
    await store.payInParts(3);
    expect(store.page).toBe('pay');
    expect(store.equalSplit).toEqual({ saleUuid: 'sale-1', parts: 3 });
    expect(store.shares).toEqual([334, 333, 333]);
  });

  test('a payment is not started twice, nor without a bill', async () => {
    till.held.add('hold_tab_for_payment');
    await store.startPayment();
    store.bill = tabView();
    void store.startPayment();
    void store.startPayment();
    expect(till.count('hold_tab_for_payment')).toBe(1);
  });

  test('a hold answering after the waiter went back to the floor is let go', async () => {
    store.bill = tabView();
    till.held.add('hold_tab_for_payment');
    void store.startPayment();
    store.backToFloor();
    till.next('hold_tab_for_payment').answer({ held: true, changed: false, tab: tabView() });
    await flush();
    expect(store.page).toBe('floor');
    expect(store.bill).toBeNull();
    expect(till.count('release_tab_hold')).toBe(2);
  });

  test('the hold is renewed only while paying on the pay page; a failed renewal warns', async () => {
    till.answers.renew_tab_hold = true;
    store.bill = tabView();
    await store.renewPayment();
    store.paying = true;
    store.page = 'bill';
    await store.renewPayment();
    expect(till.count('renew_tab_hold')).toBe(0);
    store.page = 'pay';
    await store.renewPayment();
    expect(till.count('renew_tab_hold')).toBe(1);
    till.answers.renew_tab_hold = refusedWith('tab_payment_in_progress', { holder: 'Till 2' });
    await store.renewPayment();
    expect(store.page).toBe('pay');
    expect(notices()).toEqual([{ tone: 'warning', text: 'Being paid on Till 2.' }]);
  });

  test('cancelling shows the bill and lets the hold go, whatever the release answers', async () => {
    store.bill = tabView();
    store.paying = true;
    store.page = 'pay';
    till.answers.release_tab_hold = refusedWith('offline');
    await store.cancelPayment();
    expect(store.page).toBe('bill');
    expect(store.paying).toBe(false);
    expect(till.argsOf('release_tab_hold')?.saleUuid).toBe('sale-1');
    expect(notices()).toEqual([]);
  });

  test('back to the floor while paying lets the hold go and forgets the bill and split', async () => {
    store.bill = tabView();
    store.paying = true;
    store.page = 'pay';
    store.equalSplit = { saleUuid: 'sale-1', parts: 2 };
    store.backToFloor();
    expect(till.count('release_tab_hold')).toBe(1);
    expect([store.bill, store.paying, store.equalSplit, store.page]).toEqual([null, false, null, 'floor']);
    await flush();
    expect(till.count('restaurant_view')).toBe(1);
  });
});

describe('reloading the bill', () => {
  beforeEach(() => {
    store.bill = tabView({ tab_version: 3 });
    store.page = 'order';
  });

  // A bill's version drops when the back office confirms its changes without naming its version.
  test.each([5, 1])('a reload takes the fresh bill, of version %i', async (version) => {
    till.answers.tab = tabView({ tab_version: version });
    await store.reloadBill();
    expect(store.bill?.tab_version).toBe(version);
  });

  test('a reload answering after a change of the bill was drawn reads the bill again', async () => {
    till.held.add('tab');
    const reload = store.reloadBill();
    store.use(tabView({ tab_version: 4 }));
    till.next('tab').answer(tabView({ tab_version: 3 }));
    await flush();
    expect(store.bill?.tab_version).toBe(4);
    const again = tabView({ tab_version: 1 });
    till.next('tab').answer(again);
    await reload;
    expect(store.bill).toBe(again);
  });

  test('a failed reload goes back to the floor with a warning', async () => {
    till.answers.tab = refusedWith('tab_not_open');
    await store.reloadBill();
    expect(store.bill).toBeNull();
    expect(store.page).toBe('floor');
    expect(notices()).toEqual([{ tone: 'warning', text: 'That bill is closed.' }]);
  });

  test.each([
    { name: 'an answer while paying on the pay page', answer: tabView({ tab_version: 5 }) },
    { name: 'a failure while paying', answer: null },
  ])('$name is dropped', async ({ answer }) => {
    store.paying = true;
    store.page = 'pay';
    const shown = store.bill;
    till.answers.tab = answer ?? refusedWith('tab_not_open');
    await store.reloadBill();
    expect(store.bill).toBe(shown);
    expect(store.page).toBe('pay');
    expect(notices()).toEqual([]);
  });

  test('a reload answering after another bill was opened leaves that bill', async () => {
    till.held.add('tab');
    void store.reloadBill();
    const other = tabView({}, { sale_uuid: 'sale-2' });
    store.bill = other;
    till.next('tab').answer(tabView({ tab_version: 9 }));
    await flush();
    expect(store.bill).toBe(other);
  });
});

describe('reloads while a change of this screen is in flight', () => {
  const reload = () =>
    store.whenChangesEnd(() => {
      void store.load();
      void store.reloadBill();
    });

  test.each([
    { name: 'it answers', refused: false },
    { name: 'it fails', refused: true },
  ])('wait until $name, then run once', async ({ refused }) => {
    store.bill = tabView({ tab_version: 3 });
    till.answers.tab = tabView({ tab_version: 5 });
    till.held.add('add_to_tab');
    const change = store.changing(() => tillCommands.addToTab(staffSession(), 'sale-1', [], false)).catch(() => null);
    reload();
    reload();
    await flush();
    expect([till.count('restaurant_view'), till.count('tab')]).toEqual([0, 0]);
    if (refused) till.next('add_to_tab').refuse('tab_not_open');
    else till.next('add_to_tab').answer(tabView({ tab_version: 4 }));
    await change;
    await flush();
    expect([till.count('restaurant_view'), till.count('tab')]).toEqual([1, 1]);
    expect(store.bill?.tab_version).toBe(5);
  });

  test('a change started before they run puts them off again', async () => {
    store.bill = tabView();
    till.answers.tab = tabView();
    till.held.add('add_to_tab');
    const add = () => store.changing(() => tillCommands.addToTab(staffSession(), 'sale-1', [], false));
    const first = add();
    reload();
    till.next('add_to_tab').answer(tabView());
    await first;
    const second = add();
    await flush();
    expect(till.count('tab')).toBe(0);
    till.next('add_to_tab').answer(tabView());
    await second;
    await flush();
    expect([till.count('restaurant_view'), till.count('tab')]).toEqual([1, 1]);
  });

  test('with nothing in flight they run at once', () => {
    store.bill = tabView();
    till.answers.tab = tabView();
    reload();
    expect([till.count('restaurant_view'), till.count('tab')]).toEqual([1, 1]);
  });
});

describe('taking bills from the commands', () => {
  test('use keeps the opening time while the same bill stays, and resets it for another', () => {
    store.use(tabView());
    expect(store.openedAt).toBe(NOON);
    vi.setSystemTime(NOON + 60_000);
    store.use(tabView({ tab_version: 2 }));
    expect(store.openedAt).toBe(NOON);
    expect(store.bill?.tab_version).toBe(2);
    store.use(tabView({}, { sale_uuid: 'sale-2' }));
    expect(store.openedAt).toBe(NOON + 60_000);
  });

  test('an answer older than the bill shown, from changes answering out of order, is not drawn', () => {
    store.use(tabView({ tab_version: 3 }));
    store.use(tabView({ tab_version: 1 }));
    expect(store.bill?.tab_version).toBe(3);
    store.use(tabView({ tab_version: 3 }));
    store.use(tabView({ tab_version: 4 }));
    expect(store.bill?.tab_version).toBe(4);
    // Another bill is drawn whatever its version.
    store.use(tabView({ tab_version: 1 }, { sale_uuid: 'sale-2' }));
    expect(store.bill?.summary.sale_uuid).toBe('sale-2');
  });

  test.each([
    { name: 'a PIN-only till signs the waiter out and shows the floor', quick: true, bill: null, page: 'floor', signedOut: true },
    { name: 'another till changes nothing', quick: false, bill: 'sale-1', page: 'order', signedOut: false },
  ])('after a waiter\'s action, $name', async ({ quick, bill, page, signedOut }) => {
    appStore.quickSignIn = quick;
    store.bill = tabView();
    store.page = 'order';
    await store.afterWaiterAction();
    expect(store.bill?.summary.sale_uuid ?? null).toBe(bill);
    expect(store.page).toBe(page);
    expect(appStore.session === null).toBe(signedOut);
    expect(till.count('sign_out')).toBe(signedOut ? 1 : 0);
  });
});

describe('a bill payment kept by the till core', () => {
  const cash = { key: 'cash-1', label: 'Cash', tender: { method: 'cash', amount_cents: 50000, status: 'confirmed' } };
  const mpesa = {
    key: 'mpesa-1',
    label: 'M-Pesa',
    tender: { method: 'mpesa', amount_cents: 30000, status: 'confirmed', mpesa_c2b_payment_uuid: 'c2b-1' },
  };
  const CASH_LOST = 'A cash payment of KES 500 added on the pay screen was lost: count the drawer.';
  const MPESA_LOST = 'An M-Pesa payment of KES 300 added on the pay screen was lost: take it again from the M-Pesa list.';
  const BUSY = 'The till is busy printing or syncing. Try again in a moment.';
  const held = { held: true, changed: false, tab: tabView() };

  beforeEach(() => {
    till.answers.tab = tabView();
    till.answers.refresh_tab = tabView();
    till.answers.release_mpesa_payment = null;
  });

  test.each([
    {
      name: 'the same person on the pay screen gets its payments and split back',
      kept: { staff_uuid: 'staff-1', payment: { parts: 2, drafts: [cash], paying: true } },
      page: 'pay',
      split: 2,
      drafts: [cash],
      told: [],
      cleared: false,
    },
    {
      name: 'the same person on the split bill gets the split back',
      kept: { staff_uuid: 'staff-1', payment: { parts: 2, drafts: [], paying: false } },
      page: 'bill',
      split: 2,
      drafts: [],
      told: [],
      cleared: false,
    },
    {
      name: 'another person is told of each payment, and the M-Pesa payment is let go',
      kept: { staff_uuid: 'staff-2', payment: { parts: null, drafts: [mpesa, cash], paying: true } },
      page: 'floor',
      split: null,
      drafts: [],
      told: [MPESA_LOST, CASH_LOST],
      cleared: true,
    },
    {
      name: 'a bill held on another till tells its payments',
      kept: { staff_uuid: 'staff-1', payment: { parts: null, drafts: [cash], paying: true } },
      hold: refusedWith('tab_payment_in_progress', { holder: 'Till 2' }),
      page: 'bill',
      split: null,
      drafts: [],
      told: ['Being paid on Till 2.', CASH_LOST],
      cleared: true,
    },
    {
      name: 'a bill no longer open is forgotten, and its payments are told',
      kept: { staff_uuid: 'staff-1', payment: { parts: null, drafts: [cash], paying: true } },
      tab: refusedWith('tab_not_open'),
      page: 'floor',
      split: null,
      drafts: [],
      told: ['That bill is closed.', CASH_LOST],
      cleared: true,
    },
    {
      name: 'a split bill that cannot be read tells its payments, and the M-Pesa payment is let go',
      kept: { staff_uuid: 'staff-1', payment: { parts: 2, drafts: [mpesa, cash], paying: true } },
      tab: refusedWith('database_busy'),
      page: 'floor',
      split: null,
      drafts: [],
      told: [BUSY, MPESA_LOST, CASH_LOST],
      cleared: true,
    },
  ])('$name', async ({ kept, hold, tab, page, split, drafts, told, cleared }) => {
    till.answers.bill_payment = { ...kept, staff_name: 'Wanjiru', sale_uuid: 'sale-1', saved_at: 1 };
    till.answers.hold_tab_for_payment = hold ?? held;
    if (tab) till.answers.tab = tab;
    await store.restoreKeptPayment();
    await flush();
    expect(store.page).toBe(page);
    expect(store.equalSplit?.parts ?? null).toBe(split);
    expect(store.takeKeptDrafts('sale-1')).toEqual(drafts);
    expect(notices().map((notice) => notice.text)).toEqual(told);
    expect(till.count('release_mpesa_payment')).toBe((told as string[]).includes(MPESA_LOST) ? 1 : 0);
    const last = till.commands().filter((name) => name.endsWith('bill_payment')).at(-1);
    expect(last).toBe(cleared ? 'clear_bill_payment' : 'bill_payment');
  });

  test('each change of the pay screen is written, and paying or leaving the bill forgets it', async () => {
    store.bill = tabView();
    store.equalSplit = { saleUuid: 'sale-1', parts: 2 };
    store.paying = true;
    store.keepPayment([cash]);
    await flush();
    expect(till.argsOf('save_bill_payment')).toEqual({
      session: staffSession(),
      saleUuid: 'sale-1',
      payment: { parts: 2, drafts: [cash], paying: true },
    });
    store.equalSplit = null;
    store.keepPayment([]);
    store.backToFloor();
    await flush();
    expect(till.count('clear_bill_payment')).toBe(2);
    expect(notices()).toEqual([]);
  });
});
