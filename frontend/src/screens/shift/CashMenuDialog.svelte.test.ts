// @vitest-environment jsdom
// The cash dialog: its menu, the drop, cash-in, pay-out and drawer forms with their checks and approvals, and the
// shift summary with its report.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { SaleTill } from '../sale/saleTill.fixture';
import CashMenuDialog from './CashMenuDialog.svelte';
import ShiftReportPanel from './ShiftReportPanel.svelte';
import { button, click, settle, typeInto } from '../dom.fixture';
import { OPENED_AT, PRINTED_AT, shiftReport } from './shiftReport.fixture';
import type { ShiftReport } from './shiftReport';

let till: SaleTill;
let shown: Record<string, unknown> | null = null;
let closed = 0;
let closeShift = 0;

const manager: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.pos.shifts.manage',
  approved_at: OPENED_AT,
};

async function show(start: 'menu' | 'x_report' = 'menu'): Promise<void> {
  shown = mount(CashMenuDialog, {
    target: document.body,
    props: { start, onclose: () => closed++, onclose_shift: () => closeShift++ },
  });
  flushSync();
  await settle();
}

function field(label: string): HTMLInputElement {
  const found = Array.from(document.querySelectorAll('label.field')).find((l) => l.querySelector('span')?.textContent === label);
  if (!found) throw new Error(`no field ${label}`);
  return found.querySelector('input')!;
}

function title(): string {
  return document.querySelector('.dialog h2')?.textContent ?? '';
}

function errorLine(): string | null {
  return document.querySelector('.error-text')?.textContent ?? null;
}

function menuButtons(): string[] {
  return Array.from(document.querySelectorAll('.menu button')).map((b) => b.textContent?.trim() ?? '');
}

async function fill(view: string, amount: string, reason = ''): Promise<void> {
  await click(view);
  if (amount !== '') await typeInto(field('Amount (KES)'), amount);
  if (reason !== '') await typeInto(field(view === 'Cash drop to the safe' ? 'Note (optional)' : 'Reason'), reason);
}

beforeEach(() => {
  till = new SaleTill();
  till.answers.record_cash_event = { event_uuid: 'ev-1' };
  till.answers.open_drawer = null;
  till.answers.x_report = shiftReport();
  appStore.useSettings(screenSettings());
  appStore.session = staffSession();
  appStore.notices = [];
  closed = 0;
  closeShift = 0;
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.manager?.resolve(null);
  await settle();
  document.body.innerHTML = '';
  appStore.session = null;
  appStore.notices = [];
  appStore.useSettings(null);
  till.close();
});

describe('the menu', () => {
  test.each([
    { name: 'cash among the payment methods', methods: ['cash', 'mpesa'], payOut: true },
    { name: 'no payment methods listed', methods: [], payOut: true },
    { name: 'no cash among them', methods: ['mpesa', 'card'], payOut: false },
  ])('with $name "Cash out (petty cash)" shows: $payOut', async ({ methods, payOut }) => {
    appStore.useSettings(screenSettings({ payment_methods: methods }));
    await show();
    expect(title()).toBe('Cash');
    expect(menuButtons()).toEqual([
      'Cash drop to the safe',
      'Cash in (float top-up)',
      ...(payOut ? ['Cash out (petty cash)'] : []),
      'Open the drawer',
      'Shift summary',
      'Close the shift',
    ]);
    expect(document.querySelector('.dialog footer')).toBeNull();
  });

  test('"Close the shift" hands over to the sale screen', async () => {
    await show();
    await click('Close the shift');
    expect(closeShift).toBe(1);
  });

  test('scans wait only while a form is shown', async () => {
    const seen: string[] = [];
    const remove = appStore.scans.push((code) => seen.push(code));
    await show();
    appStore.scans.deliver('A');
    await click('Cash drop to the safe');
    appStore.scans.deliver('B');
    expect(seen).toEqual(['A']);
    await click('Back');
    expect(seen).toEqual(['A', 'B']);
    remove();
  });
});

describe('the forms', () => {
  test('a drop of 200 with no note is saved with a null reason and no approval, then the dialog closes', async () => {
    await show();
    await fill('Cash drop to the safe', '200');
    expect(title()).toBe('Cash drop to the safe');
    await click('Save and open drawer');
    expect(till.callsOf('record_cash_event')).toEqual([
      {
        session: appStore.session,
        input: {
          kind: 'drop',
          amount_cents: 20000,
          reason: null,
          pay_out_purpose: null,
          expense_category_id: null,
          service_staff_uuid: null,
        },
        approval: null,
      },
    ]);
    expect(appStore.notices.map((n) => n.text)).toEqual(['Cash drop to the safe saved.']);
    expect(closed).toBe(1);
  });

  test.each([
    { name: 'a cash-in without a reason', view: 'Cash in (float top-up)', amount: '200', reason: '  ', text: 'Give a reason.', at: 'Reason' },
    { name: 'three decimals', view: 'Cash drop to the safe', amount: '12.345', reason: '', text: 'Type the amount.', at: 'Amount (KES)' },
    { name: 'no amount', view: 'Cash in (float top-up)', amount: '', reason: 'Change', text: 'Type the amount.', at: 'Amount (KES)' },
    { name: 'an amount of 0', view: 'Cash drop to the safe', amount: '0', reason: '', text: 'Type the amount.', at: 'Amount (KES)' },
    {
      name: 'a pay-out without a purpose',
      view: 'Cash out (petty cash)',
      amount: '500',
      reason: 'Milk',
      text: 'Say what the cash is for.',
      at: 'What is it for?',
    },
  ])('$name stops with "$text" under "$at" before any call', async ({ view, amount, reason, text, at }) => {
    await show();
    await fill(view, amount, reason);
    await click('Save and open drawer');
    expect(errorLine()).toBe(text);
    // The text follows the field it is about, and only that field is marked.
    const above = document.querySelector('.error-text')!.previousElementSibling!;
    expect(above.querySelector('.label, span')?.textContent).toBe(at);
    const marked = Array.from(document.querySelectorAll('[aria-invalid="true"]'));
    expect(marked).toEqual(at === 'What is it for?' ? [] : [field(at)]);
    expect(till.callsOf('record_cash_event')).toEqual([]);
    expect(approvalsStore.manager).toBeNull();
  });

  test.each([
    { amount: '1,000', cents: 100000, asks: false },
    { amount: '1000.01', cents: 100001, asks: true },
  ])('with an approval amount of KES 1,000 a drop of $cents cents asks a manager: $asks', async ({ amount, cents, asks }) => {
    appStore.useSettings(screenSettings({ cash_event_approval_cents: 100000 }));
    await show();
    await fill('Cash drop to the safe', amount);
    expect(document.body.textContent).toContain('Amounts above KES 1,000 need a manager.');
    await click('Save and open drawer');
    if (asks) {
      expect(approvalsStore.manager).toMatchObject({
        permission: 'tenant.pos.shifts.manage',
        reason: `Cash drop to the safe of KES 1,000.01.`,
      });
      approvalsStore.manager!.resolve(manager);
      await settle();
    } else {
      expect(approvalsStore.manager).toBeNull();
    }
    expect(till.callsOf('record_cash_event')[0]).toMatchObject({
      input: { amount_cents: cents },
      approval: asks ? manager : null,
    });
  });

  test('with an approval amount of 0 no hint shows, yet a cash-in asks a manager', async () => {
    appStore.useSettings(screenSettings({ cash_event_approval_cents: 0 }));
    await show();
    await fill('Cash in (float top-up)', '1', 'Coins');
    expect(document.body.textContent).not.toContain('need a manager');
    await click('Save and open drawer');
    expect(approvalsStore.manager?.permission).toBe('tenant.pos.shifts.manage');
  });

  test('a pay-out asks for "tenant.pos.cash.pay_out"; a dismissed manager stops quietly', async () => {
    await show();
    await fill('Cash out (petty cash)', '500', ' Milk for tea ');
    await click('Owner took cash');
    expect(button('Owner took cash')?.getAttribute('aria-pressed')).toBe('true');
    await click('Save and open drawer');
    expect(approvalsStore.manager).toMatchObject({
      permission: 'tenant.pos.cash.pay_out',
      reason: 'Cash out (petty cash) of KES 500.',
    });
    approvalsStore.manager!.resolve(null);
    await settle();
    expect(till.callsOf('record_cash_event')).toEqual([]);
    expect(errorLine()).toBeNull();
    expect(field('Reason').value).toBe(' Milk for tea ');
    await click('Save and open drawer');
    approvalsStore.manager!.resolve({ ...manager, permission: 'tenant.pos.cash.pay_out' });
    await settle();
    expect(till.callsOf('record_cash_event')[0].input).toMatchObject({
      kind: 'pay_out',
      amount_cents: 50000,
      reason: 'Milk for tea',
      pay_out_purpose: 'owner',
    });
  });

  test('"Open the drawer" has no amount and calls "open_drawer" with the trimmed reason', async () => {
    appStore.session = staffSession({ permissions: ['tenant.pos.shifts.manage'] });
    await show();
    await click('Open the drawer');
    expect(title()).toBe('Open the drawer without a sale');
    expect(document.querySelector('[aria-label="Number pad"]')).toBeNull();
    expect(document.body.textContent).not.toContain('Amount (KES)');
    await typeInto(field('Reason'), ' Change for a customer ');
    await click('Save and open drawer');
    expect(approvalsStore.manager).toBeNull();
    expect(till.callsOf('open_drawer')).toEqual([{ session: appStore.session, reason: 'Change for a customer', approval: null }]);
    expect(appStore.notices.map((n) => n.text)).toEqual(['Open the drawer without a sale saved.']);
  });

  test('a cashier opening the drawer is asked for a manager with the drawer\'s reason', async () => {
    await show();
    await fill('Open the drawer', '', 'Change');
    await click('Save and open drawer');
    expect(approvalsStore.manager).toMatchObject({
      permission: 'tenant.pos.shifts.manage',
      reason: 'Open the drawer without a sale.',
    });
  });

  test('the number pad types the amount', async () => {
    await show();
    await click('Cash drop to the safe');
    for (const key of ['1', '5', '0', '0']) await click(key);
    expect(field('Amount (KES)').value).toBe('1500');
    await click('Save and open drawer');
    expect(till.callsOf('record_cash_event')[0].input).toMatchObject({ amount_cents: 150000 });
  });

  test('a refusal shows its text and keeps what was typed', async () => {
    delete till.answers.record_cash_event;
    till.refusals.record_cash_event = 'no_open_shift';
    await show();
    await fill('Cash drop to the safe', '200', 'Safe');
    await click('Save and open drawer');
    expect(errorLine()).toBe('No shift is open on this till.');
    expect(field('Amount (KES)').value).toBe('200');
    expect(closed).toBe(0);
  });
});

describe('the shift summary', () => {
  test('opening it loads and prints once; coming back shows it without a call; "Print again" prints again', async () => {
    await show('x_report');
    expect(title()).toBe('Shift summary');
    expect(document.querySelector('.dialog')?.getAttribute('style')).toContain('max-width: 720px');
    expect(till.callsOf('x_report')).toEqual([{ session: appStore.session }]);
    expect(document.querySelector('.shift-report')).not.toBeNull();
    await click('Back');
    expect(document.querySelector('.dialog')?.getAttribute('style')).toContain('max-width: 620px');
    await click('Shift summary');
    expect(till.callsOf('x_report')).toHaveLength(1);
    await click('Print again');
    expect(till.callsOf('x_report')).toHaveLength(2);
  });

  test('while it loads a skeleton holds its place, and "Print again" waits', async () => {
    till.holding.add('x_report');
    await show('x_report');
    expect(document.querySelector('[role="status"]')?.getAttribute('aria-label')).toBe('Loading');
    expect(button('Print again')?.disabled).toBe(true);
    till.held.x_report[0].answer(shiftReport());
    await settle();
    expect(document.querySelector('[role="status"]')).toBeNull();
    expect(button('Print again')?.disabled).toBe(false);
  });

  test('without a receipt printer the summary says it was not printed and offers "Print", not "Print again"', async () => {
    till.answers.x_report = shiftReport({ print_job_uuid: null });
    await show('x_report');
    const meta = document.querySelector('.shift-report .meta')?.textContent ?? '';
    expect(meta).toContain('not printed (no receipt printer)');
    expect(meta).not.toContain('printed 14:30');
    expect(button('Print again')).toBeUndefined();
    await click('Print');
    expect(till.callsOf('x_report')).toHaveLength(2);
  });

  test('a failed load shows its error and no report', async () => {
    delete till.answers.x_report;
    till.refusals.x_report = 'no_open_shift';
    await show('x_report');
    expect(errorLine()).toBe('No shift is open on this till.');
    expect(document.querySelector('.shift-report')).toBeNull();
  });
});

describe('the shift report', () => {
  // Times of the shift's own day show without their date.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(PRINTED_AT);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // The text of the page with a space between its cells.
  function textOf(node: Node): string {
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    const parts: string[] = [];
    while (walker.nextNode()) parts.push(walker.currentNode.textContent ?? '');
    return parts.join(' ').replace(/\s+/g, ' ').trim();
  }

  function drawn(report: ShiftReport): string {
    shown = mount(ShiftReportPanel, { target: document.body, props: { report } });
    flushSync();
    return textOf(document.body);
  }

  function headings(): string[] {
    return Array.from(document.querySelectorAll('h3')).map((h) => h.textContent ?? '');
  }

  test('one payment method, no categories, no refunds and one cashier show only "By payment" and "Cash"', () => {
    const text = drawn(shiftReport());
    expect(headings()).toEqual(['By payment', 'Cash']);
    expect(text).toContain('Wanjiru');
    expect(text).toContain('Opened 09:00 · printed 14:30');
    expect(text).toContain('Sales 12');
    expect(text).toContain('Discounts KES 150');
    expect(text).not.toContain('VAT');
    expect(text).toContain('Voided sales 1 · KES 250');
    expect(text).toContain('Drawer opened without a sale 0');
    expect(text).toContain('Expected cash KES 23,350');
    expect(text).not.toContain('Counted cash');
  });

  test('a closed shift with two cashiers, refunds, deposits and cash events shows every block', () => {
    const text = drawn(
      shiftReport(
        {
          kind: 'close',
          sale_noun: 'visit',
          tax_cents: 160000,
          categories: [{ name: 'Drinks', cents: 90000 }, { name: '', cents: 1000 }],
          tenders: { cash: 100000, mpesa_stk: 5000, till_float: 1 },
          pending_mpesa_cents: 2000,
          refunds: { cash: 3000 },
          deposit_refunds: { mpesa: 1500 },
          cash_by_staff: { Otieno: 40000, Wanjiru: 60000 },
          cash_events: { drop: 20000, no_sale: 0 },
          counted_cash_cents: 2330000,
          over_short_cents: -5000,
        },
        { closed_at: OPENED_AT + 8 * 3600000, closed_by_staff_name: 'Akinyi' },
      ),
    );
    expect(headings()).toEqual(['By category', 'By payment', 'Refunds', 'Bottle deposits paid back', 'Cash taken by', 'Cash']);
    expect(text).toContain('Wanjiru, closed by Akinyi');
    expect(text).toContain('Opened 09:00 · closed 17:00');
    expect(text).toContain('Visits 12');
    expect(text).toContain('VAT KES 1,600');
    expect(text).toContain('No category KES 10');
    expect(text).toContain('M-Pesa KES 50');
    expect(text).toContain('till float KES 0.01');
    expect(text).toContain('M-Pesa codes waiting to be confirmed KES 20');
    expect(text).toContain('Cash drops KES 200');
    expect(text).not.toContain('Drawer opened KES');
    const short = Array.from(document.querySelectorAll('tr')).at(-1)!;
    expect(textOf(short)).toBe('Short KES 50');
    expect(short.classList.contains('negative-text')).toBe(true);
  });

  test.each([
    [5000, 'Over KES 50'],
    [0, 'Over or short KES 0'],
  ])('over or short of %i reads "%s"', (cents, row) => {
    drawn(shiftReport({ counted_cash_cents: 1, over_short_cents: cents }));
    expect(textOf(Array.from(document.querySelectorAll('tr')).at(-1)!)).toBe(row);
  });
});
