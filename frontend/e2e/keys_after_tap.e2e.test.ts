// Keys typed as soon as a tap opens a field, in Chromium against the real till core on a till set up from a
// generated shop of the demo back office: the PIN after the name, the Returns search and the suspend label with
// Enter. The till's web engine sends key presses on their own road, so one typed at once after a tap can reach
// the page before the tap's release; each case is typed that way, and 0, 20 and 50 ms after the whole tap.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import type { Loopback } from './loopback';
import { tillContext } from './loopback/till_context';
import { CASHIER, cartLines, openSale, searchField, shopWithShift } from './sale_shop';

interface ParkedSale {
  label: string;
}

let browser: Browser;
let loopback: Loopback;
let context: BrowserContext | null = null;

beforeAll(async () => {
  loopback = await shopWithShift(CASHIER, {}, 20);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

const ARRIVALS = [
  { name: 'before the release', before: true, after: 0 },
  { name: '0 ms after the tap', before: false, after: 0 },
  { name: '20 ms after the tap', before: false, after: 20 },
  { name: '50 ms after the tap', before: false, after: 50 },
];

/** Taps `target` and presses `keys` (characters or key names) at once, 30 ms apart, arriving as `arrival` says. */
async function tapAndType(page: Page, target: Locator, keys: string[], arrival: (typeof ARRIVALS)[number]) {
  const box = (await target.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const left = [...keys];
  const press = (key: string) => (key.length === 1 ? page.keyboard.type(key) : page.keyboard.press(key));
  if (arrival.before) {
    // The first keys overtake the release, as they do in the till's window.
    for (const key of left.splice(0, 2)) await press(key);
    await page.mouse.up();
  } else {
    await page.mouse.up();
    if (arrival.after > 0) await page.waitForTimeout(arrival.after);
  }
  for (const key of left) {
    await press(key);
    await page.waitForTimeout(30);
  }
}

describe('keys typed as a tap opens a field', () => {
  test.each(ARRIVALS)('the PIN typed after tapping the name signs in, typed $name', async (arrival) => {
    context = await tillContext(browser, loopback);
    const page = await context.newPage();
    await page.goto(loopback.url);
    const name = page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(CASHIER.name) });
    await tapAndType(page, name, [...CASHIER.pin], arrival);
    await page.getByRole('region', { name: 'Items' }).waitFor();
    expect(await page.locator('.pin-pad [role="alert"]').count()).toBe(0);
  });

  test.each(ARRIVALS)('the Returns search gets the whole receipt number, typed $name', async (arrival) => {
    const opened = await openSale(browser, loopback, CASHIER);
    context = opened.context;
    const { page } = opened;
    await tapAndType(page, page.getByRole('button', { name: 'Returns', exact: true }), [...'DEMO-000002'], arrival);
    const field = page.getByRole('dialog', { name: 'Returns and voids' }).getByRole('textbox', { name: /^Receipt number/ });
    await expect.poll(() => field.inputValue()).toBe('DEMO-000002');
  });

  test.each(ARRIVALS)('the suspend label typed with Enter names the suspended sale, typed $name', async (arrival) => {
    const opened = await openSale(browser, loopback, CASHIER);
    context = opened.context;
    const { page } = opened;
    const piece = loopback.shop!.pieces[0];
    await searchField(page).fill(piece.barcode!);
    await searchField(page).press('Enter');
    await cartLines(page).locator('.name', { hasText: piece.name }).waitFor();
    const label = `Tbl ${arrival.after}${arrival.before ? 'b' : 'a'}`;
    await tapAndType(page, page.getByRole('button', { name: 'Suspend', exact: true }), [...label, 'Enter'], arrival);
    await page.getByRole('dialog', { name: /^Suspend this/ }).waitFor({ state: 'detached' });
    const parked = await loopback.driver.invoke<ParkedSale[]>('parked_sales');
    expect(parked.map((sale) => sale.label)).toContain(label);
  });
});
