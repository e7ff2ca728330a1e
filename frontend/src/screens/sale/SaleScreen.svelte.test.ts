// @vitest-environment jsdom
// The sale screen on a fake till: scanning and picking with the quantity and age checks, weighing, the keys,
// clearing the cart, paying, the narrow layout, the menu and help, and the kept open sale.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from '../../lib/appStore.fixture';
import ApprovalDialogs from '../../lib/ApprovalDialogs.svelte';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import type { CatalogueListItem } from '../../lib/catalogue';
import { playErrorTone } from '../../lib/errorTone';
import { plainPick, saleStore, type Cart } from '../../lib/saleStore.svelte';
import { completedSale, saleScreenTill, SaleTill, tenderProgress } from './saleTill.fixture';
import { useSaleDialog } from './saleDialogs';
import SaleDialogFake from './SaleDialogFake.svelte';
import SaleScreen from './SaleScreen.svelte';

vi.mock('../../lib/errorTone', () => ({ playErrorTone: vi.fn() }));

const NOW = 1766000000000;

let till: SaleTill;
let shown: Record<string, unknown> | null = null;

/** Items the fake till knows by barcode. */
const ITEMS: Record<string, Record<string, unknown>> = {
  '5000001': { item_uuid: 'bread', name: 'Bread' },
  '5000002': { item_uuid: 'milk', name: 'Milk' },
  '5000003': { item_uuid: 'beer', name: 'Tusker', age_restricted: true },
  '5000004': { item_uuid: 'wine', name: 'Red wine', age_restricted: true },
  '2112345012500': { item_uuid: 'meat', name: 'Beef', quantity: '0.750', embedded_price_cents: 45000 },
};

function lookup(args: { [key: string]: unknown }): unknown {
  const code = String(args.scanned);
  const item = ITEMS[code];
  if (item) {
    return {
      match: 'item',
      item_uuid: item.item_uuid,
      variant_uuid: null,
      item_unit_uuid: null,
      name: item.name,
      unit_price_cents: 10000,
      quantity: item.quantity ?? null,
      embedded_price_cents: item.embedded_price_cents ?? null,
      scanned_barcode: code,
      matched_by: 'barcode',
      age_restricted: item.age_restricted ?? false,
    };
  }
  if (code === '5000000000001') return { match: 'bad_check_digit', code };
  if (code === '2200001007501') return { match: 'not_sold_by_weight', code, item_uuid: 'bread' };
  return { match: 'not_found', code };
}

/** Prices every line at KES 100 for one; age-restricted items are those above. */
function priceCart(args: { [key: string]: unknown }): unknown {
  const cart = args.cart as Cart;
  const restricted = new Set(Object.values(ITEMS).filter((i) => i.age_restricted).map((i) => i.item_uuid));
  const lines = cart.lines.map((line) => ({
    line_uuid: line.line_uuid,
    item_uuid: line.item.item_uuid,
    name: Object.values(ITEMS).find((i) => i.item_uuid === line.item.item_uuid)?.name ?? 'Item',
    quantity: line.quantity,
    unit_symbol: null,
    unit_price_cents: 10000,
    charged_cents: 10000,
    age_restricted: restricted.has(line.item.item_uuid ?? ''),
  }));
  return {
    priced: { lines, total_cents: lines.length * 10000, subtotal_cents: lines.length * 10000 },
    points_estimate: null,
    aligned_cart: null,
  };
}

function entry(fields: Partial<CatalogueListItem> = {}): CatalogueListItem {
  return {
    item_uuid: 'bread',
    variant_uuid: null,
    name: 'Bread',
    sku: null,
    barcode: null,
    price_cents: 10000,
    category_name: null,
    image_url: null,
    unit_symbol: null,
    available_stock: null,
    tracks_stock: false,
    is_service: false,
    age_restricted: false,
    package_items: [],
    ...fields,
  };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 6; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function open(): Promise<void> {
  shown = mount(SaleScreen, { target: document.body, props: {} });
  flushSync();
  await settle();
}

function searchField(): HTMLInputElement {
  return document.querySelector<HTMLInputElement>('input[type="search"]')!;
}

async function type(text: string): Promise<void> {
  const field = searchField();
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  await settle();
}

async function scan(code: string): Promise<void> {
  appStore.scans.deliver(code);
  await settle();
}

async function press(key: string, target: EventTarget = document.body): Promise<KeyboardEvent> {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  await settle();
  return event;
}

async function answerConfirmation(title: string, yes: boolean): Promise<void> {
  expect(approvalsStore.confirmation?.title).toBe(title);
  approvalsStore.confirmation!.resolve(yes);
  await settle();
}

function lines(): string[] {
  return saleStore.lines.map((line) => `${line.item.item_uuid}:${line.quantity}`);
}

function banner(): string | null {
  return document.querySelector('.banner span')?.textContent ?? null;
}

function button(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === name);
}

function dialogTitle(): string | null {
  return document.querySelector('[role="dialog"] h2')?.textContent ?? null;
}

beforeEach(() => {
  till = saleScreenTill({ record_cart_cleared: null, park_sale: null, birthday_treat_for: null }, NOW);
  till.computed.lookup_code = lookup;
  till.computed.price_cart = priceCart;
  appStore.useSettings(screenSettings({ custom_lines_allowed: true, discounts_allowed: true }));
  appStore.session = staffSession();
  appStore.lockedSession = null;
  saleStore.reset();
  vi.mocked(playErrorTone).mockClear();
});

afterEach(async () => {
  if (shown) unmount(shown);
  shown = null;
  approvalsStore.confirmation?.resolve(false);
  approvalsStore.manager?.resolve(null);
  // A held pricing would keep the one sale store waiting for the next test.
  for (const calls of Object.values(till.held)) for (const call of calls) call.refuse('unknown');
  await settle();
  document.body.innerHTML = '';
  saleStore.reset();
  appStore.session = null;
  appStore.useSettings(null);
  till.close();
  vi.useRealTimers();
});

describe('scanning', () => {
  test('an item’s line appears and is priced; the same item again makes quantity 2', async () => {
    await open();
    await scan('5000001');
    expect(lines()).toEqual(['bread:1.000']);
    expect(saleStore.totalCents).toBe(10000);
    await scan('5000001');
    expect(lines()).toEqual(['bread:2.000']);
  });

  test('A, B, A gives three lines', async () => {
    await open();
    for (const code of ['5000001', '5000002', '5000001']) await scan(code);
    expect(lines()).toEqual(['bread:1.000', 'milk:1.000', 'bread:1.000']);
  });

  test('"3*" then a scan adds 3', async () => {
    await open();
    await type('3*');
    await scan('5000001');
    expect(lines()).toEqual(['bread:3.000']);
    await scan('5000001');
    expect(lines()).toEqual(['bread:4.000']);
  });

  test.each([
    { name: 'No adds nothing', yes: false, after: [] },
    { name: 'Yes adds them', yes: true, after: ['bread:1200.000'] },
  ])('1200 pieces ask "Check the quantity": $name', async ({ yes, after }) => {
    await open();
    await type('1200*');
    appStore.scans.deliver('5000001');
    await settle();
    expect(approvalsStore.confirmation?.text).toBe('Are you sure? 1,200 pieces');
    await answerConfirmation('Check the quantity', yes);
    expect(lines()).toEqual(after);
  });

  test('two age-restricted items ask "Customer is 18 or older?" once', async () => {
    await open();
    appStore.scans.deliver('5000003');
    await settle();
    expect(approvalsStore.confirmation?.text).toBe('Tusker');
    await answerConfirmation('Customer is 18 or older?', true);
    await scan('5000004');
    expect(approvalsStore.confirmation).toBeNull();
    expect(lines()).toEqual(['beer:1.000', 'wine:1.000']);
    expect(saleStore.ageCheck).toEqual({ confirmed_by_staff_uuid: 'staff-1', confirmed_at: NOW });
  });

  test('a refused age check adds nothing; the age comes from the settings', async () => {
    appStore.useSettings(screenSettings({ age_check_minimum_age: 21 }));
    await open();
    appStore.scans.deliver('5000003');
    await settle();
    await answerConfirmation('Customer is 21 or older?', false);
    expect(lines()).toEqual([]);
    expect(saleStore.ageCheck).toBeNull();
  });

  test('a scale price label adds a fixed line without the quantity check, whatever the multiplier', async () => {
    await open();
    await type('2000*');
    await scan('2112345012500');
    expect(approvalsStore.confirmation).toBeNull();
    expect(lines()).toEqual(['meat:0.750']);
    expect(saleStore.lines[0].embedded_price_cents).toBe(45000);
    expect(saleStore.isFixed(0)).toBe(true);
  });

  test.each([
    { name: 'a cashier', permissions: [], text: 'No item with barcode 123456.' },
    {
      name: 'a manager',
      permissions: ['tenant.pos.shifts.manage'],
      text: 'No item with barcode 123456. Add it in the back office, then sync.',
    },
  ])('an unknown 123456 tells $name so', async ({ permissions, text }) => {
    appStore.session = staffSession({ permissions });
    await open();
    await scan('123456');
    expect(banner()).toBe(text);
    expect(document.querySelector('.banner')?.getAttribute('role')).toBe('alert');
    expect(playErrorTone).toHaveBeenCalledTimes(1);
  });

  test.each([
    { code: '5000000000001', text: 'Barcode not read. Scan again.' },
    { code: '2200001007501', text: 'Label 2200001007501: the item is not sold by weight.' },
  ])('$code shows "$text"', async ({ code, text }) => {
    await open();
    await scan(code);
    expect(banner()).toBe(text);
    expect(lines()).toEqual([]);
  });

  test('a failed lookup shows its text and the banner can be dismissed', async () => {
    delete till.computed.lookup_code;
    till.refusals.lookup_code = 'database_busy';
    await open();
    await scan('5000001');
    expect(banner()).toBe('The till is busy printing or syncing. Try again in a moment.');
    button('Dismiss')!.click();
    flushSync();
    expect(banner()).toBeNull();
  });

  test('a typed 12345 that matches nothing takes the first search result', async () => {
    till.answers.search_catalogue = [entry({ item_uuid: 'milk', name: 'Milk' })];
    await open();
    vi.useRealTimers();
    await type('12345');
    await new Promise((done) => setTimeout(done, 80));
    await settle();
    await press('Enter', searchField());
    expect(lines()).toEqual(['milk:1.000']);
    expect(banner()).toBeNull();
  });
});

describe('weighing', () => {
  const ripe = entry({ item_uuid: 'bananas', name: 'Bananas', unit_symbol: 'kg', price_cents: 20000 });

  async function pickBananas(): Promise<void> {
    till.answers.all_items = [ripe];
    till.answers.quick_keys = { layout_uuid: null, name: 'Main', columns: 4, pages: 0, keys: [] };
    await open();
    const tile = Array.from(document.querySelectorAll('button')).find((b) => b.getAttribute('aria-label')?.startsWith('Add Bananas'));
    tile!.click();
    await settle();
  }

  test('with a scale a sold-by-weight item opens the weigh dialog', async () => {
    delete till.refusals.scale_status;
    till.answers.scale_status = { scale_id: 'scale-1' };
    till.holding.add('read_scale_weight');
    await pickBananas();
    expect(dialogTitle()).toContain('Bananas');
    expect(lines()).toEqual([]);
  });

  test('a scale reading is added as a fixed line with its reading', async () => {
    delete till.refusals.scale_status;
    till.answers.scale_status = { scale_id: 'scale-1' };
    till.answers.read_scale_weight = {
      reading_uuid: 'reading-1',
      quantity: '1.250',
      unit_symbol: 'kg',
      net: true,
      stamp: { status: 'valid' },
    };
    await pickBananas();
    button('Add')!.click();
    await settle();
    expect(dialogTitle()).toBeNull();
    expect(lines()).toEqual(['bananas:1.250']);
    expect(saleStore.lines[0].scale_reading_uuid).toBe('reading-1');
    expect(saleStore.lineMeta(0)).toMatchObject({ weighed: true, allowsDecimals: true });
  });

  test('with the multiplier at 2 a sold-by-weight item is added as 2 pieces', async () => {
    delete till.refusals.scale_status;
    till.answers.scale_status = { scale_id: 'scale-1' };
    till.answers.all_items = [ripe];
    await open();
    await type('2*');
    Array.from(document.querySelectorAll('button'))
      .find((b) => b.getAttribute('aria-label')?.startsWith('Add Bananas'))!
      .click();
    await settle();
    expect(dialogTitle()).toBeNull();
    expect(lines()).toEqual(['bananas:2.000']);
  });

  test('without a scale the item is added as a piece', async () => {
    await pickBananas();
    expect(dialogTitle()).toBeNull();
    expect(lines()).toEqual(['bananas:1.000']);
  });
});

describe('quick keys', () => {
  function key(fields: Record<string, unknown>) {
    return {
      key_uuid: `key-${String(fields.label)}`,
      page: 1,
      position: 1,
      colour: null,
      item_uuid: null,
      variant_uuid: null,
      item_unit_uuid: null,
      category_uuid: null,
      price_cents: 10000,
      is_available: true,
      age_restricted: false,
      package_items: [],
      ...fields,
    };
  }

  async function pressKey(label: string): Promise<void> {
    Array.from(document.querySelectorAll('button'))
      .find((b) => b.getAttribute('aria-label')?.startsWith(`Add ${label}`))!
      .click();
    await settle();
  }

  test('with a scale, a key with a unit is added and one without is weighed when sold by weight', async () => {
    delete till.refusals.scale_status;
    till.answers.scale_status = { scale_id: 'scale-1' };
    till.answers.item_options = { item_uuid: 'x', name: 'X', sold_by_weight: true, priced_per_kg: true, units: [], variants: [] };
    till.holding.add('read_scale_weight');
    till.answers.quick_keys = {
      layout_uuid: 'layout-1',
      name: 'Main',
      columns: 4,
      pages: 1,
      keys: [
        key({ label: 'Bread', item_uuid: 'bread', position: 1 }),
        key({ label: 'Eggs tray', item_uuid: 'eggs', item_unit_uuid: 'tray', position: 2 }),
      ],
    };
    await open();
    await pressKey('Eggs tray');
    expect(dialogTitle()).toBeNull();
    expect(lines()).toEqual(['eggs:1.000']);
    expect(saleStore.lines[0].item.item_unit_uuid).toBe('tray');
    await pressKey('Bread');
    expect(dialogTitle()).toBe('Weigh Bread');
    expect(lines()).toEqual(['eggs:1.000']);
  });
});

describe('keys', () => {
  async function twoLines(): Promise<void> {
    await open();
    await scan('5000001');
    await scan('5000002');
  }

  test.each([
    { key: 'F1', title: 'Help and shortcuts' },
    { key: 'F4', title: 'Discount on Milk' },
  ])('$key acts even while typing in the search field', async ({ key, title }) => {
    await twoLines();
    searchField().focus();
    await type('br');
    const event = await press(key, searchField());
    expect(event.defaultPrevented).toBe(true);
    expect(dialogTitle()).toBe(title);
  });

  test('Delete in the empty search field removes the selected line; with text it edits the text', async () => {
    await twoLines();
    await type('mi');
    const kept = await press('Delete', searchField());
    expect(kept.defaultPrevented).toBe(false);
    expect(lines()).toHaveLength(2);
    await type('');
    await press('Delete', searchField());
    expect(lines()).toEqual(['bread:1.000']);
  });

  test.each([
    { keys: ['+'], after: ['bread:1.000', 'milk:2.000'] },
    { keys: ['='], after: ['bread:1.000', 'milk:2.000'] },
    { keys: ['ArrowUp', '+', '+'], after: ['bread:3.000', 'milk:1.000'] },
    { keys: ['-'], after: ['bread:1.000'] },
    { keys: ['ArrowUp', '_', 'ArrowDown', 'Delete'], after: [] },
  ])('$keys changes the lines to $after', async ({ keys, after }) => {
    await twoLines();
    for (const key of keys) await press(key, searchField());
    expect(lines()).toEqual(after);
  });

  test('keys are ignored while a dialog or a confirmation is open', async () => {
    await twoLines();
    await press('F1');
    await press('Delete');
    expect(lines()).toHaveLength(2);
    button('Close')?.click();
    await settle();
    void approvalsStore.confirm({ title: 'Something', confirmLabel: 'Yes' });
    await press('Delete');
    expect(lines()).toHaveLength(2);
  });

  test('F12 locks the till', async () => {
    await open();
    await press('F12');
    expect(appStore.session).toBeNull();
    expect(appStore.lockedSession?.staff_uuid).toBe('staff-1');
  });
});

describe('at rest', () => {
  const AT_REST = 'plugin:window|at_rest';
  const KEPT = new Set(['save_open_sale', 'clear_open_sale', AT_REST]);
  const keptSince = (from: number) =>
    till.transport.calls.slice(from).map((call) => (call.key === AT_REST ? AT_REST : call.key.split('|')[1])).filter((key) => KEPT.has(key));

  async function voidTheSale(): Promise<void> {
    button('Void')!.click();
    await settle();
    await answerConfirmation('Void this sale', true);
  }

  test.each([
    { name: 'the last line removed', codes: ['5000001'], empty: () => press('Delete', searchField()) },
    { name: 'the sale voided', codes: ['5000001', '5000002'], empty: voidTheSale },
  ])('$name: said once the kept sale is cleared, so that a renewal brings no line back', async ({ codes, empty }) => {
    till.shell[AT_REST] = null;
    await open();
    await vi.waitFor(() => expect(keptSince(0)).toContain(AT_REST));
    for (const code of codes) await scan(code);
    const from = till.transport.calls.length;
    await empty();
    expect(lines()).toEqual([]);
    await vi.waitFor(() => expect(keptSince(from)).toContain(AT_REST));
    expect(keptSince(from)).toEqual(['clear_open_sale', AT_REST]);
    expect(till.transport.calls.filter((call) => call.key === AT_REST).at(-1)?.args).toEqual({ handover: { session: staffSession() } });
  });

  test('not said when a line comes while the emptied sale is written', async () => {
    till.shell[AT_REST] = null;
    await open();
    await scan('5000001');
    till.holding.add('clear_open_sale');
    const from = till.transport.calls.length;
    await press('Delete', searchField());
    await vi.waitFor(() => expect(till.held.clear_open_sale).toHaveLength(1));
    await scan('5000002');
    till.held.clear_open_sale[0].answer(null);
    await vi.waitFor(() => expect(keptSince(from)).toEqual(['clear_open_sale', 'save_open_sale']));
    await settle();
    expect(lines()).toEqual(['milk:1.000']);
    expect(keptSince(from)).not.toContain(AT_REST);
  });
});

describe('clearing the cart', () => {
  async function cartStarted(minutesAgo: number): Promise<void> {
    await open();
    await scan('5000001');
    await scan('5000002');
    saleStore.startedAt = NOW - minutesAgo * 60000;
    await settle();
  }

  async function voidIt(): Promise<void> {
    button('Void')!.click();
    await settle();
    expect(approvalsStore.confirmation?.text).toBe('Remove all 2 lines from the sale?');
    expect(approvalsStore.confirmation?.confirmLabel).toBe('Void the sale');
    await answerConfirmation('Void this sale', true);
  }

  test('a cart started 9 minutes ago is cleared without a record', async () => {
    await cartStarted(9);
    await voidIt();
    expect(saleStore.isEmpty).toBe(true);
    expect(till.commands()).not.toContain('record_cart_cleared');
  });

  test('a cart started 10 minutes ago is recorded first', async () => {
    await cartStarted(10);
    await voidIt();
    expect(till.argsOf('record_cart_cleared')).toMatchObject({
      cartStartedAt: NOW - 600000,
      lineCount: 2,
      totalCents: 20000,
      approval: null,
    });
    expect(saleStore.isEmpty).toBe(true);
  });

  test('"No" keeps the cart', async () => {
    await cartStarted(10);
    button('Void')!.click();
    await settle();
    await answerConfirmation('Void this sale', false);
    expect(lines()).toHaveLength(2);
  });

  test.each([
    { name: 'an approval is sent with the record', approve: true, cleared: true },
    { name: 'no approval keeps the cart', approve: false, cleared: false },
  ])('with the setting on and without the permission, $name', async ({ approve, cleared }) => {
    appStore.useSettings(screenSettings({ clear_cart_needs_approval: true }));
    await cartStarted(12);
    await voidIt();
    expect(approvalsStore.manager?.permission).toBe('tenant.points.void');
    expect(approvalsStore.manager?.reason).toBe('Clear a sale that has been open for more than 10 minutes.');
    const approval: Approval = {
      approval_uuid: 'appr-1',
      manager_staff_uuid: 'staff-9',
      manager_name: 'Achieng',
      permission: 'tenant.points.void',
      approved_at: NOW,
    };
    approvalsStore.manager!.resolve(approve ? approval : null);
    await settle();
    expect(saleStore.isEmpty).toBe(cleared);
    if (approve) expect(till.argsOf('record_cart_cleared')?.approval).toEqual(approval);
    else expect(till.commands()).not.toContain('record_cart_cleared');
  });

  test('a failed record keeps the cart and shows why', async () => {
    till.refusals.record_cart_cleared = 'permission_required';
    await cartStarted(10);
    await voidIt();
    expect(lines()).toHaveLength(2);
    expect(banner()).not.toBeNull();
  });
});

describe('paying', () => {
  test('opens the pay screen and marks the sale as paying', async () => {
    till.computed.tender_progress = () => ({ total_cents: 10000, paid_cents: 0, remaining_cents: 10000, over_cents: 0, change_cents: 0, complete: false });
    till.answers.mpesa_payments = [];
    await open();
    await scan('5000001');
    await press('F10');
    expect(saleStore.paying).toBe(true);
  });

  test.each([
    { name: 'while a pricing runs', hold: true, refuse: false },
    { name: 'while a pricing error is shown', hold: false, refuse: true },
  ])('does nothing $name', async ({ hold, refuse }) => {
    if (hold) till.holding.add('price_cart');
    if (refuse) {
      delete till.computed.price_cart;
      till.refusals.price_cart = 'line_discount_out_of_range';
    }
    await open();
    await scan('5000001');
    await press('F10');
    expect(saleStore.paying).toBe(false);
  });

  test('an age-restricted line refused before paying is removed and the pay screen stays shut', async () => {
    await open();
    saleStore.addCatalogue(plainPick('beer'));
    await scan('5000001');
    expect(saleStore.needsAgeCheck).toBe(true);
    await press('F10');
    await answerConfirmation('Customer is 18 or older?', false);
    expect(lines()).toEqual(['bread:1.000']);
    expect(saleStore.paying).toBe(false);
  });
});

describe('layout', () => {
  test('below 1100 pixels one pane is shown with the tabs and the menu button', async () => {
    window.innerWidth = 1024;
    await open();
    await scan('5000001');
    await scan('5000001');
    await scan('5000002');
    const tabs = Array.from(document.querySelectorAll('.pane-bar [role="tab"]')).map((t) => t.textContent?.trim());
    expect(tabs).toEqual(['Items', 'Sale · 3 items · KES 200']);
    expect(document.querySelector('.cart-pane')).toBeNull();
    expect(button('Resume')).toBeUndefined();
  });

  test('at 1100 pixels both panes show with the buttons above the cart', async () => {
    window.innerWidth = 1100;
    await open();
    expect(document.querySelector('.pane-bar')).toBeNull();
    expect(Array.from(document.querySelectorAll('.cart-buttons button')).map((b) => b.textContent?.trim())).toEqual([
      'Resume',
      'Returns',
      'Cash',
      'Menu',
    ]);
  });
});

describe('menu and help', () => {
  function entries(): string[] {
    return Array.from(document.querySelectorAll('.menu .label')).map((e) => e.textContent ?? '');
  }

  test.each([
    { name: 'a cashier', permissions: [], returns: false, returnsLabel: 'Void a sale', settings: 'Settings (needs a manager)' },
    {
      name: 'a manager in a shop that takes returns',
      permissions: ['tenant.pos.devices.manage'],
      returns: true,
      returnsLabel: 'Returns and voids',
      settings: 'Settings',
    },
  ])('lists its entries for $name', async ({ permissions, returns, returnsLabel, settings }) => {
    appStore.session = staffSession({ permissions });
    appStore.useSettings(screenSettings({ returns_allowed: returns }));
    await open();
    button('Menu')!.click();
    await settle();
    expect(dialogTitle()).toBe('Menu');
    expect(entries()).toEqual([
      'Resume a suspended sale',
      returnsLabel,
      'Cash in and out',
      'Shift summary',
      'Close the shift',
      'Sync status',
      'Help and shortcuts',
      'Lock the till',
      settings,
    ]);
  });

  test('no two entries share an icon', async () => {
    await open();
    button('Menu')!.click();
    await settle();
    const drawings = Array.from(document.querySelectorAll('.menu button'), (entry) =>
      Array.from(entry.querySelectorAll('svg path'), (path) => path.getAttribute('d')).join(' '),
    );
    expect(drawings).toHaveLength(9);
    expect(new Set(drawings).size).toBe(drawings.length);
  });

  test('"Sync status" closes the menu and opens the sync dialog', async () => {
    till.answers.sync_status = { pending: 0 };
    await open();
    button('Menu')!.click();
    await settle();
    Array.from(document.querySelectorAll<HTMLButtonElement>('.menu button')).find((b) => b.textContent?.includes('Sync status'))!.click();
    await settle();
    expect(document.querySelector('.menu')).toBeNull();
    expect(document.querySelector('[data-screen="SyncPanel"]')).not.toBeNull();
  });

  describe('an entry that opens a dialog of its own', () => {
    let approvals: Record<string, unknown> | null = null;

    beforeEach(() => {
      approvals = mount(ApprovalDialogs, { target: document.body });
      till.answers.sync_status = { pending: 0 };
      useSaleDialog('settings', SaleDialogFake as never);
    });

    afterEach(() => {
      if (approvals) unmount(approvals);
      approvals = null;
      useSaleDialog('settings', null);
    });

    async function pickEntry(label: string): Promise<void> {
      await open();
      button('Menu')!.click();
      await settle();
      Array.from(document.querySelectorAll<HTMLButtonElement>('.menu button'))
        .find((b) => b.textContent?.includes(label))!
        .click();
      await settle();
    }

    test('a manager PIN typed after "Settings (needs a manager)" goes to the approval, not the search field', async () => {
      till.answers.verify_manager = null;
      await pickEntry('Settings (needs a manager)');
      expect(document.activeElement?.getAttribute('aria-label')).toBe('Manager PIN');
      for (const key of '4826') await press(key, document.activeElement!);
      expect(till.argsOf('verify_manager')).toEqual({ pin: '4826', permission: 'tenant.pos.devices.manage' });
      expect(searchField().value).toBe('');
    });

    test('"Sync status" takes the keyboard; Escape closes it and the search field has it again', async () => {
      await pickEntry('Sync status');
      const sync = document.querySelector('[data-screen="SyncPanel"]')!.closest('[role="dialog"]')!;
      expect(sync.contains(document.activeElement)).toBe(true);
      await press('Escape', document.activeElement!);
      expect(document.querySelector('[data-screen="SyncPanel"]')).toBeNull();
      expect(document.activeElement).toBe(searchField());
    });
  });

  test('the help lists each shortcut with its keys once, then the pay keys', async () => {
    await open();
    await press('F1');
    const rows = Array.from(document.querySelectorAll('.shortcuts tr')).map(
      (row) => `${row.querySelector('th')?.textContent} | ${row.querySelector('td')?.textContent}`,
    );
    expect(rows).toContain('+ | Add one to the selected line');
    expect(rows).toContain('\u2212 | Take one off the selected line');
    expect(rows).toContain('Up | Select the line above');
    expect(rows).toContain('Esc | Close');
    expect(rows).toContain('n* | Type 3* then scan or tap an item to add 3.');
    expect(rows.slice(-6)).toEqual([
      'C | Cash',
      'M | M-Pesa',
      'K | Card',
      'R | Credit (pay later)',
      'A | Company account',
      'Enter | Complete the sale',
    ]);
    expect(document.querySelector('[role="dialog"] .body-text')?.textContent).toBe('Tap a line to change it.');
  });
});

describe('dialogs of other screens', () => {
  afterEach(() => {
    useSaleDialog('customer', null);
    useSaleDialog('settings', null);
  });

  test('the customer key acts once its dialog is registered', async () => {
    await open();
    await press('F3');
    expect(document.querySelector('[data-sale-dialog]')).toBeNull();
    useSaleDialog('customer', SaleDialogFake as never);
    await press('F3');
    expect(document.querySelector('[data-sale-dialog]')).not.toBeNull();
    button('Back out')!.click();
    await settle();
    expect(document.querySelector('[data-sale-dialog]')).toBeNull();
    expect(document.activeElement).toBe(searchField());
  });

  test.each([
    { name: 'with the permission they open at once', permissions: ['tenant.pos.devices.manage'], asks: false },
    { name: 'without it a manager is asked first', permissions: [], asks: true },
  ])('settings: $name', async ({ permissions, asks }) => {
    appStore.session = staffSession({ permissions });
    useSaleDialog('settings', SaleDialogFake as never);
    await open();
    button('Menu')!.click();
    await settle();
    Array.from(document.querySelectorAll<HTMLButtonElement>('.menu button')).at(-1)!.click();
    await settle();
    if (asks) {
      expect(approvalsStore.manager).toMatchObject({ permission: 'tenant.pos.devices.manage', reason: 'Open the till settings.' });
      expect(document.querySelector('[data-sale-dialog]')).toBeNull();
      approvalsStore.manager!.resolve({
        approval_uuid: 'appr-1',
        manager_staff_uuid: 'staff-9',
        manager_name: 'Achieng',
        permission: 'tenant.pos.devices.manage',
        approved_at: NOW,
      });
      await settle();
    }
    expect(approvalsStore.manager).toBeNull();
    const shownWith = JSON.parse(document.querySelector('[data-sale-dialog]')!.getAttribute('data-sale-dialog')!);
    expect(shownWith.approval?.approval_uuid ?? null).toBe(asks ? 'appr-1' : null);
  });
});

describe('completing', () => {
  test.each([
    { name: 'cash asks for the till state again', mpesa: null, call: 'state' },
    { name: 'a payment from the M-Pesa list asks for a sync', mpesa: 'c2b-1', call: 'sync_now' },
  ])('$name and shows the sale-done screen with an empty cart', async ({ mpesa, call }) => {
    till.computed.tender_progress = tenderProgress;
    till.answers.mpesa_payments = [];
    till.answers.complete_sale = completedSale({ total_cents: 10000, change_cents: 0 });
    till.answers.sale_receipt = { blocks: [], paper_width: 42 };
    till.answers.print_job_status = { status: 'printed' };
    await open();
    await scan('5000001');
    saleStore.payDrafts = [
      {
        key: 'cash-1',
        label: 'Cash',
        tender: { method: 'cash', amount_cents: 10000, tendered_cents: 10000, reference: null, mpesa_c2b_payment_uuid: mpesa },
      },
    ];
    await press('F10');
    button('Complete sale')!.click();
    await settle();
    expect(till.argsOf('complete_sale')?.tenders).toHaveLength(1);
    expect(saleStore.isEmpty).toBe(true);
    expect(saleStore.paying).toBe(false);
    expect(document.body.textContent).toContain('T01-0042');
    expect(till.commands()).toContain(call);
  });
});

describe('keeping the sale', () => {
  test('a kept sale of the signed-in cashier comes back, with the pay screen when it was paying', async () => {
    const other = new (saleStore.constructor as typeof import('../../lib/saleStore.svelte').SaleStore)(() => null);
    other.addCatalogue(plainPick('bread', { quantityMilli: 2000 }));
    other.paying = true;
    till.answers.open_sale = { staff_uuid: 'staff-1', sale: other.snapshot() };
    till.computed.tender_progress = () => ({ total_cents: 10000, paid_cents: 0, remaining_cents: 10000, over_cents: 0, change_cents: 0, complete: false });
    till.answers.mpesa_payments = [];
    await open();
    expect(lines()).toEqual(['bread:2.000']);
    expect(saleStore.paying).toBe(true);
  });

  test('changes are saved 250 ms after the last one', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
    let saves: { [key: string]: unknown }[];
    try {
      shown = mount(SaleScreen, { target: document.body, props: {} });
      flushSync();
      await vi.advanceTimersByTimeAsync(10);
      appStore.scans.deliver('5000001');
      await vi.advanceTimersByTimeAsync(100);
      appStore.scans.deliver('5000002');
      await vi.advanceTimersByTimeAsync(100);
      expect(till.commands()).not.toContain('save_open_sale');
      await vi.advanceTimersByTimeAsync(300);
      saves = till.callsOf('save_open_sale');
    } finally {
      vi.useRealTimers();
    }
    expect(saves).toHaveLength(1);
    expect((saves[0].sale as { cart: Cart }).cart.lines).toHaveLength(2);
  });

  test('closing the screen writes a waiting save at once', async () => {
    await open();
    await scan('5000001');
    unmount(shown!);
    shown = null;
    await settle();
    expect(till.callsOf('save_open_sale')).toHaveLength(1);
  });

  test('a catalogue change with lines in the cart offers "Update prices"', async () => {
    await open();
    appStore.catalogueChanged += 1;
    await settle();
    expect(saleStore.pricesChanged).toBe(false);
    await scan('5000001');
    appStore.catalogueChanged += 1;
    await settle();
    expect(saleStore.pricesChanged).toBe(true);
    expect(till.callsOf('item_images').length).toBeGreaterThanOrEqual(3);
  });
});
