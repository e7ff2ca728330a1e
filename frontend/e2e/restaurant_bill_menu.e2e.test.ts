// The order page's bill menu, sold-out marking and the sold-out list, the split page by dish and a conflict
// already settled, in Chromium against the real till core on the demo back office's restaurant
// (restaurant_shop.ts). The bill menu and the sold-out marks run in the till's own pages; the split by dish and
// the conflict, which only a second till makes, run on a test page of its own (pages/restaurant_bill.ts) that
// opens a bill straight onto a page and raises the conflict (the equal split is reached from the bill page in
// restaurant_bill.e2e.test.ts). Bills are opened through the driver; the last test
// takes every table, so it runs last.
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, type Loopback } from './loopback';
import { bundleForPage, exposeModule } from './loopback/page_modules';
import { tillContext } from './loopback/till_context';
import type * as BillPage from './pages/restaurant_bill';
import { floorPage, MANAGER, openBillWith, restaurantTill, tile, WAITER, type RestaurantPage } from './restaurant_shop';
import { typePin } from './sale_shop';
import { recordCalls, startPrinter, type SentCall } from './shift_till';

declare global {
  interface Window {
    restaurantBill: typeof BillPage;
  }
}

const PAGE_MODULE = '/__test/restaurant_bill.js';

let browser: Browser;
let loopback: Loopback;
let printer: Awaited<ReturnType<typeof startPrinter>>;
let pageModule: string;
let waiterSession: unknown;
let managerSession: unknown;
let till: RestaurantPage | null = null;

beforeAll(async () => {
  printer = await startPrinter();
  [loopback, browser, pageModule] = await Promise.all([
    restaurantTill(`127.0.0.1:${printer.port}`),
    launchChromium(),
    bundleForPage('e2e/pages/restaurant_bill.ts'),
  ]);
  loopback.serveModule(PAGE_MODULE, pageModule);
  waiterSession = await signIn(loopback.driver, WAITER);
  managerSession = await signIn(loopback.driver, MANAGER);
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
  await printer?.stop();
});

afterEach(async () => {
  await till?.context.close();
  till = null;
});

interface OpenedBill {
  summary: { sale_uuid: string; place: string; receipt_number: string };
  lines: { uuid: string }[];
}

interface FloorView {
  floor_plans: { tables: { uuid: string; name: string; tab: { sale_uuid: string } | null }[] }[];
  sold_out: { uuid: string; item_uuid: string | null; name: string }[];
}

/** A bill opened by the waiter through the driver, with `dishes` on it. */
function billWith(input: Record<string, unknown>, dishes: Record<string, unknown>[] = []): Promise<OpenedBill> {
  return openBillWith<OpenedBill>(loopback.driver, waiterSession, input, dishes);
}

function takeaway(name: string, dishes: Record<string, unknown>[] = [{ item_uuid: 'item-chips' }]) {
  return billWith({ order_type: 'takeaway', tab_name: name }, dishes);
}

function floorView(): Promise<FloorView> {
  return loopback.driver.invoke<FloorView>('restaurant_view');
}

async function open(member = WAITER): Promise<Page> {
  till = await floorPage(browser, loopback, member);
  return till.page;
}

function billRegion(page: Page) {
  return page.getByRole('region', { name: 'Bill' });
}

/** Opens a takeaway or delivery bill from the floor's list, up to its order page. */
async function openListed(page: Page, place: string) {
  const name = new RegExp(`^${place.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} `);
  await page.getByRole('region', { name: 'Takeaway and delivery' }).getByRole('button', { name }).click();
  await billRegion(page).getByRole('heading', { name: place }).waitFor();
}

/** Opens the bill menu from the order page, and one of its entries when named. */
async function openMenu(page: Page, entry?: string): Promise<Locator> {
  await billRegion(page).waitFor();
  await page.getByRole('button', { name: 'More', exact: true }).click();
  const menu = page.getByRole('dialog', { name: 'More' });
  await menu.waitFor();
  if (entry !== undefined) await menu.getByRole('button', { name: entry, exact: true }).click();
  return page.getByRole('dialog');
}

/** Back to the menu's grid, then another of its entries. */
async function choose(dialog: Locator, entry: string): Promise<void> {
  await dialog.getByRole('button', { name: 'Back' }).click();
  await dialog.getByRole('button', { name: entry, exact: true }).click();
}

function tileNames(dialog: Locator): Promise<string[]> {
  return dialog.locator('.tile .name').allInnerTexts();
}

/** The test page's restaurant screen with `bill` open on the split page (the page made once per test). */
async function splitPage(bill: OpenedBill): Promise<Locator> {
  if (till === null) {
    const context = await tillContext(browser, loopback);
    const page = await context.newPage();
    const calls: SentCall[] = recordCalls(page);
    await page.goto(loopback.url);
    await exposeModule(page, PAGE_MODULE, 'restaurantBill');
    till = { context, page, calls, sent: (cmd) => calls.filter((call) => call.cmd === cmd) };
  }
  const saleUuid = bill.summary.sale_uuid;
  await till.page.evaluate(
    ([uuid, pin, sale]) => window.restaurantBill.showBill(uuid, pin, sale, 'split'),
    [WAITER.uuid, WAITER.pin, saleUuid],
  );
  const split = till.page.locator('#restaurant-test .split-page');
  await split.getByRole('heading', { name: `Split ${bill.summary.place}` }).waitFor();
  return split;
}

describe('the bill menu', () => {
  test('moving, merging, giving the bill and finding the customer', async () => {
    await billWith({ order_type: 'dine_in', dining_table_uuid: 'table-1', covers: 2 }, [{ item_uuid: 'item-chips' }]);
    const early = await takeaway('Early');
    const delivery = await billWith({ order_type: 'delivery', delivery_address: 'Ring Road 4' }, [{ item_uuid: 'item-chips' }]);
    const page = await open();
    await tile(page, 'T1').click();

    const move = await openMenu(page, 'Move table');
    expect(await tileNames(move)).not.toContain('T1');
    await move.locator('.tile', { hasText: 'T2' }).first().locator('.detail').waitFor();
    expect(await move.locator('.tile').filter({ has: page.locator('.name', { hasText: /^T2$/ }) }).innerText()).toMatch(
      /T2\s+Main hall · 2 seats/,
    );
    await move.locator('.tile').filter({ has: page.locator('.name', { hasText: /^T2$/ }) }).dblclick();
    await billRegion(page).getByRole('heading', { name: 'Table T2' }).waitFor();
    expect(till!.sent('move_tab')).toHaveLength(1);
    const tables = (await floorView()).floor_plans.flatMap((plan) => plan.tables);
    expect([tables.find((t) => t.name === 'T1')?.tab, tables.find((t) => t.name === 'T2')?.tab]).toEqual([null, expect.any(Object)]);

    const menu = await openMenu(page, 'Merge bills');
    await expect.poll(() => tileNames(menu)).toEqual([early.summary.place, delivery.summary.place]);

    await choose(menu, 'Change waiter');
    const waiter = page.getByRole('dialog', { name: 'Change waiter' });
    await expect.poll(() => tileNames(waiter)).toContain(MANAGER.name);
    expect(await tileNames(waiter)).not.toContain(WAITER.name);
    await waiter.locator('.tile', { hasText: MANAGER.name }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText(`Give Table T2 to ${MANAGER.name}.`, { exact: true }).waitFor();
    await approval.getByRole('button', { name: 'Close' }).click();
    await approval.waitFor({ state: 'detached' });
    await expect.poll(() => waiter.locator('.tile').first().isEnabled()).toBe(true);
    expect(till!.sent('change_waiter')).toHaveLength(0);

    await choose(menu, 'Customer');
    const customer = page.getByRole('dialog', { name: 'Customer for points' });
    const phone = customer.getByRole('textbox', { name: 'Phone' });
    await phone.fill('0799000111');
    await customer.getByRole('button', { name: 'Find' }).click();
    await customer.getByRole('alert').getByText('No customer with that number.').waitFor();
    await phone.fill('12345678901234567890');
    await customer.getByRole('button', { name: 'Find' }).click();
    await customer.getByRole('alert').getByText('That phone number is not valid. Use 07…, 01…, or +254….').waitFor();
    expect(await customer.locator('.tile').count()).toBe(0);
  });

  test('voiding: "Type why." for blanks, a manager only for a bill with a sent dish, then the floor', async () => {
    const unsent = await takeaway('Unsent');
    const sent = await takeaway('Sent');
    await loopback.driver.invoke('send_tab', { session: waiterSession, saleUuid: sent.summary.sale_uuid, course: null });
    const page = await open();

    await openListed(page, unsent.summary.place);
    let dialog = await openMenu(page, 'Void bill');
    const why = dialog.getByRole('textbox', { name: 'Why' });
    await why.fill('   ');
    await dialog.getByRole('button', { name: 'Void bill' }).click();
    await dialog.getByRole('alert').getByText('Type why.').waitFor();
    expect(till!.sent('void_tab')).toHaveLength(0);
    await why.fill('Wrong order');
    await dialog.getByRole('button', { name: 'Void bill' }).click();
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();
    expect(till!.sent('void_tab').map((call) => call.args)).toEqual([
      expect.objectContaining({ saleUuid: unsent.summary.sale_uuid, reason: 'Wrong order', approval: null }),
    ]);

    await openListed(page, sent.summary.place);
    dialog = await openMenu(page, 'Void bill');
    await dialog.getByRole('textbox', { name: 'Why' }).fill('Guest left');
    await dialog.getByRole('button', { name: 'Void bill' }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText(`Void ${sent.summary.place}.`, { exact: true }).waitFor();
    await typePin(page, MANAGER.pin);
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();
    expect(till!.sent('void_tab').at(-1)?.args).toMatchObject({ reason: 'Guest left', approval: expect.any(Object) });
  });
});

describe('sold out', () => {
  test('marking from the menu, a variant-only mark shown as marked, and the list down to "Nothing is sold out."', async () => {
    const mark = (itemUuid: string, variantUuid: string | null) =>
      loopback.driver.invoke('mark_sold_out', { session: managerSession, itemUuid, variantUuid, modifierUuid: null, until: 'manual' });
    await mark('item-juice', 'var-juice-large');
    // A mark whose dish the till no longer knows.
    await mark('item-gone', null);
    const bill = await takeaway('Marks');
    const page = await open();
    await openListed(page, bill.summary.place);
    const menu = await openMenu(page);
    await menu.getByRole('button', { name: 'Sold out', exact: true }).click();
    await page.getByText('Marking dishes sold out').waitFor();
    const dishes = page.getByRole('region', { name: 'Dishes' }).locator('.tile');
    await dishes.filter({ hasText: 'Chips' }).locator('.tap').click();
    const chips = page.getByRole('dialog', { name: 'Chips' });
    await chips.getByRole('button', { name: 'Sold out today' }).click();
    await chips.waitFor({ state: 'detached' });
    expect(till!.sent('add_to_tab')).toHaveLength(0);
    expect(till!.sent('mark_sold_out').at(-1)?.args).toMatchObject({ itemUuid: 'item-chips', variantUuid: null, until: 'end_of_day' });

    await page.getByRole('tablist', { name: 'Menu sections' }).getByRole('tab', { name: /Drinks/ }).click();
    await dishes.filter({ hasText: 'Juice' }).first().locator('.tap').click();
    const juice = page.getByRole('dialog', { name: 'Juice' });
    await juice.getByText('Sold out until turned back on.').waitFor();
    await juice.getByRole('button', { name: 'Back on' }).click();
    await juice.waitFor({ state: 'detached' });
    expect((await floorView()).sold_out.map((each) => each.item_uuid)).toEqual(['item-chips', 'item-gone']);
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByText('Marking dishes sold out').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Floor' }).click();
    await page.getByRole('button', { name: 'Sold out (2)' }).click();
    const list = page.getByRole('dialog', { name: 'Sold out' });
    await expect.poll(() => list.locator('li .name').allInnerTexts()).toEqual(['Chips', 'Removed dish']);
    expect(await list.locator('li', { hasText: 'Chips' }).innerText()).toMatch(/Today · since \d\d:\d\d/);
    for (let left = 2; left > 0; left--) {
      await list.getByRole('button', { name: 'Back on' }).first().click();
      await expect.poll(() => list.locator('li').count()).toBe(left - 1);
    }
    await list.getByText('Nothing is sold out.').waitFor();
    await list.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Sold out', exact: true }).waitFor();
  });
});

describe('the split page', () => {
  function whoPays(split: Locator, index: number) {
    return split.getByRole('radiogroup').nth(index);
  }

  test('by dish: a bill on one seat, nothing given away, then three bills of one split for two guests', async () => {
    const bill = await takeaway('Split', [
      { item_uuid: 'item-chips', seat: 1 },
      { item_uuid: 'item-juice', seat: 1 },
      { item_uuid: 'item-burger' },
    ]);
    const split = await splitPage(bill);
    expect(await split.getByRole('tab', { name: 'By seat' }).isDisabled()).toBe(true);
    await split.getByRole('button', { name: 'Make separate bills' }).click();
    await split.getByRole('alert').getByText('Give at least one dish to another guest.').waitFor();
    expect(till!.sent('split_tab')).toHaveLength(0);

    await split.getByRole('button', { name: 'One guest more' }).click();
    await whoPays(split, 1).getByRole('radio', { name: 'Guest 2' }).click();
    await whoPays(split, 2).getByRole('radio', { name: 'Guest 3' }).click();
    await split.getByRole('button', { name: 'Make separate bills' }).dblclick();
    await split.getByRole('heading', { name: 'Separate bills' }).waitFor();
    const rows = split.locator('.work li');
    await expect.poll(() => rows.count()).toBe(3);
    expect(await rows.first().innerText()).toContain(bill.summary.receipt_number);
    expect(await split.getByRole('button', { name: 'Pay' }).count()).toBe(3);
    expect(till!.sent('split_tab').map((call) => call.args.groups)).toEqual([[[bill.lines[1].uuid], [bill.lines[2].uuid]]]);
  });
});

describe('the conflict dialog', () => {
  test('a conflict another till already settled reads the bill and closes at once', async () => {
    const bill = await takeaway('Settled');
    const split = await splitPage(bill);
    const reads = till!.sent('tab').length;
    await till!.page.evaluate(([sale, place]) => window.restaurantBill.raiseConflict(sale, place), [
      bill.summary.sale_uuid,
      bill.summary.place,
    ]);
    await expect.poll(() => till!.page.evaluate(() => window.restaurantBill.conflictOpen())).toBe(false);
    expect(till!.sent('tab').slice(reads).map((call) => call.args.saleUuid)).toEqual([bill.summary.sale_uuid]);
    expect(await till!.page.getByRole('dialog').count()).toBe(0);
    await split.waitFor();
  });
});

describe('a floor without a free table', () => {
  test('"Move table" says "No free tables."', async () => {
    const bill = await takeaway('Full');
    const tables = (await floorView()).floor_plans.flatMap((plan) => plan.tables).filter((t) => t.tab === null);
    for (const table of tables) await billWith({ order_type: 'dine_in', dining_table_uuid: table.uuid, covers: 1 });
    const page = await open();
    await openListed(page, bill.summary.place);
    const move = await openMenu(page, 'Move table');
    await move.getByText('No free tables.').waitFor();
  });
});
