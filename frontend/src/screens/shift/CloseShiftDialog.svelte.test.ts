// @vitest-environment jsdom
// Closing a shift: old suspended sales, records waiting to sync, the count, the note when the count is off, and
// the report shown afterwards with its sign-out.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deviceStatus, screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Session } from '../../lib/bridge';
import { SaleTill } from '../sale/saleTill.fixture';
import CloseShiftDialog from './CloseShiftDialog.svelte';
import ShiftClosedDialog from './ShiftClosedDialog.svelte';
import { button, click, countTotal, settle, typeInto } from '../dom.fixture';
import { OPENED_AT, shiftReport } from './shiftReport.fixture';

let till: SaleTill;
let shown: Record<string, unknown> | null = null;
let closed = 0;
let cancelled = 0;

const mine = { shift_uuid: 'shift-1', staff_uuid: 'staff-1', staff_name: 'Wanjiru', opened_at: OPENED_AT, opening_float_cents: 500000 };

function parked(id: string, fields: Record<string, unknown> = {}) {
  return { id, label: `Table ${id}`, staff_name: 'Wanjiru', created_at: OPENED_AT, total_cents: 45000, before_business_day: false, ...fields };
}

async function show(session: Session | null = null): Promise<void> {
  shown = mount(CloseShiftDialog, {
    target: document.body,
    props: { session, onclosed: () => closed++, oncancel: () => cancelled++ },
  });
  flushSync();
  await settle();
}

function parkedRows(): string[] {
  return Array.from(document.querySelectorAll('.parked li')).map((li) => li.textContent?.replace(/\s+/g, ' ').trim() ?? '');
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(Date.UTC(2026, 11, 18, 11, 30));
  till = new SaleTill();
  till.answers.parked_sales = [];
  till.answers.saved_shift_count = null;
  till.answers.discard_parked_sale = null;
  till.answers.close_shift = shiftReport({ kind: 'close' });
  appStore.tillState = deviceStatus();
  appStore.useSettings(screenSettings());
  appStore.session = staffSession();
  appStore.shift = mine;
  appStore.closedShift = null;
  closed = 0;
  cancelled = 0;
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.confirmation?.resolve(false);
  await settle();
  document.body.innerHTML = '';
  appStore.session = null;
  appStore.shift = null;
  appStore.closedShift = null;
  appStore.tillState = null;
  appStore.useSettings(null);
  till.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('before the count', () => {
  test('loads the suspended sales, the state and a kept count together, and shows the opening', async () => {
    till.answers.state = deviceStatus({ outbox_depth: 3 });
    await show();
    expect(till.commands().slice(0, 3).sort()).toEqual(['parked_sales', 'saved_shift_count', 'state']);
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Close the shift');
    expect(document.querySelector('h2')?.textContent).toBe('Count the cash in the drawer');
    expect(document.body.textContent).toContain('Opened 09:00 with a float of KES 5,000.');
    expect(document.body.textContent).toContain('3 records waiting to sync.');
    await click('Back');
    expect(cancelled).toBe(1);
  });

  test('the count takes the keys as the card opens, not the search field behind it', async () => {
    const behind = document.body.appendChild(document.createElement('input'));
    behind.focus();
    till.answers.parked_sales = [parked('2', { before_business_day: true })];
    await show();
    expect(document.activeElement).toBe(document.querySelector('input[aria-label="Number of KES 1,000 notes"]'));
  });

  test('an old suspended sale holds the close until kept; today\'s sales need nothing', async () => {
    till.answers.parked_sales = [parked('1'), parked('2', { before_business_day: true, total_cents: null })];
    await show();
    expect(document.querySelector('.parked h3')?.textContent).toBe('2 suspended sales on this till');
    expect(parkedRows()).toEqual([
      'Table 1 · Wanjiru · 09:00 · KES 450',
      'Table 2 · Wanjiru · 09:00 · From before today Keep Delete',
    ]);
    const hold = button('Keep or delete the old suspended sales first');
    expect(hold?.disabled).toBe(true);
    await click('Keep');
    expect(parkedRows()[1]).toBe('Table 2 · Wanjiru · 09:00 · From before today Kept');
    expect(button('Save count and close the shift')?.disabled).toBe(false);
  });

  test('"Delete" discards the old sale with its reason and loads the list again', async () => {
    till.answers.parked_sales = [parked('2', { before_business_day: true })];
    await show();
    till.answers.parked_sales = [];
    await click('Delete');
    expect(till.callsOf('discard_parked_sale')).toEqual([
      { session: appStore.session, id: '2', reason: 'Discarded at shift close' },
    ]);
    expect(till.callsOf('parked_sales')).toHaveLength(2);
    expect(document.querySelector('.parked')).toBeNull();
    expect(button('Save count and close the shift')?.disabled).toBe(false);
  });

  test('a failed load only shows its error; the cashier can still count and close', async () => {
    delete till.answers.parked_sales;
    till.refusals.parked_sales = 'task_failed';
    await show();
    expect(document.querySelector('.error-text')?.textContent).toBe('Something went wrong. Try again.');
    await countTotal('100');
    await click('Save count and close the shift');
    expect(till.callsOf('close_shift')).toHaveLength(1);
  });
});

describe('closing', () => {
  test('nothing counted asks "Close the shift with no cash counted?"; "Count again" sends nothing', async () => {
    await show();
    await click('Save count and close the shift');
    expect(approvalsStore.confirmation).toMatchObject({
      title: 'Close the shift with no cash counted?',
      text: 'Opened 09:00 with a float of KES 5,000.',
      confirmLabel: 'Close with KES 0',
      cancelLabel: 'Count again',
    });
    approvalsStore.confirmation!.resolve(false);
    await settle();
    expect(till.callsOf('close_shift')).toEqual([]);
    expect(closed).toBe(0);
  });

  test('a count closes the shift and hands the report to the frame', async () => {
    await show();
    const more = document.querySelector<HTMLButtonElement>('button[aria-label="One more KES 1,000"]')!;
    more.click();
    more.click();
    await settle();
    await click('Save count and close the shift');
    expect(till.callsOf('close_shift')).toEqual([
      { session: appStore.session, count: { counted_cash_cents: 200000, breakdown: { '1000': 2 }, note: null } },
    ]);
    expect(appStore.closedShift).toEqual({ report: till.answers.close_shift, closedOtherCashier: false, closedDuringSwitch: false });
    expect(appStore.shift).toBeNull();
    expect(closed).toBe(1);
  });

  test('"count_needs_note" moves to the note; reopening goes straight there with the kept figure', async () => {
    delete till.answers.close_shift;
    till.refusals.close_shift = 'count_needs_note';
    await show();
    await countTotal('4,500');
    await click('Save count and close the shift');
    expect(document.querySelector('h2')?.textContent).toBe('Add a note about the count');
    expect(document.body.textContent).toContain('Counted KES 4,500');
    expect(document.querySelector('.error-text')).toBeNull();
    unmount(shown!);
    document.body.innerHTML = '';
    till.answers.saved_shift_count = { counted_cash_cents: 450000, breakdown: null, note: null };
    delete till.refusals.close_shift;
    till.answers.close_shift = shiftReport({ kind: 'close' });
    await show();
    expect(document.querySelector('h2')?.textContent).toBe('Add a note about the count');
    expect(document.body.textContent).toContain('Counted KES 4,500');
    expect(document.activeElement).toBe(document.querySelector('textarea'));
    expect(button('Close the shift')?.disabled).toBe(true);
    await typeInto(document.querySelector('textarea')!, ' Short by a coin ');
    await click('Close the shift');
    expect(approvalsStore.confirmation).toBeNull();
    expect(till.callsOf('close_shift').at(-1)).toEqual({
      session: appStore.session,
      count: { counted_cash_cents: 450000, breakdown: null, note: 'Short by a coin' },
    });
  });

  test('a manager closing another cashier\'s shift in a switch marks both in the record', async () => {
    appStore.shift = { ...mine, staff_uuid: 'staff-7', staff_name: 'Otieno' };
    const manager = staffSession({ staff_uuid: 'staff-2', staff_name: 'Akinyi', permissions: ['tenant.pos.shifts.manage'] });
    await show(manager);
    expect(document.querySelector('h2')?.textContent).toBe("Count the cash in Otieno's drawer");
    await countTotal('10');
    await click('Save count and close the shift');
    expect(till.callsOf('close_shift')[0].session).toEqual(manager);
    expect(appStore.closedShift).toMatchObject({ closedOtherCashier: true, closedDuringSwitch: true });
  });
});

describe('the shift-closed dialog', () => {
  async function showClosed(closedOtherCashier: boolean, closedDuringSwitch = false): Promise<void> {
    appStore.closedShift = { report: null, closedOtherCashier, closedDuringSwitch };
    shown = mount(ShiftClosedDialog, {
      target: document.body,
      props: {
        report: shiftReport({ kind: 'close' }, { z_report_number: 42, closed_at: OPENED_AT + 3600000 }),
        closedOtherCashier,
        closedDuringSwitch,
      },
    });
    flushSync();
    await settle();
  }

  test.each([
    { name: 'one\'s own shift', other: false, during: false, label: 'Done, sign out', signsOut: true },
    { name: 'another cashier\'s shift', other: true, during: false, label: 'Done', signsOut: false },
    { name: 'a close while switching business', other: false, during: true, label: 'Done', signsOut: false },
  ])('after $name the button reads "$label"', async ({ other, during, label, signsOut }) => {
    const signOut = vi.spyOn(appStore, 'signOut').mockResolvedValue();
    const refresh = vi.spyOn(appStore, 'refreshState').mockResolvedValue();
    await showClosed(other, during);
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Shift closed');
    expect(document.querySelector('h2')?.textContent).toBe('Shift closed Z0042');
    await click(label);
    expect(appStore.closedShift).toBeNull();
    expect(signOut).toHaveBeenCalledTimes(signsOut ? 1 : 0);
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});
