// @vitest-environment jsdom
// The bill page on a scripted till: lines and totals, deposit and shares, printing the bill with its preview,
// the birthday treat and the main button.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { restaurantStore } from '../../lib/restaurant.svelte';
import { NOON, refusedWith, restaurantView, RestaurantTill, tabLine, tabSummary, tabView } from '../../lib/restaurant.fixture';
import type { BillTotals, TabView } from '../../lib/restaurantRecords';
import BillPage from './BillPage.svelte';

const TREAT = 'tenant.points.redeem.confirm';

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

function text(element: Element | null | undefined): string {
  return element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function buttonNamed(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => text(b) === name);
}

async function press(name: string): Promise<void> {
  const found = buttonNamed(name);
  if (!found) throw new Error(`no button ${name}`);
  found.click();
  await settle();
}

function rows(label: string): string[] {
  return Array.from(document.querySelectorAll(`[aria-label="${label}"] .row`)).map(text);
}

function totalRows(): string[] {
  return Array.from(document.querySelectorAll('.totals .row:not(.total)')).map(text);
}

function billWith(totals: Partial<BillTotals>, fields: Partial<TabView> = {}): TabView {
  const view = tabView(fields);
  return { ...view, bill: { ...view.bill, ...totals } };
}

async function showPage(bill: TabView): Promise<void> {
  restaurantStore.use(bill);
  restaurantStore.page = 'bill';
  shown = mount(BillPage, { target: document.body });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  till = new RestaurantTill({ restaurant_view: restaurantView(), reservations_view: { reservations: [] }, waitlist_view: { entries: [] } });
  appStore.session = staffSession();
  restaurantStore.bill = null;
  restaurantStore.equalSplit = null;
  restaurantStore.paying = false;
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  restaurantStore.bill = null;
  restaurantStore.equalSplit = null;
  restaurantStore.paying = false;
  appStore.session = null;
  till.close();
  vi.useRealTimers();
});

describe('what the bill shows', () => {
  test('lines with quantity, unit price and options; no subtotal without service or treat', async () => {
    await showPage(
      billWith(
        { subtotal_cents: 80100, total_cents: 80100, due_cents: 80100, tax_cents: 11048 },
        {
          lines: [
            tabLine({ name: 'Wrap', quantity: '1.500', unit_price_cents: 500, charged_cents: 800, options: [
              { uuid: 'o1', modifier_uuid: 'm1', name: 'Chilli', quantity: '1', charged_cents: 50, station_name: null },
              { uuid: 'o2', modifier_uuid: 'm2', name: 'Plain', quantity: '1', charged_cents: 0, station_name: null },
            ] }),
            tabLine({ uuid: 'line-2', name: 'Burger', charged_cents: 80000, unit_price_cents: 80000 }),
          ],
        },
      ),
    );
    const region = document.querySelector('[aria-label="Bill as the guest sees it"]')!;
    expect(text(region.querySelector('h2'))).toBe('T4');
    expect(text(region.querySelector('.head p'))).toBe('Wanjiru · 4 guests · T01-000001');
    const lines = Array.from(region.querySelectorAll('.line'));
    expect(lines.map((line) => Array.from(line.querySelectorAll('.name, .details > span, .amount')).map(text))).toEqual([
      ['Wrap', '1.5 × KES 5', 'Chilli · KES 0.50', 'Plain', 'KES 8'],
      ['Burger', '1 × KES 800', 'KES 800'],
    ]);
    expect(totalRows()).toEqual([]);
    expect(buttonNamed('Pay KES 801')).toBeDefined();
    expect(document.querySelector('[aria-label="Deposit"]')).toBeNull();
    expect(document.querySelector('[aria-label="Each guest\'s share"]')).toBeNull();
  });

  test('a deposit covering the bill closes with it and lists what is left over', async () => {
    await showPage(billWith({ total_cents: 150000, due_cents: 0, deposit_applied_cents: 150000, deposit_extra_cents: 50000 }));
    expect(rows('Deposit')).toEqual(['Deposit −KES 1,500', 'Left to pay KES 0', 'Deposit left over KES 500']);
    expect(buttonNamed('Close with the Deposit')).toBeDefined();
  });

  test('an equal split of this bill lists each guest\'s share; one of another bill lists none', async () => {
    const bill = billWith({ total_cents: 1000, due_cents: 1000 });
    restaurantStore.equalSplit = { saleUuid: 'sale-other', parts: 3 };
    await showPage(bill);
    expect(rows('Each guest\'s share')).toEqual([]);
    restaurantStore.equalSplit = { saleUuid: 'sale-1', parts: 3 };
    await settle();
    expect(rows('Each guest\'s share')).toEqual(['Guest 1 of 3 KES 3.34', 'Guest 2 of 3 KES 3.33', 'Guest 3 of 3 KES 3.33']);
  });

  test('a refused treat says it is not taken off', async () => {
    await showPage(tabView({ birthday_treat: { grant_uuid: 'g', description: 'Cake', applied: true, refused: true, discount_cents: 0 } }));
    expect(text(document.querySelector('.error-text'))).toBe('Vorlek refused the birthday treat, so it is not taken off.');
  });
});

describe('printing the bill', () => {
  test('sends the guest count of an equal split, shows the latest preview and printed time; busy sends once', async () => {
    till.held.add('print_bill');
    restaurantStore.equalSplit = { saleUuid: 'sale-1', parts: 3 };
    await showPage(billWith({ total_cents: 1000, due_cents: 1000 }));
    await press('Print bill');
    await press('Print bill');
    expect(till.count('print_bill')).toBe(1);
    expect(till.argsOf('print_bill')).toMatchObject({ saleUuid: 'sale-1', guests: 3 });
    till.next('print_bill').answer({ tab: tabView({}, { bill_printed_at: NOON + 5 * 60_000 }), preview: 'FIRST\n  bill', shares: [] });
    await settle();
    expect(document.querySelector('[aria-label="Printed bill"]')?.textContent).toBe('FIRST\n  bill');

    await press('Print bill');
    till.next('print_bill').answer({ tab: tabView({}, { bill_printed_at: NOON + 9 * 60_000 }), preview: 'SECOND', shares: [] });
    await settle();
    expect(document.querySelector('[aria-label="Printed bill"]')?.textContent).toBe('SECOND');
    expect(text(document.querySelector('.head p'))).toContain('Bill printed 12:09');
    expect(restaurantStore.bill?.summary.bill_printed_at).toBe(NOON + 9 * 60_000);
  });

  test('without a split the guest count is null; a failure shows its text and no preview', async () => {
    till.answers.print_bill = refusedWith('printer_offline');
    await showPage(tabView());
    await press('Print bill');
    expect(till.argsOf('print_bill')).toMatchObject({ guests: null });
    expect(document.querySelector('[role="alert"]')).not.toBeNull();
    expect(document.querySelector('[aria-label="Printed bill"]')).toBeNull();
    expect(buttonNamed('Print bill')?.disabled).toBe(false);
  });
});

describe('the birthday treat', () => {
  const offer = { grant_uuid: 'grant-1', customer_uuid: 'c', description: '10% off', kind: 'percent_off', percent_off: 10 };

  test('is not offered without the right', async () => {
    await showPage(tabView({ birthday_treat_offer: offer }));
    expect(buttonNamed('Birthday treat: 10% off')).toBeUndefined();
  });

  test('with the right it goes on the bill and shows in the totals; a failure shows its text', async () => {
    appStore.session = staffSession({ permissions: [TREAT] });
    till.answers.apply_birthday_treat = refusedWith('birthday_treat_not_usable', { reason: 'used' });
    await showPage(billWith({ subtotal_cents: 10000, total_cents: 10000, due_cents: 10000 }, { birthday_treat_offer: offer }));
    await press('Birthday treat: 10% off');
    expect(document.querySelector('[role="alert"]')).not.toBeNull();

    till.answers.apply_birthday_treat = billWith(
      { subtotal_cents: 10000, treat_discount_cents: 1000, total_cents: 9000, due_cents: 9000 },
      { birthday_treat: { grant_uuid: 'grant-1', description: '10% off', applied: true, refused: false, discount_cents: 1000 } },
    );
    await press('Birthday treat: 10% off');
    expect(till.argsOf('apply_birthday_treat')).toMatchObject({ saleUuid: 'sale-1', grantUuid: 'grant-1' });
    expect(totalRows()).toEqual(['Subtotal KES 100', 'Birthday treat: 10% off −KES 10']);
    expect(buttonNamed('Birthday treat: 10% off')).toBeUndefined();
    expect(document.querySelector('[role="alert"]')).toBeNull();
  });
});

describe('the buttons', () => {
  test('"Order" and "Split" change the page; the main button holds the bill for payment', async () => {
    till.answers.hold_tab_for_payment = { held: true, changed: false, tab: tabView() };
    await showPage(tabView({}, tabSummary({ covers: 2 })));
    await press('Split');
    expect(restaurantStore.page).toBe('split');
    restaurantStore.page = 'bill';
    await press('Order');
    expect(restaurantStore.page).toBe('order');
    await press('Pay KES 0');
    expect(till.count('hold_tab_for_payment')).toBe(1);
    expect(restaurantStore.page).toBe('pay');
  });
});
