// @vitest-environment jsdom
// The open-bill form for a table, a takeaway, a delivery and the bookings screen's ways in: what it starts
// from, what it sends, what it refuses, and seating with the age question.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import { restaurantStore } from '../../lib/restaurant.svelte';
import {
  floorPlan,
  NOON,
  refusedWith,
  reservationView,
  restaurantView,
  RestaurantTill,
  tableView,
  tabSummary,
  tabView,
  waitlistEntry,
} from '../../lib/restaurant.fixture';
import type { ReservationView, TableView, WaitlistEntryView } from '../../lib/restaurantRecords';
import OpenBillForm from './OpenBillForm.svelte';

const MANAGE = 'tenant.reservations.manage';

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;
let closed: number;
let opened: unknown[];

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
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
  if (!found) throw new Error(`no button ${name}; there are ${Array.from(document.querySelectorAll('button')).map((b) => text(b))}`);
  found.click();
  await settle();
}

function field(label: string): HTMLInputElement {
  const found = Array.from(document.querySelectorAll('label')).find((l) => text(l.querySelector('span')) === label);
  if (!found) throw new Error(`no field ${label}`);
  return found.querySelector('input')!;
}

async function type(label: string, value: string): Promise<void> {
  const input = field(label);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

function chips(group: string): HTMLButtonElement[] {
  const labelled = Array.from(document.querySelectorAll('[role="radiogroup"]')).find(
    (g) => text(document.getElementById(g.getAttribute('aria-labelledby') ?? '')) === group,
  );
  return labelled ? Array.from(labelled.querySelectorAll<HTMLButtonElement>('[role="radio"]')) : [];
}

function errorLine(): string {
  return text(document.querySelector('[role="dialog"] [role="alert"]'));
}

async function showForm(props: {
  orderType?: 'dine_in' | 'takeaway' | 'delivery';
  table?: TableView | null;
  reservation?: ReservationView | null;
  waitlistEntry?: WaitlistEntryView | null;
}): Promise<void> {
  shown = mount(OpenBillForm, {
    target: document.body,
    props: {
      orderType: 'dine_in',
      ...props,
      onclose: () => (closed += 1),
      onopened: (bill: unknown) => opened.push(bill),
    },
  });
  await settle();
}

function openTabInput(): Record<string, unknown> | undefined {
  return till.argsOf('open_tab')?.input as Record<string, unknown> | undefined;
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  closed = 0;
  opened = [];
  till = new RestaurantTill({
    open_tab: tabView(),
    riders: [],
    seat_reservation: tabView(),
    seat_waitlist_entry: tabView(),
    reservations_view: { today: '', tomorrow: '', reservations: [] },
    waitlist_view: { entries: [] },
  });
  appStore.session = staffSession();
  appStore.useSettings(screenSettings({ capabilities: ['tables'] }));
  restaurantStore.view = restaurantView();
});

afterEach(() => {
  approvalsStore.confirmation?.resolve(false);
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  restaurantStore.view = null;
  appStore.session = null;
  appStore.useSettings(null);
  till.close();
  vi.useRealTimers();
});

describe('a table', () => {
  test.each([
    { name: 'at its seats', keys: [], covers: 4 },
    { name: 'cleared, the bill takes the seats', keys: ['Delete last digit'], covers: null },
    { name: 'for none', keys: ['Delete last digit', '0'], covers: 0 },
    { name: 'for the guests tapped over its seats', keys: ['1', '2'], covers: 12 },
  ])('opens $name', async ({ keys, covers }) => {
    await showForm({ table: tableView() });
    expect(text(document.querySelector('h2'))).toBe('Table T4');
    expect((document.querySelector('[role="dialog"]') as HTMLElement).style.maxWidth).toBe('420px');
    expect(text(document.querySelector('output'))).toBe('4');
    for (const key of keys) await press(key);
    await press('Open bill');
    expect(openTabInput()).toEqual({
      order_type: 'dine_in',
      dining_table_uuid: 'table-4',
      covers,
      tab_name: null,
      delivery_address: null,
      delivery_phone: null,
      delivery_by_staff_uuid: null,
    });
    expect(opened).toHaveLength(1);
  });

  test('a table already taken says so, keeps the form and lets the waiter try again', async () => {
    till.answers.open_tab = refusedWith('table_taken', { sale_uuid: 'other' });
    await showForm({ table: tableView() });
    await press('Open bill');
    expect(errorLine()).toBe('That table already has a bill.');
    expect(opened).toEqual([]);
    expect(buttonNamed('Open bill')?.disabled).toBe(false);
  });

  test('the button waits while the bill opens; Cancel never does', async () => {
    till.held.add('open_tab');
    await showForm({ table: tableView() });
    await press('Open bill');
    expect(buttonNamed('Open bill')?.disabled).toBe(true);
    expect(buttonNamed('Cancel')?.disabled).toBe(false);
    await press('Open bill');
    expect(till.count('open_tab')).toBe(1);
    till.next('open_tab').answer(tabView());
    await settle();
    expect(opened).toHaveLength(1);
    await press('Cancel');
    expect(closed).toBe(1);
  });
});

describe('takeaway and delivery', () => {
  test('a takeaway with an empty name sends no name; the name field has the focus', async () => {
    await showForm({ orderType: 'takeaway' });
    expect(text(document.querySelector('h2'))).toBe('New takeaway');
    expect(document.activeElement).toBe(field('Name'));
    await press('Open bill');
    expect(openTabInput()).toMatchObject({ order_type: 'takeaway', dining_table_uuid: null, covers: null, tab_name: null });
  });

  test('a delivery with a blank address is refused before anything is sent', async () => {
    await showForm({ orderType: 'delivery' });
    await type('Address', '   ');
    await press('Open bill');
    expect(errorLine()).toBe('Type the delivery address.');
    expect(till.count('open_tab')).toBe(0);
  });

  test('without active riders there is no rider choice and no rider is sent', async () => {
    await showForm({ orderType: 'delivery' });
    expect(chips('Rider')).toEqual([]);
    await type('Name', ' Otieno ');
    await type('Address', ' Kilimani, Argwings Kodhek Road ');
    await press('Open bill');
    expect(openTabInput()).toMatchObject({
      tab_name: 'Otieno',
      delivery_address: 'Kilimani, Argwings Kodhek Road',
      delivery_phone: null,
      delivery_by_staff_uuid: null,
    });
  });

  test('riders are offered after "Later"; the one chosen goes with the bill', async () => {
    till.answers.riders = [
      { staff_uuid: 'rider-1', name: 'Kamau' },
      { staff_uuid: 'rider-2', name: 'Njeri' },
    ];
    await showForm({ orderType: 'delivery' });
    expect(chips('Rider').map(text)).toEqual(['Later', 'Kamau', 'Njeri']);
    expect(chips('Rider').map((c) => c.tabIndex)).toEqual([0, -1, -1]);
    chips('Rider')[2].click();
    await settle();
    expect(chips('Rider').map((c) => c.getAttribute('aria-checked'))).toEqual(['false', 'false', 'true']);
    await type('Address', 'Lavington');
    await type('Phone', '0712 345 678');
    await press('Open bill');
    expect(openTabInput()).toMatchObject({ delivery_phone: '0712 345 678', delivery_by_staff_uuid: 'rider-2' });
    expect(till.count('riders')).toBe(1);
  });

  test('riders that cannot be loaded leave the delivery without a rider choice', async () => {
    till.answers.riders = refusedWith('database_busy');
    await showForm({ orderType: 'delivery' });
    expect(chips('Rider')).toEqual([]);
    expect(errorLine()).toBe('');
  });
});

describe('the bookings screen\'s ways in', () => {
  function tablesOf(...counts: number[]) {
    return counts.map((seats, i) => tableView({ uuid: `t${seats}`, name: `For ${seats}`, seats, x: i * 100 }));
  }

  test('a waiting party of 5 is offered the tables that fit first, fewest seats first', async () => {
    appStore.session = staffSession({ permissions: [MANAGE] });
    restaurantStore.view = restaurantView({ floor_plans: [floorPlan({ tables: tablesOf(2, 4, 6, 8) })] });
    await showForm({ waitlistEntry: waitlistEntry({ notes: 'High chair', area_preference: 'Garden' }) });
    expect(text(document.querySelector('h2'))).toBe('Seat Baraka Mwangi');
    expect(chips('Table').map(text)).toEqual(['For 6', 'For 8', 'For 2', 'For 4']);
    expect(text(document.querySelector('[role="dialog"]'))).toContain('18:05 · Baraka Mwangi · Waiting');
    expect(text(document.querySelector('[role="dialog"]'))).toContain('Area: Garden');
    expect(text(document.querySelector('output'))).toBe('5');
    await press('Seat Baraka');
    expect(errorLine()).toBe('Choose a table.');
    expect(till.count('seat_waitlist_entry')).toBe(0);
    chips('Table')[1].click();
    await settle();
    await press('Seat Baraka');
    expect(till.argsOf('seat_waitlist_entry')?.input).toEqual({
      waitlist_entry_uuid: 'wait-1',
      dining_table_uuid: 't8',
      covers: 5,
      tab_name: 'Baraka Mwangi',
    });
    expect(opened).toHaveLength(1);
  });

  test.each([
    { name: 'a waiting party', props: { waitlistEntry: waitlistEntry() } },
    { name: 'a reservation without a table', props: { reservation: reservationView() } },
  ])('without the right to seat, $name is for a manager', async ({ props }) => {
    await showForm(props);
    expect(text(document.querySelector('footer'))).toBe('Cancel Ask a manager to seat this party.');
  });

  test('a reservation on its tapped table, without the right to seat, opens a plain bill', async () => {
    await showForm({ table: tableView(), reservation: reservationView() });
    await press('Open bill');
    expect(openTabInput()).toMatchObject({ dining_table_uuid: 'table-4', covers: 4, tab_name: 'Amina Odhiambo' });
    expect(till.count('seat_reservation')).toBe(0);
  });

  test('a reservation booked on several free tables starts on the first it names', async () => {
    appStore.session = staffSession({ permissions: [MANAGE] });
    restaurantStore.view = restaurantView({
      floor_plans: [floorPlan({ tables: [tableView({ uuid: 't1', name: 'T1' }), tableView({ uuid: 't2', name: 'T2' })] })],
    });
    await showForm({ reservation: reservationView({ table_uuids: ['t3', 't2', 't1'] }) });
    expect(chips('Table').map((c) => [text(c), c.getAttribute('aria-checked'), c.tabIndex])).toEqual([
      ['T1', 'false', -1],
      ['T2', 'true', 0],
    ]);
  });

  test('a reservation whose booked tables are all taken starts with no table chosen', async () => {
    appStore.session = staffSession({ permissions: [MANAGE] });
    restaurantStore.view = restaurantView({
      floor_plans: [floorPlan({ tables: [tableView({ tab: tabSummary() }), tableView({ uuid: 't9', name: 'T9' })] })],
    });
    await showForm({ reservation: reservationView() });
    expect(chips('Table').map((c) => [text(c), c.getAttribute('aria-checked')])).toEqual([['T9', 'false']]);
    await press('Seat Amina');
    expect(errorLine()).toBe('Choose a table.');
  });

  test('a reservation shows its notes, deposit and package, and seats on its table after the bookings reload', async () => {
    appStore.session = staffSession({ permissions: [MANAGE] });
    till.held.add('reservations_view');
    const reservation = reservationView({
      birthday: true,
      occasion: 'birthday',
      occasion_label: '30th',
      allergies: 'nuts',
      special_requests: 'Cake at 9',
      deposit_paid_cents: 250050,
      package: {
        name: 'Feast',
        head_count: 4,
        price_per_head_cents: 150000,
        total_cents: 600000,
        final_numbers_locked: false,
        final_numbers_by: '17 Dec',
      },
    });
    await showForm({ table: tableView(), reservation });
    const body = text(document.querySelector('[role="dialog"]'));
    for (const line of ['19:30 · Amina Odhiambo · Confirmed', 'Occasion: 30th', 'Allergies: nuts', 'Asked for: Cake at 9',
      'Deposit paid: KES 2,501', 'Package: Feast · 4 guests', 'KES 6,000 · KES 1,500 a guest', 'Final numbers by 17 Dec']) {
      expect(body).toContain(line);
    }
    expect(buttonNamed('Open bill without the reservation')).toBeTruthy();
    await press('Seat Amina');
    expect(till.argsOf('seat_reservation')?.input).toEqual({
      reservation_uuid: 'res-1',
      dining_table_uuid: 'table-4',
      covers: 4,
      tab_name: 'Amina Odhiambo',
      age_confirmed: false,
    });
    expect(opened).toEqual([]);
    till.next('reservations_view').answer({ today: '', tomorrow: '', reservations: [] });
    await settle();
    expect(opened).toHaveLength(1);
  });

  describe('a package with an age-restricted item', () => {
    beforeEach(() => {
      appStore.session = staffSession({ permissions: [MANAGE] });
      appStore.useSettings(screenSettings({ capabilities: ['tables'], age_check_minimum_age: 21 }));
    });

    const pkg = { name: 'Wine pairing', head_count: 4, price_per_head_cents: 1, total_cents: 4, final_numbers_locked: true, final_numbers_by: null };

    test('"No" leaves the form open, quiet and not busy', async () => {
      till.answers.seat_reservation = refusedWith('age_check_needed');
      await showForm({ table: tableView(), reservation: reservationView({ package: pkg }) });
      await press('Seat Amina');
      expect(approvalsStore.confirmation).toMatchObject({ title: 'Customer is 21 or older?', text: 'Wine pairing', confirmLabel: 'Yes', cancelLabel: 'No' });
      expect(buttonNamed('Seat Amina')?.disabled).toBe(true);
      approvalsStore.confirmation!.resolve(false);
      await settle();
      expect(errorLine()).toBe('');
      expect(buttonNamed('Seat Amina')?.disabled).toBe(false);
      expect(opened).toEqual([]);
      expect(till.count('seat_reservation')).toBe(1);
    });

    test('"Yes" seats with the age confirmed', async () => {
      till.answers.seat_reservation = (args: { input: { age_confirmed: boolean } }) => {
        if (!args.input.age_confirmed) throw { code: 'age_check_needed', message: '', detail: {} };
        return tabView();
      };
      await showForm({ table: tableView(), reservation: reservationView({ package: pkg }) });
      await press('Seat Amina');
      approvalsStore.confirmation!.resolve(true);
      await settle();
      expect(till.count('seat_reservation')).toBe(2);
      expect(opened).toHaveLength(1);
    });

    test('without a package the refusal is shown as it is', async () => {
      till.answers.seat_reservation = refusedWith('age_check_needed');
      await showForm({ table: tableView(), reservation: reservationView() });
      await press('Seat Amina');
      expect(approvalsStore.confirmation).toBeNull();
      expect(errorLine()).toBe("Confirm the customer's age first.");
    });
  });
});
