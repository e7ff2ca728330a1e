// @vitest-environment jsdom
// The returns-and-voids dialog on a fake till: its tabs, the sales list and its search, voiding, the receipt and scans.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { settle, typeInto } from '../dom.fixture';
import { SaleTill } from '../sale/saleTill.fixture';
import ReturnDetailFake from './ReturnDetailFake.svelte';
import ReturnsScreen from './ReturnsScreen.svelte';
import { useReturnTab } from './returnTabs';

// 14:30 in Nairobi.
const NOW = Date.UTC(2026, 11, 18, 11, 30);

let till: SaleTill;
let shown: Record<string, unknown> | null = null;
let closed = 0;

function sale(receipt: string, fields: Record<string, unknown> = {}) {
  return {
    sale_uuid: `uuid-${receipt}`,
    receipt_number: receipt,
    sold_at: NOW - 60 * 60000,
    total_cents: 125000,
    status: 'completed',
    payment_method: 'cash',
    staff_name: 'Wanjiru',
    customer_name: null,
    line_count: 2,
    in_current_shift: true,
    synced: false,
    has_returns: false,
    ...fields,
  };
}

const manager: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.points.void',
  approved_at: NOW,
};

async function open(returnsAllowed = true): Promise<void> {
  appStore.useSettings(screenSettings({ returns_allowed: returnsAllowed }));
  shown = mount(ReturnsScreen, { target: document.body, props: { onclose: () => closed++ } });
  flushSync();
  await settle();
}

function buttons(): HTMLButtonElement[] {
  return Array.from(document.querySelectorAll('button'));
}

function button(text: string, within: ParentNode = document): HTMLButtonElement {
  const found = Array.from(within.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

async function click(text: string, within: ParentNode = document): Promise<void> {
  button(text, within).click();
  await settle();
}

function tabs(): string[] {
  return Array.from(document.querySelectorAll('[role="tab"]')).map(
    (t) => `${t.textContent?.trim()}${t.getAttribute('aria-selected') === 'true' ? ' *' : ''}`,
  );
}

function rows(): string[] {
  return Array.from(document.querySelectorAll('.sales li')).map((li) => li.textContent?.replace(/\s+/g, ' ').trim() ?? '');
}

function errorLine(): string | null {
  return document.querySelector('.error-text')?.textContent ?? null;
}

function voidDialog(): HTMLElement | null {
  return document.querySelector('.dialog[role="dialog"]');
}

function dialogTitles(): string[] {
  return Array.from(document.querySelectorAll('.dialog[role="dialog"] h2')).map((h) => h.textContent ?? '');
}

function searchField(): HTMLInputElement {
  return document.querySelector<HTMLInputElement>('input[placeholder="Receipt number"]')!;
}

async function openVoidOf(receipt: string): Promise<void> {
  const row = Array.from(document.querySelectorAll('.sales li')).find((li) => li.textContent?.includes(receipt))!;
  await click('Void', row);
}

async function giveReason(text: string): Promise<void> {
  await typeInto(voidDialog()!.querySelector('input')!, text);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  till = new SaleTill();
  till.answers.recent_sales = [sale('T01-0042'), sale('T01-0041', { customer_name: 'Akinyi' })];
  till.answers.void_sale = null;
  appStore.session = staffSession({ permissions: ['tenant.points.void'] });
  appStore.notices = [];
  closed = 0;
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.manager?.resolve(null);
  useReturnTab('detail', null);
  useReturnTab('bottles', null);
  await settle();
  document.body.innerHTML = '';
  appStore.session = null;
  appStore.notices = [];
  appStore.useSettings(null);
  till.close();
  vi.useRealTimers();
});

describe('the frame', () => {
  test('with returns it opens on "Return or exchange" and lists every sale of today', async () => {
    till.answers.recent_sales = [
      sale('T01-0042', { customer_name: 'Akinyi' }),
      sale('T01-0040', { status: 'voided' }),
    ];
    await open();
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Returns and voids');
    expect(tabs()).toEqual(['Return or exchange *', 'Void a sale']);
    expect(till.callsOf('recent_sales')).toEqual([{ query: null }]);
    expect(rows()).toEqual(['T01-0042 13:30 · Akinyi KES 1,250', 'T01-0040 13:30 · Voided KES 1,250']);
    const voided = Array.from(document.querySelectorAll<HTMLButtonElement>('.sales button'))[1];
    expect(voided.disabled).toBe(true);
  });

  test('without returns it opens on "Void a sale" with no return tab', async () => {
    await open(false);
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Void a sale');
    expect(tabs()).toEqual(['Void a sale *']);
    expect(document.body.textContent).toContain('Sales in this shift');
  });

  test('"Back to sale" closes it; Escape closes the void dialog above it but not the dialog', async () => {
    await open(false);
    await openVoidOf('T01-0042');
    voidDialog()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    expect(voidDialog()).toBeNull();
    expect(closed).toBe(0);
    await click('Back to sale');
    expect(closed).toBe(1);
  });

  test('a failed load keeps the sales on screen and says why', async () => {
    await open();
    delete till.answers.recent_sales;
    till.refusals.recent_sales = 'task_failed';
    await typeInto(searchField(), 'T01');
    expect(errorLine()).toBe('Something went wrong. Try again.');
    expect(rows()).toHaveLength(2);
  });

  test('choosing a tab loads the list again, even the one already chosen', async () => {
    await open();
    await typeInto(searchField(), 'akinyi');
    await click('Void a sale');
    await click('Void a sale');
    expect(till.callsOf('recent_sales')).toEqual([{ query: null }, { query: 'akinyi' }, { query: null }, { query: null }]);
  });

  test('"Bottles back" shows only with deposit items and a tab to show them', async () => {
    useReturnTab('bottles', ReturnDetailFake as never);
    till.answers.deposit_items = [];
    await open();
    expect(tabs()).toEqual(['Return or exchange *', 'Void a sale']);
    unmount(shown!);
    document.body.innerHTML = '';
    till.answers.deposit_items = [{ item_uuid: 'crate' }];
    await open();
    await click('Bottles back');
    expect(tabs()).toEqual(['Return or exchange', 'Void a sale', 'Bottles back *']);
    expect(document.querySelector('[data-fake-tab]')?.textContent).toBe('[{"item_uuid":"crate"}]');
  });
});

describe('the search', () => {
  test('two quick keystrokes answered in reverse order leave the later search on screen', async () => {
    await open();
    till.holding.add('recent_sales');
    await typeInto(searchField(), 'T');
    await typeInto(searchField(), 'T01-0041');
    const [first, second] = till.held.recent_sales;
    expect([first.args.query, second.args.query]).toEqual(['T', 'T01-0041']);
    second.answer([sale('T01-0041')]);
    await settle();
    first.answer([sale('T01-0042'), sale('T01-0041'), sale('T01-0040')]);
    await settle();
    expect(rows().map((r) => r.split(' ')[0])).toEqual(['T01-0041']);
  });

  test.each([
    { name: 'a receipt number in other letters', typed: ' t01-0041 ', list: null, handed: { kind: 'sale', saleUuid: 'uuid-T01-0041' } },
    { name: 'the only sale found for that text', typed: 'Akinyi', list: [sale('T01-0041')], handed: { kind: 'sale', saleUuid: 'uuid-T01-0041' } },
    { name: 'a voided sale', typed: 'T01-0040', list: [sale('T01-0040', { status: 'voided' })], handed: { kind: 'typed', text: 'T01-0040', listed: true } },
    { name: 'an unknown number', typed: 'T09-0001', list: [], handed: { kind: 'typed', text: 'T09-0001', listed: false } },
  ])('"Find" with $name hands on $handed.kind', async ({ typed, list, handed }) => {
    useReturnTab('detail', ReturnDetailFake as never);
    if (list !== null) till.answers.recent_sales = list;
    await open();
    await typeInto(searchField(), typed);
    await click('Find');
    expect(JSON.parse(document.querySelector('[data-fake-tab]')?.textContent ?? 'null')).toEqual(handed);
    await click('Back to the list');
    expect(searchField()).not.toBeNull();
  });

  test.each([
    { name: 'nothing today', typed: null, text: 'No sales today.' },
    { name: 'a search that finds nothing', typed: ' Mary ', text: 'No sale today matches “Mary”.' },
  ])('an empty list says what it looked for: $name', async ({ typed, text }) => {
    till.answers.recent_sales = [];
    await open();
    if (typed !== null) await typeInto(searchField(), typed);
    expect(document.querySelector('.finding .empty-text')?.textContent).toBe(text);
  });

  test('choosing a sale in the list hands it on', async () => {
    useReturnTab('detail', ReturnDetailFake as never);
    await open();
    (document.querySelectorAll<HTMLButtonElement>('.sales button')[1]).click();
    await settle();
    expect(JSON.parse(document.querySelector('[data-fake-tab]')?.textContent ?? 'null')).toEqual({
      kind: 'sale',
      saleUuid: 'uuid-T01-0041',
    });
  });
});

describe('the void tab', () => {
  test('lists only the completed sales of this shift without returns', async () => {
    till.answers.recent_sales = [
      sale('T01-0045', { customer_name: 'Akinyi' }),
      sale('T01-0044', { in_current_shift: false }),
      sale('T01-0043', { status: 'voided' }),
      sale('T01-0042', { has_returns: true }),
      sale('T01-0041', { staff_name: null }),
    ];
    await open(false);
    expect(rows()).toEqual([
      'T01-0045 13:30 · Wanjiru · Akinyi KES 1,250 Show receipt Void',
      'T01-0041 13:30 · KES 1,250 Show receipt Void',
    ]);
  });

  test('with nothing voidable it says so', async () => {
    till.answers.recent_sales = [sale('T01-0044', { in_current_shift: false })];
    await open(false);
    expect(document.body.textContent).toContain('Nothing in this shift can be voided.');
  });

  test('a reason of spaces shows "Give a reason." without a call; then a void leaves no error behind', async () => {
    await open(false);
    await openVoidOf('T01-0042');
    expect(dialogTitles()).toEqual(['Void sale T01-0042']);
    expect(voidDialog()?.textContent).toContain('KES 1,250 · 13:30');
    await giveReason('   ');
    await click('Void sale');
    expect(errorLine()).toBe('Give a reason.');
    expect(till.callsOf('void_sale')).toEqual([]);
    expect(voidDialog()).not.toBeNull();
    till.answers.recent_sales = [sale('T01-0042', { status: 'voided' }), sale('T01-0041')];
    await giveReason('  Rang up twice ');
    await click('Void sale');
    expect(till.callsOf('void_sale')).toEqual([
      { session: appStore.session, saleUuid: 'uuid-T01-0042', reason: 'Rang up twice', approval: null },
    ]);
    expect(appStore.notices.map((n) => n.text)).toEqual(['Sale T01-0042 voided.']);
    expect(voidDialog()).toBeNull();
    expect(errorLine()).toBeNull();
    expect(rows().map((r) => r.split(' ')[0])).toEqual(['T01-0041']);
  });

  test('a second press while the void runs sends nothing more: the button waits for the answer', async () => {
    till.holding.add('void_sale');
    await open(false);
    await openVoidOf('T01-0042');
    await giveReason('Rang up twice');
    await click('Void sale');
    expect(button('Void sale').disabled).toBe(true);
    await click('Void sale');
    expect(till.callsOf('void_sale')).toHaveLength(1);
    till.held.void_sale[0].answer(null);
    await settle();
    expect(appStore.notices.map((n) => n.text)).toEqual(['Sale T01-0042 voided.']);
  });

  test('a cashier without the permission is asked for a manager; cancelling calls nothing', async () => {
    appStore.session = staffSession();
    await open(false);
    await openVoidOf('T01-0042');
    await giveReason('Wrong item');
    await click('Void sale');
    expect(approvalsStore.manager?.permission).toBe('tenant.points.void');
    expect(approvalsStore.manager?.reason).toBe('Void sale T01-0042.');
    approvalsStore.manager!.resolve(null);
    await settle();
    expect(till.callsOf('void_sale')).toEqual([]);
    expect(errorLine()).toBeNull();
    expect(voidDialog()).not.toBeNull();
  });

  test('a manager\'s approval goes with the void', async () => {
    appStore.session = staffSession();
    await open(false);
    await openVoidOf('T01-0042');
    await giveReason('Wrong item');
    await click('Void sale');
    approvalsStore.manager!.resolve(manager);
    await settle();
    expect(till.callsOf('void_sale')[0].approval).toEqual(manager);
  });

  test.each([
    ['sale_from_closed_shift', 'Only sales from this shift can be voided here. Void older ones in the back office.'],
    ['sale_has_returns', 'That sale has returns, so it cannot be voided.'],
    ['approval_invalid', 'That approval has expired. Ask the manager again.'],
  ])('a refusal %s keeps the void dialog with the reason typed', async (code, text) => {
    delete till.answers.void_sale;
    till.refusals.void_sale = code;
    await open(false);
    await openVoidOf('T01-0042');
    await giveReason('Wrong item');
    await click('Void sale');
    expect(voidDialog()?.querySelector('.error-text')?.textContent).toBe(text);
    expect(voidDialog()?.querySelector('input')?.value).toBe('Wrong item');
    expect(appStore.notices).toEqual([]);
  });

  test('"Show receipt" draws the receipt preview of the sale', async () => {
    till.answers.sale_receipt = {
      blocks: [{ block: 'text', content: 'THANK YOU' }],
      characters_per_line: 42,
      supports_qr: false,
      printed_on_paper: true,
      voided: false,
    };
    await open(false);
    const row = Array.from(document.querySelectorAll('.sales li')).find((li) => li.textContent?.includes('T01-0041'))!;
    await click('Show receipt', row);
    expect(dialogTitles()).toEqual(['Receipt T01-0041']);
    expect(till.callsOf('sale_receipt')).toEqual([{ session: appStore.session, saleUuid: 'uuid-T01-0041' }]);
    expect(document.querySelector('[aria-label="Receipt"]')?.textContent).toContain('THANK YOU');
  });
});

describe('scans', () => {
  const receiptAnswer = { blocks: [], characters_per_line: 42, supports_qr: false, printed_on_paper: true, voided: false };

  test('without returns a scan only closes the receipt dialog', async () => {
    useReturnTab('detail', ReturnDetailFake as never);
    till.answers.sale_receipt = receiptAnswer;
    await open(false);
    await click('Show receipt', document.querySelector('.sales li')!);
    appStore.scans.deliver('T01-0042');
    await settle();
    expect(dialogTitles()).toEqual([]);
    expect(tabs()).toEqual(['Void a sale *']);
    expect(document.querySelector('[data-fake-tab]')).toBeNull();
  });

  test('with returns a scan closes the receipt, goes to the return tab and hands the code on', async () => {
    useReturnTab('detail', ReturnDetailFake as never);
    till.answers.sale_receipt = receiptAnswer;
    await open();
    await click('Void a sale');
    await click('Show receipt', document.querySelector('.sales li')!);
    appStore.scans.deliver('T01-0042');
    await settle();
    expect(dialogTitles()).toEqual([]);
    expect(tabs()).toEqual(['Return or exchange *', 'Void a sale']);
    expect(JSON.parse(document.querySelector('[data-fake-tab]')?.textContent ?? 'null')).toEqual({
      kind: 'scanned',
      text: 'T01-0042',
    });
    await click('Back to the list');
    expect(searchField().value).toBe('T01-0042');
  });

  test('closing the dialog stops taking scans', async () => {
    const below = vi.fn();
    const remove = appStore.scans.push(below);
    await open();
    appStore.scans.deliver('A');
    unmount(shown!);
    shown = null;
    appStore.scans.deliver('B');
    remove();
    expect(below.mock.calls).toEqual([['B']]);
  });
});
