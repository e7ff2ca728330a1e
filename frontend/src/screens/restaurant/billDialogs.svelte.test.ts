// @vitest-environment jsdom
// The bill menu, the split page, the conflict and orphaned-dishes dialogs and the sold-out dialogs on a
// scripted till: what each sends, the manager prompts, the one busy flag and the texts of their own.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { restaurantStore } from '../../lib/restaurant.svelte';
import {
  floorPlan,
  NOON,
  refusedWith,
  restaurantView,
  RestaurantTill,
  tableView,
  tabLine,
  tabSummary,
  tabView,
} from '../../lib/restaurant.fixture';
import type { OrphanedLines, SoldOutMark, TabConflict, TabView } from '../../lib/restaurantRecords';
import BillConflictDialog from './BillConflictDialog.svelte';
import BillMenu from './BillMenu.svelte';
import OrphanedLinesDialog from './OrphanedLinesDialog.svelte';
import SoldOutDialog from './SoldOutDialog.svelte';
import SoldOutListDialog from './SoldOutListDialog.svelte';
import SplitPage from './SplitPage.svelte';

const APPROVAL = { manager_staff_uuid: 'staff-m' } as unknown as Approval;

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;
let closed = 0;

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

/** The element's texts, one space between those of neighbouring elements. */
function text(element: Element | null | undefined): string {
  if (!element) return '';
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const parts: string[] = [];
  while (walker.nextNode()) parts.push(walker.currentNode.textContent ?? '');
  return parts.join(' ').replace(/\s+/g, ' ').trim();
}

function buttonNamed(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => text(b) === name || b.getAttribute('aria-label') === name);
}

async function press(name: string): Promise<void> {
  const found = buttonNamed(name);
  if (!found) throw new Error(`no button ${name}; there are ${Array.from(document.querySelectorAll('button')).map(text)}`);
  found.click();
  await settle();
}

function tileNamed(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll<HTMLButtonElement>('.tile')).find((t) => text(t.querySelector('.name')) === name);
}

function title(): string {
  return text(document.querySelector('[role="dialog"] h2'));
}

function alertText(): string {
  return text(document.querySelector('[role="alert"]'));
}

function type(input: HTMLInputElement | null, value: string) {
  input!.value = value;
  input!.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function show<P extends Record<string, unknown>>(component: Component<P>, props: P): Promise<void> {
  shown = mount(component, { target: document.body, props });
  await settle();
}

const onclose = () => (closed += 1);

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  till = new RestaurantTill({
    restaurant_view: restaurantView(),
    reservations_view: { today: '', tomorrow: '', reservations: [] },
    waitlist_view: { entries: [] },
    release_tab_hold: null,
  });
  appStore.session = staffSession({ staff_uuid: 'staff-1', staff_name: 'Wanjiru' });
  appStore.useSettings(screenSettings({ capabilities: ['tables'] }));
  restaurantStore.view = restaurantView();
  restaurantStore.bill = tabView();
  restaurantStore.page = 'order';
  restaurantStore.paying = false;
  restaurantStore.equalSplit = null;
  closed = 0;
});

afterEach(() => {
  approvalsStore.manager?.resolve(null);
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  restaurantStore.view = null;
  restaurantStore.bill = null;
  restaurantStore.page = 'floor';
  restaurantStore.equalSplit = null;
  appStore.session = null;
  appStore.billConflict = null;
  appStore.useSettings(null);
  till.close();
  vi.useRealTimers();
});

describe('the bill menu', () => {
  async function showMenu(): Promise<void> {
    await show(BillMenu, { onclose, onsoldout: () => {}, ontickets: () => {} });
  }

  test('every table taken shows "No free tables."; a second tap on a tile while the first move runs sends nothing', async () => {
    restaurantStore.view = restaurantView({ floor_plans: [floorPlan({ tables: [tableView({ tab: tabSummary() })] })] });
    await showMenu();
    await press('Move table');
    expect(title()).toBe('Move to another table');
    expect(text(document.querySelector('.empty-text'))).toBe('No free tables.');

    restaurantStore.view = restaurantView({
      floor_plans: [floorPlan({ tables: [tableView({ tab: tabSummary() }), tableView({ uuid: 'table-9', name: 'T9', seats: 6 })] })],
    });
    flushSync();
    expect(text(tileNamed('T9'))).toBe('T9 Main room · 6 seats');
    till.held.add('move_tab');
    tileNamed('T9')!.click();
    tileNamed('T9')!.click();
    await settle();
    expect(till.count('move_tab')).toBe(1);
    expect(tileNamed('T9')!.disabled).toBe(true);
    till.next('move_tab').answer(tabView({}, { place: 'T9' }));
    await settle();
    expect(restaurantStore.bill?.summary.place).toBe('T9');
    expect(closed).toBe(1);
  });

  test('giving the bill: the staff fetched at each choice, the current waiter left out, the manager asked without the right', async () => {
    till.answers.staff_for_sign_in = [
      { staff_uuid: 'staff-1', name: 'Wanjiru', role: 'waiter' },
      { staff_uuid: 'staff-2', name: 'Achieng', role: 'cashier' },
    ];
    till.answers.change_waiter = tabView({}, { waiter_staff_uuid: 'staff-2' });
    await showMenu();
    await press('Change waiter');
    expect(Array.from(document.querySelectorAll('.tile')).map(text)).toEqual(['Achieng Cashier']);
    await press('Back');
    await press('Change waiter');
    expect(till.count('staff_for_sign_in')).toBe(2);

    tileNamed('Achieng')!.click();
    await settle();
    expect(approvalsStore.manager).toMatchObject({ permission: 'tenant.pos.tables.transfer', reason: 'Give T4 to Achieng.' });
    expect(tileNamed('Achieng')!.disabled).toBe(true);
    approvalsStore.manager!.resolve(null);
    await settle();
    expect([till.count('change_waiter'), title(), alertText()]).toEqual([0, 'Change waiter', '']);

    tileNamed('Achieng')!.click();
    await settle();
    approvalsStore.manager!.resolve(APPROVAL);
    await settle();
    expect(till.argsOf('change_waiter')).toMatchObject({ waiterStaffUuid: 'staff-2', approval: APPROVAL });
    expect(closed).toBe(1);
  });

  test('a failed staff load shows its error over the list', async () => {
    till.answers.staff_for_sign_in = refusedWith('database_busy');
    await showMenu();
    await press('Change waiter');
    expect(alertText()).toBe('The till is busy printing or syncing. Try again in a moment.');
  });

  test.each([
    { name: 'a void with nothing sent asks nobody', mode: 'Void bill', sent: false, permission: null, reason: null },
    { name: 'a void with a sent dish asks for the sent-lines right', mode: 'Void bill', sent: true, permission: 'tenant.pos.sent_lines.void', reason: 'Void T4.' },
    { name: 'left without paying always asks', mode: 'Left without paying', sent: false, permission: 'tenant.pos.tabs.left_unpaid', reason: 'T4 left without paying.' },
  ])('$name, blanks first reading "Type why."', async ({ mode, sent, permission, reason }) => {
    restaurantStore.bill = tabView({ lines: [tabLine({ sent_at: sent ? NOON : null })] });
    till.answers.void_tab = null;
    till.answers.leave_tab_unpaid = null;
    const command = mode === 'Void bill' ? 'void_tab' : 'leave_tab_unpaid';
    const danger = mode === 'Void bill' ? 'Void bill' : 'Record left without paying';
    await showMenu();
    await press(mode);
    const why = document.querySelector<HTMLInputElement>('input[maxlength="255"]');
    type(why, '   ');
    await press(danger);
    expect([alertText(), till.count(command)]).toEqual(['Type why.', 0]);

    type(why, ' Wrong table ');
    await press(danger);
    if (permission !== null) {
      expect(approvalsStore.manager).toMatchObject({ permission, reason });
      approvalsStore.manager!.resolve(APPROVAL);
      await settle();
    } else {
      expect(approvalsStore.manager).toBeNull();
    }
    expect(till.argsOf(command)).toMatchObject({ reason: 'Wrong table', approval: permission === null ? null : APPROVAL });
    expect([closed, restaurantStore.page, restaurantStore.bill]).toEqual([1, 'floor', null]);
  });

  test('the customer row masks the phone; finding nobody says so; a number too long shows the core\'s refusal', async () => {
    restaurantStore.bill = tabView({ customer: { customer_uuid: 'c1', name: null, phone: '254712345678' } });
    till.answers.find_customer = null;
    await showMenu();
    await press('Customer');
    expect(text(document.querySelector('.row span'))).toBe('*********678 · *********678');
    expect(buttonNamed('Find')!.disabled).toBe(true);
    type(document.querySelector('input[type="tel"]'), '0799000000');
    await press('Find');
    expect([alertText(), document.querySelectorAll('.tile').length]).toEqual(['No customer with that number.', 0]);

    till.answers.find_customer = refusedWith('phone_invalid');
    type(document.querySelector('input[type="tel"]'), '12345678901234567890');
    await press('Find');
    expect(alertText()).toBe('That phone number is not valid. Use 07…, 01…, or +254….');

    till.answers.find_customer = { customer_uuid: 'c2', name: 'Halima', phone_masked: '*******000', points_balance: 12500 };
    till.answers.set_tab_customer = tabView();
    await press('Find');
    expect(text(tileNamed('Halima'))).toBe('Halima 12,500 points');
    tileNamed('Halima')!.click();
    await settle();
    expect(till.argsOf('set_tab_customer')).toMatchObject({ customerUuid: 'c2' });
  });

  test('saving an emptied guests text sends covers 0 and leaves the other details as they are', async () => {
    till.answers.change_tab_details = tabView({}, { covers: 0 });
    await show(BillMenu, { onclose, onsoldout: () => {}, ontickets: () => {} });
    await press('Guests');
    expect(text(document.querySelector('output'))).toBe('4');
    await press('Delete last digit');
    await press('Save');
    expect(till.argsOf('change_tab_details')?.details).toEqual({
      covers: 0,
      tab_name: null,
      delivery_address: null,
      delivery_phone: null,
      delivery_by_staff_uuid: null,
    });
    expect(closed).toBe(1);
  });
});

describe('the split page', () => {
  const lines = [
    tabLine({ uuid: 'a', name: 'Burger', seat: 1 }),
    tabLine({ uuid: 'b', name: 'Chips', seat: 2 }),
    tabLine({ uuid: 'c', name: 'Juice', seat: null }),
  ];

  function chip(line: string, label: string): HTMLButtonElement {
    const group = document.querySelector(`[aria-label="Who pays for ${line}"]`)!;
    return Array.from(group.querySelectorAll<HTMLButtonElement>('button')).find((b) => text(b) === label)!;
  }

  test('lines given to guests 2 and 3 split once in two groups; lowering the count keeps the guest-3 line here, unchosen', async () => {
    restaurantStore.bill = tabView({ lines });
    till.held.add('split_tab');
    await show(SplitPage, {});
    await press('Make separate bills');
    expect([alertText(), till.count('split_tab')]).toEqual(['Give at least one dish to another guest.', 0]);

    await press('One guest more');
    chip('Juice', 'Guest 3').click();
    chip('Chips', 'Guest 2').click();
    await settle();
    await press('One guest less');
    expect(Array.from(document.querySelectorAll('[aria-label="Who pays for Juice"] [aria-checked="true"]'))).toEqual([]);
    await press('One guest more');
    await press('Make separate bills');
    await press('Make separate bills');
    expect(till.count('split_tab')).toBe(1);
    expect(till.argsOf('split_tab')?.groups).toEqual([['b'], ['c']]);

    const made = [
      tabView({ lines: [lines[0]], bill: { ...tabView().bill, total_cents: 50000 } }, { receipt_number: 'R-1' }),
      tabView({ lines: [lines[1]] }, { sale_uuid: 'sale-2', receipt_number: 'R-2' }),
      tabView({ lines: [lines[2]] }, { sale_uuid: 'sale-3', receipt_number: 'R-3' }),
    ];
    till.next('split_tab').answer(made);
    await settle();
    expect(Array.from(document.querySelectorAll('.work li')).map(text)).toEqual([
      'R-1 Burger KES 500 Pay',
      'R-2 Chips KES 0 Pay',
      'R-3 Juice KES 0 Pay',
    ]);
    expect(restaurantStore.bill).toBe(made[0]);
  });

  test('one seat disables "By seat"; by seat sends every seat after the lowest; a refusal shows its text', async () => {
    restaurantStore.bill = tabView({ lines: [lines[0], lines[2]] });
    await show(SplitPage, {});
    expect(buttonNamed('By seat')!.disabled).toBe(true);
    unmount(shown!);
    restaurantStore.bill = tabView({ lines });
    till.answers.split_tab = refusedWith('split_invalid');
    await show(SplitPage, {});
    await press('By seat');
    expect(Array.from(document.querySelectorAll('.work li')).map(text)).toEqual([
      'Seat 1 · stays on this bill Burger',
      'Seat 2 Chips',
    ]);
    await press('Make a bill for each seat');
    expect(till.argsOf('split_tab')?.groups).toEqual([['b']]);
    expect(alertText()).toBe('Each guest needs a dish, and one dish stays on this bill.');
  });

  test('equally: 1000 cents in 3 parts, fewer than two refused, the parts handed to the store to pay', async () => {
    restaurantStore.bill = tabView({ lines, bill: { ...tabView().bill, total_cents: 1000, due_cents: 1000 } });
    till.answers.hold_tab_for_payment = { held: true, changed: false, tab: restaurantStore.bill };
    await show(SplitPage, {});
    await press('Equally');
    await press('Delete last digit');
    expect(buttonNamed('Pay in 0 parts')).toBeDefined();
    await press('Pay in 0 parts');
    expect([alertText(), till.count('hold_tab_for_payment')]).toEqual(['Two guests or more.', 0]);
    await press('3');
    expect(Array.from(document.querySelectorAll('.shares li')).map(text)).toEqual([
      'Guest 1 KES 3.34',
      'Guest 2 KES 3.33',
      'Guest 3 KES 3.33',
    ]);
    await press('Pay in 3 parts');
    expect(restaurantStore.equalSplit).toEqual({ saleUuid: 'sale-1', parts: 3 });
    expect([restaurantStore.page, restaurantStore.shares]).toEqual(['pay', [334, 333, 333]]);
  });
});

describe('the conflict dialog', () => {
  const voided: TabConflict = { kind: 'tab.voided', reason: 'Wrong table', attempted_by_name: 'Otieno', attempted_at: NOON };

  function conflicted(saleUuid: string, place: string, fields: Partial<TabView> = {}): TabView {
    return tabView({ conflict: voided, lines: [tabLine({ sent_at: NOON })], ...fields }, { sale_uuid: saleUuid, place });
  }

  test('shows what was tried and the bill now; "Void anyway" on a sent dish asks a manager and leaves the shown bill', async () => {
    const bill = conflicted('sale-1', 'T4', { bill: { ...tabView().bill, total_cents: 50000 } });
    bill.summary.edited_elsewhere = 'Chips added on Till 2';
    till.answers.tab = bill;
    till.answers.resolve_tab_conflict = tabView();
    restaurantStore.bill = tabView();
    await show(BillConflictDialog, { saleUuid: 'sale-1', onclose });
    expect(title()).toBe('T4 changed on another device');
    expect(Array.from(document.querySelectorAll('[role="dialog"] .stack > *')).map(text)).toEqual([
      'Voided by Otieno at 12:00: Wrong table',
      'Chips added on Till 2',
      'Bill now',
      'Burger 1 × KES 500 · Sent KES 500',
      'Total KES 500',
    ]);
    await press('Void anyway');
    expect(approvalsStore.manager).toMatchObject({ permission: 'tenant.pos.sent_lines.void', reason: 'Void T4.' });
    expect(buttonNamed('Keep the bill')!.disabled).toBe(true);
    approvalsStore.manager!.resolve(null);
    await settle();
    expect([till.count('resolve_tab_conflict'), closed, alertText()]).toEqual([0, 0, '']);

    await press('Void anyway');
    approvalsStore.manager!.resolve(APPROVAL);
    await settle();
    expect(till.argsOf('resolve_tab_conflict')).toMatchObject({ saleUuid: 'sale-1', choice: 'send_again', approval: APPROVAL });
    expect([closed, restaurantStore.page, restaurantStore.bill]).toEqual([1, 'floor', null]);
  });

  test('a second conflict while the first is shown: buttons off until its bill arrives, a late first answer dropped', async () => {
    till.held.add('tab');
    appStore.session = staffSession({ permissions: ['tenant.pos.sent_lines.void'] });
    const props = $state({ saleUuid: 'sale-1', onclose });
    shown = mount(BillConflictDialog, { target: document.body, props });
    await settle();
    expect(title()).toBe('Bill changed on another device');
    expect(buttonNamed('Void anyway')!.disabled).toBe(true);
    till.next('tab').answer(conflicted('sale-1', 'T4'));
    await settle();
    expect(buttonNamed('Void anyway')!.disabled).toBe(false);

    props.saleUuid = 'sale-2';
    await settle();
    expect(title()).toBe('T4 changed on another device');
    expect([buttonNamed('Void anyway')!.disabled, buttonNamed('Keep the bill')!.disabled]).toEqual([true, true]);
    await press('Void anyway');
    expect(till.count('resolve_tab_conflict')).toBe(0);

    props.saleUuid = 'sale-3';
    await settle();
    till.next('tab').answer(conflicted('sale-2', 'T7'));
    await settle();
    expect(title()).toBe('T4 changed on another device');
    till.next('tab').answer(conflicted('sale-3', 'T9', { conflict: { ...voided, kind: 'tab.left_unpaid' } }));
    await settle();
    expect([title(), buttonNamed('Mark unpaid anyway')!.disabled]).toEqual(['T9 changed on another device', false]);
  });

  test('a bill read without a conflict closes at once; "Keep the bill" shows the answer on the order page', async () => {
    till.answers.tab = tabView();
    await show(BillConflictDialog, { saleUuid: 'sale-1', onclose });
    expect(closed).toBe(1);
    unmount(shown!);

    till.answers.tab = conflicted('sale-1', 'T4');
    const kept = tabView({ tab_version: 9 });
    till.answers.resolve_tab_conflict = kept;
    await show(BillConflictDialog, { saleUuid: 'sale-1', onclose });
    await press('Keep the bill');
    expect(till.argsOf('resolve_tab_conflict')).toMatchObject({ choice: 'keep_bill', approval: null });
    expect([restaurantStore.bill, closed]).toEqual([kept, 2]);
  });

  test('a failed read shows its text with the buttons off', async () => {
    till.answers.tab = refusedWith('tab_not_found');
    await show(BillConflictDialog, { saleUuid: 'sale-1', onclose });
    expect(alertText()).not.toBe('');
    expect(buttonNamed('Keep the bill')!.disabled).toBe(true);
  });
});

describe('the orphaned-dishes dialog', () => {
  const group: OrphanedLines = {
    sale_uuid: 'sale-old',
    place: 'T4',
    receipt_number: 'T01-000007',
    closed_reason: 'paid_elsewhere',
    line_uuids: ['l1', 'l2'],
    dishes: ['2 Chips', '1 Juice'],
  };

  test('names the bill and dishes; a new bill opens on the order page; a refusal keeps the dialog', async () => {
    till.answers.reopen_lines_as_new_bill = refusedWith('database_busy');
    await show(OrphanedLinesDialog, { group, onclose });
    expect(title()).toBe('T4: dishes not on a bill');
    expect(Array.from(document.querySelectorAll('[role="dialog"] .stack > *')).map(text)).toEqual([
      'Bill T01-000007 was paid on another device.',
      '2 Chips 1 Juice',
    ]);
    await press('Open a new bill with these dishes');
    expect([alertText() !== '', closed]).toEqual([true, 0]);

    const opened = tabView({}, { sale_uuid: 'sale-new' });
    till.answers.reopen_lines_as_new_bill = opened;
    await press('Open a new bill with these dishes');
    expect(till.argsOf('reopen_lines_as_new_bill')).toMatchObject({ saleUuid: 'sale-old', lineUuids: ['l1', 'l2'] });
    expect([restaurantStore.bill, restaurantStore.page, closed]).toEqual([opened, 'order', 1]);
  });
});

describe('the sold-out dialogs', () => {
  function mark(fields: Partial<SoldOutMark> = {}): SoldOutMark {
    return { uuid: 'mark-1', item_uuid: 'item-juice', variant_uuid: null, modifier_uuid: null, name: 'Juice', until: 'manual', marked_at: NOON, ...fields };
  }

  test('a dish on sale marks for today; a variant-only mark shows the marked form and "Back on" sends its uuid', async () => {
    till.answers.mark_sold_out = null;
    await show(SoldOutDialog, { itemUuid: 'item-juice', dishName: 'Juice', onclose });
    expect(title()).toBe('Juice');
    await press('Sold out today');
    expect(till.argsOf('mark_sold_out')).toMatchObject({ itemUuid: 'item-juice', variantUuid: null, modifierUuid: null, until: 'end_of_day' });
    expect(closed).toBe(1);

    till.answers.restaurant_view = restaurantView({ sold_out: [mark({ variant_uuid: 'var-large', until: 'end_of_day' })] });
    await restaurantStore.load();
    flushSync();
    expect(text(document.querySelector('[role="dialog"] p'))).toBe('Sold out today.');
    till.answers.back_on = refusedWith('line_not_on_tab');
    await press('Back on');
    const refused = alertText();
    expect(refused).not.toBe('');
    till.held.add('back_on');
    await press('Back on');
    expect([alertText(), buttonNamed('Back on')!.disabled]).toEqual([refused, true]);
    expect(till.next('back_on').args).toMatchObject({ soldOutUuid: 'mark-1' });
  });

  test('the list shows each mark with its time, and "Nothing is sold out." after the last "Back on"', async () => {
    restaurantStore.view = restaurantView({ sold_out: [mark(), mark({ uuid: 'mark-2', item_uuid: 'item-gone', name: 'Removed dish', until: 'end_of_day' })] });
    till.answers.back_on = null;
    await show(SoldOutListDialog, { onclose });
    expect(Array.from(document.querySelectorAll('[role="dialog"] li')).map(text)).toEqual([
      'JU Juice Until turned back on · since 12:00 Back on',
      'RD Removed dish Today · since 12:00 Back on',
    ]);
    till.answers.restaurant_view = restaurantView();
    buttonNamed('Back on')!.click();
    await settle();
    expect(till.argsOf('back_on')).toMatchObject({ soldOutUuid: 'mark-1' });
    expect(text(document.querySelector('.empty-text'))).toBe('Nothing is sold out.');
    expect(closed).toBe(0);
  });

  test('with nobody signed in the buttons send nothing', async () => {
    appStore.session = null;
    await show(SoldOutDialog, { itemUuid: 'item-juice', dishName: 'Juice', onclose });
    await press('Sold out today');
    expect(till.count('mark_sold_out')).toBe(0);
  });
});
