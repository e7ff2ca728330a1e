// @vitest-environment jsdom
// The restaurant screen on a scripted till under fake timers: which page and overlay it draws, shop mode, the
// ways into the open-bill form, the fresh-bills poll, the idle sign-out, the hold renewal, the reactions to the
// change counters, and the road from the pay screen to the receipt and back to the floor.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { restaurantStore, type RestaurantPage } from '../../lib/restaurant.svelte';
import {
  floorPlan,
  NOON,
  reservationView,
  restaurantView,
  RestaurantTill,
  tableView,
  tabLine,
  tabSummary,
  tabView,
} from '../../lib/restaurant.fixture';
import type { RestaurantView } from '../../lib/restaurantRecords';
import RestaurantScreen from './RestaurantScreen.svelte';

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;
let hidden = false;

async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

function text(element: Element | null | undefined): string {
  return element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function buttonNamed(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => text(b) === name || b.getAttribute('aria-label') === name);
}

async function press(name: string): Promise<void> {
  const found = buttonNamed(name);
  if (!found) throw new Error(`no button ${name}; there are ${Array.from(document.querySelectorAll('button')).map((b) => b.getAttribute('aria-label') ?? text(b))}`);
  found.click();
  await settle();
}

/** The screens drawn: the page's own marks and the placeholders of later work. */
function drawn(): string[] {
  const marks: string[] = [];
  if (document.querySelector('[aria-label="Floor plan"]')) marks.push('floor');
  if (document.querySelector('[aria-label="Bill"]')) marks.push('order');
  if (document.querySelector('[aria-label="Bill as the guest sees it"]')) marks.push('bill');
  if (document.querySelector('.split-page')) marks.push('split');
  for (const e of document.querySelectorAll('.restaurant [data-screen]')) marks.push(e.getAttribute('data-screen')!);
  for (const e of document.querySelectorAll('[role="dialog"] h2')) marks.push(`dialog ${text(e)}`);
  return marks;
}

async function showScreen(view: Partial<RestaurantView> = {}): Promise<void> {
  till.answers.restaurant_view = restaurantView(view);
  shown = mount(RestaurantScreen, { target: document.body });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('reduce'), media: query, addEventListener() {}, removeEventListener() {} }));
  hidden = false;
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  till = new RestaurantTill({
    restaurant_view: restaurantView(),
    reservations_view: { today: '2026-12-18', tomorrow: '2026-12-19', reservations: [] },
    waitlist_view: { entries: [] },
    keep_bills_fresh: true,
    item_images: {},
    tab: tabView(),
    refresh_tab: tabView(),
    riders: [],
    open_tab: tabView({}, { sale_uuid: 'sale-new', place: 'Takeaway' }),
    categories: [],
    all_items: [],
    renew_tab_hold: true,
    release_tab_hold: null,
    hold_tab_for_payment: { held: true, changed: false, tab: tabView() },
    customer: { customer_uuid: 'cust-1', name: 'Halima', credit_enabled: true },
    sign_out: null,
    tender_progress: (args: { totalCents: number; tenders: { amount_cents: number }[] }) => {
      const paid = args.tenders.reduce((sum, tender) => sum + tender.amount_cents, 0);
      return { remaining_cents: Math.max(0, args.totalCents - paid), change_cents: 0, complete: paid >= args.totalCents };
    },
    mpesa_payments: [],
  });
  appStore.useSettings(screenSettings({ capabilities: ['tables'] }));
  appStore.session = staffSession();
  appStore.quickSignIn = false;
  appStore.notices = [];
  appStore.billConflict = null;
  appStore.orphanedLines = null;
  restaurantStore.view = null;
  restaurantStore.bill = null;
  restaurantStore.page = 'floor';
  restaurantStore.paying = false;
  restaurantStore.paidSale = null;
  restaurantStore.error = null;
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  appStore.session = null;
  appStore.useSettings(null);
  appStore.notices = [];
  restaurantStore.view = null;
  restaurantStore.bill = null;
  restaurantStore.page = 'floor';
  restaurantStore.paying = false;
  till.close();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('pages and overlays', () => {
  test.each<{ page: RestaurantPage; bill: boolean; drawn: string[] }>([
    { page: 'floor', bill: false, drawn: ['floor'] },
    { page: 'sold_out', bill: false, drawn: ['floor', 'dialog Sold out'] },
    { page: 'reservations', bill: false, drawn: ['floor', 'dialog Reservations'] },
    { page: 'tickets', bill: false, drawn: ['floor', 'dialog Kitchen tickets'] },
    { page: 'order', bill: true, drawn: ['order'] },
    { page: 'tickets', bill: true, drawn: ['order', 'dialog Kitchen tickets'] },
    { page: 'bill', bill: true, drawn: ['bill'] },
    { page: 'split', bill: true, drawn: ['split'] },
  ])('"$page" with a bill $bill draws $drawn', async ({ page, bill, drawn: expected }) => {
    await showScreen();
    if (bill) restaurantStore.bill = tabView();
    restaurantStore.page = page;
    await settle();
    expect(drawn()).toEqual(expected);
  });

  test('a failed view load shows its text above the page', async () => {
    till.answers.restaurant_view = () => {
      throw { code: 'database_busy', message: '', detail: {} };
    };
    shown = mount(RestaurantScreen, { target: document.body });
    await settle();
    expect(text(document.querySelector('.restaurant > .error'))).toBe('The till is busy printing or syncing. Try again in a moment.');
  });

  test('shop mode shows the sale screen under a way back to the floor', async () => {
    await showScreen();
    await press('Till');
    expect(document.querySelector('[data-screen="RetailSaleScreen"]')).not.toBeNull();
    expect(drawn()).not.toContain('floor');
    await press('Floor');
    expect(drawn()).toEqual(['floor']);
  });

  test('the conflict and orphaned-lines dialogs follow the app store, the latter only with its group in the view', async () => {
    await showScreen({
      orphaned: [{ sale_uuid: 's1', place: 'T2', receipt_number: 'R', closed_reason: null, line_uuids: ['l'], dishes: ['1 Chips'] }],
    });
    const conflict = { kind: 'tab.voided', reason: null, attempted_by_name: 'Otieno', attempted_at: NOON };
    till.answers.tab = tabView({ conflict }, { sale_uuid: 's9', place: 'T9' });
    appStore.billConflict = { saleUuid: 's9', place: 'T9', kind: 'tab.voided' };
    appStore.orphanedLines = { saleUuid: 's2', place: 'T3', lineUuids: ['x'] };
    await settle();
    expect(drawn()).toEqual(['floor', 'dialog T9 changed on another device']);
    appStore.orphanedLines = { saleUuid: 's1', place: 'T2', lineUuids: ['l'] };
    await settle();
    expect(drawn()).toEqual(['floor', 'dialog T9 changed on another device', 'dialog T2: dishes not on a bill']);
  });
});

describe('the sync panel', () => {
  test.each<{ page: RestaurantPage; bill: boolean; behind: string[] }>([
    { page: 'floor', bill: false, behind: ['floor'] },
    { page: 'sold_out', bill: false, behind: ['floor'] },
    { page: 'order', bill: true, behind: ['order'] },
    { page: 'bill', bill: true, behind: ['bill'] },
  ])('opens over "$page" and hides the dialogs that wait for a person', async ({ page, bill, behind }) => {
    const conflict = { kind: 'tab.voided', reason: null, attempted_by_name: 'Otieno', attempted_at: NOON };
    till.answers.tab = tabView({ conflict }, { sale_uuid: 's9', place: 'T9' });
    till.answers.restaurant_view = restaurantView({
      orphaned: [{ sale_uuid: 's1', place: 'T2', receipt_number: 'R', closed_reason: null, line_uuids: ['l'], dishes: ['1 Chips'] }],
    });
    shown = mount(RestaurantScreen, { target: document.body, props: { syncOpen: true } });
    await settle();
    if (bill) restaurantStore.bill = tabView();
    restaurantStore.page = page;
    appStore.billConflict = { saleUuid: 's9', place: 'T9', kind: 'tab.voided' };
    appStore.orphanedLines = { saleUuid: 's1', place: 'T2', lineUuids: ['l'] };
    await settle();
    expect(drawn()).toEqual([...behind, 'SyncPanel', 'dialog Sync status']);
  });
});

describe('opening bills', () => {
  const booked = { reservation_uuid: 'res-1', local_time: '19:30', guest_name: 'Amina', party_size: 4, status: 'confirmed', status_words: 'Confirmed', package_name: null };

  test('a table with a bill opens it on the order page', async () => {
    await showScreen({ floor_plans: [floorPlan({ tables: [tableView({ tab: tabSummary() })] })] });
    document.querySelector<HTMLButtonElement>('[data-table="T4"]')!.click();
    await settle();
    expect(till.argsOf('tab')?.saleUuid).toBe('sale-1');
    expect(drawn()).toEqual(['order']);
  });

  test.each([
    { name: 'a free table', reservation: null, canSeat: true, title: 'Table T4', seat: false },
    { name: 'a booked table that can be seated', reservation: booked, canSeat: true, title: 'Table T4', seat: true },
    { name: 'a booked table that cannot be seated yet', reservation: booked, canSeat: false, title: 'Table T4', seat: false },
  ])('$name opens the form accordingly', async ({ reservation, canSeat, title, seat }) => {
    appStore.session = staffSession({ permissions: ['tenant.reservations.manage'] });
    till.answers.reservations_view = { today: '', tomorrow: '', reservations: [reservationView({ can_seat: canSeat })] };
    await showScreen({ floor_plans: [floorPlan({ tables: [tableView({ reservation })] })] });
    document.querySelector<HTMLButtonElement>('[data-table="T4"]')!.click();
    await settle();
    expect(drawn()).toEqual(['floor', `dialog ${title}`]);
    expect(buttonNamed('Seat Amina') !== undefined).toBe(seat);
  });

  test('a new takeaway opened goes to the order page with the view loaded again', async () => {
    await showScreen();
    await press('Takeaway');
    expect(drawn()).toEqual(['floor', 'dialog New takeaway']);
    const loads = till.count('restaurant_view');
    await press('Open bill');
    expect(restaurantStore.bill?.summary.sale_uuid).toBe('sale-new');
    expect(drawn()).toEqual(['order']);
    expect(till.count('restaurant_view')).toBe(loads + 1);
  });
});

describe('at rest', () => {
  const AT_REST = 'plugin:window|at_rest';
  const told = () => till.transport.calls.filter((call) => call.key === AT_REST).length;

  test('the floor with no bill open tells the shell, with who is signed in; a bill or a form open does not', async () => {
    await showScreen({ floor_plans: [floorPlan({ tables: [tableView({ tab: tabSummary() })] })] });
    expect(told()).toBeGreaterThan(0);
    expect(till.transport.calls.filter((call) => call.key === AT_REST).at(-1)?.args).toEqual({ handover: { session: staffSession() } });
    const resting = told();
    document.querySelector<HTMLButtonElement>('[data-table="T4"]')!.click();
    await settle();
    expect(drawn()).toEqual(['order']);
    restaurantStore.view = restaurantView();
    await settle();
    expect(told()).toBe(resting);
  });
});

describe('timers', () => {
  test.each<{ name: string; page: RestaurantPage; shared: boolean; hide?: boolean; shop?: boolean; polls: boolean }>([
    { name: 'on the floor', page: 'floor', shared: true, polls: true },
    { name: 'on the order page', page: 'order', shared: true, polls: true },
    { name: 'on the bill page', page: 'bill', shared: true, polls: true },
    { name: 'on the tickets page', page: 'tickets', shared: true, polls: true },
    { name: 'on the split page', page: 'split', shared: true, polls: false },
    { name: 'on the pay page', page: 'pay', shared: true, polls: false },
    { name: 'on the receipt page', page: 'receipt', shared: true, polls: false },
    { name: 'with the window hidden', page: 'floor', shared: true, hide: true, polls: false },
    { name: 'in shop mode', page: 'floor', shared: true, shop: true, polls: false },
    { name: 'with bills not shared', page: 'floor', shared: false, polls: false },
  ])('bills are kept fresh every 5 s $name: $polls', async ({ page, shared, hide, shop, polls }) => {
    await showScreen({ shared_bills: shared });
    restaurantStore.bill = tabView();
    restaurantStore.page = page;
    if (shop) {
      restaurantStore.page = 'floor';
      await settle();
      await press('Till');
    }
    hidden = hide === true;
    await settle();
    const before = till.count('keep_bills_fresh');
    await settle(4999);
    expect(till.count('keep_bills_fresh')).toBe(before);
    await settle(1);
    await settle(5000);
    expect(till.count('keep_bills_fresh')).toBe(before + (polls ? 2 : 0));
  });

  test.each([
    { shared: true, asked: 1 },
    { shared: false, asked: 0 },
  ])('a view load with bills shared $shared asks for fresh bills at once: $asked', async ({ shared, asked }) => {
    await showScreen({ shared_bills: shared });
    expect(till.count('keep_bills_fresh')).toBe(asked);
  });

  test.each([
    { name: 'a PIN-only till signs the idle waiter out', quick: true, page: 'floor' as RestaurantPage, signedOut: true },
    { name: 'not on the pay page', quick: true, page: 'pay' as RestaurantPage, signedOut: false },
    { name: 'not without PIN-only sign-in', quick: false, page: 'floor' as RestaurantPage, signedOut: false },
  ])('after 60 s without a touch, $name', async ({ quick, page, signedOut }) => {
    appStore.quickSignIn = quick;
    await showScreen();
    restaurantStore.bill = tabView();
    restaurantStore.page = page;
    await settle(55_000);
    window.dispatchEvent(new Event('pointerdown'));
    await settle(55_000);
    expect(appStore.session).not.toBeNull();
    await settle(10_000);
    expect(appStore.session === null).toBe(signedOut);
  });

  test('the hold is renewed every two minutes while paying on the pay page', async () => {
    await showScreen();
    restaurantStore.bill = tabView();
    restaurantStore.page = 'pay';
    restaurantStore.paying = true;
    await settle(120_000);
    expect(till.count('renew_tab_hold')).toBe(1);
    restaurantStore.page = 'bill';
    await settle(120_000);
    expect(till.count('renew_tab_hold')).toBe(1);
  });

  test('every timer and listener goes with the screen', async () => {
    appStore.quickSignIn = true;
    await showScreen({ shared_bills: true });
    unmount(shown!);
    shown = null;
    const calls = till.commands().length;
    await settle(300_000);
    expect(till.commands().length).toBe(calls);
    expect(appStore.session).not.toBeNull();
  });
});

describe('reactions', () => {
  test('changed bills load the view and the bill shown again; changed bookings the bookings', async () => {
    await showScreen();
    restaurantStore.bill = tabView();
    const [views, bills, bookings] = [till.count('restaurant_view'), till.count('tab'), till.count('reservations_view')];
    appStore.tabsChanged += 1;
    await settle();
    expect([till.count('restaurant_view'), till.count('tab')]).toEqual([views + 1, bills + 1]);
    appStore.reservationsChanged += 1;
    await settle();
    expect(till.count('reservations_view')).toBe(bookings + 2);
  });

  test('pictures load when shown and again when the catalogue changes', async () => {
    await showScreen();
    const loads = till.count('item_images');
    expect(loads).toBeGreaterThan(0);
    appStore.catalogueChanged += 1;
    await settle();
    expect(till.count('item_images')).toBe(loads + 1);
  });
});

describe('paying', () => {
  const BILL = tabView(
    {
      lines: [tabLine()],
      customer: { customer_uuid: 'cust-1', name: 'Halima', phone: '+2547' },
      bill: { ...tabView().bill, total_cents: 150000, due_cents: 120000 },
    },
    { place: 'T4' },
  );

  async function toPayScreen(): Promise<void> {
    await showScreen();
    restaurantStore.use(BILL);
    restaurantStore.page = 'order';
    await settle();
    till.answers.hold_tab_for_payment = { held: true, changed: false, tab: BILL };
    await press('Pay');
  }

  test('the pay screen takes what is due, labelled with the place, and its customer; going back lets the hold go', async () => {
    await toPayScreen();
    expect(restaurantStore.page).toBe('pay');
    expect(till.argsOf('customer')).toEqual({ customerUuid: 'cust-1' });
    const payScreen = document.querySelector('.screen')!;
    expect(text(payScreen)).toContain('T4');
    expect(buttonNamed('Exact KES 1,200')).toBeTruthy();
    await press('Back to bill');
    expect(restaurantStore.page).toBe('bill');
    expect(till.count('release_tab_hold')).toBe(1);
  });

  test('cash typed while the bill is being held for payment goes into the cash field as it shows', async () => {
    await showScreen();
    restaurantStore.use(BILL);
    restaurantStore.page = 'order';
    await settle();
    till.held.add('hold_tab_for_payment');
    const tapped = buttonNamed('Pay')!;
    tapped.focus();
    await press('Pay');
    for (const key of '500') tapped.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    till.next('hold_tab_for_payment').answer({ held: true, changed: false, tab: BILL });
    await settle();
    const field = document.querySelector<HTMLInputElement>('input[aria-label="Cash handed over in KES"]');
    expect([field?.value, document.activeElement === field]).toEqual(['500', true]);
  });

  test('a paid bill shows the receipt with the view loaded again; a new sale goes to the floor and signs out', async () => {
    appStore.quickSignIn = true;
    till.answers.pay_tab = {
      sale_uuid: 'sale-1',
      receipt_number: 'T01-000001',
      total_cents: 120000,
      paid_cents: 120000,
      change_cents: 0,
      payment_method: 'cash',
      points_estimate: null,
      print_job_uuid: null,
      drawer_opened: false,
      receipt_preview: '',
      sold_offline: false,
      receipt_sms_to: null,
    };
    await toPayScreen();
    await press('Exact KES 1,200');
    const loads = till.count('restaurant_view');
    await press('Complete sale');
    expect(till.argsOf('pay_tab')).toMatchObject({ saleUuid: 'sale-1', approvals: [], ageConfirmed: false });
    expect([restaurantStore.page, restaurantStore.paying]).toEqual(['receipt', false]);
    expect(till.count('restaurant_view')).toBe(loads + 1);
    await press('New sale Enter');
    expect([restaurantStore.page, restaurantStore.bill, restaurantStore.paidSale]).toEqual(['floor', null, null]);
    expect(appStore.session).toBeNull();
  });
});
