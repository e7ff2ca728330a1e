// The sale screen's times in Chromium against the Release core, on a till set up from a generated shop of
// 100,000 items. Each round fills a cart to 10 lines and times, in the page:
//   the scan that makes the tenth line, from its Enter to the frame that draws the line with its name and amount;
//   a search, from the second typed character to the frame that draws its results (the screen's wait included);
//   "Complete sale" on those 10 lines, from the click to the frame that draws the sale-done screen;
// and a few "tender_progress" calls through the same bridge. Prints each median as "figure <name> <ms> ms".
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchChromium } from '../e2e/browser';
import { ean13CheckDigit, type Loopback } from '../e2e/loopback';
import { CASHIER, searchField, shopWithShift, typePin } from '../e2e/sale_shop';
import { formatMoney } from '../src/lib/format';
import { bridgeRoundTrip, printFigure } from './figures';

const ITEMS = 100_000;
const ROUNDS = 20;
const WARM_UP_ROUNDS = 2;
const CART_LINES = 10;
const BRIDGE_CALLS_PER_ROUND = 5;
// Two characters each, matching many names of the generated shop.
const QUERIES = ['ma', 'wh', 'ri', 'su', 'co', 'sa', 'be', 'sp', 'te', 'mi', 'br', 'bi', 'ba', 'to', 'ny', 'ml', 'pw', 'si', 'up', 'zu', 'ki', 'am'];

interface Pick {
  barcode: string;
  name: string;
  amount: string;
}

// Put into the page before its own scripts: waits for what a check names to be in the page, then for the next
// animation frame, the one that draws it.
function benchProbe() {
  type Check = (args: { name: string; amount: string; count: number }) => boolean;
  const lines = () => Array.from(document.querySelectorAll('.bill-line'));
  const checks: Record<string, Check> = {
    line: ({ name, amount, count }) => {
      const rows = lines();
      return (
        rows.length === count &&
        rows.some(
          (row) =>
            row.querySelector('.name')?.textContent?.trim() === name &&
            row.querySelector('.amount')?.textContent?.trim() === amount,
        )
      );
    },
    results: () => (document.querySelector('[aria-label="Search results"] .grid')?.children.length ?? 0) > 0,
    done: () => document.querySelector('[role="dialog"][aria-label="Sale complete"]') !== null,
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
        const cart = document.querySelector('.cart-pane')?.textContent?.replace(/\s+/g, ' ');
        const dialogs = Array.from(document.querySelectorAll('[role="dialog"], [role="alertdialog"], [role="alert"]'), (d) =>
          d.textContent?.replace(/\s+/g, ' ').slice(0, 200),
        );
        reject(new Error(`the page did not draw it within 20 s; the cart shows: ${cart}; dialogs: ${dialogs.join(' | ')}`));
      }, 20000);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
  let armed: Promise<number> | null = null;
  Object.defineProperty(window, 'vorlekBench', {
    value: {
      // Times from the next `type` event (its own time stamp) to the frame that draws what `check` names.
      arm(type: string, check: string, args: { name: string; amount: string; count: number }) {
        armed = new Promise<number>((resolve, reject) => {
          window.addEventListener(
            type,
            (event) => drawn(() => checks[check](args)).then((end) => resolve(end - event.timeStamp), reject),
            { capture: true, once: true },
          );
        });
      },
      armed: () => armed,
      // A scanner's burst of key presses, sent inside the page; times from its Enter.
      scan(code: string, args: { name: string; amount: string; count: number }) {
        const target = document.activeElement ?? document.body;
        const press = (key: string) =>
          target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
        for (const key of code) press(key);
        const waiting = drawn(() => checks.line(args));
        const start = performance.now();
        press('Enter');
        return waiting.then((end) => end - start);
      },
    },
  });
}

interface BenchProbe {
  arm(type: string, check: string, args?: { name: string; amount: string; count: number }): void;
  armed(): Promise<number>;
  scan(code: string, args: { name: string; amount: string; count: number }): Promise<number>;
}

declare global {
  interface Window {
    vorlekBench: BenchProbe;
  }
}

let browser: Browser;
let loopback: Loopback;
let page: Page;

function pieceBarcode(n: number): string {
  const twelve = `6164${String(n + 1).padStart(8, '0')}`;
  return twelve + ean13CheckDigit(twelve);
}

/** Pieces spread over the whole shop, with the name and amount their lines show. */
async function picks(count: number): Promise<Pick[]> {
  const out: Pick[] = [];
  for (let i = 0; i < count; i++) {
    const barcode = pieceBarcode(1000 + ((i * 7919) % (ITEMS - 1000)));
    const hits = await loopback.driver.invoke<{ name: string; barcode: string | null; price_cents: number }[]>(
      'search_catalogue',
      { query: barcode, limit: 1 },
    );
    const hit = hits.find((h) => h.barcode === barcode);
    if (!hit) throw new Error(`the shop has no item with barcode ${barcode}`);
    out.push({ barcode, name: hit.name, amount: formatMoney(hit.price_cents) });
  }
  return out;
}

async function lineCount(): Promise<number> {
  return page.locator('.bill-line').count();
}

async function scan(pick: Pick): Promise<number> {
  await searchField(page).focus();
  const count = (await lineCount()) + 1;
  return page.evaluate(({ code, args }) => window.vorlekBench.scan(code, args), {
    code: pick.barcode,
    args: { name: pick.name, amount: pick.amount, count },
  });
}

async function search(query: string): Promise<number> {
  const field = searchField(page);
  await field.fill('');
  await field.focus();
  await page.keyboard.press(query[0]);
  // One character searches nothing; the screen has settled before the second.
  await page.waitForTimeout(150);
  await page.evaluate(() => window.vorlekBench.arm('keydown', 'results'));
  await page.keyboard.press(query[1]);
  const ms = await page.evaluate(() => window.vorlekBench.armed());
  await field.fill('');
  return ms;
}

async function complete(): Promise<number> {
  await searchField(page).focus();
  await page.keyboard.press('Enter');
  const pay = page.getByRole('dialog', { name: 'Pay' });
  await pay.getByRole('button', { name: /^Exact / }).click();
  const button = pay.getByRole('button', { name: 'Complete sale' });
  await page.waitForFunction(
    () => {
      const found = Array.from(document.querySelectorAll('[aria-label="Pay"] button')).find(
        (b) => b.textContent?.trim() === 'Complete sale',
      );
      return found instanceof HTMLButtonElement && !found.disabled;
    },
    null,
    { timeout: 20000 },
  );
  await page.evaluate(() => window.vorlekBench.arm('click', 'done'));
  await button.click();
  const ms = await page.evaluate(() => window.vorlekBench.armed());
  // Enter on the sale-done screen starts the next sale.
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Sale complete' }).waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.querySelectorAll('.bill-line').length === 0);
  return ms;
}

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await shopWithShift(CASHIER, {}, ITEMS);
  // A context of its own rather than the tests' tillContext: its request routing would add a stop in the
  // test process to every bridge call.
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  await loopback.install(context);
  await context.addInitScript(benchProbe);
  page = await context.newPage();
  await page.goto(loopback.url);
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(CASHIER.name) }).click();
  await typePin(page, CASHIER.pin);
  await page.getByRole('region', { name: 'Items' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

test('sale screen', async () => {
  const rounds = WARM_UP_ROUNDS + ROUNDS;
  const items = await picks(rounds * CART_LINES);
  const figures = { scan: [] as number[], search: [] as number[], complete: [] as number[], bridge: [] as number[] };
  for (let round = 0; round < rounds; round++) {
    const cart = items.slice(round * CART_LINES, (round + 1) * CART_LINES);
    for (const pick of cart.slice(0, -1)) await scan(pick);
    const scanMs = await scan(cart[cart.length - 1]);
    const searchMs = await search(QUERIES[round % QUERIES.length]);
    const completeMs = await complete();
    const bridgeMs: number[] = [];
    for (let i = 0; i < BRIDGE_CALLS_PER_ROUND; i++) bridgeMs.push(await bridgeRoundTrip(page));
    if (round < WARM_UP_ROUNDS) continue;
    figures.scan.push(scanMs);
    figures.search.push(searchMs);
    figures.complete.push(completeMs);
    figures.bridge.push(...bridgeMs);
  }
  printFigure('sale_screen.scan_to_line_ms', figures.scan);
  printFigure('sale_screen.search_ms', figures.search);
  printFigure('sale_screen.complete_to_done_ms', figures.complete);
  printFigure('bridge.roundtrip_ms', figures.bridge);
});
