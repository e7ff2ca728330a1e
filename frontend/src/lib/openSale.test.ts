import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeTill, staffSession } from './appStore.fixture';
import type { Session } from './bridge';
import { OpenSaleKeeper, type OpenSaleHost } from './openSale';
import { plainPick, SaleStore, type SaleSnapshot } from './saleStore.svelte';

let till: FakeTill;
let session: Session | null;
let store: SaleStore;
let keeper: OpenSaleKeeper;
let notices: string[];
let errors: string[];

function snapshotWith(lines: number, fields: Partial<SaleSnapshot> = {}): SaleSnapshot {
  const other = new SaleStore(() => null);
  for (let i = 0; i < lines; i++) {
    other.addCatalogue(plainPick(`item-${i}`));
  }
  return { ...other.snapshot(), ...fields };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 8; i++) await Promise.resolve();
}

beforeEach(() => {
  vi.useFakeTimers();
  till = new FakeTill();
  till.answers = { price_cart: { priced: { lines: [], total_cents: 0 }, points_estimate: null, aligned_cart: null } };
  session = staffSession();
  store = new SaleStore(() => session);
  notices = [];
  errors = [];
  const host: OpenSaleHost = {
    session: () => session,
    noun: () => 'sale',
    Noun: () => 'Sale',
    notify: (text, tone) => notices.push(`${tone}: ${text}`),
    showError: (text) => errors.push(text),
  };
  keeper = new OpenSaleKeeper(store, host);
});

afterEach(() => {
  till.close();
  vi.useRealTimers();
});

describe('restoring the kept sale', () => {
  test('the signed-in cashier’s own sale is restored, and the pay screen reopens when it was paying', async () => {
    const kept = snapshotWith(2, { paying: true });
    till.answers.open_sale = { staff_uuid: 'staff-1', sale: kept };
    expect(await keeper.restore()).toBe(true);
    expect(store.lines.map((l) => l.line_uuid)).toEqual(kept.cart.lines.map((l) => l.line_uuid));
    expect(keeper.restored).toBe(true);
    expect(await keeper.restore()).toBe(false);
    expect(till.commands().filter((c) => c === 'open_sale')).toHaveLength(1);
  });

  test('another cashier’s sale is suspended for them with a notice', async () => {
    const cash = { key: 'cash-1', label: 'Cash', tender: { method: 'cash', amount_cents: 50000, status: 'confirmed' } };
    const kept = snapshotWith(1, { pay_drafts: [cash], paying: true });
    till.answers.open_sale = { staff_uuid: 'staff-2', sale: kept };
    till.answers.park_sale = null;
    expect(await keeper.restore()).toBe(false);
    expect(store.isEmpty).toBe(true);
    const args = till.argsOf('park_sale')!;
    expect(args).toMatchObject({ label: 'Sale kept at restart', ownerStaffUuid: 'staff-2', cart: kept.cart });
    expect(notices).toEqual([
      "warning: Another cashier's sale is in Suspended sales.",
      'warning: A cash payment of KES 500 added on the pay screen was lost: count the drawer.',
    ]);
  });

  test.each([
    { name: 'nothing kept', kept: null },
    { name: 'a value that is not a snapshot', kept: { staff_uuid: 'staff-1', sale: { version: 2, cart: { lines: [] } } } },
    { name: 'a snapshot without lines', kept: { staff_uuid: 'staff-1', sale: snapshotWith(0) } },
  ])('$name leaves the store empty', async ({ kept }) => {
    till.answers.open_sale = kept;
    expect(await keeper.restore()).toBe(false);
    expect(store.isEmpty).toBe(true);
    expect(till.commands()).not.toContain('park_sale');
    expect(keeper.restored).toBe(true);
  });

  test('a store with lines is not replaced and nothing is read', async () => {
    store.restore(snapshotWith(1));
    await keeper.restore();
    expect(till.commands()).not.toContain('open_sale');
  });

  test('a failure is shown and the restore still counts as done', async () => {
    till.refusals.open_sale = 'database_busy';
    await keeper.restore();
    expect(errors).toEqual(['The till is busy printing or syncing. Try again in a moment.']);
    expect(keeper.restored).toBe(true);
  });

  test('without anyone signed in nothing is restored', async () => {
    session = null;
    await keeper.restore();
    expect(keeper.restored).toBe(false);
    expect(till.commands()).toEqual([]);
  });
});

describe('saving the sale', () => {
  beforeEach(async () => {
    till.answers.open_sale = null;
    till.answers.save_open_sale = null;
    till.answers.clear_open_sale = null;
    await keeper.restore();
  });

  test('only the last change within 250 ms is written', async () => {
    keeper.changed(snapshotWith(1), session);
    vi.advanceTimersByTime(200);
    const last = snapshotWith(3);
    keeper.changed(last, session);
    vi.advanceTimersByTime(249);
    expect(till.commands()).not.toContain('save_open_sale');
    vi.advanceTimersByTime(1);
    await settle();
    expect(till.commands().filter((c) => c === 'save_open_sale')).toHaveLength(1);
    expect(till.argsOf('save_open_sale')).toEqual({ session, sale: last });
  });

  test('an empty cart clears the kept sale', async () => {
    keeper.changed(snapshotWith(0), session);
    vi.advanceTimersByTime(250);
    await settle();
    expect(till.commands()).toContain('clear_open_sale');
    expect(till.commands()).not.toContain('save_open_sale');
  });

  test('closing writes a waiting save at once', async () => {
    keeper.changed(snapshotWith(1), session);
    await keeper.flush();
    expect(till.commands()).toContain('save_open_sale');
    vi.advanceTimersByTime(250);
    await settle();
    expect(till.commands().filter((c) => c === 'save_open_sale')).toHaveLength(1);
  });

  test('a payment added or taken off on the pay screen is written at once', async () => {
    const cash = { key: 'cash-1', label: 'Cash', tender: { method: 'cash', amount_cents: 50000, status: 'confirmed' } };
    keeper.changed(snapshotWith(1, { pay_drafts: [cash], paying: true }), session);
    await settle();
    expect(till.commands().filter((c) => c === 'save_open_sale')).toHaveLength(1);
    keeper.changed(snapshotWith(1, { pay_drafts: [], paying: true }), session);
    await settle();
    expect(till.commands().filter((c) => c === 'save_open_sale')).toHaveLength(2);
    const saves = till.transport.calls.filter((call) => call.key.endsWith('save_open_sale'));
    expect(saves.at(-1)?.args).toMatchObject({ sale: { pay_drafts: [] } });
  });

  test('closing waits for lines on their way, then writes the store as it is', async () => {
    let arrive: () => void = () => undefined;
    const scan = new Promise<void>((done) => (arrive = done));
    keeper.changed(snapshotWith(0), session);
    const closed = keeper.close([scan]);
    await settle();
    expect(till.commands()).not.toContain('save_open_sale');
    store.addCatalogue(plainPick('item-late'));
    arrive();
    await closed;
    expect(till.commands()).toContain('save_open_sale');
    const sent = till.argsOf('save_open_sale') as { sale: SaleSnapshot };
    expect(sent.sale.cart.lines.map((line) => line.item.item_uuid)).toEqual(['item-late']);
  });

  test('a sale too large to keep says so', async () => {
    till.refusals.save_open_sale = 'open_sale_too_large';
    keeper.changed(snapshotWith(1), session);
    await keeper.flush();
    expect(errors).toEqual(['This sale is too large. Pay or suspend it.']);
  });

  test('nothing is written without a session or before the restore', async () => {
    keeper.changed(snapshotWith(1), null);
    const fresh = new OpenSaleKeeper(store, {
      session: () => session,
      noun: () => 'sale',
      Noun: () => 'Sale',
      notify: () => undefined,
      showError: () => undefined,
    });
    fresh.changed(snapshotWith(1), session);
    vi.advanceTimersByTime(1000);
    await settle();
    expect(till.commands()).not.toContain('save_open_sale');
  });
});
