// The returns screen's time in Chromium against the Release core, on a till set up from the demo back office's
// generated shop with a day of sales: each round picks a sale in the list of "Returns and voids" and times, in
// the page, from the click to the frame that draws the picked sale's lines. Prints the median as
// "figure <name> <ms> ms", with a few "tender_progress" calls through the same bridge beside it.
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchChromium } from '../e2e/browser';
import { startLoopback, type Loopback } from '../e2e/loopback';
import { CASHIER, SHOP_STAFF, typePin } from '../e2e/sale_shop';
import { catalogueLine, openShift, sell, type SoldSale } from '../e2e/shift_till';
import { bridgeRoundTrip, printFigure } from './figures';

const SALES = 120;
const ROUNDS = 20;
const WARM_UP_ROUNDS = 2;
const BRIDGE_CALLS_PER_ROUND = 5;

// Put into the page before its own scripts: waits for the detail to show a sale's lines, then for the next
// animation frame, the one that draws them.
function benchProbe() {
  const drawn = (receipt: string) =>
    new Promise<number>((resolve, reject) => {
      const shown = () =>
        document.querySelector('.return-detail h3')?.textContent?.trim() === receipt &&
        document.querySelector('.return-detail .lines li') !== null;
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        clearTimeout(timer);
        requestAnimationFrame(() => resolve(performance.now()));
      });
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error(`the page did not draw ${receipt} within 20 s; it shows: ${document.body.textContent?.slice(0, 600)}`));
      }, 20000);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
  let armed: Promise<number> | null = null;
  Object.defineProperty(window, 'returnsBench', {
    value: {
      // Times from the next click (its own time stamp) to the frame that draws the sale `receipt`.
      arm(receipt: string) {
        armed = new Promise<number>((resolve, reject) => {
          window.addEventListener('click', (event) => drawn(receipt).then((end) => resolve(end - event.timeStamp), reject), {
            capture: true,
            once: true,
          });
        });
      },
      armed: () => armed,
    },
  });
}

declare global {
  interface Window {
    returnsBench: { arm(receipt: string): void; armed(): Promise<number> };
  }
}

let browser: Browser;
let loopback: Loopback;
let page: Page;
const sold: SoldSale[] = [];

function screen() {
  return page.getByRole('dialog', { name: 'Returns and voids' });
}

async function pick(sale: SoldSale): Promise<number> {
  const row = screen().locator('ul.sales li button').filter({ hasText: sale.receipt_number });
  await page.evaluate((receipt) => window.returnsBench.arm(receipt), sale.receipt_number);
  await row.click();
  return page.evaluate(() => window.returnsBench.armed());
}

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await startLoopback({
    till: 'set_up',
    scenario: {
      branch: {
        shop: {},
        staff: SHOP_STAFF,
        entities: { tenant_settings: [{ capabilities: ['payment_method', 'quantity_on_any_item', 'returns'] }] },
      },
    },
  });
  const session = await loopback.driver.invoke('sign_in', { staffUuid: CASHIER.uuid, pin: CASHIER.pin });
  await openShift(loopback, session);
  // A day at the counter: one to six lines a sale, from across the shop.
  const pieces = loopback.shop!.pieces;
  for (let s = 0; s < SALES; s++) {
    const lines = Array.from({ length: 1 + (s % 6) }, (_, l) => catalogueLine(pieces[(s * 7 + l * 3) % pieces.length].uuid));
    sold.push(await sell(loopback, session, lines));
  }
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
  await page.getByRole('button', { name: 'Returns', exact: true }).click();
  await screen().locator('ul.sales li').first().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

test('returns screen', async () => {
  const figures = { pick: [] as number[], bridge: [] as number[] };
  for (let round = 0; round < WARM_UP_ROUNDS + ROUNDS; round++) {
    // Sales from the top, the middle and the end of the list in turn.
    const pickMs = await pick(sold[sold.length - 1 - ((round * 37) % sold.length)]);
    const bridgeMs: number[] = [];
    for (let i = 0; i < BRIDGE_CALLS_PER_ROUND; i++) bridgeMs.push(await bridgeRoundTrip(page));
    if (round < WARM_UP_ROUNDS) continue;
    figures.pick.push(pickMs);
    figures.bridge.push(...bridgeMs);
  }
  printFigure('returns_screen.pick_sale_ms', figures.pick);
  printFigure('bridge.roundtrip_ms', figures.bridge);
});
