// @vitest-environment jsdom
// The floor plan page on a store filled by hand: the plan tabs, the tiles, the side buttons with their counts,
// the problems of bills changed elsewhere, and the takeaway and delivery list.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { restaurantStore } from '../../lib/restaurant.svelte';
import {
  floorPlan,
  NOON,
  reservationView,
  restaurantView,
  RestaurantTill,
  tableView,
  tabSummary,
  tabTicket,
  tabView,
} from '../../lib/restaurant.fixture';
import type { RestaurantView } from '../../lib/restaurantRecords';
import FloorPlanPage from './FloorPlanPage.svelte';

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;
const actions = {
  ontable: vi.fn(),
  onnewbill: vi.fn(),
  onsoldout: vi.fn(),
  onreservations: vi.fn(),
  ontill: vi.fn(),
  onsignout: vi.fn(),
};

function text(element: Element | null | undefined): string {
  return element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function buttonNamed(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => text(b) === name || b.getAttribute('aria-label') === name,
  );
  if (!found) throw new Error(`no button ${name}; there are ${Array.from(document.querySelectorAll('button')).map((b) => text(b))}`);
  return found;
}

function show(view: Partial<RestaurantView>) {
  restaurantStore.view = restaurantView(view);
  shown = mount(FloorPlanPage, { target: document.body, props: actions });
  flushSync();
}

function tile(name: string): HTMLButtonElement {
  const found = document.querySelector<HTMLButtonElement>(`[data-table="${name}"]`);
  if (!found) throw new Error(`no tile ${name}`);
  return found;
}

function takeawayPanel(): HTMLElement {
  return document.querySelector('[aria-labelledby="takeaway-heading"]')!;
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  till = new RestaurantTill({ tab: tabView(), refresh_tab: tabView() });
  appStore.session = staffSession();
  appStore.now = NOON;
  appStore.billConflict = null;
  appStore.orphanedLines = null;
  restaurantStore.planUuid = null;
  restaurantStore.reservations = null;
  restaurantStore.page = 'floor';
  for (const action of Object.values(actions)) action.mockClear();
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  restaurantStore.view = null;
  restaurantStore.bill = null;
  appStore.session = null;
  appStore.billConflict = null;
  appStore.orphanedLines = null;
  till.close();
  vi.useRealTimers();
});

describe('the room', () => {
  test('one plan has no plan tabs; its tiles sit where the plan puts them', () => {
    show({ floor_plans: [floorPlan({ tables: [tableView({ x: 250, y: 100 })] })] });
    expect(document.querySelector('[role="tablist"]')).toBeNull();
    expect(tile('T4').style.left).toBe('25%');
    expect(tile('T4').style.top).toBe('20%');
  });

  test('several plans have tabs with their details; a tab shows its plan and only the shown one takes Tab', () => {
    const garden = floorPlan({ uuid: 'garden', name: 'Garden', tables: [tableView({ uuid: 'g1', name: 'G1', tab: tabSummary() })] });
    const hall = floorPlan({
      uuid: 'hall',
      name: 'Hall',
      tables: Array.from({ length: 6 }, (_, i) => tableView({ uuid: `h${i}`, name: `H${i}` })),
    });
    show({ floor_plans: [garden, hall] });
    const tabs = Array.from(document.querySelectorAll<HTMLElement>('[role="tab"]'));
    expect(tabs.map(text)).toEqual(['Garden 1 open · 1 table', 'Hall 0 open · 6 tables']);
    expect(tabs.map((t) => t.tabIndex)).toEqual([0, -1]);
    tabs[1].click();
    flushSync();
    expect(restaurantStore.planUuid).toBe('hall');
    expect(document.querySelectorAll('[data-table]')).toHaveLength(6);
    expect(tabs.map((t) => t.getAttribute('aria-selected'))).toEqual(['false', 'true']);
  });

  test('no plan at all: the room says so and every bill is under takeaway and delivery', () => {
    show({
      floor_plans: [],
      other_tabs: [tabSummary({ place: 'T4' }), tabSummary({ sale_uuid: 'sale-2', place: 'Takeaway', order_type: 'takeaway' })],
    });
    expect(text(document.querySelector('[aria-label="Floor plan"]'))).toBe('No floor plan yet');
    expect(Array.from(takeawayPanel().querySelectorAll('.place')).map(text)).toEqual(['T4', 'Takeaway']);
  });

  test('a tile shows its lines and says them in its label; names stay text', () => {
    show({
      floor_plans: [
        floorPlan({
          tables: [tableView({ name: '<b>T4</b>', tab: tabSummary({ waiter_name: '<i>Juma</i>', alerts: ['Allergies: nuts'] }) })],
        }),
      ],
    });
    const shownTile = tile('<b>T4</b>');
    expect(Array.from(shownTile.querySelectorAll('span')).map(text)).toEqual([
      '<b>T4</b>',
      'Open 0 min',
      '<i>Juma</i> · 4',
      'Allergies',
      'KES 0',
    ]);
    expect(shownTile.querySelector('b, i')).toBeNull();
    expect(shownTile.getAttribute('aria-label')).toBe('Table <b>T4</b>, Open 0 min, Allergies: nuts, <i>Juma</i>, 4 guests, KES 0');
    shownTile.click();
    expect(actions.ontable).toHaveBeenCalledWith(expect.objectContaining({ name: '<b>T4</b>' }));
  });
});

describe('the side column', () => {
  test('the four buttons carry their counts and hand their actions on', () => {
    show({ sold_out: [{ uuid: 'm1', item_uuid: 'i', variant_uuid: null, modifier_uuid: null, name: 'Tilapia', until: 'manual', marked_at: NOON }] });
    expect(buttonNamed('Reservations')).toBeTruthy();
    restaurantStore.reservations = {
      today: '',
      tomorrow: '',
      reservations: [reservationView(), reservationView({ uuid: 'r2', can_seat: false, can_arrive: false })],
    };
    flushSync();
    buttonNamed('Reservations (1)').click();
    buttonNamed('Sold out (1)').click();
    buttonNamed('Till').click();
    buttonNamed('Sign out').click();
    buttonNamed('Takeaway').click();
    buttonNamed('Delivery').click();
    expect(actions.onreservations).toHaveBeenCalledOnce();
    expect(actions.onsoldout).toHaveBeenCalledOnce();
    expect(actions.ontill).toHaveBeenCalledOnce();
    expect(actions.onsignout).toHaveBeenCalledOnce();
    expect(actions.onnewbill.mock.calls).toEqual([['takeaway'], ['delivery']]);
  });

  test('without problems there is no problem panel', () => {
    show({});
    expect(document.querySelector('[aria-label="Bills changed on other devices"]')).toBeNull();
  });

  test('changed bills open the conflict dialog of the earliest-opened one', () => {
    show({
      floor_plans: [floorPlan({ tables: [tableView({ tab: tabSummary({ sale_uuid: 'late', place: 'T4', conflict_kind: 'tab.voided', opened_at: NOON }) })] })],
      other_tabs: [tabSummary({ sale_uuid: 'early', place: 'Takeaway', conflict_kind: 'tab.left_unpaid', opened_at: NOON - 60_000 })],
    });
    buttonNamed('Changed on another device: 2').click();
    expect(appStore.billConflict).toEqual({ saleUuid: 'early', place: 'Takeaway', kind: 'tab.left_unpaid' });
  });

  test('dishes on no bill count every line and open the first group', () => {
    show({
      orphaned: [
        { sale_uuid: 's1', place: 'T2', receipt_number: 'R1', closed_reason: 'paid_elsewhere', line_uuids: ['a', 'b'], dishes: ['2 Chips'] },
        { sale_uuid: 's2', place: 'T3', receipt_number: 'R2', closed_reason: null, line_uuids: ['c'], dishes: ['1 Soda'] },
      ],
    });
    buttonNamed('Dishes not on a bill: 3').click();
    expect(appStore.orphanedLines).toEqual({ saleUuid: 's1', place: 'T2', lineUuids: ['a', 'b'] });
  });

  test('tickets that did not get through lead to the tickets page', () => {
    show({ tickets_not_on_screen: [tabTicket()], tickets_not_printed: [tabTicket(), tabTicket({ uuid: 't2' })] });
    buttonNamed('Not on the kitchen screen: 1').click();
    expect(restaurantStore.page).toBe('tickets');
    restaurantStore.page = 'floor';
    buttonNamed('Tickets not printed: 2').click();
    expect(restaurantStore.page).toBe('tickets');
  });

  test('the takeaway list shows each bill\'s state and opens it', async () => {
    show({
      other_tabs: [
        tabSummary({ sale_uuid: 's1', place: 'Takeaway', unsent_lines: 2, total_cents: 120000 }),
        tabSummary({ sale_uuid: 's2', place: 'Delivery', waiter_name: 'Juma' }),
        tabSummary({ sale_uuid: 's3', place: 'Takeaway', ready_dishes: 1 }),
      ],
    });
    const rows = Array.from(takeawayPanel().querySelectorAll('.bill-line'));
    expect(rows.map(text)).toEqual([
      'Takeaway Wanjiru · 2 not sent KES 1,200',
      'Delivery Juma · All sent KES 0',
      'Takeaway Wanjiru · 1 ready KES 0',
    ]);
    expect(rows.map((row) => row.querySelector('.detail')?.classList.contains('ready'))).toEqual([false, false, true]);
    (rows[1] as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(till.argsOf('tab')?.saleUuid).toBe('s2');
    expect(restaurantStore.page).toBe('order');
  });

  test('an empty list says none are open', () => {
    show({});
    expect(text(takeawayPanel())).toContain('None open');
  });
});
