// @vitest-environment jsdom
// The return tab's detail and the "Bottles back" tab inside the returns dialog, on a fake till: finding a sale,
// choosing what comes back, the live preview, the refund or the exchange, and paying back bottle deposits.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deviceStatus, screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { saleStore, type CartLine } from '../../lib/saleStore.svelte';
import { SaleTill, type HeldCall } from '../sale/saleTill.fixture';
import { registerReturnTabs } from './registerReturnTabs';
import type { ReturnableLine, SaleForReturn } from './returnDetail';
import ReturnsScreen from './ReturnsScreen.svelte';
import { useReturnTab } from './returnTabs';

// 14:30 in Nairobi.
const NOW = Date.UTC(2026, 11, 18, 11, 30);

let till: SaleTill;
let shown: Record<string, unknown> | null = null;
let closed = 0;

const manager: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.points.void',
  approved_at: NOW,
};

function recent(receipt: string, fields: Record<string, unknown> = {}) {
  return {
    sale_uuid: `uuid-${receipt}`,
    receipt_number: receipt,
    sold_at: NOW - 60 * 60000,
    total_cents: 125000,
    status: 'completed',
    payment_method: 'cash',
    staff_name: 'Wanjiru',
    customer_name: null,
    line_count: 3,
    in_current_shift: true,
    synced: false,
    has_returns: false,
    ...fields,
  };
}

function line(uuid: string, name: string, fields: Partial<ReturnableLine> = {}): ReturnableLine {
  return {
    line_uuid: uuid,
    name,
    quantity_sold: '1.000',
    quantity_returned: '0.000',
    quantity_returnable: '1.000',
    net_cents: 10000,
    refunded_cents: 0,
    discount_returned_cents: 0,
    tracks_stock: true,
    deposit_for_line_uuid: null,
    ...fields,
  };
}

function saleForReturn(fields: Partial<SaleForReturn> = {}): SaleForReturn {
  return {
    sale_uuid: 'uuid-T01-0042',
    receipt_number: 'T01-0042',
    sold_at: NOW - 60 * 60000,
    customer_uuid: null,
    total_cents: 125000,
    tenders: [['cash', 125000]],
    lines: [
      line('l-soda', 'Soda 500ml', { quantity_sold: '2.000', quantity_returnable: '2.000', net_cents: 16000 }),
      line('l-bottle', 'Bottle deposit', { quantity_sold: '2.000', quantity_returnable: '2.000', net_cents: 4000, deposit_for_line_uuid: 'l-soda' }),
      line('l-sukuma', 'Sukuma', { quantity_sold: '0.750', quantity_returnable: '0.750', net_cents: 7500, tracks_stock: false }),
      line('l-bread', 'Bread', { quantity_returned: '1.000', quantity_returnable: '0.000' }),
    ],
    sold_on_this_till: true,
    voided: false,
    ...fields,
  };
}

/** What "preview_return" answers: 80 a unit, bottles following their sodas. */
function previewOf(args: { [key: string]: unknown }) {
  const input = args.input as { lines: { line_uuid: string; quantity: string }[] };
  const lines = input.lines.flatMap((l) =>
    l.line_uuid === 'l-soda' ? [l, { line_uuid: 'l-bottle', quantity: l.quantity }] : [l],
  );
  const refund = input.lines.reduce((sum, l) => sum + Math.round(Number(l.quantity) * 8000), 0);
  return { refund_cents: refund, original_method: 'cash', lines: lines.map((l) => ({ ...l, refund_cents: 0 })) };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function open(): Promise<void> {
  shown = mount(ReturnsScreen, { target: document.body, props: { onclose: () => closed++ } });
  flushSync();
  await settle();
}

function button(text: string, within: ParentNode = document): HTMLButtonElement | undefined {
  return Array.from(within.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
}

async function click(text: string, within: ParentNode = document): Promise<void> {
  const found = button(text, within);
  if (!found) throw new Error(`no button ${text}`);
  found.click();
  await settle();
}

async function press(label: string, times = 1): Promise<void> {
  const found = document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);
  if (!found) throw new Error(`no button ${label}`);
  for (let i = 0; i < times; i++) found.click();
  await settle();
}

async function typeInto(field: HTMLInputElement, text: string): Promise<void> {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  await settle();
}

function searchField(): HTMLInputElement {
  return document.querySelector<HTMLInputElement>('input[placeholder="Receipt number"]')!;
}

async function find(text: string): Promise<void> {
  await typeInto(searchField(), text);
  await click('Find');
}

function detail(): HTMLElement {
  return document.querySelector<HTMLElement>('.return-detail')!;
}

function errorLine(): string | null {
  return detail()?.querySelector('.error-text')?.textContent ?? null;
}

function chosenOf(name: string): string {
  const row = Array.from(detail().querySelectorAll('li')).find((li) => li.querySelector('strong')?.textContent === name)!;
  return row.querySelector('.chosen')?.textContent ?? '';
}

function comingBack(name: string): string | null {
  return detail().querySelector(`[aria-label="${name} coming back"]`)?.textContent ?? null;
}

function refundChips(): string[] {
  return Array.from(detail().querySelectorAll('[aria-label="Refund by"] button')).map((b) => b.textContent?.trim() ?? '');
}

async function pickSale(fields: Partial<SaleForReturn> = {}): Promise<void> {
  till.answers.find_sale_for_return = saleForReturn(fields);
  await open();
  await find('T01-0042');
}

async function chooseSodaWithReason(): Promise<void> {
  await press('One more Soda 500ml');
  await click('Wrong size');
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  till = new SaleTill();
  till.answers.recent_sales = [recent('T01-0042'), recent('T01-0041', { customer_name: 'Akinyi' })];
  till.answers.deposit_items = [];
  till.answers.find_sale_for_return = saleForReturn();
  till.computed.preview_return = previewOf;
  till.answers.record_return = { return_uuid: 'ret-1', receipt_number: 'R01-0007', refund_cents: 8000, refund_method: 'cash', print_job_uuid: null };
  till.answers.start_exchange = { exchange_uuid: 'ex-1', sale_receipt_number: 'T01-0042', credit_cents: 8000, refund_method: 'cash' };
  till.answers.birthday_treat_for = null;
  appStore.tillState = deviceStatus();
  appStore.useSettings(screenSettings({ returns_allowed: true, return_reasons: ['Wrong size', 'Damaged'] }));
  appStore.session = staffSession({ permissions: ['tenant.points.void'] });
  appStore.notices = [];
  appStore.exchange = null;
  registerReturnTabs();
  closed = 0;
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.manager?.resolve(null);
  await settle();
  document.body.innerHTML = '';
  useReturnTab('detail', null);
  useReturnTab('bottles', null);
  saleStore.reset();
  appStore.session = null;
  appStore.notices = [];
  appStore.exchange = null;
  appStore.tillState = null;
  appStore.useSettings(null);
  till.close();
  vi.useRealTimers();
});

describe('finding the sale', () => {
  test('a listed receipt number in lower case with spaces finds that sale by its uuid', async () => {
    await open();
    expect(document.querySelector('section.detail')?.textContent).toContain('Pick a sale.');
    await find('  t01-0042 ');
    expect(till.callsOf('find_sale_for_return')).toEqual([{ receiptNumberOrUuid: 'uuid-T01-0042' }]);
    expect(detail().querySelector('h3')?.textContent).toBe('T01-0042');
    expect(detail().textContent).toContain('13:30 · KES 1,250');
    expect(button('Show receipt', detail())).toBeDefined();
  });

  test('a name that lists two sales answers "Pick a sale from the list."', async () => {
    delete till.answers.find_sale_for_return;
    till.refusals.find_sale_for_return = 'sale_not_found';
    await open();
    await find('Akinyi');
    expect(till.callsOf('find_sale_for_return')).toEqual([{ receiptNumberOrUuid: 'Akinyi' }]);
    expect(errorLine()).toBe('Pick a sale from the list.');
  });

  test.each([
    { online: true, text: 'No sale T09-0001 on this till. Return sales from other tills in the back office.' },
    { online: false, text: 'No sale T09-0001 on this till. Connect to the internet to find it.' },
  ])('an unknown number with the till online: $online', async ({ online, text }) => {
    delete till.answers.find_sale_for_return;
    till.refusals.find_sale_for_return = 'sale_not_found';
    appStore.tillState = deviceStatus({ online });
    till.answers.recent_sales = [];
    await open();
    await find('T09-0001');
    expect(errorLine()).toBe(text);
  });

  test('a voided sale is refused and the sale shown before stays', async () => {
    await pickSale();
    till.answers.find_sale_for_return = saleForReturn({ receipt_number: 'T01-0040', voided: true });
    await find('T01-0040');
    expect(errorLine()).toBe('That sale was voided.');
    expect(detail().querySelector('h3')?.textContent).toBe('T01-0042');
  });

  test('a scan while the receipt is open closes it and finds the scanned sale', async () => {
    till.answers.sale_receipt = { blocks: [], characters_per_line: 42, supports_qr: false, printed_on_paper: true, voided: false };
    await pickSale();
    await click('Show receipt', detail());
    expect(document.querySelector('.dialog[role="dialog"] h2')?.textContent).toBe('Receipt T01-0042');
    till.answers.find_sale_for_return = saleForReturn({ sale_uuid: 'uuid-T01-0041', receipt_number: 'T01-0041' });
    appStore.scans.deliver('T01-0041');
    await settle();
    expect(document.querySelector('.dialog[role="dialog"]')).toBeNull();
    expect(till.callsOf('find_sale_for_return').at(-1)).toEqual({ receiptNumberOrUuid: 'T01-0041' });
    expect(detail().querySelector('h3')?.textContent).toBe('T01-0041');
  });

  test.each([
    { end: 'found', finish: (call: HeldCall) => call.answer(saleForReturn({ sale_uuid: 'uuid-T01-0041', receipt_number: 'T01-0041' })) },
    { end: 'refused', finish: (call: HeldCall) => call.refuse('database_busy') },
  ])('a picked sale\'s row says "Loading…" until the till answers ($end)', async ({ finish }) => {
    till.holding.add('find_sale_for_return');
    await open();
    const list = document.querySelector('ul.sales')!;
    const row = (receipt: string) => Array.from(list.querySelectorAll('li')).find((li) => li.textContent?.includes(receipt))!;
    row('T01-0041').querySelector('button')!.click();
    await settle();
    expect(row('T01-0041').querySelector('button')?.getAttribute('aria-busy')).toBe('true');
    expect(row('T01-0041').textContent).toContain('Loading…');
    expect(row('T01-0042').textContent).not.toContain('Loading…');
    expect(list.getAttribute('aria-busy')).toBe('true');

    finish(till.held.find_sale_for_return[0]);
    await settle();
    expect(list.textContent).not.toContain('Loading…');
    expect(list.getAttribute('aria-busy')).toBe('false');
    expect(row('T01-0041').querySelector('button')?.getAttribute('aria-busy')).toBe('false');
  });

  test('a sale found among stored receipts has no "Show receipt"', async () => {
    await pickSale({ sold_on_this_till: false });
    expect(button('Show receipt', detail())).toBeUndefined();
  });
});

describe('choosing what comes back', () => {
  test('a line of 2.000 stops at 2 after three presses; "All" sets 2; one fewer from 0 stays 0', async () => {
    await pickSale();
    await press('One fewer Soda 500ml');
    expect(chosenOf('Soda 500ml')).toBe('0');
    await press('One more Soda 500ml', 3);
    expect(chosenOf('Soda 500ml')).toBe('2');
    await press('One fewer Soda 500ml', 2);
    await click('All', detail().querySelector('li')!);
    expect(chosenOf('Soda 500ml')).toBe('2');
  });

  test('a line of 0.750 goes to 0.750 with one press; a line returned before shows "Already returned"', async () => {
    await pickSale();
    await press('One more Sukuma');
    expect(chosenOf('Sukuma')).toBe('0.75');
    expect(detail().textContent).toContain('Sold 1, returned 1 · KES 100');
    expect(detail().textContent).toContain('Already returned');
  });

  test('the deposit line shows its quantity only once the preview answers', async () => {
    till.holding.add('preview_return');
    await pickSale();
    expect(comingBack('Bottle deposit')).toBe('0');
    await press('One more Soda 500ml');
    expect(comingBack('Bottle deposit')).toBe('0');
    expect(detail().querySelector('.total')?.getAttribute('aria-busy')).toBe('true');
    till.held.preview_return[0].answer(previewOf(till.held.preview_return[0].args));
    await settle();
    expect(comingBack('Bottle deposit')).toBe('1');
    expect(detail().querySelector('.total')?.getAttribute('aria-busy')).toBe('false');
    expect(button('Refund KES 80', detail())).toBeDefined();
  });

  test('previews answered out of order leave the latest on screen, and a stale error is not shown', async () => {
    till.holding.add('preview_return');
    await pickSale();
    await press('One more Soda 500ml');
    await press('One more Soda 500ml');
    const [first, second] = till.held.preview_return;
    expect([first.args.input, second.args.input].map((i) => (i as { lines: { quantity: string }[] }).lines[0].quantity)).toEqual([
      '1.000',
      '2.000',
    ]);
    second.answer(previewOf(second.args));
    await settle();
    first.refuse('task_failed');
    await settle();
    expect(button('Refund KES 160', detail())).toBeDefined();
    expect(comingBack('Bottle deposit')).toBe('2');
    expect(errorLine()).toBeNull();
    expect(detail().querySelector('.total')?.getAttribute('aria-busy')).toBe('false');
  });

  test('the restock box shows only for stock lines; its last value is still sent', async () => {
    appStore.session = staffSession({ permissions: ['tenant.points.void'] });
    await pickSale();
    await press('One more Soda 500ml');
    const box = detail().querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    box.click();
    await settle();
    await press('One fewer Soda 500ml');
    await press('One more Sukuma');
    expect(detail().querySelector('input[type="checkbox"]')).toBeNull();
    await click('Damaged');
    await click('Refund KES 60', detail());
    expect(till.callsOf('record_return')[0].input).toEqual({
      sale_uuid: 'uuid-T01-0042',
      lines: [{ line_uuid: 'l-sukuma', quantity: '0.750', restock: false }],
      reason: 'Damaged',
      refund_method: 'cash',
      refund_reference: null,
    });
  });
});

describe('refunding', () => {
  test('a cash refund shows "Return saved", the refund and the return\'s own number, and reloads the list', async () => {
    await pickSale();
    await chooseSodaWithReason();
    expect(button('Refund KES 80', detail())?.disabled).toBe(false);
    await click('Refund KES 80', detail());
    expect(till.callsOf('record_return')).toEqual([
      {
        session: appStore.session,
        input: {
          sale_uuid: 'uuid-T01-0042',
          lines: [{ line_uuid: 'l-soda', quantity: '1.000', restock: true }],
          reason: 'Wrong size',
          refund_method: 'cash',
          refund_reference: null,
        },
        approval: null,
      },
    ]);
    expect(detail().querySelector('h3')?.textContent).toBe('Return saved');
    expect(detail().textContent).toContain('Refund KES 80');
    expect(detail().textContent).toContain('Return R01-0007');
    expect(till.callsOf('recent_sales').length).toBeGreaterThan(2);
  });

  test('nothing chosen disables both buttons; no reason stops with "Pick a reason."', async () => {
    await pickSale();
    expect(Array.from(detail().querySelectorAll<HTMLButtonElement>('.actions button')).map((b) => b.disabled)).toEqual([true, true]);
    await press('One more Soda 500ml');
    await click('Refund KES 80', detail());
    expect(errorLine()).toBe('Pick a reason.');
    expect(till.callsOf('record_return')).toEqual([]);
  });

  test('an M-Pesa refund with a bad code stops; a good one is sent in capitals', async () => {
    await pickSale();
    await chooseSodaWithReason();
    await click('M-Pesa', detail());
    const codeField = detail().querySelector<HTMLInputElement>('input[maxlength="10"]')!;
    await typeInto(codeField, 'ABC');
    await click('Refund KES 80', detail());
    expect(errorLine()).toBe('Type the M-Pesa refund code.');
    expect(till.callsOf('record_return')).toEqual([]);
    await typeInto(codeField, ' tkl4xq2m9p');
    await click('Refund KES 80', detail());
    expect(till.callsOf('record_return')[0].input).toMatchObject({ refund_method: 'mpesa', refund_reference: 'TKL4XQ2M9P' });
  });

  test.each([
    { name: 'a cash sale', tenders: [['cash', 125000]], revoked: false, chips: ['Cash', 'M-Pesa'] },
    { name: 'a sale paid on credit', tenders: [['cash', 25000], ['credit', 100000]], revoked: false, chips: ['Cash', 'M-Pesa', 'Take off what they owe'] },
    { name: 'a credit sale on a revoked till', tenders: [['credit', 125000]], revoked: true, chips: ['Cash'] },
  ])('$name offers $chips', async ({ tenders, revoked, chips }) => {
    appStore.tillState = deviceStatus({ revoked });
    await pickSale({ tenders: tenders as [string, number][] });
    expect(refundChips()).toEqual(chips);
  });

  test('a cashier is asked for a manager with the sale\'s number; no approval sends nothing', async () => {
    appStore.session = staffSession();
    await pickSale();
    await chooseSodaWithReason();
    await click('Refund KES 80', detail());
    expect(approvalsStore.manager).toMatchObject({ permission: 'tenant.points.void', reason: 'Return items from T01-0042.' });
    approvalsStore.manager!.resolve(null);
    await settle();
    expect(till.callsOf('record_return')).toEqual([]);
    expect(errorLine()).toBeNull();
    await click('Refund KES 80', detail());
    approvalsStore.manager!.resolve(manager);
    await settle();
    expect(till.callsOf('record_return')[0].approval).toEqual(manager);
  });

  test('a refusal keeps the choice and shows its text', async () => {
    delete till.answers.record_return;
    till.refusals.record_return = 'reason_required';
    await pickSale();
    await chooseSodaWithReason();
    await click('Refund KES 80', detail());
    expect(errorLine()).toBe('Give a reason.');
    expect(chosenOf('Soda 500ml')).toBe('1');
  });
});

describe('exchanging', () => {
  test('with items in the cart it stops before any manager is asked', async () => {
    appStore.session = staffSession();
    saleStore.lines = [{ line_uuid: 'c-1' } as CartLine];
    await pickSale();
    await chooseSodaWithReason();
    await click('Exchange', detail());
    expect(errorLine()).toBe('Suspend or finish the sale on screen first.');
    expect(approvalsStore.manager).toBeNull();
    expect(till.callsOf('start_exchange')).toEqual([]);
  });

  test('with another exchange open it says so', async () => {
    appStore.exchange = { exchange_uuid: 'ex-0' };
    await pickSale();
    await chooseSodaWithReason();
    await click('Exchange', detail());
    expect(errorLine()).toBe('Another exchange is still open. Finish it or refund it first.');
  });

  test('starting one empties the cart, holds the exchange, puts the customer on and closes the screen', async () => {
    till.answers.customer = { customer_uuid: 'cust-1', name: 'Akinyi', phone: '0712345678', rewards: [] };
    await pickSale({ customer_uuid: 'cust-1' });
    await chooseSodaWithReason();
    await click('Exchange', detail());
    expect(till.callsOf('start_exchange')[0]).toMatchObject({ session: appStore.session, approval: null });
    expect(appStore.exchange).toEqual(till.answers.start_exchange);
    expect(till.callsOf('customer')).toEqual([{ customerUuid: 'cust-1' }]);
    expect(saleStore.customer?.customer_uuid).toBe('cust-1');
    expect(appStore.notices.map((n) => n.text)).toEqual(['Add the new items.']);
    expect(closed).toBe(1);
  });

  test('a customer that cannot be read leaves the cart without one', async () => {
    till.refusals.customer = 'customer_not_found';
    await pickSale({ customer_uuid: 'cust-1' });
    await chooseSodaWithReason();
    await click('Exchange', detail());
    expect(saleStore.customer).toBeNull();
    expect(closed).toBe(1);
  });
});

describe('bottles back', () => {
  const crate = { item_uuid: 'dep-1', name: 'Crate bottle', price_cents: 3000 };

  async function openBottles(): Promise<void> {
    till.answers.deposit_items = [crate, { item_uuid: 'dep-2', name: 'Gas cylinder', price_cents: 250000 }];
    till.answers.refund_deposits = { amount_cents: 9000, print_job_uuid: null };
    await open();
    await click('Bottles back');
  }

  function countField(): HTMLInputElement {
    return document.querySelector<HTMLInputElement>('input[aria-label="How many"]')!;
  }

  test('three units refund three times the price, then "More bottles" shows the form again', async () => {
    await openBottles();
    expect(button('Crate bottle · KES 30')?.getAttribute('aria-pressed')).toBe('true');
    await press('One more', 2);
    expect(countField().value).toBe('3');
    await click('Refund KES 90');
    expect(till.callsOf('refund_deposits')).toEqual([
      {
        session: appStore.session,
        input: { item_uuid: 'dep-1', quantity: '3.000', refund_method: 'cash', refund_reference: null },
        approval: null,
      },
    ]);
    expect(document.body.textContent).toContain('Deposits paid back');
    expect(document.body.textContent).toContain('Refund KES 90');
    await click('More bottles');
    expect(countField().value).toBe('1');
    expect(button('Refund KES 30')).toBeDefined();
  });

  test('picking the "Bottles back" chip again shows the form afresh', async () => {
    await openBottles();
    await click('Refund KES 30');
    expect(document.body.textContent).toContain('Deposits paid back');
    await click('Bottles back');
    expect(button('Refund KES 30')).toBeDefined();
  });

  test('an emptied count refunds 0 and refuses with the whole-number text', async () => {
    await openBottles();
    await typeInto(countField(), '');
    await click('Refund KES 0');
    expect(document.querySelector('.bottles .error-text')?.textContent).toBe('Enter a whole number from 1 to 1,000.');
    expect(till.callsOf('refund_deposits')).toEqual([]);
  });

  test('the steppers keep the count between 1 and 1,000', async () => {
    await openBottles();
    await press('One fewer', 2);
    expect(countField().value).toBe('1');
    await typeInto(countField(), '1000');
    await press('One more');
    expect(countField().value).toBe('1000');
  });

  test('M-Pesa needs the refund code; a cashier asks a manager to pay back', async () => {
    appStore.session = staffSession();
    await openBottles();
    await press('One more', 2);
    await click('M-Pesa');
    await click('Refund KES 90');
    expect(document.querySelector('.bottles .error-text')?.textContent).toBe('Type the M-Pesa refund code.');
    await typeInto(document.querySelector<HTMLInputElement>('.bottles input[maxlength="10"]')!, 'tkl4xq2m9p');
    await click('Refund KES 90');
    expect(approvalsStore.manager).toMatchObject({ permission: 'tenant.points.void', reason: 'Pay back 3 × Crate bottle.' });
    approvalsStore.manager!.resolve(manager);
    await settle();
    expect(till.callsOf('refund_deposits')[0]).toMatchObject({
      input: { refund_method: 'mpesa', refund_reference: 'TKL4XQ2M9P' },
      approval: manager,
    });
  });

  test('a revoked till offers only cash', async () => {
    appStore.tillState = deviceStatus({ revoked: true });
    await openBottles();
    expect(Array.from(document.querySelectorAll('.bottles [aria-label="Refund by"] button')).map((b) => b.textContent)).toEqual(['Cash']);
  });
});
