// The restaurant screen in Chromium against the real till core, on a restaurant of the demo back office
// (restaurant_shop.ts): the floor plan, opening bills and seating bookings, the dish picker and options sheet,
// the order page and the poll that keeps shared bills fresh. Bills the tests need beforehand are opened through
// the driver; the poll's test turns shared bills on, so it runs last.
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, type Loopback } from './loopback';
import { typePin } from './sale_shop';
import {
  bookAgainToday,
  changeItem,
  floorPage,
  MANAGER,
  openBillWith,
  restaurantScenario,
  restaurantTill,
  RIDER,
  shareBills,
  tile,
  WAITER,
  type RestaurantPage,
} from './restaurant_shop';
import { startPrinter } from './shift_till';
import { pastMidnightWithin } from './shop_changes';

let browser: Browser;
let loopback: Loopback;
let printer: Awaited<ReturnType<typeof startPrinter>>;
let waiterSession: unknown;
let till: RestaurantPage | null = null;

beforeAll(async () => {
  printer = await startPrinter();
  loopback = await restaurantTill(`127.0.0.1:${printer.port}`);
  waiterSession = await signIn(loopback.driver, WAITER);
  browser = await launchChromium();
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

async function open(member = WAITER, beforeSignIn?: (page: Page) => Promise<void>): Promise<Page> {
  till = await floorPage(browser, loopback, member, beforeSignIn);
  return till.page;
}

interface OpenedBill {
  summary: { sale_uuid: string };
  lines: { uuid: string }[];
}

/** A bill opened by the waiter through the driver, with `dishes` on it. */
function billWith(input: Record<string, unknown>, dishes: Record<string, unknown>[] = []): Promise<OpenedBill> {
  return openBillWith<OpenedBill>(loopback.driver, waiterSession, input, dishes);
}

interface FloorView {
  floor_plans: { tables: { name: string; tab: { covers: number | null } | null }[] }[];
  sold_out: { uuid: string; variant_uuid: string | null }[];
}

function floorView(): Promise<FloorView> {
  return loopback.driver.invoke<FloorView>('restaurant_view');
}

/** The covers of the bill on the named table, as the core keeps them. */
async function coversAt(name: string): Promise<number | null | undefined> {
  const tables = (await floorView()).floor_plans.flatMap((plan) => plan.tables);
  return tables.find((t) => t.name === name)?.tab?.covers;
}

function dialog(page: Page) {
  return page.getByRole('dialog');
}

function tiles(page: Page) {
  return page.getByRole('region', { name: 'Dishes' }).locator('.tile');
}

/** Taps the dish's tile in the picker. */
function tapDish(page: Page, name: string) {
  return tiles(page).filter({ hasText: name }).locator('.tap').click();
}

/** Opens a new takeaway from the floor and reaches its order page. */
async function newTakeaway(page: Page, name: string) {
  await page.getByRole('button', { name: 'Takeaway', exact: true }).click();
  await dialog(page).getByRole('textbox', { name: 'Name' }).fill(name);
  await dialog(page).getByRole('button', { name: 'Open bill' }).click();
  await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: `Takeaway: ${name}` }).waitFor();
}

describe('the floor', () => {
  test('plan tabs count open bills and tables; a free booked table and the reservations button read the booking', async () => {
    await billWith({ order_type: 'dine_in', dining_table_uuid: 'patio-1', covers: 2 });
    const page = await open();
    const tabs = page.getByRole('tablist', { name: 'Floor plans' });
    await expect.poll(() => tabs.locator('button').allInnerTexts()).toEqual([
      expect.stringMatching(/Main hall\s+0 open · 60 tables/),
      expect.stringMatching(/Terrace\s+1 open · 6 tables/),
    ]);
    await expect.poll(() => tile(page, 'T3').innerText()).toMatch(/Reserved 19:00\s+Njeri Kamau · 4/);
    await expect.poll(() => tile(page, 'T2').innerText()).toMatch(/Free\s+2 seats/);
    await page.getByRole('button', { name: 'Reservations (2)' }).waitFor();

    await tabs.getByRole('tab', { name: /Terrace/ }).click();
    await expect.poll(() => tile(page, 'P1').innerText()).toMatch(/P1\s+Open 0 min\s+Otieno · 2\s+KES 0/);
  });

  test.each([
    { table: 'T20', parts: 2, line: 'Otieno · 2 · +1 bill' },
    { table: 'T21', parts: 3, line: 'Otieno · 2 · +2 bills' },
  ])('a table whose bill was split in $parts ends its waiter line with $line', async ({ table, parts, line }) => {
    const bill = await billWith({ order_type: 'dine_in', dining_table_uuid: `table-${table.slice(1)}`, covers: 2 }, [
      { item_uuid: 'item-chips' },
      { item_uuid: 'item-juice' },
      { item_uuid: 'item-burger' },
    ]);
    const groups = bill.lines.slice(1, parts).map((each) => [each.uuid]);
    await loopback.driver.invoke('split_tab', { session: waiterSession, saleUuid: bill.summary.sale_uuid, groups });
    const page = await open();
    await expect.poll(() => tile(page, table).innerText()).toContain(line);
  });

  test('the takeaway list tells dishes not sent from all sent, and a row opens its bill', async () => {
    const waiting = await billWith({ order_type: 'takeaway', tab_name: 'Amina' }, [
      { item_uuid: 'item-chips' },
      { item_uuid: 'item-chips' },
    ]);
    const sent = await billWith({ order_type: 'takeaway', tab_name: 'Brian' }, [{ item_uuid: 'item-chips' }]);
    await loopback.driver.invoke('send_tab', { session: waiterSession, saleUuid: sent.summary.sale_uuid, course: null });
    const page = await open();
    const list = page.getByRole('region', { name: 'Takeaway and delivery' });
    await expect.poll(() => list.locator('.bill-line', { hasText: 'Amina' }).innerText()).toMatch(/Otieno · 2 not sent/);
    await expect.poll(() => list.locator('.bill-line', { hasText: 'Brian' }).innerText()).toMatch(/Otieno · All sent/);
    await list.locator('.bill-line', { hasText: 'Amina' }).click();
    await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: 'Takeaway: Amina' }).waitFor();
    expect(till!.sent('tab').at(-1)?.args.saleUuid).toBe(waiting.summary.sale_uuid);
  });
});

describe('the sync panel', () => {
  test('the status strip opens it over the floor and the order page; "Till" afterwards opens none', async () => {
    const page = await open();
    const sync = page.getByRole('dialog', { name: 'Sync status' });
    await page.locator('.status-button').click();
    await sync.waitFor();
    await sync.getByRole('button', { name: 'Close' }).click();
    await sync.waitFor({ state: 'detached' });

    await newTakeaway(page, 'Strip');
    await page.locator('.status-button').click();
    await sync.waitFor();
    await page.keyboard.press('Escape');
    await sync.waitFor({ state: 'detached' });
    await page.getByRole('region', { name: 'Bill' }).waitFor();

    await page.getByRole('button', { name: 'Floor', exact: true }).click();
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();
    await page.getByRole('button', { name: 'Till', exact: true }).click();
    await page.getByRole('button', { name: 'Floor' }).waitFor();
    await page.waitForTimeout(300);
    expect(await sync.count()).toBe(0);
  });
});

describe('opening a bill', () => {
  test.each([
    { name: 'the seats when cleared', table: 'T4', keys: ['Delete last digit'], shown: '0', sent: null, covers: 4 },
    { name: 'no guests', table: 'T5', keys: ['Delete last digit', '0'], shown: '0', sent: 0, covers: 0 },
    { name: '"00" on empty as "0" and no fourth digit', table: 'T6', keys: ['Delete last digit', '00', '1', '2', '3', '4'],
      shown: '123', sent: 123, covers: 123 },
  ])('a 4-seat table starts at 4 and opens with $name', async ({ table, keys, shown, sent, covers }) => {
    const page = await open();
    await tile(page, table).click();
    const form = dialog(page);
    await expect.poll(() => form.locator('output').innerText()).toBe('4');
    for (const key of keys) await form.getByRole('group', { name: 'Number pad' }).getByRole('button', { name: key, exact: true }).click();
    await expect.poll(() => form.locator('output').innerText()).toBe(shown);
    await form.getByRole('button', { name: 'Open bill' }).click();
    await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: `Table ${table}` }).waitFor();
    expect(till!.sent('open_tab')[0].args.input).toMatchObject({ order_type: 'dine_in', covers: sent });
    expect(await coversAt(table)).toBe(covers);
  });

  test('a table taken meanwhile says so and keeps the form', async () => {
    const page = await open();
    await tile(page, 'T7').click();
    await billWith({ order_type: 'dine_in', dining_table_uuid: 'table-7', covers: 2 });
    await dialog(page).getByRole('button', { name: 'Open bill' }).click();
    await dialog(page).getByRole('alert').getByText('That table already has a bill.').waitFor();
  });

  test('a takeaway with an empty name sends none; a delivery needs its address and offers the rider', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Takeaway', exact: true }).click();
    await dialog(page).getByRole('button', { name: 'Open bill' }).click();
    await page.getByRole('region', { name: 'Bill' }).waitFor();
    expect(till!.sent('open_tab')[0].args.input).toMatchObject({ order_type: 'takeaway', tab_name: null });

    await page.getByRole('button', { name: 'Floor' }).click();
    await page.getByRole('button', { name: 'Delivery', exact: true }).click();
    const form = dialog(page);
    await form.getByRole('textbox', { name: 'Address' }).fill('   ');
    await form.getByRole('button', { name: 'Open bill' }).click();
    await form.getByRole('alert').getByText('Type the delivery address.').waitFor();
    expect(till!.sent('open_tab')).toHaveLength(1);

    await form.getByRole('radio', { name: RIDER.name }).click();
    await form.getByRole('textbox', { name: 'Address' }).fill('Ring Road 4');
    await form.getByRole('button', { name: 'Open bill' }).click();
    await page.getByRole('region', { name: 'Bill' }).waitFor();
    expect(till!.sent('open_tab')[1].args.input).toMatchObject({
      order_type: 'delivery',
      delivery_address: 'Ring Road 4',
      delivery_by_staff_uuid: RIDER.uuid,
    });
  });
});

describe('seating a booking', () => {
  // The bookings are for the day the till was set up on; these tests seat them on the day they run.
  beforeAll(async () => {
    await pastMidnightWithin(2 * 60_000);
    await bookAgainToday(loopback, restaurantScenario(`127.0.0.1:${printer.port}`));
  }, 3 * 60_000);

  test('a booked free table opens with its booking; "Seat" seats it onto the order page and the tile tells the allergy', async () => {
    const page = await open(MANAGER);
    await tile(page, 'T3').click();
    const form = dialog(page);
    await form.getByText('Allergies: nuts').waitFor();
    await form.getByRole('button', { name: 'Seat Njeri' }).click();
    await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: 'Table T3' }).waitFor();
    expect(till!.sent('seat_reservation').at(-1)?.args.input).toMatchObject({ reservation_uuid: 'res-1' });
    await page.getByRole('button', { name: 'Floor' }).click();
    await expect.poll(() => tile(page, 'T3').innerText()).toMatch(/\bAllergies\b/);
    expect(await tile(page, 'T3').innerText()).not.toMatch(/nuts/);
    expect(await tile(page, 'T3').getAttribute('aria-label')).toMatch(/Allergies: nuts/);
  });

  test('a package with a drink for adults asks first: "No" leaves the form open and quiet, "Yes" seats', async () => {
    const page = await open(MANAGER);
    await tile(page, 'T8').click();
    const form = page.getByRole('dialog', { name: /T8/ });
    const seat = form.getByRole('button', { name: 'Seat Amani' });
    await seat.click();
    const ask = page.getByRole('dialog', { name: 'Customer is 18 or older?' });
    await ask.getByRole('button', { name: 'No' }).click();
    await ask.waitFor({ state: 'detached' });
    await expect.poll(() => seat.isEnabled()).toBe(true);
    expect(await form.getByRole('alert').count()).toBe(0);

    await seat.click();
    await ask.getByRole('button', { name: 'Yes' }).click();
    const bill = page.getByRole('region', { name: 'Bill' });
    await bill.getByRole('heading', { name: 'Table T8' }).waitFor();
    const line = bill.locator('.order-line', { hasText: 'Tusker' });
    await line.waitFor();
    expect(await line.getByRole('group', { name: 'How many Tusker' }).count()).toBe(0);
    const seatings = till!.sent('seat_reservation');
    expect(seatings.map((call) => (call.args.input as { age_confirmed?: boolean }).age_confirmed)).toEqual([false, false, true]);
  });
});

describe('the dish picker and options sheet', () => {
  test('two letters search with a limit of 40 after 150 ms, one shows the section again; a tab tapped sooner runs none and empties the box', async () => {
    const page = await open(WAITER, (p) => p.clock.install());
    await newTakeaway(page, 'Search');
    await expect.poll(() => tiles(page).count()).toBeGreaterThan(0);
    await page.clock.pauseAt(Date.now() + 1000);
    const box = page.getByRole('searchbox', { name: 'Search dishes' });
    await box.fill('ju');
    await page.clock.runFor(149);
    expect(till!.sent('search_catalogue')).toHaveLength(0);
    await page.clock.runFor(1);
    await expect.poll(() => till!.sent('search_catalogue').map((call) => call.args)).toEqual([{ query: 'ju', limit: 40 }]);
    await expect.poll(() => tiles(page).allInnerTexts()).toEqual([expect.stringMatching(/Juice/), expect.stringMatching(/Juice/)]);

    await box.fill('j');
    await page.clock.runFor(150);
    await expect.poll(() => till!.sent('category_items').at(-1)?.args).toEqual({ categoryUuid: 'cat-food' });
    await expect.poll(() => tiles(page).allInnerTexts()).toEqual([expect.stringMatching(/Chips/)]);
    expect(till!.sent('search_catalogue')).toHaveLength(1);

    await box.fill('tus');
    await page.getByRole('tablist', { name: 'Menu sections' }).getByRole('tab', { name: /Drinks/ }).click();
    await page.clock.runFor(200);
    expect(till!.sent('search_catalogue')).toHaveLength(1);
    await expect.poll(() => box.inputValue()).toBe('');
  });

  test('a sold-out variant marks every tile of its dish', async () => {
    const manager = await signIn(loopback.driver, MANAGER);
    await loopback.driver.invoke('mark_sold_out', {
      session: manager,
      itemUuid: 'item-juice',
      variantUuid: 'var-juice-large',
      modifierUuid: null,
      until: 'manual',
    });
    try {
      const page = await open();
      await newTakeaway(page, 'Marks');
      await page.getByRole('tablist', { name: 'Menu sections' }).getByRole('tab', { name: /Drinks/ }).click();
      await expect.poll(() => tiles(page).filter({ hasText: 'Juice' }).first().innerText()).toMatch(/Sold out/);
      expect(await tiles(page).filter({ hasText: 'Tusker' }).innerText()).not.toMatch(/Sold out/);
    } finally {
      for (const mark of (await floorView()).sold_out)
        await loopback.driver.invoke('back_on', { session: manager, soldOutUuid: mark.uuid });
    }
  });

  test('the sheet keeps to each group\'s rule and adds three with their options at the sheet\'s price', async () => {
    const page = await open();
    await newTakeaway(page, 'Wraps');
    await page.getByRole('button', { name: /^Mains/ }).click();
    await tapDish(page, 'Wrap');
    const sheet = page.getByRole('dialog', { name: /Wrap/ });
    const add = sheet.locator('.btn-primary');
    await expect.poll(() => add.innerText()).toBe('Choose Sauce');
    const sauce = sheet.getByRole('region', { name: 'Sauce' });
    await sauce.getByRole('button', { name: /Plain/ }).click();
    await sauce.getByRole('button', { name: /Chilli/ }).click();
    await expect.poll(() => sauce.getByRole('button', { pressed: true }).allInnerTexts()).toEqual([expect.stringMatching(/Chilli/)]);
    const extras = sheet.getByRole('region', { name: 'Extras' });
    for (const name of ['Egg', 'Cheese', 'Avocado']) await extras.getByRole('button', { name: new RegExp(name) }).click();
    await expect.poll(() => extras.getByRole('button', { pressed: true }).count()).toBe(2);
    await extras.getByRole('button', { name: /Egg/ }).click();
    await extras.getByRole('button', { name: /Cheese/ }).click();
    await expect.poll(() => sheet.getByRole('region', { name: 'Kitchen note' }).innerText()).toMatch(/Optional/);
    await sheet.getByRole('region', { name: 'Toppings' }).getByRole('button', { name: /Onion/ }).click();
    await sheet.getByRole('button', { name: /One more/ }).click();
    await sheet.getByRole('button', { name: /One more/ }).click();
    await expect.poll(() => add.innerText()).toBe('Add · KES 16.50');
    await add.click();
    await page.getByRole('region', { name: 'Bill' }).locator('.bill-line', { hasText: 'Wrap' }).waitFor();
    const dish = (till!.sent('add_to_tab')[0].args.dishes as Record<string, unknown>[])[0];
    expect(dish).toMatchObject({ item_uuid: 'item-wrap', variant_uuid: null, quantity: 3, course: null, note: null });
    expect(dish.options).toEqual([
      { modifier_uuid: 'mod-chilli', quantity: 1 },
      { modifier_uuid: 'mod-onion', quantity: 1 },
    ]);
    await expect.poll(() => page.getByRole('region', { name: 'Bill' }).locator('.bill-line', { hasText: 'Wrap' }).innerText())
      .toMatch(/KES 16\.50/);
  });
});

describe('seats on the sheet', () => {
  test.each([
    { name: '30 covers offers "Any" and seats 1 to 20', table: 'T10', covers: 30, seats: ['Any', ...Array.from({ length: 20 }, (_, i) => String(i + 1))] },
    { name: 'no covers has no seat row', table: 'T11', covers: 0, seats: [] },
  ])('a bill of $name', async ({ table, covers, seats }) => {
    await billWith({ order_type: 'dine_in', dining_table_uuid: `table-${table.slice(1)}`, covers });
    const page = await open();
    await tile(page, table).click();
    await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: `Table ${table}` }).waitFor();
    await page.getByRole('button', { name: /^Mains/ }).click();
    await tapDish(page, 'Wrap');
    const sheet = page.getByRole('dialog', { name: /Wrap/ });
    await sheet.getByRole('region', { name: 'Sauce' }).waitFor();
    expect(await sheet.getByRole('group', { name: 'Seat' }).getByRole('button').allInnerTexts()).toEqual(seats);
  });
});

describe('the order page', () => {
  test('dishes count on the send button, a sent dish loses its minus, and an adult\'s drink is asked for', async () => {
    const page = await open();
    await newTakeaway(page, 'Send');
    const bill = page.getByRole('region', { name: 'Bill' });
    await page.getByRole('button', { name: /^Mains/ }).click();
    for (let i = 0; i < 3; i++) await tapDish(page, 'Burger');
    await expect.poll(() => bill.locator('.btn-primary').innerText()).toBe('Send to kitchen (3)');

    await page.getByRole('tablist', { name: 'Menu sections' }).getByRole('tab', { name: /Drinks/ }).click();
    await tapDish(page, 'Tusker');
    const ask = page.getByRole('dialog', { name: 'Age check' });
    await ask.getByText('Is the guest 18 or older?').waitFor();
    await ask.getByRole('button', { name: 'No' }).click();
    await ask.waitFor({ state: 'detached' });
    expect(await bill.locator('.bill-line', { hasText: 'Tusker' }).count()).toBe(0);

    await bill.locator('.btn-primary').click();
    await expect.poll(() => bill.locator('.btn-primary').innerText()).toBe('Send to kitchen');
    expect(await bill.locator('.btn-primary').isDisabled()).toBe(true);
    await expect.poll(() => page.getByRole('button', { name: 'One less Burger' }).count()).toBe(0);
    await expect.poll(() => printer.received().length).toBeGreaterThan(0);
    expect(await bill.locator('h3.course').count()).toBe(0);
  });

  test('several courses have headings, seats run none, 1, 2, and a held course sends while the main button is off', async () => {
    await billWith({ order_type: 'dine_in', dining_table_uuid: 'table-12', covers: 2 }, [
      { item_uuid: 'item-juice', seat: 2 },
      { item_uuid: 'item-chips' },
      { item_uuid: 'item-burger', seat: 1 },
      { item_uuid: 'item-chips', course: 2 },
    ]);
    const page = await open();
    await tile(page, 'T12').click();
    const bill = page.getByRole('region', { name: 'Bill' });
    await bill.getByRole('heading', { name: 'Table T12' }).waitFor();
    expect(await bill.locator('h3.course').allInnerTexts()).toEqual(['Course 1', 'Course 2']);
    const firstCourse = bill.locator('ul.lines').first().locator('.order-line .name');
    expect(await firstCourse.allInnerTexts()).toEqual(['Chips', 'Burger', 'Juice']);

    const main = bill.locator('.btn-primary');
    await expect.poll(() => main.innerText()).toBe('Send to kitchen (3)');
    await main.click();
    await expect.poll(() => main.innerText()).toBe('Send to kitchen');
    expect(await main.isDisabled()).toBe(true);
    await bill.getByRole('button', { name: 'Send course 2' }).click();
    await bill.getByRole('button', { name: 'Send course 2' }).waitFor({ state: 'detached' });
    expect(till!.sent('send_tab').map((call) => call.args.course)).toEqual([null, 2]);
  });

  test('a sent dish taken off by a waiter without the right asks a manager; closing that keeps the dialog', async () => {
    const page = await open();
    await newTakeaway(page, 'Void');
    await page.getByRole('button', { name: /^Mains/ }).click();
    await tapDish(page, 'Burger');
    const bill = page.getByRole('region', { name: 'Bill' });
    await bill.locator('.btn-primary').click();
    await expect.poll(() => bill.locator('.btn-primary').innerText()).toBe('Send to kitchen');
    await bill.locator('.bill-line', { hasText: 'Burger' }).first().click();
    const takeOff = page.getByRole('dialog', { name: 'Take off Burger' });
    await takeOff.getByRole('radio', { name: 'Wrong order' }).click();
    await takeOff.getByRole('button', { name: 'Take off' }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText('Take off Burger.').waitFor();
    await approval.getByRole('button', { name: 'Close' }).click();
    await approval.waitFor({ state: 'detached' });
    await takeOff.waitFor();
    expect(till!.sent('void_tab_line')).toHaveLength(0);

    await takeOff.getByRole('button', { name: 'Take off' }).click();
    await approval.waitFor();
    await typePin(page, MANAGER.pin);
    await takeOff.waitFor({ state: 'detached' });
    expect(till!.sent('void_tab_line').at(-1)?.args).toMatchObject({ reason: 'Wrong order', approval: expect.any(Object) });
  });
});

describe('dishes already on the bill', () => {
  test('a manager takes a sent dish off without being asked for an approval', async () => {
    const page = await open(MANAGER);
    await newTakeaway(page, 'Manager');
    await page.getByRole('button', { name: /^Mains/ }).click();
    await tapDish(page, 'Burger');
    const bill = page.getByRole('region', { name: 'Bill' });
    await bill.locator('.btn-primary').click();
    await expect.poll(() => bill.locator('.btn-primary').innerText()).toBe('Send to kitchen');
    await bill.locator('.bill-line', { hasText: 'Burger' }).first().click();
    const takeOff = page.getByRole('dialog', { name: 'Take off Burger' });
    await takeOff.getByRole('radio', { name: 'Kitchen error' }).click();
    await takeOff.getByRole('button', { name: 'Take off' }).click();
    await takeOff.waitFor({ state: 'detached' });
    expect(await page.getByRole('dialog', { name: 'Manager approval' }).count()).toBe(0);
    expect(till!.sent('void_tab_line').at(-1)?.args).toMatchObject({ reason: 'Kitchen error', approval: null });
  });

  test('a dish added to the shown bill from outside the page reloads the floor and the bill', async () => {
    const bill = await billWith({ order_type: 'dine_in', dining_table_uuid: 'table-22', covers: 2 });
    const page = await open();
    await tile(page, 'T22').click();
    const shown = page.getByRole('region', { name: 'Bill' });
    await shown.getByRole('heading', { name: 'Table T22' }).waitFor();
    const viewLoads = till!.sent('restaurant_view').length;
    await loopback.driver.invoke('add_to_tab', {
      session: waiterSession,
      saleUuid: bill.summary.sale_uuid,
      dishes: [{ item_uuid: 'item-chips' }],
      ageConfirmed: false,
    });
    await shown.locator('.order-line', { hasText: 'Chips' }).waitFor();
    expect(till!.sent('restaurant_view').length).toBeGreaterThan(viewLoads);
  });

  test('plus on a drink made for adults after it was added asks, then repeats with the age confirmed', async () => {
    const bill = await billWith({ order_type: 'takeaway', tab_name: 'Later' }, [{ item_uuid: 'item-juice' }]);
    await changeItem(loopback, restaurantScenario(`127.0.0.1:${printer.port}`), 'item-juice', { age_restricted: true });
    try {
      const page = await open();
      const list = page.getByRole('region', { name: 'Takeaway and delivery' });
      await list.locator('.bill-line', { hasText: 'Later' }).click();
      await page.getByRole('button', { name: 'One more Juice' }).click();
      const ask = page.getByRole('dialog', { name: 'Age check' });
      await ask.getByRole('button', { name: 'Yes' }).click();
      // Without in-place quantities the core adds the one more as a line of its own.
      await expect.poll(() => page.getByRole('region', { name: 'Bill' }).locator('.order-line', { hasText: 'Juice' }).count()).toBe(2);
      const changes = till!.sent('change_tab_line_quantity');
      expect(changes.map((call) => [call.args.lineUuid, call.args.ageConfirmed])).toEqual([
        [bill.lines[0].uuid, false],
        [bill.lines[0].uuid, true],
      ]);
    } finally {
      await changeItem(loopback, restaurantScenario(`127.0.0.1:${printer.port}`), 'item-juice', { age_restricted: false });
    }
  });
});

describe('keeping shared bills fresh', () => {
  test('no poll while bills are not shared; once shared, every 5 s on the floor, none in shop mode or hidden', async () => {
    let page = await open(WAITER, (p) => p.clock.install());
    await page.clock.runFor(15000);
    expect(till!.sent('keep_bills_fresh')).toHaveLength(0);
    await till!.context.close();

    await shareBills(loopback, restaurantScenario(`127.0.0.1:${printer.port}`));
    page = await open(WAITER, (p) => p.clock.install());
    const polls = () => till!.sent('keep_bills_fresh').length;
    await expect.poll(polls).toBeGreaterThan(0);
    const before = polls();
    await page.clock.runFor(5000);
    await expect.poll(polls).toBe(before + 1);
    await page.clock.runFor(5000);
    await expect.poll(polls).toBe(before + 2);

    await page.getByRole('button', { name: 'Till' }).click();
    await page.getByRole('button', { name: 'Floor' }).waitFor();
    await page.clock.runFor(15000);
    expect(polls()).toBe(before + 2);
    await page.getByRole('button', { name: 'Floor' }).click();

    await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' }));
    await page.clock.runFor(15000);
    expect(polls()).toBe(before + 2);
  });
});
