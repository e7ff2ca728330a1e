// The restaurant screen's times in Chromium against the Release core, on the browser tests' restaurant with a
// generated shop of 100,000 items as its menu: 60 tables on the main hall, 30 of them with an open bill of 20
// dishes. Each round times, in the page, to the frame that draws the result:
//   a free table tapped, to its open-bill form;
//   a table with a bill tapped, to the bill's dishes on the order page;
//   a dish without options tapped in the picker, to its line on the bill;
//   a dish added to another bill through the driver, to the new total on that bill's tile;
// and a few "tender_progress" calls through the same bridge. Prints each median as "figure <name> <ms> ms".
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchChromium } from '../e2e/browser';
import { signIn, type Loopback } from '../e2e/loopback';
import { restaurantTill, restaurantWithShop, signInOnFloor, WAITER } from '../e2e/restaurant_shop';
import { formatMoney } from '../src/lib/format';
import { bridgeRoundTrip, printFigure } from './figures';

const ITEMS = 100_000;
const TABLES = 60;
const BILLS = 30;
const BILL_LINES = 20;
const ROUNDS = 20;
const WARM_UP_ROUNDS = 2;
const BRIDGE_CALLS_PER_ROUND = 5;
// Let the loads a tap sets off behind what it timed end before the next tap, as a waiter's pace would.
const SETTLE_MS = 300;
// The tables T3 and T8 are booked tonight; the bills sit on the second half of the hall.
const FREE_TABLES = Array.from({ length: TABLES - BILLS }, (_, i) => `T${i + 1}`).filter((t) => t !== 'T3' && t !== 'T8');

interface CheckArgs {
  title?: string;
  lines?: number;
  name?: string;
  table?: string;
  total?: string;
}

// Put into the page before its own scripts: waits for what a check names to be in the page, then for the next
// animation frame, the one that draws it.
function benchProbe() {
  type Check = (args: CheckArgs) => boolean;
  const text = (element: Element | null | undefined) => element?.textContent?.trim() ?? null;
  const bill = () => document.querySelector('section[aria-label="Bill"]');
  const billLines = () => Array.from(bill()?.querySelectorAll('.order-line') ?? []);
  const checks: Record<string, Check> = {
    form: ({ title }) =>
      Array.from(document.querySelectorAll('[role="dialog"]')).some((dialog) => text(dialog.querySelector('h2')) === title),
    lines: ({ title, lines }) => text(bill()?.querySelector('h2')) === title && billLines().length === lines,
    line: ({ name, lines }) =>
      billLines().length === lines && billLines().some((line) => text(line.querySelector('.name')) === name),
    total: ({ table, total }) => {
      const shown = text(document.querySelector(`.table-tile[data-table="${table}"] .line.total`));
      return shown !== null && shown !== total;
    },
  };
  const drawn = (check: () => boolean) =>
    new Promise<number>((resolve, reject) => {
      const observer = new MutationObserver(() => {
        if (!check()) return;
        observer.disconnect();
        clearTimeout(timer);
        requestAnimationFrame(() => resolve(performance.now()));
      });
      const timer = setTimeout(() => {
        observer.disconnect();
        const shown = document.querySelector('[data-screen="RestaurantScreen"]')?.textContent?.replace(/\s+/g, ' ');
        reject(new Error(`the page did not draw it within 20 s; it shows: ${shown?.slice(0, 600)}`));
      }, 20000);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
  let armed: Promise<number> | null = null;
  Object.defineProperty(window, 'restaurantBench', {
    value: {
      // Times from the next `type` event (its own time stamp) to the frame that draws what `check` names.
      arm(type: string, check: string, args: CheckArgs) {
        armed = new Promise<number>((resolve, reject) => {
          window.addEventListener(
            type,
            (event) => drawn(() => checks[check](args)).then((end) => resolve(end - event.timeStamp), reject),
            { capture: true, once: true },
          );
        });
      },
      // Times from now to the frame that draws what `check` names.
      watch(check: string, args: CheckArgs) {
        const start = performance.now();
        armed = drawn(() => checks[check](args)).then((end) => end - start);
      },
      armed: () => armed,
    },
  });
}

interface BenchProbe {
  arm(type: string, check: string, args: CheckArgs): void;
  watch(check: string, args: CheckArgs): void;
  armed(): Promise<number>;
}

declare global {
  interface Window {
    restaurantBench: BenchProbe;
  }
}

interface Dish {
  item_uuid: string;
  name: string;
}

interface Bill {
  summary: { sale_uuid: string; total_cents: number };
  lines: unknown[];
}

interface OpenBill {
  table: string;
  saleUuid: string;
  lines: number;
}

let browser: Browser;
let loopback: Loopback;
let page: Page;
let session: unknown;
let menu: Dish[];
const bills: OpenBill[] = [];

function tile(name: string) {
  return page.locator(`.table-tile[data-table="${name}"]`);
}

function dishTiles() {
  return page.getByRole('region', { name: 'Dishes' }).locator('.tile');
}

async function timed(type: string, check: string, args: CheckArgs, act: () => Promise<void>): Promise<number> {
  await page.evaluate(({ type, check, args }) => window.restaurantBench.arm(type, check, args), { type, check, args });
  await act();
  return page.evaluate(() => window.restaurantBench.armed());
}

async function backOnFloor() {
  await page.getByRole('region', { name: 'Floor plan' }).locator('.table-tile').first().waitFor();
  await page.waitForTimeout(SETTLE_MS);
}

async function tapFreeTable(name: string): Promise<number> {
  const ms = await timed('click', 'form', { title: `Table ${name}` }, () => tile(name).click());
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await page.waitForTimeout(SETTLE_MS);
  return ms;
}

async function openBill(bill: OpenBill): Promise<number> {
  const ms = await timed('click', 'lines', { title: `Table ${bill.table}`, lines: bill.lines }, () => tile(bill.table).click());
  // The picker's first section, shown once its dishes are in.
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Dishes"] .tile').length >= 100, null, {
    timeout: 20000,
  });
  await page.waitForTimeout(SETTLE_MS);
  return ms;
}

async function addDish(bill: OpenBill, index: number): Promise<number> {
  const dish = dishTiles().nth(index);
  const name = (await dish.locator('.name').innerText()).trim();
  const ms = await timed('click', 'line', { name, lines: bill.lines + 1 }, () => dish.locator('.tap').click());
  bill.lines += 1;
  await page.waitForTimeout(SETTLE_MS);
  return ms;
}

async function changeOnDriver(bill: OpenBill, dish: Dish): Promise<number> {
  const total = (await tile(bill.table).locator('.line.total').innerText()).trim();
  await page.evaluate((args) => window.restaurantBench.watch('total', args), { table: bill.table, total });
  const changed = await loopback.driver.invoke<Bill>('add_to_tab', {
    session,
    saleUuid: bill.saleUuid,
    dishes: [{ item_uuid: dish.item_uuid }],
    ageConfirmed: false,
  });
  const ms = await page.evaluate(() => window.restaurantBench.armed());
  bill.lines = changed.lines.length;
  const shown = (await tile(bill.table).locator('.line.total').innerText()).trim();
  if (shown !== formatMoney(changed.summary.total_cents)) {
    throw new Error(`the tile of ${bill.table} shows ${shown}, its bill is ${formatMoney(changed.summary.total_cents)}`);
  }
  await page.waitForTimeout(SETTLE_MS);
  return ms;
}

beforeAll(async () => {
  browser = await launchChromium();
  // Nothing is sent to the kitchen here, so the Grill's printer is never reached.
  loopback = await restaurantTill('127.0.0.1:1', restaurantWithShop('127.0.0.1:1', ITEMS));
  session = await signIn(loopback.driver, WAITER);
  // The dishes of the picker's first section, as the picker lists them; the first tracks stock and stands below none.
  const sections = await loopback.driver.invoke<{ category_uuid: string }[]>('categories');
  menu = (await loopback.driver.invoke<Dish[]>('category_items', { categoryUuid: sections[0].category_uuid })).slice(1);
  for (let b = 0; b < BILLS; b++) {
    const table = TABLES - BILLS + b + 1;
    const opened = await loopback.driver.invoke<Bill>('open_tab', {
      session,
      input: { order_type: 'dine_in', dining_table_uuid: `table-${table}`, covers: 2 },
    });
    const dishes = Array.from({ length: BILL_LINES }, (_, i) => ({ item_uuid: menu[(b * BILL_LINES + i) % menu.length].item_uuid }));
    const filled = await loopback.driver.invoke<Bill>('add_to_tab', {
      session,
      saleUuid: opened.summary.sale_uuid,
      dishes,
      ageConfirmed: false,
    });
    bills.push({ table: `T${table}`, saleUuid: opened.summary.sale_uuid, lines: filled.lines.length });
  }
  // A context of its own rather than the tests' tillContext: its request routing would add a stop in the
  // test process to every bridge call.
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  await loopback.install(context);
  await context.addInitScript(benchProbe);
  page = await context.newPage();
  await signInOnFloor(page, loopback, WAITER);
  await backOnFloor();
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

test('restaurant screen', async () => {
  const figures = { tap: [] as number[], open: [] as number[], add: [] as number[], update: [] as number[], bridge: [] as number[] };
  for (let round = 0; round < WARM_UP_ROUNDS + ROUNDS; round++) {
    const tapMs = await tapFreeTable(FREE_TABLES[round % FREE_TABLES.length]);
    const bill = bills[round % bills.length];
    const openMs = await openBill(bill);
    const addMs = await addDish(bill, 1 + ((round * 37) % 400));
    await page.getByRole('button', { name: 'Floor', exact: true }).click();
    await backOnFloor();
    const updateMs = await changeOnDriver(bills[(round + BILLS / 2) % bills.length], menu[(round * 53) % menu.length]);
    const bridgeMs: number[] = [];
    for (let i = 0; i < BRIDGE_CALLS_PER_ROUND; i++) bridgeMs.push(await bridgeRoundTrip(page));
    if (round < WARM_UP_ROUNDS) continue;
    figures.tap.push(tapMs);
    figures.open.push(openMs);
    figures.add.push(addMs);
    figures.update.push(updateMs);
    figures.bridge.push(...bridgeMs);
  }
  printFigure('restaurant_screen.table_tap_ms', figures.tap);
  printFigure('restaurant_screen.open_bill_ms', figures.open);
  printFigure('restaurant_screen.add_dish_ms', figures.add);
  printFigure('restaurant_screen.floor_update_ms', figures.update);
  printFigure('bridge.roundtrip_ms', figures.bridge);
});
